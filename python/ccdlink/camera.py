"""The common work with a camera, in Python's style: connect, look, cool, acquire, save."""

import datetime
import os
import tempfile
import time

import numpy as np

from ._ccdlink import CcdLink
from .codes import ReturnCode, code_of
from .errors import LinkError

#: Read modes by name, as the driver numbers them.
READ_MODES = {"fvb": 0, "multi-track": 1, "random-track": 2, "single-track": 3, "image": 4}
_ACQUIRABLE = ("fvb", "single-track", "multi-track", "image")

# Codes with which GetTemperature reports a temperature it does not deliver (the cooler off, a
# drift, ...): raised by the link, read here as "no temperature".
_TEMPERATURE_CODES = range(ReturnCode.TemperatureCodes, ReturnCode.TemperatureDrift + 1)


def _utc_now():
    # As the FITS header's DATE-OBS: YYYY-MM-DDThh:mm:ss.sss, UTC.
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3]


class Frame(np.ndarray):
    """Acquired values as a numpy array of int32, with how they were taken.

    Shape: (width,) for a spectrum (fvb, single-track), (tracks, width) for multi-track, and
    (rows, columns) for an image, the first row first.

    Attributes: exposure (seconds, as the camera reports it), temperature (degrees C at readout,
    None when the camera did not report one), date (start of the exposure, UTC, ISO 8601),
    read_mode, hbin, vbin, accumulations, detector ((width, height) in pixels).
    """

    _META = ("exposure", "temperature", "date", "read_mode", "hbin", "vbin", "accumulations", "detector")

    def __new__(cls, data, **meta):
        unknown = set(meta) - set(cls._META)
        if unknown:
            raise TypeError(f"unknown metadata: {', '.join(sorted(unknown))}")
        frame = np.asarray(data).view(cls)
        for name in cls._META:
            setattr(frame, name, meta.get(name))
        return frame

    def __array_finalize__(self, obj):
        for name in self._META:
            setattr(self, name, getattr(obj, name, None))

    def __array_wrap__(self, out, context=None, *args):
        # A reduction to one value gives a plain number, not a frame of no dimensions.
        result = super().__array_wrap__(out, context, *args)
        return result[()] if result.ndim == 0 else result

    @property
    def metadata(self):
        """The attributes as a dict."""
        return {name: getattr(self, name) for name in self._META}

    @property
    def spectral(self):
        """True when rows are spectra (fvb or tracks), not the rows of an image."""
        return self.read_mode is not None and self.read_mode != "image"

    def save(self, path):
        """Writes the frame by the path's extension: .fits/.fit/.fts (needs astropy), .csv, .npy.
        The file is written whole or not at all: a temporary file, then renamed over the path."""
        path = os.fspath(path)
        ext = os.path.splitext(path)[1].lower()
        if ext in (".fits", ".fit", ".fts"):
            writer = self._write_fits
        elif ext == ".csv":
            writer = self._write_csv
        elif ext == ".npy":
            writer = lambda f: np.save(f, np.asarray(self))  # noqa: E731
        else:
            raise ValueError(f"{path}: unknown file type; use .fits, .csv or .npy")
        if writer == self._write_fits:
            self._fits_module()  # says so before any file is made
        directory = os.path.dirname(os.path.abspath(path))
        fd, temp = tempfile.mkstemp(dir=directory, prefix="." + os.path.basename(path) + ".", suffix=".tmp")
        try:
            with os.fdopen(fd, "wb") as f:
                # The permissions of a file made by open(), not the temporary file's 0600.
                umask = os.umask(0o22)
                os.umask(umask)
                os.fchmod(f.fileno(), 0o666 & ~umask)
                writer(f)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temp, path)
        except BaseException:
            try:
                os.unlink(temp)
            except FileNotFoundError:
                pass
            raise

    @staticmethod
    def _fits_module():
        try:
            from astropy.io import fits
        except ImportError:
            raise RuntimeError("writing FITS needs astropy (pip install astropy), which is not installed; "
                               ".csv and .npy need nothing more") from None
        return fits

    def _write_fits(self, f):
        fits = self._fits_module()
        hdu = fits.PrimaryHDU(np.asarray(self, dtype=np.int32))
        h = hdu.header
        if self.exposure is not None:
            h["EXPOSURE"] = (float(self.exposure), "exposure time [s]")
            h["EXPTIME"] = (float(self.exposure), "exposure time [s]")
        if self.temperature is not None:
            h["CCD-TEMP"] = (float(self.temperature), "sensor temperature at readout [C]")
        if self.date:
            h["DATE-OBS"] = (self.date, "start of exposure (UTC)")
        if self.detector:
            h["DETXSIZE"] = (int(self.detector[0]), "detector width [pixels]")
            h["DETYSIZE"] = (int(self.detector[1]), "detector height [pixels]")
        if self.read_mode:
            h["READMODE"] = (self.read_mode, "read mode")
        for key, value, comment in (("HBIN", self.hbin, "horizontal binning"), ("VBIN", self.vbin, "vertical binning"),
                                    ("ACCUMUL", self.accumulations, "number of accumulations")):
            if value is not None:
                h[key] = (int(value), comment)
        hdu.writeto(f)

    def _write_csv(self, f):
        data = np.asarray(self)
        lines = []
        if self.spectral or data.ndim == 1:
            # One row per pixel: pixel,value or pixel,track1,track2,...
            tracks = data.reshape(1, -1) if data.ndim == 1 else data.reshape(data.shape[0], -1)
            header = "pixel,value" if tracks.shape[0] == 1 else "pixel," + ",".join(
                f"track{t}" for t in range(1, tracks.shape[0] + 1))
            lines.append(header)
            for x in range(tracks.shape[1]):
                lines.append(f"{x}," + ",".join(str(int(v)) for v in tracks[:, x]))
        else:
            # One line per row, the first row first.
            for row in data.reshape(data.shape[0], -1):
                lines.append(",".join(str(int(v)) for v in row))
        f.write(("\n".join(lines) + "\n").encode())


class Camera:
    """A camera served by a CcdLink server, for the common work:

        with ccdlink.Camera("192.168.1.20") as camera:
            print(camera.info())
            camera.cool(-60)                       # waits until the temperature is stable
            spectrum = camera.acquire(exposure=0.5, read_mode="fvb")
            spectrum.save("spectrum.csv")

    The link itself is camera.link (a CcdLink), for everything else. Failures raise LinkError.
    """

    def __init__(self, host="127.0.0.1", port=4100, *, connect_timeout=5, response_timeout=5):
        self.link = CcdLink()
        self.link.ResponseTimeout = response_timeout
        self.link.Connect(host, port, connect_timeout)

    def close(self):
        self.link.Disconnect()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # Looking.

    def _read_temperature(self):
        try:
            value, status = self.link.GetTemperature()
            return value, code_of(status)
        except LinkError as e:
            if e.code in _TEMPERATURE_CODES:
                return None, code_of(e.code)
            raise

    @property
    def temperature(self):
        """The sensor temperature in degrees C, or None when the camera does not report it (with
        the cooler off, for one)."""
        return self._read_temperature()[0]

    @property
    def temperature_status(self):
        """The camera's word on its temperature: a ReturnCode such as TemperatureStabilized or
        CoolerOff."""
        return self._read_temperature()[1]

    @property
    def status(self):
        """What the camera is doing: ReturnCode.Idle, ReturnCode.Acquiring, ..."""
        return code_of(self.link.GetStatus())

    @property
    def detector(self):
        """(width, height) in pixels."""
        return self.link.GetDetector()

    def info(self):
        """The detector, versions, speeds, temperature range, status and temperature, as a dict."""
        link = self.link
        width, height = link.GetDetector()
        hw = link.GetHardwareVersion()
        sw = link.GetSoftwareVersion()
        horizontal = [link.GetHorizontalSpeed(i) for i in range(min(link.GetNumberHorizontalSpeeds(), 64))]
        vertical = [link.GetVerticalSpeed(i) for i in range(min(link.GetNumberVerticalSpeeds(), 64))]
        temperature, temperature_status = self._read_temperature()
        return {
            "detector": {"width": width, "height": height},
            "hardware_version": dict(zip(("PCB", "Flex", "Dummy1", "Dummy2", "Dummy3", "Dummy4"), hw)),
            "software_version": dict(zip(("Eprom", "CofFile", "VXDRev", "VXDVer", "DLLRev", "DLLVer"), sw)),
            "horizontal_speeds": horizontal,
            "vertical_speeds": vertical,
            "temperature_range": link.GetTemperatureRange(),
            "status": self.status,
            "temperature": temperature,
            "temperature_status": temperature_status,
        }

    # Cooling.

    def cool(self, target, wait=True, *, timeout=None, poll=0.2, on_reading=None):
        """Sets the target temperature (degrees C) and turns the cooler on. With wait, reads the
        temperature every `poll` seconds until it is stable at the target (returns True) or
        `timeout` seconds have passed (returns False); on_reading(temperature, status) is called
        with each reading."""
        self.link.SetTemperature(int(target))
        self.link.CoolerOn()
        if not wait:
            return None
        start = time.monotonic()
        while True:
            temperature, status = self._read_temperature()
            if on_reading is not None:
                on_reading(temperature, status)
            if status == ReturnCode.TemperatureStabilized:
                return True
            if timeout is not None and time.monotonic() - start > timeout:
                return False
            time.sleep(poll)

    def warm(self):
        """Turns the cooler off: the sensor warms up toward the ambient temperature."""
        self.link.CoolerOFF()

    # Acquiring.

    def acquire(self, exposure=0.1, read_mode="image", *, binning=1, accumulations=1, tracks=2, track_height=None,
                track_center=None, track_offset=0, timeout=None, progress=None, pipeline=1):
        """One acquisition, returned as a Frame (a numpy array with its metadata).

        read_mode: "fvb" (the full height summed: a spectrum), "single-track", "multi-track"
            (`tracks` tracks of `track_height` rows) or "image".
        binning: for images, one factor or (horizontal, vertical).
        accumulations: exposures summed by the camera.
        timeout: seconds to wait for the camera (default: twice the exposures, plus a minute).
        progress: callable (done, total) during the download.
        pipeline: piece requests kept in flight during the download (1 to 256; more than 1 only
            against a server of this version, where it is faster over a network with delay).

        Ctrl-C while the camera exposes aborts the acquisition and raises KeyboardInterrupt.
        """
        if read_mode not in _ACQUIRABLE:
            raise ValueError(f"read_mode must be one of {', '.join(_ACQUIRABLE)}, not {read_mode!r}")
        hbin, vbin = (binning, binning) if np.ndim(binning) == 0 else tuple(binning)
        hbin, vbin = int(hbin), int(vbin)
        if hbin < 1 or vbin < 1:
            raise ValueError("binning must be 1 or more")
        if read_mode != "image" and (hbin, vbin) != (1, 1):
            raise ValueError("binning applies to images; tracks are read at the full width")
        if exposure < 0:
            raise ValueError("exposure must be 0 or more")
        accumulations = int(accumulations)
        if accumulations < 1:
            raise ValueError("accumulations must be 1 or more")
        if read_mode == "multi-track" and int(tracks) < 1:
            raise ValueError("tracks must be 1 or more")

        link = self.link
        width, height = link.GetDetector()
        image = read_mode == "image"
        if image:
            shape = (height // vbin, width // hbin)
            if 0 in shape:
                raise ValueError(f"a binning of {hbin} x {vbin} leaves no pixels on a {width} x {height} detector")
        elif read_mode == "multi-track":
            shape = (int(tracks), width)
        else:
            shape = (width,)

        link.SetAcquisitionMode(2 if accumulations > 1 else 1)
        link.SetNumberAccumulations(accumulations)
        link.SetReadMode(READ_MODES[read_mode])
        # The area is a whole number of bins, so that any binning fits any detector.
        h, v = (hbin, vbin) if image else (1, 1)
        link.SetImage(h, v, 1, (width // h) * h, 1, (height // v) * v)
        if read_mode in ("single-track", "multi-track"):
            n = int(tracks) if read_mode == "multi-track" else 1
            rows = int(track_height) if track_height else max(1, min(height // (2 * n), 20))
            if read_mode == "single-track":
                link.SetSingleTrack(int(track_center) if track_center else height // 2 + 1, rows)
            else:
                link.SetMultiTrack(n, rows, int(track_offset))
        link.SetExposureTime(float(exposure))

        date = _utc_now()
        link.StartAcquisition()
        limit = timeout if timeout is not None else exposure * accumulations * 2 + 60
        start = time.monotonic()
        try:
            while True:
                status = link.GetStatus()
                if status == ReturnCode.Idle:
                    break
                if time.monotonic() - start > limit:
                    raise TimeoutError(f"the camera did not finish the acquisition within {limit:g} s "
                                       f"(status {status}: {code_of(status)})")
                time.sleep(0.01)
        except (KeyboardInterrupt, TimeoutError):
            try:
                link.AbortAcquisition()
            except LinkError:
                pass
            raise

        try:
            exposure = link.GetAcquisitionTimings()[0]
        except LinkError:
            pass  # the requested exposure stands
        temperature = self._read_temperature()[0]
        data = np.empty(shape, dtype=np.int32)
        link.PipelineDepth = int(pipeline)
        link.GetAcquiredData(data, data.size, progress=progress)
        return Frame(data, exposure=float(exposure), temperature=temperature, date=date, read_mode=read_mode,
                     hbin=h, vbin=v if image else height, accumulations=accumulations, detector=(width, height))
