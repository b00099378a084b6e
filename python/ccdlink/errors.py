"""The error that a link raises: a number and a description."""

_CODED_BASE = 0x80040000


class LinkError(Exception):
    """A failure of the camera, its driver or the link.

    number: the error number as an unsigned 32-bit value. A return code of the driver or of the
        link is raised as 0x80040000 + code (0x80044E22 for 20002); the standard runtime errors
        keep their small numbers (6 overflow, 9 subscript out of range, 48 and 453 for a driver
        library that cannot be loaded); errors of the sockets carry the operating system's number.
    description: the text of the error.
    code: the return code of a coded error (number - 0x80040000), else None.
    """

    def __init__(self, number, description):
        super().__init__(number, description)
        self.number = int(number) & 0xFFFFFFFF
        self.description = str(description)

    @property
    def code(self):
        if _CODED_BASE <= self.number < _CODED_BASE + 0x10000:
            return self.number - _CODED_BASE
        return None

    def __str__(self):
        # As the command-line tools print errors: a coded one by its return code and its number
        # in hexadecimal ("error 20034 (0x80044E42): ..."), the others by their number.
        from . import _ccdlink

        return _ccdlink._format_error(self.number, self.description)
