"""The return codes of the camera driver and of the link, by name."""

import enum

from . import _ccdlink

ReturnCode = enum.IntEnum("ReturnCode", [(name, number) for name, number, _ in _ccdlink._return_codes()])
ReturnCode.__doc__ = """Return codes by name: ReturnCode.Idle == 20073. str() gives the code's text."""
ReturnCode.__str__ = lambda self: _ccdlink.ReturnCodeText(int(self))
ReturnCode.__module__ = __name__


def code_of(number):
    """The ReturnCode of a number, or the number itself when the table has no such code."""
    try:
        return ReturnCode(number)
    except ValueError:
        return number
