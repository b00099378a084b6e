"""The CcdLink class from Python: every camera method against the simulated camera, with outputs
and errors compared to those of the C++ class (the command-line client's "call", which drives
it), and the argument checks of the binding."""

import numpy as np
import pytest

import ccdlink
from conftest import cpp_client, fast_camera, needs_tools
from wire import ScriptedServer

W, H = 64, 16

# Every camera method, in an order that leaves the camera in states worth comparing: Python
# arguments, then the same call as the command-line client takes it.
CALLS = [
    ("GetDetector", ()),
    ("GetHardwareVersion", ()),
    ("GetSoftwareVersion", ()),
    ("GetNumberHorizontalSpeeds", ()),
    ("GetHorizontalSpeed", (2,)),
    ("GetHorizontalSpeed", (9,)),  # out of range: an error
    ("GetNumberVerticalSpeeds", ()),
    ("GetVerticalSpeed", (1,)),
    ("GetTemperatureRange", ()),
    ("GetStatus", ()),
    ("GetTemperature", ()),
    ("CoolerOFF", ()),
    ("GetTemperature", ()),  # the cooler off: an error
    ("CoolerOn", ()),
    ("SetTemperature", (-30,)),
    ("SetTemperature", (-300,)),  # out of range
    ("GetTemperature", ()),
    ("Initialize", ("ignored",)),
    ("InAuxPort", (1,)),
    ("OutAuxPort", (2, 1)),
    ("OutAuxPort", (7, 1)),
    ("I2CBurstWrite", (0x50, 3, b"\x07\x08\x09")),
    ("I2CBurstRead", (0x50, 4, 6)),
    ("I2CBurstRead", (0x51, 4, 6)),  # no such device
    ("SetAccumulationCycleTime", (0.25,)),
    ("SetKineticCycleTime", (0.75,)),
    ("SetExposureTime", (0.1,)),
    ("SetNumberAccumulations", (2,)),
    ("SetNumberKinetics", (3,)),
    ("SetAcquisitionMode", (2,)),
    ("GetAcquisitionTimings", ()),
    ("SetAcquisitionMode", (1,)),
    ("SetHorizontalSpeed", (1,)),
    ("SetVerticalSpeed", (2,)),
    ("SetShutter", (1, 0, 10, 20)),
    ("SetTriggerMode", (0,)),
    ("SetFullImage", (1, 1)),
    ("SetImage", (2, 2, 1, W, 1, H)),
    ("SetImage", (1, 1, 0, W, 1, H)),  # outside the detector
    ("SetComplexImage", (1, [1, 1, 1, W, 1, 8])),
    ("SetSingleTrack", (8, 4)),
    ("SetMultiTrack", (2, 4, 0, 0, 0)),
    ("SetRandomTrack", (2, [1, 4, 9, 12])),
    ("SetReadMode", (4,)),
    ("SetImage", (1, 1, 1, W, 1, H)),
    ("StartAcquisition", ()),
    ("GetStatus", ()),
    ("GetAcquiredData", (W * H,)),  # still acquiring: the camera's clock stands still
    ("AbortAcquisition", ()),
    ("AbortAcquisition", ()),  # idle by now: accepted, with 20073
    ("ShutDown", ()),
    ("GetStatus", ()),  # not initialised any more
]


def cli_args(method, args):
    out = []
    for a in args:
        if isinstance(a, (bytes, list)):
            out.extend(a)
        elif isinstance(a, int) and method.startswith("I2C") and not out:
            out.append(hex(a))
        else:
            out.append(a)
    return out


def flat(result):
    """A Python method's outputs as the list of values the command-line client prints."""
    if result is None:
        return []
    if isinstance(result, tuple):
        return list(result)
    if isinstance(result, (bytes, np.ndarray)):
        return [list(result)]
    return [result]


def parse_outputs(text):
    values = []
    for line in text.splitlines():
        value = line.split("=", 1)[1]
        values.append([int(v) for v in value.split()] if " " in value or value == "" else float(value))
    return values


def same(py, cpp):
    if isinstance(py, list):
        return py == cpp if isinstance(cpp, list) else py == [cpp]
    if isinstance(py, float):  # single-precision values, printed in their shortest form
        return np.float32(py) == np.float32(cpp)
    return py == cpp


def py_call(link, method, args):
    try:
        return "ok", flat(getattr(link, method)(*args))
    except ccdlink.LinkError as e:
        return "error", "ccdlink: " + str(e)


def cpp_call(port, method, args):
    r = cpp_client(port, "call", method, *cli_args(method, args))
    if r.returncode == 0:
        return "ok", parse_outputs(r.stdout)
    assert r.returncode == 1, r.stderr
    return "error", r.stderr.strip()


@needs_tools
def test_every_camera_method_gives_what_the_cpp_class_gives():
    # Two identical cameras whose clocks stand still, each served in this process: one called
    # from Python, one by the C++ client, with the same calls in the same order.
    with ccdlink.Server(0, fast_camera(time_scale=0), bind="127.0.0.1") as for_python, \
         ccdlink.Server(0, fast_camera(time_scale=0), bind="127.0.0.1") as for_cpp:
        link = ccdlink.CcdLink()
        link.Connect("127.0.0.1", for_python.port, 5)
        errors = 0
        for method, args in CALLS:
            py = py_call(link, method, args)
            cpp = cpp_call(for_cpp.port, method, args)
            errors += py[0] == "error"
            assert py[0] == cpp[0], (method, args, py, cpp)
            if py[0] == "error":
                assert py[1] == cpp[1], (method, args)
            else:
                assert len(py[1]) == len(cpp[1]) and all(map(same, py[1], cpp[1])), (method, args, py, cpp)
        link.Disconnect()
    assert errors >= 8  # the table reaches the error paths too
    assert {m for m, _ in CALLS} == METHODS and METHODS <= set(dir(ccdlink.CcdLink))


METHODS = {
    "AbortAcquisition", "CoolerOFF", "CoolerOn", "GetAcquiredData", "GetAcquisitionTimings", "GetDetector",
    "GetHardwareVersion", "GetHorizontalSpeed", "GetNumberHorizontalSpeeds", "GetNumberVerticalSpeeds",
    "GetSoftwareVersion", "GetStatus", "GetTemperature", "GetTemperatureRange", "GetVerticalSpeed",
    "I2CBurstRead", "I2CBurstWrite", "InAuxPort", "Initialize", "OutAuxPort", "SetAccumulationCycleTime",
    "SetAcquisitionMode", "SetComplexImage", "SetExposureTime", "SetFullImage", "SetHorizontalSpeed", "SetImage",
    "SetKineticCycleTime", "SetMultiTrack", "SetNumberAccumulations", "SetNumberKinetics", "SetRandomTrack",
    "SetReadMode", "SetShutter", "SetSingleTrack", "SetTemperature", "SetTriggerMode", "SetVerticalSpeed",
    "ShutDown", "StartAcquisition",
}


@needs_tools
@pytest.mark.parametrize("method, args, code", [
    ("GetStatus", (), 20075),
    ("SetExposureTime", (0.5,), 20066),  # a parameter code names the command's parameter
    ("SetImage", (1, 1, 1, W, 1, H), 20069),
    ("GetTemperature", (), 20040),
    ("GetDetector", (), 12345),  # a code without a text
])
def test_forced_driver_errors_equal_the_cpp_class(method, args, code):
    with ccdlink.Server(0, fast_camera(), bind="127.0.0.1") as for_python, \
         ccdlink.Server(0, fast_camera(), bind="127.0.0.1") as for_cpp:
        for server in (for_python, for_cpp):
            server.link.Driver.ForceNextReturn(code)
        with ccdlink.CcdLink() as link:
            link.Connect("127.0.0.1", for_python.port, 5)
            with pytest.raises(ccdlink.LinkError) as raised:
                getattr(link, method)(*args)
        assert ("error", "ccdlink: " + str(raised.value)) == cpp_call(for_cpp.port, method, args)
        e = raised.value
        assert (e.number, e.code) == (0x80040000 + code, code)
        assert e.description == ccdlink.ReturnCodeText(code, {"SetExposureTime": 25, "SetImage": 28}.get(method, 0))


def test_a_new_object_reads_the_defaults():
    link = ccdlink.CcdLink()
    assert (link.Client, link.Connected, link.ResponseTimeout, link.Directory) == (True, False, 5, "C:\\Camera\\")
    link.Directory = "  /opt/camera files/  "
    link.ResponseTimeout = -3
    link.Client = False
    assert (link.Client, link.ResponseTimeout, link.Directory) == (False, -3, "/opt/camera files/")
    assert link.IsDotAddress("127.0.0.1") and not link.IsDotAddress("localhost")


def test_link_errors_read_as_the_tools_print_them():
    e = ccdlink.LinkError(ccdlink.ErrorNumber(20034), ccdlink.ReturnCodeText(20034))
    assert (str(e), e.number, e.code) == ("error 20034 (0x80044E42): The cooler is turned off.", 0x80044E42, 20034)
    assert isinstance(e, Exception) and e.description == "The cooler is turned off."
    plain = ccdlink.LinkError(9, "Subscript out of range")
    assert (str(plain), plain.code) == ("error 9: Subscript out of range", None)
    assert ccdlink.ReturnCode.Idle == 20073 and str(ccdlink.ReturnCode.Idle) == "The camera is idle."
    assert ccdlink.ReturnCodeName(20073) == "Idle"


def test_the_server_driver_is_the_camera_given():
    camera = fast_camera()
    link = ccdlink.CcdLink(driver=camera)
    assert link.Driver is camera
    link.Driver = "sim"
    assert isinstance(link.Driver, ccdlink.SimulatedCamera) and link.Driver is not camera
    with pytest.raises(TypeError):
        ccdlink.CcdLink(driver=42)


def test_a_driver_library_that_cannot_be_loaded_fails_serve_with_error_48():
    link = ccdlink.CcdLink(driver="/nonexistent/libcamera.so")
    link.Client = False
    with pytest.raises(ccdlink.LinkError) as raised:
        link.Serve(0)
    assert (raised.value.number, raised.value.description) == (48, "Error in loading DLL")


@pytest.mark.parametrize("call, error", [
    (lambda l: l.GetAcquiredData(0), ValueError),
    (lambda l: l.GetAcquiredData(np.zeros(4, np.int32), 5), ValueError),
    (lambda l: l.GetAcquiredData(np.zeros(4, np.float64)), TypeError),
    (lambda l: l.GetAcquiredData(np.zeros((4, 4), np.int32)[:, :2]), ValueError),  # not contiguous
    (lambda l: l.GetAcquiredData(4, 4), TypeError),
    (lambda l: l.I2CBurstRead(256, 1), ValueError),
    (lambda l: l.I2CBurstRead(0x50, 1, bytearray()), ValueError),
    (lambda l: l.I2CBurstWrite(0x50, 1, b""), ValueError),
    (lambda l: l.I2CBurstWrite(0x50, 1, "text"), TypeError),
    (lambda l: l.SetRandomTrack(1, []), ValueError),
    (lambda l: l.SetRandomTrack(1, [1, 2.5]), TypeError),
    (lambda l: l.SetComplexImage(1, [2**31]), ValueError),
    (lambda l: l.SetComplexImage(1, [2**80]), ValueError),
    (lambda l: l.Connect("127.0.0.1", 70000), ValueError),
    (lambda l: l.Serve(0, Lgo=print), TypeError),
    # A NUL would end the text where C strings take it: another address, directory or library.
    (lambda l: l.Connect("127.0.0.1\0evil", 4100), ValueError),
    (lambda l: setattr(l, "Directory", "C:\\Camera\0..\\x"), ValueError),
    (lambda l: l.IsDotAddress("127.0.0.1\0"), ValueError),
    (lambda l: l.Initialize("C:\\Camera\0x"), ValueError),
    (lambda l: l.mdssAnswer.LocalAddress("127.0.0.1\0x"), ValueError),
    (lambda l: setattr(l, "Driver", "libcamera.so\0x"), ValueError),
    (lambda l: ccdlink.LibraryDriver("libcamera.so\0x"), ValueError),
    (lambda l: l.AcquiredDataProgress(5), TypeError),
    (lambda l: l.GetAcquiredData(4, progress="not callable"), TypeError),
])
def test_bad_arguments_are_refused_before_anything_is_sent(call, error):
    # Each of these would otherwise send a request that the server leaves unanswered, or that
    # could not be built; the scripted server fails the test if anything arrives.
    def script(conn):
        assert conn.closed_by_peer()

    server = ScriptedServer(script)
    link = ccdlink.CcdLink()
    link.Connect("127.0.0.1", server.port, 5)
    with pytest.raises(error):
        call(link)
    link.Disconnect()
    server.join()
