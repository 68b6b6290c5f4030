"""Closing in every order, Ctrl-C, the interpreter's exit with open objects,
and the installed package."""

import gc
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import kiv

PYTHON = "/usr/bin/python3"


def test_a_stream_closed_by_its_device_ends_its_iteration_after_the_queued_frames(device):
    stream = device.stream(kiv.Channel.IMU, queue=8)
    stream.next(timeout=5)
    time.sleep(0.1)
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
        print("ready", flush=True)
        try:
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
