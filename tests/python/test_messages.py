"""Device.messages() and the on_state / on_message handlers."""

import json
import sys
import threading
import time

import pytest

import kiv


def take_until(messages, wanted, timeout=10.0):
    """Items from messages up to and including the first for which wanted() holds."""
    items = []
    deadline = time.monotonic() + timeout
    while True:
        items.append(messages.next(timeout=max(0.0, deadline - time.monotonic())))
        if wanted(items[-1]):
            return items


def test_notifications_arrive_parsed_and_states_as_kiv_state(sim):
    with kiv.Device("127.0.0.1", sim.command_port) as device, device.messages() as messages:
        sim.wait_for_host()
        assert sim.control(cmd="notify", body={"Command": "Custom", "Value": [1, 2]})["ok"]
        items = take_until(messages, lambda m: isinstance(m, dict) and m.get("Command") == "Custom")
        assert items[-1] == {"Command": "Custom", "Value": [1, 2]}
        assert sim.control(cmd="notify", body="plain words")["ok"]
        items = take_until(messages, lambda m: m == "plain words")
        assert not any(isinstance(m, dict) and m.get("Command") == "Heartbeat" for m in items)

        assert sim.control(cmd="drop", what="notification")["ok"]
        states = [m for m in take_until(messages, lambda m: m == kiv.State.CONNECTED)
                  if isinstance(m, kiv.State)]
        assert states[0] == kiv.State.DISCONNECTED and states[-1] == kiv.State.CONNECTED
        assert device.health().reconnections == 1

        sim.wait_for_host(2)  # the new connection
        device.save_key_frame()
        saved = take_until(messages, lambda m: isinstance(m, dict) and m.get("Command") == "KeyFrameSaved")
        assert saved[-1]["Command"] == "KeyFrameSaved"
    assert messages.queued == 0


def test_the_iterator_ends_with_stopped_when_the_device_closes(sim):
    device = kiv.Device("127.0.0.1", sim.command_port)
    messages = device.messages(heartbeats=True)
    closer = threading.Timer(0.5, device.close)
    closer.start()
    items = list(messages)
    closer.join()
    assert items[-1] == kiv.State.STOPPED
    with pytest.raises(kiv.ClosedError, match="messages: the Device is closed"):
        messages.next(timeout=0)
    assert list(device.messages()) == []


def test_heartbeat_answers_only_when_asked_for(sim):
    with kiv.Device("127.0.0.1", sim.command_port) as device:
        with_beats, without = device.messages(heartbeats=True), device.messages()
        # Only a connection the device has taken in can be dropped.
        sim.wait_for_host()
        # The heartbeat goes out again on reconnection.
        assert sim.control(cmd="drop", what="notification")["dropped"] == 1
        take_until(with_beats, lambda m: m == kiv.State.CONNECTED)
        take_until(with_beats, lambda m: isinstance(m, dict) and m.get("Command") == "Heartbeat")
        rest = []
        while without.queued:
            rest.append(without.next(timeout=0))
        assert kiv.State.CONNECTED in rest
        assert not any(isinstance(m, dict) and m.get("Command") == "Heartbeat" for m in rest)


def test_a_slow_reader_loses_the_oldest_items_and_counts_them(sim):
    with kiv.Device("127.0.0.1", sim.command_port) as device, device.messages(queue=2) as messages:
        sim.wait_for_host()
        for i in range(5):
            sim.control(cmd="notify", body={"Command": "N", "i": i})
        deadline = time.monotonic() + 5
        while messages.dropped < 3 and time.monotonic() < deadline:
            time.sleep(0.01)
        assert messages.dropped == 3
        assert [messages.next(timeout=1)["i"] for _ in range(2)] == [3, 4]


def test_handlers_run_with_the_gil_and_their_exceptions_are_reported(sim, monkeypatch, capsys):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: reported.append(info))
    states, texts = [], []

    def on_state(state):
        states.append(state)
        raise ValueError("state handler fails")

    def on_message(text):
        texts.append(text)
        if "Boom" in text:
            raise KeyError("message handler fails")

    device = kiv.Device("127.0.0.1", sim.command_port, on_state=on_state, on_message=on_message)
    with device:
        assert json.loads(texts[0])["device"] == "kiv-sim"  # the hardware status, during login
        sim.wait_for_host()
        sim.control(cmd="notify", body={"Command": "Boom"})
        sim.control(cmd="notify", body={"Command": "Fine"})
        deadline = time.monotonic() + 5
        while not any("Fine" in t for t in texts) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert device.get_smart().imu_enable == 1
    assert states[0] == kiv.State.CONNECTED and states[-1] == kiv.State.STOPPED
    # Each handler's first exception is shown, the rest only counted, and the
    # count said once on close.
    kinds = [type(r.exc_value) for r in reported]
    assert kinds.count(ValueError) == 1 and kinds.count(KeyError) == 1
    assert device.health().handler_errors == len(states) + 1
    err = capsys.readouterr().err
    assert err.count("kiv: the kiv.Device on_state handler of 127.0.0.1:%d raised %d exceptions"
                     % (sim.command_port, len(states))) == 1, err
    assert "on_message handler" not in err


@pytest.mark.parametrize("act", ["close the device", "open a stream", "close a stream"])
def test_a_handler_may_not_close_its_device_nor_open_or_close_streams(sim, monkeypatch, act):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: reported.append(info))
    box = {}

    def on_message(text):
        if "Act" not in text:
            return
        if act == "close the device":
            box["device"].close()
        elif act == "open a stream":
            box["device"].stream(2)
        else:
            box["stream"].close()

    with kiv.Device("127.0.0.1", sim.command_port, on_message=on_message) as device:
        box["device"], box["stream"] = device, device.stream(1)
        sim.wait_for_host()
        sim.control(cmd="notify", body={"Command": "Act"})
        deadline = time.monotonic() + 5
        while not reported and time.monotonic() < deadline:
            time.sleep(0.01)
        assert device.is_open and box["stream"].is_open
        assert device.stream(2).is_open
    assert len(reported) == 1 and isinstance(reported[0].exc_value, ValueError)


def test_iterators_opened_side_by_side_all_see_every_item(sim):
    # Threads switch as often as they can, so that the first openings overlap.
    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        opened = open_side_by_side(sim)
    finally:
        sys.setswitchinterval(switch)
    for messages in opened:
        assert list(messages)[-1] == kiv.State.STOPPED


def open_side_by_side(sim):
    with kiv.Device("127.0.0.1", sim.command_port) as device:
        start = threading.Barrier(8)
        opened = []

        def open_one():
            start.wait()
            opened.append(device.messages())

        threads = [threading.Thread(target=open_one) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        sim.wait_for_host()
        assert sim.control(cmd="notify", body={"Command": "Everyone"})["ok"]
        for messages in opened:
            take_until(messages, lambda m: isinstance(m, dict) and m.get("Command") == "Everyone", timeout=5)
    return opened
