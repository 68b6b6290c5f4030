"""Iterating over a Stream's frames, and a Frame's repr."""

from ._errors import ClosedError
from ._kiv import Frame, Stream


def _iter(self):
    return self


def _next(self):
    """The next frame, waiting for it; the end once the stream is closed and drained."""
    try:
        return self.next()
    except ClosedError:
        raise StopIteration from None


def _frame_repr(self):
    layout = self.layout
    name = "" if layout is None else ", name=%r, kind=%r" % (layout.name, layout.kind)
    return "Frame(channel=%d%s, value0=%d, value1=%r, value2=%d, value3=%d, value4=%d, length=%d)" % (
        self.channel, name, self.value0, self.value1, self.value2, self.value3, self.value4, self.length)


# kiv/_kiv.pyi types the classes with these in place.
Stream.__iter__ = _iter  # type: ignore[assignment]
Stream.__next__ = _next  # type: ignore[assignment]
Frame.__repr__ = _frame_repr  # type: ignore[assignment]
