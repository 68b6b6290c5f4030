"""Recording conveniences: iteration, every pose or IMU sample as one numpy
array, and the reprs."""

import numpy

from ._kiv import RecordedFrame, Recording

# One row per pose frame.
POSE_DTYPE = numpy.dtype([("receive_ns", "<u8"), ("device_time", "<f8"), ("position", "<f4", (3,)),
                          ("orientation", "<f4", (4,)), ("state", "<u4")])
# One row per IMU sample; every sample of a frame has the frame's times.
IMU_DTYPE = numpy.dtype([("receive_ns", "<u8"), ("device_time", "<f8"), ("accel", "<f4", (3,)),
                         ("gyro", "<f4", (3,))])


def _iter(self):
    return self.frames()


def _channel_of_kind(recording, kind, channel):
    """The channel to read: the one given, which must be of `kind`, or the
    recording's only channel of that kind."""
    layout = recording.layout
    if channel is None:
        found = [number for number in recording.channels if layout.channel(number).kind == kind]
        if len(found) != 1:
            raise ValueError("the recording has %d %s channels (%s); name one" % (
                len(found), kind, ", ".join(str(number) for number in found) or "none"))
        return found[0]
    picked = layout.channel(channel)
    if picked.kind != kind:
        raise ValueError("channel %d (%s) is of kind %s, not %s" % (picked.number, picked.name, picked.kind, kind))
    return picked.number


def _poses(self, channel=None):
    """Every pose of a pose channel (default: the recording's only one) in
    one structured array of POSE_DTYPE."""
    rows = []
    for frame in self.frames(channels=[_channel_of_kind(self, "pose", channel)]):
        pose = frame.pose
        rows.append((frame.receive_ns, pose.device_time, pose.position, pose.orientation, int(pose.state)))
    return numpy.array(rows, dtype=POSE_DTYPE)


def _imu(self, channel=None):
    """Every sample of an IMU channel (default: the recording's only one)
    in one structured array of IMU_DTYPE, in order."""
    parts = []
    for frame in self.frames(channels=[_channel_of_kind(self, "imu", channel)]):
        samples = frame.imu
        part = numpy.empty(len(samples), dtype=IMU_DTYPE)
        part["receive_ns"] = frame.receive_ns
        part["device_time"] = frame.device_time
        part["accel"] = samples[:, :3]
        part["gyro"] = samples[:, 3:]
        parts.append(part)
    return numpy.concatenate(parts) if parts else numpy.empty(0, dtype=IMU_DTYPE)


def _recording_repr(self):
    state = "closed" if self.closed else "channels %s" % ", ".join(
        "%s (%d)" % (self.layout.channel(number).name, number) for number in self.channels)
    return "<kiv.Recording %r %s, %s>" % (self.path, self.format, state)


def _frame_repr(self):
    return "RecordedFrame(channel=%d, name=%r, receive_ns=%d, value0=%d, value1=%r, length=%d)" % (
        self.channel, self.channel_name, self.receive_ns, self.value0, self.value1, self.length)


# kiv/_kiv.pyi types the classes with these in place.
Recording.__iter__ = _iter  # type: ignore[assignment]
Recording.poses = _poses  # type: ignore[assignment]
Recording.imu = _imu  # type: ignore[assignment]
Recording.__repr__ = _recording_repr  # type: ignore[assignment]
RecordedFrame.__repr__ = _frame_repr  # type: ignore[assignment]
