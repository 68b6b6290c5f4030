"""Frames decoded with the Device's layout: the five documented channels from
kiv-sim, the image as a view of the frame's own payload, payloads that do not
fit their layout, and the frame's times on the host's clocks."""

import gc
import json
import math
import pathlib
import time
import weakref

import numpy as np
import pytest

import kiv


def first_frame(device, channel, **options):
    with device.stream(channel, queue=4, **options) as stream:
        return stream.next(timeout=5)


def payload_floats(frame):
    return np.frombuffer(frame.data, "<f4")


def check_pose(frame):
    pose = frame.pose
    assert isinstance(pose, kiv.Pose)
    assert pose.device_time == frame.device_time == frame.value1
    assert pose.position.dtype == np.float32 and pose.position.shape == (3,)
    assert pose.orientation.dtype == np.float32 and pose.orientation.shape == (4,)
    floats = payload_floats(frame)
    np.testing.assert_array_equal(pose.position, floats[:3])
    np.testing.assert_array_equal(pose.orientation, floats[3:])
    # kiv-sim's circle of 2 m radius, heading along it (w x y z).
    t = frame.sequence * 0.01
    yaw = 0.2 * t + math.pi / 2
    np.testing.assert_allclose(pose.position, [2 * math.cos(0.2 * t), 2 * math.sin(0.2 * t), 0.1 * math.sin(t)],
                               atol=1e-6)
    np.testing.assert_allclose(pose.orientation, [math.cos(yaw / 2), 0, 0, math.sin(yaw / 2)], atol=1e-6)
    assert isinstance(pose.state, kiv.TrackingState) and int(pose.state) == frame.value2


def check_imu(frame):
    imu = frame.imu
    assert imu.dtype == np.float32 and imu.shape == (1, 6)
    np.testing.assert_array_equal(imu, payload_floats(frame).reshape(1, 6))
    s = frame.sequence
    np.testing.assert_allclose(imu[0], [0.1 * math.sin(s * 0.05), 0.1 * math.cos(s * 0.05), 9.81,
                                        0.01 * math.sin(s * 0.02), 0, 0.2], rtol=1e-6, atol=1e-7)


def image_grid(frame):
    y, x = np.mgrid[0:frame.value3, 0:frame.value2]
    return x, y, frame.sequence


def check_grey(frame):
    assert frame.image.dtype == np.uint8 and frame.image.shape == (400, 640)
    x, y, s = image_grid(frame)
    np.testing.assert_array_equal(frame.image, (x + y + s) % 256)


def check_depth(frame):
    assert frame.image.dtype == np.dtype("<u2") and frame.image.shape == (180, 240)
    x, y, s = image_grid(frame)
    np.testing.assert_array_equal(frame.image, 500 + (7 * x + 3 * y + s) % 4000)


def check_amplitude(frame):
    assert frame.image.dtype == np.dtype("<u2") and frame.image.shape == (180, 240)
    x, y, s = image_grid(frame)
    np.testing.assert_array_equal(frame.image, (x ^ y ^ s) % 4096)


# channel name, number, kind, check, the decoders of the other kinds
DOCUMENTED = [
    ("pose", 0, "pose", check_pose, ("imu", "image")),
    ("imu", 1, "imu", check_imu, ("pose", "image")),
    ("grey", 2, "image", check_grey, ("pose", "imu")),
    ("depth", 3, "image", check_depth, ("pose", "imu")),
    ("amplitude", 4, "image", check_amplitude, ("pose", "imu")),
]


@pytest.mark.parametrize("name, number, kind, check, others", DOCUMENTED, ids=[c[0] for c in DOCUMENTED])
def test_each_documented_channel_decodes_as_its_kind(device, name, number, kind, check, others):
    frame = first_frame(device, name)
    assert frame.channel == number and frame.sequence == frame.value0
    assert frame.layout.name == name and frame.layout.kind == kind
    check(frame)
    for other in others:
        with pytest.raises(kiv.UndecodableError) as caught:
            getattr(frame, other)
        assert caught.value.kind == "undecodable"
        assert "channel %d (%s) is %s, not %s" % (number, name, kind, other) in str(caught.value)


def test_a_handlers_frames_decode_with_the_channels_layout(device):
    frames = []
    with device.stream("depth", handler=frames.append):
        deadline = time.monotonic() + 5
        while not frames and time.monotonic() < deadline:
            time.sleep(0.01)
    assert frames and frames[0].layout.name == "depth"
    check_depth(frames[0])
    assert frames[0].host_time is not None and frames[0].host_time_unix is not None


@pytest.mark.parametrize("name", ["grey", "depth"])
def test_the_image_views_the_frames_payload_and_keeps_the_frame_alive(device, name):
    frame = first_frame(device, name)
    image = frame.image
    assert image.base is frame and not image.flags.writeable and not image.flags.owndata
    assert np.shares_memory(image, frame.array()) and np.shares_memory(image, frame.image)
    assert image.tobytes() == frame.data and image.nbytes == frame.length
    with pytest.raises(ValueError):
        image[0, 0] = 1
    expected = image.copy()
    alive = weakref.ref(frame)
    del frame
    gc.collect()
    assert alive() is not None  # held by the array alone
    np.testing.assert_array_equal(image, expected)
    del image
    gc.collect()
    assert alive() is None


def test_a_payload_of_the_wrong_length_is_undecodable(sim, device):
    sim.fault("frame_length", 5, channel=0, count=1)
    with device.stream("pose", queue=8) as stream:
        bad = stream.next(timeout=5)
        good = stream.next(timeout=5)
    assert bad.length == 5
    with pytest.raises(kiv.UndecodableError) as caught:
        bad.pose
    assert "channel 0 (pose): expected 28 bytes (7 float32), got 5" in str(caught.value)
    assert stream.undecodable == stream.health().undecodable == 1
    check_pose(good)


DOCUMENTED_FILE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "documented_layout.json"


def layout_with(channel):
    """The documented layout with one channel replaced."""
    channels = json.loads(DOCUMENTED_FILE.read_text())["channels"]
    return {"channels": [c for c in channels if c["number"] != channel["number"]] + [channel]}

# a channel the device does not send as declared, and what the error says
MISFITS = [
    ({"number": 2, "name": "grey", "kind": "image", "pixel_format": "mono8", "size": [10, 10]}, "image",
     "channel 2 (grey): expected 100 bytes (10x10 mono8), got 256000"),
    ({"number": 2, "name": "grey", "kind": "image", "pixel_format": "mono16"}, "image",
     "channel 2 (grey): expected 512000 bytes (640x400 mono16), got 256000"),
    ({"number": 1, "name": "imu", "kind": "imu", "sample_bytes": 32}, "imu",
     "channel 1 (imu): expected 32 bytes (1 samples of 32 bytes), got 24"),
    ({"number": 3, "name": "depth", "kind": "pose"}, "pose",
     "channel 3 (depth): expected 28 bytes (7 float32), got 86400"),
]


@pytest.mark.parametrize("channel, decoder, words", MISFITS, ids=["fixed size", "wrong encoding", "imu stride",
                                                                   "image as pose"])
def test_a_layout_the_device_does_not_follow_makes_its_frames_undecodable(sim, tmp_path, channel, decoder, words):
    path = tmp_path / "layout.json"
    path.write_text(json.dumps(layout_with(channel)))
    with kiv.Device("127.0.0.1", sim.command_port, layout=path) as device:
        with device.stream(channel["number"], queue=4) as stream:
            frame = stream.next(timeout=5)
    with pytest.raises(kiv.UndecodableError) as caught:
        getattr(frame, decoder)
    assert words in str(caught.value)
    assert stream.undecodable >= 1
    assert len(frame.data) == frame.length  # the bytes still come as they are


def test_host_time_is_on_the_hosts_clocks_at_receipt(device):
    with device.stream("pose", queue=256) as stream:
        for _ in range(20):
            frame = stream.next(timeout=5)
            taken_monotonic, taken_unix = time.monotonic(), time.time()
            assert frame.received <= taken_monotonic
            # A sanity bound: the tight figure is the C++ layer's benchmark.
            assert abs(frame.host_time - taken_monotonic) < 1.0
            assert abs(frame.host_time_unix - taken_unix) < 1.0
            assert abs(frame.host_time - frame.received) < 1.0
