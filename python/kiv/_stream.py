"""A Frame's repr (a Stream's iteration is the extension's own)."""

from ._kiv import Frame


def _frame_repr(self):
    layout = self.layout
    name = "" if layout is None else ", name=%r, kind=%r" % (layout.name, layout.kind)
    return "Frame(channel=%d%s, value0=%d, value1=%r, value2=%d, value3=%d, value4=%d, length=%d)" % (
        self.channel, name, self.value0, self.value1, self.value2, self.value3, self.value4, self.length)


# kiv/_kiv.pyi types the classes with these in place.
Frame.__repr__ = _frame_repr  # type: ignore[assignment]
