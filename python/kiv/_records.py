"""What the record classes of the extension (fields as attributes, named in
order in ``fields``) have in common: keyword construction, to_dict(), repr
and equality by value."""

from typing import Any

import numpy

from ._kiv import (ChannelLayout, DeviceHealth, ImuInter, Lens, Network, Osd, Pose, Smart,
                   StreamHealth, _float32_text)


def _to_dict(self):
    """The fields as a dict, in their order."""
    return {name: getattr(self, name) for name in self.fields}


def _repr(self):
    floats = self._float32_fields
    return "%s(%s)" % (type(self).__name__, ", ".join(
        "%s=%s" % (name, _float32_text(value) if name in floats else repr(value))
        for name, value in self.to_dict().items()))


def _eq(self, other):
    if not isinstance(other, type(self)):
        return NotImplemented
    return all(_same(getattr(self, name), getattr(other, name)) for name in self.fields)


def _same(a, b):
    """Equal values; arrays (a pose's position) element by element."""
    if isinstance(a, numpy.ndarray) or isinstance(b, numpy.ndarray):
        return numpy.array_equal(a, b)
    return a == b


def _keyword_init(cls):
    empty = cls.__init__

    def __init__(self, **fields):
        """Builds the record from keyword arguments; fields not given are 0."""
        empty(self)
        for name, value in fields.items():
            if name not in cls.fields:
                raise TypeError("%s() has no field '%s'" % (cls.__name__, name))
            setattr(self, name, value)

    cls.__init__ = __init__


# kiv/_kiv.pyi types these as the classes have them from here on.
_cls: Any
for _cls in (Network, Smart, Osd, Lens, ImuInter, DeviceHealth, StreamHealth, Pose, ChannelLayout):
    _cls.to_dict = _to_dict
    _cls.__repr__ = _repr
    _cls.__eq__ = _eq
    _cls.__hash__ = None
for _cls in (Network, Smart, Osd, Lens, ImuInter):
    _keyword_init(_cls)
