"""The common work with a camera, in Python's style: connect, look, cool, acquire, save.

Acquisitions go through the command line's own recipe (set-up, time limit from the camera's
timings, download, header, files), so that Python and `ccdlink acquire` take the same options
with the same ranges and give the same data and the same FITS headers.
"""

import os
import time
import warnings

import numpy as np

from . import _ccdlink
from ._ccdlink import CcdLink
from .codes import ReturnCode, code_of
from .errors import LinkError

#: Read modes by name, as the driver numbers them.
READ_MODES = {"fvb": 0, "multi-track": 1, "random-track": 2, "single-track": 3, "image": 4}

# Codes with which GetTemperature reports a temperature it does not deliver (the cooler off, a
# drift, ...): raised by the link, read here as "no temperature".

#: Below this a sensor is warmed gently before the cooler goes off, as the server does (degrees C).
WARM_TARGET = -20


class ConnectError(ConnectionError):
    """The server turned this client away: it serves another client, or does not allow this
    address."""


class Header:
    """The FITS header of an acquisition when astropy is not installed: the cards in order, read
    like a dict (header["EXPTIME"]); .cards gives (keyword, value, comment) tuples."""

    def __init__(self, cards):
        self.cards = list(cards)

    def __getitem__(self, key):
        for k, v, _ in self.cards:
            if k == key:
                return v
        raise KeyError(key)

    def get(self, key, default=None):
        try:
            return self[key]
        except KeyError:
            return default

    def __contains__(self, key):
        return any(k == key for k, _, _ in self.cards)

    def keys(self):
        return [k for k, _, _ in self.cards]

    def __iter__(self):
        return iter(self.keys())

    def __len__(self):
        return len(self.cards)

    def __repr__(self):
        return "\n".join(f"{k:8} = {v!r} / {c}" for k, v, c in self.cards)


def _header(cards):
    try:
        from astropy.io import fits
    except ImportError:
        return Header(cards)
    h = fits.Header()
    for key, value, comment in cards:
        if key == "COMMENT":
            h.add_comment(value)
        else:
            h.append((key, value, comment))
    return h


class Frame(np.ndarray):
    """Acquired values as a numpy array of int32, with how they were taken.

    Shape: (width,) for a spectrum (fvb, single-track), (tracks, width) for multi-track and
    random-track, (rows, columns) for an image, the first row first; a kinetic series adds the
    frames in front: (frames, width) for spectra, (frames, rows, columns) for images.

    Attributes: header (the FITS header as `ccdlink acquire` writes it: an astropy Header when
    astropy is installed, else a ccdlink.Header), exposure (seconds, as the camera reports it),
    temperature (degrees C at readout, None when the camera did not report one), date (start of
    the acquisition, UTC, ISO 8601), read_mode, hbin, vbin (rows summed: a track's height for
    tracks), accumulations, detector ((width, height) in pixels), region (((first, last) column,
    (first, last) row) read out, or None), frames, frame_times (each frame's start in seconds
    after date), kinetic_cycle, tracks (rows of random tracks), track_center, track_height.
    """

    _META = ("exposure", "temperature", "date", "read_mode", "hbin", "vbin", "accumulations", "detector", "region",
             "frames", "frame_times", "kinetic_cycle", "tracks", "track_center", "track_height")

    def __new__(cls, data, info=None, **meta):
        unknown = set(meta) - set(cls._META)
        if unknown:
            raise TypeError(f"unknown metadata: {', '.join(sorted(unknown))}")
        frame = np.asarray(data).view(cls)
        fields = info.fields() if info is not None else {}
        for name in cls._META:
            setattr(frame, name, meta.get(name, fields.get(name)))
        frame._info = info
        return frame

    def __array_finalize__(self, obj):
        for name in self._META:
            setattr(self, name, getattr(obj, name, None))
        self._info = getattr(obj, "_info", None)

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

    @property
    def header(self):
        """The FITS header as `ccdlink acquire` writes it (without DATE, the file's own)."""
        if self._info is None:
            return None
        return _header(self._info.cards())

    def save(self, path, overwrite=True):
        """Writes the frame by the path's extension, as `ccdlink acquire --out` does: .fits (the
        header as the command line writes it), .png, .csv; also .npy. The file is written whole
        or not at all (a temporary file beside it, renamed over the path), and an existing file is
        replaced unless overwrite is False (a read-only one never is)."""
        path = os.fspath(path)
        if os.path.splitext(path)[1].lower() == ".npy":
            self._save_npy(path, overwrite)
            return
        if self._info is None:
            raise ValueError("this array has no acquisition's header; save it with numpy")
        self._info.save(np.ascontiguousarray(self, dtype=np.int32), path, bool(overwrite))

    def _save_npy(self, path, overwrite):
        if not overwrite and os.path.exists(path):
            raise ValueError(f"--out {path}: the file exists (overwrite=True replaces it)")
        directory = os.path.dirname(os.path.abspath(path))
        temp = os.path.join(directory, f".ccdlink-{os.getpid()}-npy.tmp")
        try:
            with open(temp, "wb") as f:
                np.save(f, np.asarray(self))
                f.flush()
                os.fsync(f.fileno())
            os.replace(temp, path)
        except BaseException:
            try:
                os.unlink(temp)
            except FileNotFoundError:
                pass
            raise


def _pair(value, sep):
    if np.ndim(value) == 0:
        return f"{int(value)}{sep}{int(value)}"
    first, second = value
    return f"{int(first)}{sep}{int(second)}"


def _region(region):
    if isinstance(region, str):
        return region
    (x0, x1), (y0, y1) = region
    return f"{int(x0)}:{int(x1)},{int(y0)}:{int(y1)}"


def _track_rows(rows):
    if isinstance(rows, str):
        return rows
    return ",".join(f"{int(first)}-{int(last)}" for first, last in rows)


def _number(value):
    return repr(float(value)) if isinstance(value, float) else str(value)


# Keyword: (option, conversion). The options and their ranges are those of `ccdlink acquire`.
_OPTIONS = {
    "exposure": ("--exposure", _number),
    "read_mode": ("--read-mode", str),
    "binning": ("--bin", lambda v: _pair(v, "x")),
    "region": ("--region", _region),
    "accumulations": ("--accumulations", _number),
    "accumulate_cycle": ("--accumulate-cycle", _number),
    "kinetics": ("--kinetics", _number),
    "cycle": ("--cycle", _number),
    "tracks": ("--tracks", _number),
    "track_height": ("--track-height", _number),
    "track_center": ("--track-center", _number),
    "track_offset": ("--track-offset", _number),
    "track_rows": ("--track-rows", _track_rows),
    "hspeed": ("--hspeed", _number),
    "vspeed": ("--vspeed", _number),
    "shutter": ("--shutter", str),
    "shutter_ttl": ("--shutter-ttl", str),
    "shutter_opening": ("--shutter-opening", _number),
    "shutter_closing": ("--shutter-closing", _number),
    "frame_type": ("--frame-type", str),
    "trigger": ("--trigger", str),
    "set_point": ("--set-point", _number),
    "pipeline": ("--pipeline", _number),
    "bulk": ("--bulk", None),
    "count": ("--count", _number),
    "every": ("--every", _number),
}


def _arguments(options, out, overwrite):
    args = []
    for name, value in options.items():
        if value is None:
            continue
        if name not in _OPTIONS:
            raise TypeError(f"acquire() got an unexpected keyword argument '{name}'")
        option, convert = _OPTIONS[name]
        if convert is None:
            # A flag: given when true.
            if not isinstance(value, bool):
                raise TypeError(f"acquire() argument '{name}' must be True or False, not {type(value).__name__}")
            if value:
                args.append(option)
            continue
        args += [option, convert(value)]
    if out is not None:
        for path in [out] if isinstance(out, (str, os.PathLike)) else out:
            args += ["--out", os.fspath(path)]
    if overwrite:
        args.append("--overwrite")
    return args


class Camera:
    """A camera served by a CcdLink server, for the common work:

        with ccdlink.Camera("192.168.1.20") as camera:
            print(camera.info())
            camera.cool(-60)                       # waits until the temperature is stable
            spectrum = camera.acquire(exposure=0.5, read_mode="fvb")
            spectrum.save("spectrum.fits")

    The link itself is camera.link (a CcdLink), for everything else. Failures raise LinkError
    (one that cannot be reached too); a server that turns this client away raises ConnectError
    at once.
    """

    def __init__(self, host="127.0.0.1", port=4100, *, connect_timeout=5, response_timeout=5):
        self.link = CcdLink()
        self.link.ResponseTimeout = response_timeout
        self.link.Connect(host, port, connect_timeout)
        # A server that serves another client (or does not allow this address) accepts the
        # connection and closes it at once: one cheap request tells, before any real work.
        try:
            self.link.GetStatus()
        except LinkError:
            if not self.link.Connected:
                raise ConnectError(_ccdlink._turned_away_text()) from None
            raise

    def close(self):
        self.link.Disconnect()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # Looking.

    def _read_temperature(self):
        # Every temperature state comes back as a state with the camera's reading, the cooler
        # off among them, as the command line reads it; a camera that cannot tell its
        # temperature says so, and its reply's bytes are then no reading.
        value, status = self.link.GetTemperatureReading()
        if status == ReturnCode.TemperatureNotSupported:
            return None, code_of(status)
        return value, code_of(status)

    @property
    def temperature(self):
        """The sensor temperature in degrees C, also with the cooler off where the camera reports
        it; None when the camera cannot tell its temperature."""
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
        """The detector, versions, speeds, temperature range, status and temperature, as a dict;
        "simulated" is True for the simulated camera, whose images are made up."""
        link = self.link
        width, height = link.GetDetector()
        hw = link.GetHardwareVersion()
        sw = link.GetSoftwareVersion()
        horizontal = [link.GetHorizontalSpeed(i) for i in range(min(link.GetNumberHorizontalSpeeds(), 64))]
        vertical = [link.GetVerticalSpeed(i) for i in range(min(link.GetNumberVerticalSpeeds(), 64))]
        temperature, temperature_status = self._read_temperature()
        return {
            "simulated": hw[5] == _ccdlink.SimulatedCamera.SIMULATED_MARK,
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

    def _check_set_point(self, target, what):
        lowest, highest = self.link.GetTemperatureRange()
        if not lowest <= target <= highest:
            raise ValueError(f"{what}: {target} is out of range {lowest}..{highest}")

    def cool(self, target, wait=True, *, timeout=600, poll=0.2, on_reading=None):
        """Sets the target temperature (degrees C, within the camera's range) and turns the cooler
        on. With wait, reads the temperature every `poll` seconds until it is stable at the target
        (returns True), and raises TimeoutError when `timeout` seconds (default 600; None: no
        limit) pass first; the cooler stays on. on_reading(temperature, status) is called with
        each reading."""
        target = int(target)
        self._check_set_point(target, "target")
        self.link.SetTemperature(target)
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
                raise TimeoutError(f"the temperature did not stabilise at {target} C within {timeout:g} s "
                                   f"(it is {temperature} C: {status})")
            time.sleep(poll)

    def warm(self, wait=False, *, to=WARM_TARGET, timeout=None, poll=0.2, on_reading=None):
        """Turns the cooler off: the sensor warms up toward the ambient temperature. With wait, warms
        it gently first, as `ccdlink warm --wait` does: the set point goes to the camera's highest
        and the cooler brings the sensor up until it is at `to` degrees or above (a cooler that is
        off reports no temperature), then the cooler goes off. Raises TimeoutError when `timeout`
        seconds pass first; the cooler is off either way."""
        if not wait:
            self.link.CoolerOFF()
            return None
        to = int(to)
        self._check_set_point(to, "to")
        self.link.SetTemperature(self.link.GetTemperatureRange()[1])
        self.link.CoolerOn()
        start = time.monotonic()
        try:
            while True:
                temperature, status = self._read_temperature()
                if on_reading is not None:
                    on_reading(temperature, status)
                if temperature is not None and temperature >= to:
                    return True
                if timeout is not None and time.monotonic() - start > timeout:
                    raise TimeoutError(f"the sensor did not reach {to} C within {timeout:g} s (it is {temperature} C)")
                time.sleep(poll)
        finally:
            self.link.CoolerOFF()

    # Acquiring.

    def acquire(self, exposure=0.1, read_mode="image", *, out=None, overwrite=False, progress=None, exposing=None,
                timeout=None, **options):
        """One acquisition through the command line's recipe, returned as a Frame (a numpy array
        with its header and metadata); with count, a timed series, returned as a list of frames.

        Every option of `ccdlink acquire` is a keyword with its dashes as underscores and the same
        values and ranges (a value out of range raises ValueError with the command line's words):
        binning (one factor or (horizontal, vertical)), region (((x0, x1), (y0, y1)) or
        "x0:x1,y0:y1", from 1), accumulations, accumulate_cycle, kinetics (a kinetic series of that
        many frames), cycle (seconds from frame to frame), tracks, track_height, track_center,
        track_offset, track_rows ([(first, last), ...]), hspeed, vspeed, shutter ("auto", "open",
        "closed"), shutter_ttl ("high", "low"), shutter_opening and shutter_closing
        (milliseconds), frame_type ("light", "bias", "dark", "flat": IMAGETYP; dark and bias with
        the shutter closed, a bias without exposure), trigger ("internal", "external"),
        set_point, pipeline, bulk (True: the image in one request, in large frames, from a server
        of this version; any other sends it in pieces), count (a timed series; 0: until Ctrl-C)
        and every (seconds from start to start).

        out: a path or a list of paths written as `--out` writes them (.fits, .png, .csv; "{n}"
            numbers a series); overwrite replaces existing files.
        progress: callable (done, total) during the download; exposing: callable (elapsed,
            expected) while the camera exposes.

        The camera is waited for as long as its own timings say, plus a tenth and 10 s. Ctrl-C
        while the camera exposes aborts the acquisition and raises KeyboardInterrupt; during the
        download a first Ctrl-C lets it finish, a second aborts. In a timed series a first Ctrl-C
        stops it after the acquisition under way, and the frames taken are returned.
        """
        if timeout is not None:
            warnings.warn("acquire(timeout=...) is not used: the camera's own timings set the time limit",
                          DeprecationWarning, stacklevel=2)
        series = options.get("count") is not None or options.get("every") is not None
        args = _arguments(dict(exposure=exposure, read_mode=read_mode, **options), out, overwrite)
        results = _ccdlink._acquire(self.link, args, exposing=exposing, downloading=progress)
        frames = [Frame(data, info) for data, info, _ in results]
        failures, written = [], []
        for _, _, report in results:
            for line in report["warnings"]:
                warnings.warn(line, RuntimeWarning, stacklevel=2)
            failures += report["failures"]
            written += report["written"] + ([report["rescue"]] if report["rescue"] else [])
            if report["rescue"]:
                failures.append(f"no output could be written; the data are kept in {report['rescue']}")
            elif report["rescue_failure"]:
                failures.append(f"no output could be written, nor a rescue file: {report['rescue_failure']}")
        if failures:
            # What could be written is written; the data stay with the error.
            error = OSError("cannot write " + "; ".join(failures))
            error.frames, error.written = frames, written
            error.frame = frames[0] if frames else None
            raise error
        return frames if series else frames[0]
