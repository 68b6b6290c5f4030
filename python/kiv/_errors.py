"""Exceptions of the kiv package: kiv.Error and its subclasses.

Every failure of a device call raises a kiv.Error carrying what the library
said: ``kind`` (a short name such as "no_exchange"), ``result`` (what the C
function returned, 0 where none was called), ``call`` (the C function or
method that failed), ``detail`` and, for a device status, ``status``.
"""

import builtins


class Error(Exception):
    """A failure reported by the library; str(error) says it in words."""

    def __init__(self, message: str = "", *, kind: str = "", result: int = 0, call: str = "", detail: str = "") -> None:
        super().__init__(message)
        self.kind = kind
        self.result = result
        self.call = call
        self.detail = detail

    @property
    def message(self) -> str:
        """The failure in words, as str(error) says it."""
        return str(self)

    @property
    def status(self) -> int:
        """The HTTP status or errCode the device answered (device_status), else 0."""
        return self.result if self.kind == "device_status" else 0

    def __repr__(self) -> str:
        return "%s(%r, kind=%r, result=%r, call=%r)" % (
            type(self).__name__, str(self), self.kind, self.result, self.call)


class DeviceStatusError(Error):
    """The device answered a status (or errCode) other than 200."""


class NoExchangeError(Error):
    """No exchange took place: the device was not reached or gave no full reply.
    Logging in raises it too when no device answers (kind "no_device") or its
    notification channel does not connect in time (kind "not_connected")."""


class UnknownHostError(NoExchangeError):
    """Logging in: the host name does not resolve to an IPv4 address (kind
    "unknown_host"); raised at once, before anything is sent."""


class UnreadableError(Error):
    """The device's reply could not be read or decoded."""


class NotComposedError(Error, ValueError):
    """The request was not composed and nothing was sent (a matrix holding NaN,
    an unknown action, a path or body the library cannot send)."""


class ClosedError(Error):
    """The Device or Stream is closed."""


class TimeoutError(Error, builtins.TimeoutError):
    """No frame or message arrived within the time-out."""


class UndecodableError(Error):
    """A frame's payload does not fit its channel's layout (the detail says
    what was expected and what came), or the channel is of another kind
    (``.pose`` of an image channel)."""


class BadLayoutError(Error, ValueError):
    """A layout file or text that cannot be read, is not JSON or has a faulty
    field (the detail names it), or a channel added twice."""


class RecordingError(Error):
    """A recording that cannot be read (kind "recording"): damaged ("FILE:
    damaged recording: WHAT at byte N"), of neither format, holding no
    frame, compressed in a way the reader does not read, or keeping a layout
    that cannot be read. A missing or unopenable file raises OSError instead."""


class TruncatedRecordingWarning(UserWarning):
    """A recording its writer never finished, read up to its last whole
    record: "FILE: truncated recording: it ends at byte N; read up to byte
    M, the end of its last whole record"."""


_BY_KIND = {
    "device_status": DeviceStatusError,
    "no_exchange": NoExchangeError,
    "no_device": NoExchangeError,
    "not_connected": NoExchangeError,
    "unknown_host": UnknownHostError,
    "unreadable": UnreadableError,
    "not_composed": NotComposedError,
    "closed": ClosedError,
    "timeout": TimeoutError,
    "undecodable": UndecodableError,
    "bad_layout": BadLayoutError,
    "recording": RecordingError,
}


def _from_native(message, kind, result, call, detail):
    return _BY_KIND.get(kind, Error)(message, kind=kind, result=result, call=call, detail=detail)
