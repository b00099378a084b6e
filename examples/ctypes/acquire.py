"""A client of the C interface through Python's ctypes, with nothing of this project installed in
Python: connects to a camera server, takes a spectrum (full vertical binning) and downloads it
with a progress callback, then shows how the camera reports an error.

    python3 acquire.py HOST PORT [VALUES_FILE]     VALUES_FILE: the values, one a line

The library: CCDLINK_C_LIBRARY (a path), else libccdlink_c.so.1 / ccdlink_c.dll where the
system finds libraries.
"""

import ctypes
import os
import sys
import time

windows = os.name == "nt"
# One calling convention, CCDLINK_CALL: __stdcall on 32-bit Windows (WinDLL), C elsewhere.
Library = ctypes.WinDLL if windows else ctypes.CDLL
Callback = ctypes.WINFUNCTYPE if windows else ctypes.CFUNCTYPE
lib = Library(os.environ.get("CCDLINK_C_LIBRARY", "ccdlink_c.dll" if windows else "libccdlink_c.so.1"))

i32, p_i32 = ctypes.c_int32, ctypes.POINTER(ctypes.c_int32)
handle = ctypes.c_void_p
Progress = Callback(None, ctypes.c_void_p, i32, i32)
# The prototypes of the functions used (ccdlink_c.h, ccdlink_c_methods.h).
for name, args in {
    "ccdlink_create": [ctypes.POINTER(handle)],
    "ccdlink_destroy": [handle],
    "ccdlink_last_error": [handle, ctypes.c_char_p, i32],
    "ccdlink_Connect": [handle, ctypes.c_char_p, i32, i32],
    "ccdlink_Disconnect": [handle],
    "ccdlink_on_AcquiredDataProgress": [handle, Progress, ctypes.c_void_p],
    "ccdlink_GetDetector": [handle, p_i32, p_i32],
    "ccdlink_SetReadMode": [handle, i32],
    "ccdlink_SetAcquisitionMode": [handle, i32],
    "ccdlink_SetExposureTime": [handle, ctypes.c_float],
    "ccdlink_StartAcquisition": [handle],
    "ccdlink_GetStatus": [handle, p_i32],
    "ccdlink_GetAcquiredData": [handle, p_i32, i32, i32],
}.items():
    getattr(lib, name).argtypes = args
    getattr(lib, name).restype = i32
lib.ccdlink_version.restype = ctypes.c_char_p
ACQUIRING = 20072  # CCDLINK_CODE_ACQUIRING


class CameraError(Exception):
    """A failed call: the error's number and text, as "ccdlink call" prints them."""

    def __init__(self, number, text):
        self.number = number
        raised = number & 0xFFFFFFFF
        code = (raised - 0x80040000) & 0xFFFFFFFF  # a coded error's return code
        if number >= 0:
            form = str(number)
        elif code <= 0xFFFF:
            form = f"{code} (0x{raised:08X})"
        else:
            form = f"0x{raised:08X}"
        super().__init__(f"error {form}: {text}")


def call(camera, name, *args):
    number = getattr(lib, name)(camera, *args)
    if number != 0:
        text = ctypes.create_string_buffer(1024)  # CCDLINK_TEXT_SIZE
        lib.ccdlink_last_error(camera, text, len(text))
        raise CameraError(number, text.value.decode())


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: acquire.py HOST PORT [VALUES_FILE]")
    print("ccdlink_c", lib.ccdlink_version().decode())
    camera = handle()
    if lib.ccdlink_create(ctypes.byref(camera)) != 0:
        sys.exit("ccdlink_create failed")
    # Kept referenced while the library may call it.
    progress = Progress(lambda user, done, total: print(f"downloaded {done} of {total} values"))
    try:
        call(camera, "ccdlink_Connect", sys.argv[1].encode(), int(sys.argv[2]), 5)
        width, height = i32(), i32()
        call(camera, "ccdlink_GetDetector", ctypes.byref(width), ctypes.byref(height))
        print(f"detector {width.value} x {height.value}")

        call(camera, "ccdlink_SetReadMode", 0)  # full vertical binning
        call(camera, "ccdlink_SetAcquisitionMode", 1)  # a single scan
        call(camera, "ccdlink_SetExposureTime", 0.01)
        call(camera, "ccdlink_StartAcquisition")
        status = i32(ACQUIRING)
        deadline = time.monotonic() + 10
        while status.value == ACQUIRING and time.monotonic() < deadline:
            time.sleep(0.01)
            call(camera, "ccdlink_GetStatus", ctypes.byref(status))

        spectrum = (ctypes.c_int32 * width.value)()
        call(camera, "ccdlink_on_AcquiredDataProgress", progress, None)
        call(camera, "ccdlink_GetAcquiredData", spectrum, len(spectrum), width.value)
        values = list(spectrum)
        print(f"spectrum of {len(values)} values: min {min(values)}, max {max(values)}, "
              f"mean {sum(values) / len(values):.1f}")
        if len(sys.argv) > 3:
            with open(sys.argv[3], "w") as out:
                out.writelines(f"{v}\n" for v in values)

        # The camera refuses a negative exposure time: the number, and the text for this command.
        try:
            call(camera, "ccdlink_SetExposureTime", -1.0)
        except CameraError as e:
            print(f"SetExposureTime(-1): {e}")
    except CameraError as e:
        sys.exit(str(e))
    finally:
        lib.ccdlink_Disconnect(camera)
        lib.ccdlink_destroy(camera)


if __name__ == "__main__":
    main()
