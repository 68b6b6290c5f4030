"""kiv: control a visual-inertial positioning device and receive its data.

    import kiv
    with kiv.Device("127.0.0.1", 8000) as device:
        lens = device.get_lens(0)             # a kiv.Lens; lens.to_dict()
        cam2imu = device.get_cam2imu()        # (3, 4) numpy.float32 [R|t]
        with device.stream(kiv.Channel.GREY) as stream:
            for frame in stream:
                image = frame.array("u1", (frame.value3, frame.value2))

Device calls release the GIL while the library waits; failures raise
kiv.Error (see kiv._errors for the subclasses).
"""

import enum

from ._errors import (ClosedError, DeviceStatusError, Error, NoExchangeError, NotComposedError,
                      TimeoutError, UnreadableError)
from ._kiv import (MAX_PAYLOAD, Action, Device, DeviceHealth, Frame, ImuInter, Lens, Network, Osd,
                   Smart, State, Stream, StreamHealth, __version__, sdk_version)
from ._messages import Messages
from . import _device, _login, _records, _stream  # noqa: F401 (conveniences over the extension)


class Channel(enum.IntEnum):
    """The device's data channels (Device.stream takes these or plain numbers)."""
    POSE = 0
    IMU = 1
    GREY = 2
    TOF_DEPTH = 3
    TOF_AMPLITUDE = 4


__all__ = [
    "Action", "Channel", "ClosedError", "Device", "DeviceHealth", "DeviceStatusError", "Error",
    "Frame", "ImuInter", "Lens", "MAX_PAYLOAD", "Messages", "Network", "NoExchangeError",
    "NotComposedError", "Osd", "Smart", "State", "Stream", "StreamHealth", "TimeoutError",
    "UnreadableError", "sdk_version",
]
