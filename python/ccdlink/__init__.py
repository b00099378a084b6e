"""CcdLink: drive a cooled CCD camera on this computer or on another one over TCP/IP.

The link itself is ccdlink.CcdLink, with the methods and properties of the C++ class under the
same names. Around it, for the common work:

    with ccdlink.Camera("127.0.0.1", 4100) as camera:
        camera.cool(-60)
        frame = camera.acquire(exposure=0.5, read_mode="image")   # as `ccdlink acquire` takes it
        frame.save("image.fits")                                   # as `ccdlink acquire --out` writes it

and ccdlink.Server / ccdlink.serve for the server role.
"""

from .errors import LinkError
from . import _ccdlink

_ccdlink._set_error_class(LinkError)

from ._ccdlink import (  # noqa: E402
    CameraDriver,
    CcdLink,
    ErrorNumber,
    LibraryDriver,
    ReturnCodeName,
    ReturnCodeText,
    SimulatedCamera,
    Socket,
)
from .codes import ReturnCode  # noqa: E402
from .camera import Camera, ConnectError, Frame, Header, READ_MODES, WARM_TARGET  # noqa: E402
from .server import Server, serve  # noqa: E402

__version__ = "0.1.0"

__all__ = [
    "CameraDriver",
    "Camera",
    "CcdLink",
    "ConnectError",
    "ErrorNumber",
    "Frame",
    "Header",
    "LibraryDriver",
    "LinkError",
    "READ_MODES",
    "ReturnCode",
    "ReturnCodeName",
    "ReturnCodeText",
    "Server",
    "SimulatedCamera",
    "Socket",
    "WARM_TARGET",
    "serve",
]
