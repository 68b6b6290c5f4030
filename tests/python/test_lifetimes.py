"""Closing in every order, Ctrl-C, the interpreter's exit with open objects,
and the installed package."""

import gc
import os
import pathlib
import select
import signal
import subprocess
import sys
import textwrap
import threading
import time
import weakref

import pytest

import kiv

PYTHON = "/usr/bin/python3"


def test_a_stream_closed_by_its_device_ends_its_iteration_after_the_queued_frames(device):
    stream = device.stream(kiv.Channel.IMU, queue=8)
    stream.next(timeout=5)
    deadline = time.monotonic() + 10
    while not stream.queued and time.monotonic() < deadline:
        time.sleep(0.01)
    device.close()
    assert not stream.is_open and not device.is_open
    left = list(stream)
    assert 1 <= len(left) <= 8
    stream.close()
    with pytest.raises(kiv.ClosedError):
        stream.next(timeout=0)


def test_closing_a_device_from_another_thread_ends_a_waiting_iteration(device):
    device.algorithm_control(0, kiv.Action.DISABLE)
    stream = device.stream(kiv.Channel.POSE)
    done = []
    reader = threading.Thread(target=lambda: done.append(list(stream)))
    reader.start()
    time.sleep(0.3)
    device.close()
    reader.join(timeout=10)
    assert done == [[]]


@pytest.mark.parametrize("order", ["stream, messages, device", "device, stream, messages",
                                   "messages, device, stream", "device only, by collection"])
def test_objects_close_in_any_order(sim, order):
    device = kiv.Device("127.0.0.1", sim.command_port)
    stream = device.stream(kiv.Channel.IMU, queue=4)
    messages = device.messages()
    stream.next(timeout=5)
    objects = {"stream": stream, "messages": messages, "device": device}
    if order == "device only, by collection":
        del objects, device
        gc.collect()
        assert not stream.is_open
    else:
        for name in order.split(", "):
            objects[name].close()
    assert not stream.is_open
    # The iterator ends; it saw the device stop unless it was closed first.
    items = list(messages)
    names = order.split(", ")
    if "messages" in names and names.index("messages") < names.index("device"):
        assert kiv.State.STOPPED not in items
    else:
        assert items[-1] == kiv.State.STOPPED


def test_nested_with_blocks_over_two_devices(sim):
    with kiv.Device("127.0.0.1", sim.command_port) as a, kiv.Device("127.0.0.1", sim.command_port) as b:
        with a.stream(1) as s1, b.stream(1) as s2:
            assert s1.next(timeout=5).channel == s2.next(timeout=5).channel == 1
            a.close()
            assert not s1.is_open and s2.is_open
            assert s2.next(timeout=2).channel == 1
        assert not s2.is_open and b.is_open


def run_script(sim, body, *args, signal_after=None, timeout=30):
    script = "import kiv, sys, time\nPORT = %d\n" % sim.command_port + textwrap.dedent(body)
    process = subprocess.Popen([PYTHON, "-c", script, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, env=os.environ.copy())
    if signal_after is not None:
        assert process.stdout.readline().strip() == "ready"
        # Time for the script to be well inside what it does after "ready";
        # it prints "ready" where the signal is already handled, so a slow
        # machine cannot change the outcome.
        time.sleep(signal_after)
        process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=timeout)
    return process.returncode, out, err


@pytest.mark.parametrize("loop", ["frames flowing", "no frames", "messages", "next without time-out"])
def test_ctrl_c_while_iterating_ends_cleanly(sim, loop):
    body = """
    def wait(device, loop):
        if loop == "frames flowing":
            for frame in device.stream(kiv.Channel.GREY):
                pass
        elif loop == "no frames":
            for frame in device.stream(kiv.Channel.POSE):
                pass
        elif loop == "messages":
            for item in device.messages():
                pass
        else:
            device.stream(kiv.Channel.POSE).next()

    with kiv.Device("127.0.0.1", PORT) as device:
        device.algorithm_control(0, "disable")  # the pose channel falls silent
        try:
            # Inside the try: however late the wait begins, the signal finds
            # the handler in place.
            print("ready", flush=True)
            wait(device, sys.argv[1])
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    print("closed", device.is_open, flush=True)
    """
    code, out, err = run_script(sim, body, loop, signal_after=1.5)
    assert (code, out.split()) == (0, ["interrupted", "closed", "False"]), err


def test_the_interpreter_exits_cleanly_with_everything_open(sim):
    body = """
    device = kiv.Device("127.0.0.1", PORT, on_state=lambda s: print("state", s.name, flush=True))
    frames = []
    queued = device.stream(kiv.Channel.IMU)
    handled = device.stream(kiv.Channel.GREY, handler=frames.append)
    messages = device.messages()
    queued.next(timeout=5)
    while not frames:
        time.sleep(0.01)
    print("exiting", flush=True)
    """
    started = time.monotonic()
    code, out, err = run_script(sim, body)
    assert code == 0, err
    assert out.split() == ["state", "CONNECTED", "exiting", "state", "STOPPED"]
    assert time.monotonic() - started < 20


def test_cmake_install_puts_an_importable_package_into_the_prefix(sim, tmp_path):
    build = os.environ.get("KIV_BUILD_DIR")
    if not build:
        pytest.skip("KIV_BUILD_DIR names no build tree")
    subprocess.run(["cmake", "--install", build, "--prefix", str(tmp_path)], check=True,
                   stdout=subprocess.DEVNULL)
    site = [p for p in tmp_path.glob("lib/python3*/*-packages") if (p / "kiv").is_dir()]
    assert len(site) == 1
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(site[0])
    check = ("import kiv; print(kiv.__file__); "
             "d = kiv.Device('127.0.0.1', %d); print(d.get_smart().imu_enable); d.close()" % sim.command_port)
    out = subprocess.run([PYTHON, "-c", check], env=env, check=True, capture_output=True, text=True).stdout
    file, imu = out.split()
    assert pathlib.Path(file).is_relative_to(tmp_path) and imu == "1"


class Owner:
    """Holds a Device and one of its streams, with handlers that are its own
    methods: the Owner, the Device and the Stream form reference cycles."""

    def __init__(self, port, stream_handler=None):
        self.states = []
        self.device = kiv.Device("127.0.0.1", port, on_state=self.on_state, on_message=self.on_message)
        if stream_handler == "method":
            stream_handler = self.on_frame
        self.stream = self.device.stream(kiv.Channel.IMU, queue=4, handler=stream_handler)

    def on_state(self, state):
        self.states.append(state)

    def on_message(self, text):
        pass

    def on_frame(self, frame):
        pass


collect_now = threading.Event()


def collect_when_asked(frame):
    """A frame handler outside every cycle: the collection runs on the stream's thread."""
    if collect_now.is_set():
        gc.collect()


def device_in_a_closure_cycle(port):
    """A Device whose on_state closure holds it and one of its streams."""
    held = []

    def on_state(state):
        held.append(state)
    device = kiv.Device("127.0.0.1", port, on_state=on_state)
    held += [device, device.stream(kiv.Channel.IMU, queue=4)]
    return device


def stream_in_a_closure_cycle(device):
    """A Stream whose frame handler holds it."""
    held = []

    def on_frame(frame):
        if held:
            held[0].channel
    held.append(device.stream(kiv.Channel.IMU, handler=on_frame))
    return held[0]


@pytest.mark.parametrize("cycle", ["on_state closure", "the owner's methods", "the owner's stream handler",
                                   "collected on the device's own stream thread"])
def test_a_device_in_a_cycle_through_its_handlers_is_logged_out_by_collection(sim, cycle):
    if cycle == "on_state closure":
        device = device_in_a_closure_cycle(sim.command_port)
    else:
        handler = {"the owner's methods": None, "the owner's stream handler": "method"}.get(cycle, collect_when_asked)
        device = Owner(sim.command_port, handler).device
    sim.wait_for_host()
    assert sim.wait_for_sessions("stream", 1) == 1
    collected = weakref.ref(device)
    del device
    try:
        if cycle == "collected on the device's own stream thread":
            collect_now.set()
        else:
            gc.collect()
        assert sim.wait_for_sessions("notification", 0) == 0
        assert sim.wait_for_sessions("stream", 0) == 0
    finally:
        collect_now.clear()
    gc.collect()
    assert collected() is None


def test_a_stream_in_a_cycle_through_its_handler_is_closed_by_collection(sim, device):
    stream = stream_in_a_closure_cycle(device)
    assert sim.wait_for_sessions("stream", 1) == 1
    del stream
    gc.collect()
    assert sim.wait_for_sessions("stream", 0) == 0
    assert device.connected and sim.sessions("notification") == 1


def test_a_handler_may_drop_the_last_reference_to_its_own_stream(sim, device):
    held = []

    def on_frame(frame):
        held.clear()
    held.append(device.stream(kiv.Channel.IMU, handler=on_frame))
    assert sim.wait_for(1, "streams", "1", "frames") >= 1
    assert sim.wait_for_sessions("stream", 0) == 0
    assert device.connected and device.get_smart().imu_enable == 1


# Logs in with handlers that print; after Ctrl-C, waits until the process has
# no more threads than before the login: the abandoned login's worker and the
# threads of the login it produced have ended.
LONG_LOGIN = """
import os, sys, time
import kiv

def threads():
    return len(os.listdir("/proc/self/task"))

before = threads()
print("logging in", flush=True)
try:
    kiv.Device("127.0.0.1", int(sys.argv[1]), timeout_ms=30000,
               on_state=lambda state: print("state", state.name, flush=True),
               on_message=lambda text: print("message", flush=True))
    print("logged in", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
deadline = time.monotonic() + 20
while threads() > before and time.monotonic() < deadline:
    time.sleep(0.01)
print("threads", threads() - before, flush=True)
"""


def read_line(process, timeout):
    """The next line of the process's output, or "" when none comes in time.

    Reads the pipe a byte at a time, so that no line waits unseen in a buffer
    while the wait for readiness goes on."""
    deadline = time.monotonic() + max(timeout, 0)
    descriptor = process.stdout.fileno()
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([descriptor], [], [], left)[0]:
            return ""
        byte = os.read(descriptor, 1)
        if not byte:
            break
        line += byte
    return line.decode()


@pytest.mark.parametrize("stage", ["the notification channel is refused", "the hardware status is late"])
def test_ctrl_c_ends_a_long_login_at_once(sim, stage):
    if stage == "the notification channel is refused":
        sim.fault("refuse_notification")
    else:
        sim.fault("stall_reply", 1500, path="/System/hardware_status")
    process = subprocess.Popen([PYTHON, "-c", LONG_LOGIN, str(sim.command_port)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, bufsize=1)
    try:
        assert read_line(process, 10) == "logging in\n"
        assert sim.wait_for(1, "requests", "GET /System/hardware_status") == 1
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        # Handlers may print until then (the hardware status, failed connections).
        line = read_line(process, sent + 10 - time.monotonic())
        while line != "" and not line.startswith(("interrupted", "logged in")):
            line = read_line(process, sent + 10 - time.monotonic())
        assert line.startswith("interrupted "), line
        # The child's own stamp (the same monotonic clock): when the
        # interrupt reached it, however late its line is read here.
        took = float(line.split()[1]) - sent
        assert took < (3 if "refused" in stage else 1), took
        out, err = process.communicate(timeout=30)
    finally:
        process.kill()
        process.wait()
    # No handler ran after the interrupt, and the login left no thread behind.
    assert (process.returncode, out) == (0, "threads 0\n"), err
