"""kiv: control a visual-inertial positioning device and receive its data.

    import kiv
    with kiv.Device("127.0.0.1", 8000) as device:     # layout=kiv.Layout or a layout file
        lens = device.get_lens(0)             # a kiv.Lens; lens.to_dict()
        cam2imu = device.get_cam2imu()        # (3, 4) numpy.float32 [R|t]
        with device.stream("grey") as stream:           # or kiv.Channel.GREY, or 2
            for frame in stream:
                image = frame.image                     # (H, W) uint8, a view of the payload
    with kiv.Recording("run.mcap") as rec:                 # kiv record's MCAP or .kivrec files
        for frame in rec.frames(channels=["pose"]):     # kiv.RecordedFrame: a kiv.Frame and receive_ns
            pose = frame.pose

Device calls release the GIL while the library waits; failures raise
kiv.Error (see kiv._errors for the subclasses). MAX_PAYLOAD is the largest
frame payload in bytes (NET_KIV_MAX_PAYLOAD of the C header).
"""

import enum

from ._load import extension as _extension

_extension()  # an ImportError that names the interpreters, where the extension or numpy does not load

from ._errors import (BadLayoutError, ClosedError, DeviceStatusError, Error, NoExchangeError,
                      NotComposedError, RecordingError, TimeoutError, TruncatedRecordingWarning,
                      UndecodableError, UnknownHostError, UnreadableError)
from ._kiv import (MAX_PAYLOAD, Action, ChannelLayout, Device, DeviceHealth, Frame, ImuInter, Layout,
                   Lens, Network, Osd, Pose, RecordedFrame, Recording, RecordingFrames, Smart, State, Stream,
                   StreamHealth, TrackingState, __version__, sdk_version)
from ._messages import Messages
from . import _device, _login, _records, _recording, _stream  # noqa: F401 (conveniences over the extension)


class Channel(enum.IntEnum):
    """The documented device's channels (Layout.documented()), by name.
    Device.stream takes these, plain numbers or the names of the Device's
    own layout. Spelled out, not made from the layout, so that type checkers
    know the members; the tests hold them to Layout.documented()."""

    POSE = 0
    IMU = 1
    GREY = 2
    DEPTH = 3
    AMPLITUDE = 4


__all__ = [
    "Action", "BadLayoutError", "Channel", "ChannelLayout", "ClosedError", "Device", "DeviceHealth",
    "DeviceStatusError", "Error", "Frame", "ImuInter", "Layout", "Lens", "MAX_PAYLOAD", "Messages",
    "Network", "NoExchangeError", "NotComposedError", "Osd", "Pose", "RecordedFrame", "Recording",
    "RecordingError", "RecordingFrames", "Smart", "State", "Stream", "StreamHealth", "TimeoutError",
    "TrackingState", "TruncatedRecordingWarning", "UndecodableError", "UnknownHostError",
    "UnreadableError",
    "sdk_version",
]
