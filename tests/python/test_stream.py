"""Streams: frames through the iterator and the queue, their payloads and
CRCs, overflow, handlers, time-outs and the GIL."""

import subprocess
import sys
import threading
import time
import zlib

import numpy as np
import pytest

import kiv


def test_three_seconds_of_grey_images_arrive_whole_and_in_order(sim, device):
    frames = []
    with device.stream(kiv.Channel.GREY) as stream:
        end = time.monotonic() + 3.0
        for frame in stream:
            frames.append(frame)
            if time.monotonic() >= end:
                break
    health = stream.health()
    sent = sim.counter("streams", "2", "frames")
    # 30 Hz for the 3 s less the library's one-second pause before connecting:
    # about 60. The lower bound only says that frames flow, with room for a
    # loaded machine (the rate is measured by the benchmarks).
    assert 15 <= len(frames) <= 80
    assert health.frames == stream.frames >= len(frames) and health.dropped == 0
    assert len(frames) <= sent and stream.bytes == stream.frames * 640 * 400
    first = frames[0].value0
    assert [f.value0 for f in frames] == list(range(first, first + len(frames)))
    for frame in frames:
        assert frame.channel == 2 and (frame.value2, frame.value3) == (640, 400)
        assert frame.length == len(frame) == len(frame.data) == 640 * 400
        assert zlib.crc32(frame.data) == frame.value4
    image = frames[-1].array(np.uint8, (400, 640))
    y, x = np.mgrid[0:400, 0:640]
    np.testing.assert_array_equal(image, (x + y + frames[-1].value0) % 256)
    assert frames[1].value1 > frames[0].value1 and frames[1].received > frames[0].received


def test_depth_frames_read_as_uint16_images(device):
    with device.stream(kiv.Channel.DEPTH, queue=4) as stream:
        frame = stream.next(timeout=5)
    w, h = frame.value2, frame.value3
    depth = frame.array("<u2", (h, w))
    assert depth.shape == (h, w) and depth.base is not None
    y, x = np.mgrid[0:h, 0:w]
    np.testing.assert_array_equal(depth, 500 + (7 * x + 3 * y + frame.value0) % 4000)
    assert frame.array().nbytes == frame.length
    with pytest.raises(ValueError):
        frame.array(np.uint16, (h, w + 1))
    with pytest.raises(ValueError):
        frame.array(np.dtype("V7"))  # 240 x 180 x 2 bytes are no whole number of 7-byte items


def test_a_full_queue_drops_the_oldest_and_counts_it(device):
    with device.stream(kiv.Channel.IMU, queue=4) as stream:
        deadline = time.monotonic() + 5
        while stream.dropped < 20 and time.monotonic() < deadline:
            time.sleep(0.05)
        stream.close()
        assert stream.dropped >= 20 and stream.queued == 4
        assert stream.frames == stream.dropped + 4
        taken = [stream.next(timeout=0) for _ in range(4)]
    # The newest frames were kept, in their order.
    last = taken[-1].value0
    assert [f.value0 for f in taken] == [last - 3, last - 2, last - 1, last]
    with pytest.raises(kiv.ClosedError):
        stream.next(timeout=0)


def test_iteration_leaves_the_queue_as_next_does(device):
    # The frames the iterator has not handed out are queued ones: counted,
    # pushed out oldest first, and taken in one order by next() and the
    # iterator alike.
    with device.stream(kiv.Channel.IMU, queue=8) as stream:
        deadline = time.monotonic() + 5
        while stream.queued < 8 and time.monotonic() < deadline:
            time.sleep(0.02)
        frames = iter(stream)
        first = next(frames)
        assert stream.queued >= 7
        dropped = stream.dropped
        while stream.dropped < dropped + 20 and time.monotonic() < deadline + 5:
            time.sleep(0.02)
        stream.close()
        assert stream.dropped >= dropped + 20 and stream.queued == 8
        rest = [stream.next(timeout=0)] + list(frames)
    assert stream.frames == 1 + stream.dropped + len(rest)
    last = rest[-1].value0
    assert [f.value0 for f in rest] == list(range(last - 7, last + 1)) and first.value0 < rest[0].value0
    with pytest.raises(kiv.ClosedError):
        stream.next(timeout=0)


def test_next_times_out_with_kiv_timeout_error(device):
    device.algorithm_control(0, kiv.Action.DISABLE)  # the pose channel falls silent
    with device.stream(kiv.Channel.POSE) as stream:
        started = time.monotonic()
        with pytest.raises(kiv.TimeoutError):
            stream.next(timeout=0.3)
        assert 0.25 <= time.monotonic() - started < 2
        with pytest.raises(TimeoutError):
            stream.next(timeout=0)


def test_the_gil_is_free_while_next_waits(device):
    device.algorithm_control(0, kiv.Action.DISABLE)
    ticks = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks[0] += 1

    with device.stream(kiv.Channel.POSE) as stream:
        counter = threading.Thread(target=count)
        counter.start()
        time.sleep(0.05)
        before = ticks[0]
        switch = sys.getswitchinterval()
        sys.setswitchinterval(5.0)  # a thread holding the GIL would keep it for the whole wait
        try:
            with pytest.raises(kiv.TimeoutError):
                stream.next(timeout=0.5)
            during = ticks[0] - before
        finally:
            sys.setswitchinterval(switch)
            stop.set()
            counter.join()
    assert during > 10000


def test_a_handler_receives_frames_on_the_stream_thread(device):
    got = []
    main = threading.get_ident()
    with device.stream(kiv.Channel.IMU, handler=lambda f: got.append((f, threading.get_ident()))) as stream:
        deadline = time.monotonic() + 5
        while len(got) < 50 and time.monotonic() < deadline:
            time.sleep(0.02)
        for take in (lambda: stream.next(timeout=0), lambda: next(iter(stream))):
            with pytest.raises(kiv.Error) as caught:
                take()
            assert caught.value.kind == "no_queue"
    assert len(got) >= 50 and all(tid != main for _, tid in got)
    seq = [f.value0 for f, _ in got]
    assert seq == list(range(seq[0], seq[0] + len(seq)))
    imu = got[0][0].array(np.float32)
    assert imu.shape == (6,) and (got[0][0].value2, got[0][0].value3) == (1, 24)


def test_a_raising_handler_is_reported_once_counted_and_the_stream_goes_on(device, monkeypatch, capsys):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: reported.append(info))
    calls = [0]

    def handler(frame):
        calls[0] += 1
        if calls[0] % 2:
            raise RuntimeError("bad frame %d" % frame.value0)

    with device.stream(kiv.Channel.IMU, handler=handler) as stream:
        deadline = time.monotonic() + 5
        while calls[0] < 20 and time.monotonic() < deadline:
            time.sleep(0.02)
    assert calls[0] >= 20
    errors = (calls[0] + 1) // 2
    assert stream.handler_errors == stream.health().handler_errors == errors
    assert len(reported) == 1
    assert isinstance(reported[0].exc_value, RuntimeError) and "bad frame" in str(reported[0].exc_value)
    assert "handler" in str(reported[0].err_msg or reported[0].object)
    # The close says the count once; a second close says nothing more.
    stream.close()
    device.close()
    err = capsys.readouterr().err
    assert err.count("kiv: the kiv.Stream frame handler of stream 1 raised %d exceptions" % errors) == 1, err


# With the default hooks, in a process of its own: one traceback on stderr,
# however many frames fail, and one line with the count when the Device
# closes the stream.
_RAISING_HANDLER_SCRIPT = """
import sys, time, kiv
with kiv.Device("127.0.0.1", int(sys.argv[1])) as device:
    def handler(frame):
        raise RuntimeError("bad frame")
    stream = device.stream(kiv.Channel.IMU, handler=handler)
    deadline = time.monotonic() + 10
    while stream.handler_errors < 30 and time.monotonic() < deadline:
        time.sleep(0.01)
print("closed after", stream.handler_errors, flush=True)
"""


def test_a_raising_handler_prints_one_traceback_and_says_the_count_on_close(sim):
    run = subprocess.run([sys.executable, "-c", _RAISING_HANDLER_SCRIPT, str(sim.command_port)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    count = int(run.stdout.split()[-1])
    assert count >= 30
    assert run.stderr.count("Traceback") == 1, run.stderr
    assert run.stderr.count("RuntimeError: bad frame") == 1, run.stderr
    assert run.stderr.count("raised %d exceptions; only the first was shown" % count) == 1, run.stderr


def test_one_stream_per_channel(device):
    with device.stream(1):
        with pytest.raises(kiv.Error) as caught:
            device.stream(1)
        assert caught.value.kind == "channel_in_use"
        with device.stream(2, queue=1) as other:
            assert other.is_open
    with pytest.raises(ValueError):
        device.stream(0, queue=0)


def test_at_most_sixteen_streams_per_device(device):
    streams = [device.stream(channel, queue=1) for channel in range(16)]
    with pytest.raises(kiv.Error) as caught:
        device.stream(16)
    assert caught.value.kind == "too_many_streams"
    streams[0].close()
    device.stream(16).close()
    with pytest.raises(TypeError):
        device.stream(0, handler=42)
