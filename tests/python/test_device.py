"""Device calls against kiv-sim: reads against its own JSON, writes read
back, commands seen by the device, and every error kind as its exception."""

import json
import math
import socket
import time

import numpy as np
import pytest

import kiv


def close_to_float32(value, expected):
    return value == pytest.approx(float(np.float32(expected)), rel=1e-6, abs=1e-12)


def test_settings_reads_match_the_simulator(sim, device):
    assert device.get_network().to_dict() == sim.get_json("/System/network")
    assert device.get_smart().to_dict() == sim.get_json("/Config/smart")
    osd = sim.get_json("/Config/osd")
    assert device.get_osd().to_dict() == {**osd["DateTime"], "dispaly_feature_pots": osd["dispaly_feature_pots"]}


@pytest.mark.parametrize("read, path", [
    (lambda d: d.get_lens(0), "/Config/lens?Camera=0"),
    (lambda d: d.get_lens(1), "/Config/lens?Camera=1"),
    (lambda d: d.get_imu_inter(), "/Config/imuInter"),
])
def test_calibration_records_match_the_simulator(sim, device, read, path):
    record, expected = read(device).to_dict(), sim.get_json(path)
    assert list(record) == list(expected)
    assert all(close_to_float32(record[k], expected[k]) for k in expected)


@pytest.mark.parametrize("name", ["cam2imu", "imu2cam", "tof2imu", "imu2tof"])
def test_transforms_are_3x4_float32_arrays_matching_the_simulator(sim, device, name):
    matrix = getattr(device, "get_" + name)()
    assert isinstance(matrix, np.ndarray) and matrix.dtype == np.float32 and matrix.shape == (3, 4)
    expected = np.array(sim.get_json("/Config/" + name), dtype=np.float32).reshape(3, 4)
    np.testing.assert_array_equal(matrix, expected)


def test_transform_pairs_are_inverse(device):
    def homogeneous(m):
        return np.vstack([m.astype(np.float64), [0, 0, 0, 1]])
    for a, b in (("cam2imu", "imu2cam"), ("tof2imu", "imu2tof")):
        product = homogeneous(getattr(device, "get_" + a)()) @ homogeneous(getattr(device, "get_" + b)())
        np.testing.assert_allclose(product, np.eye(4), atol=1e-5)


def test_settings_writes_read_back(sim, device):
    smart = kiv.Smart(gray_image_enable=0, imu_enable=1, tof_enable=0, tof_deep_image_enable=1,
                      tof_amp_image_enable=0)
    device.set_smart(smart)
    assert device.get_smart() == smart

    osd = kiv.Osd(display=0, x=123, y=-4, dispaly_feature_pots=1)
    device.set_osd(osd)
    assert device.get_osd() == osd

    network = device.get_network()
    network.gateway, network.macaddr, network.udpPort = "127.0.0.3", "02:aa:bb:cc:dd:ee", 9100
    device.set_network(network)
    back = device.get_network()
    assert (back.gateway, back.macaddr, back.udpPort) == ("127.0.0.3", "02:aa:bb:cc:dd:ee", 9100)
    assert sim.get_json("/System/network")["udpPort"] == 9100


@pytest.mark.parametrize("change, field, words", [
    (dict(ipaddr="abc"), "ipaddr", "'abc' is not a dotted-quad IPv4 address"),
    (dict(ipaddr="127.0.0.0"), "ipaddr", "the subnet's own address of 127.0.0.0/24"),
    (dict(submask="255.255.0.255"), "submask", "not a contiguous mask"),
    (dict(submask="0.0.0.0"), "submask", "puts every address on the device's link"),
    (dict(gateway="10.1.2.3"), "gateway", "outside the subnet of 127.0.0.1/24"),
    (dict(macaddr="02:aa:bb:cc:dd"), "macaddr", "six hex pairs"),
    (dict(udpPort=0), "udpPort", "0 is not a port"),
    (dict(commandPort=65536), "commandPort", "65536 is not a port"),
])
def test_a_network_record_that_cuts_the_device_off_is_not_sent(sim, device, change, field, words):
    before = sim.get_json("/System/network")
    puts = sim.counter("requests", "PUT /System/network")
    record = device.get_network()
    for name, value in change.items():
        setattr(record, name, value)
    with pytest.raises(ValueError) as refused:
        device.set_network(record)
    assert isinstance(refused.value, kiv.NotComposedError) and refused.value.kind == "not_composed"
    assert "(%s: " % field in str(refused.value) and words in str(refused.value)
    assert sim.counter("requests", "PUT /System/network") == puts
    assert sim.get_json("/System/network") == before

    # A device whose rules differ takes the record all the same.
    if field in ("gateway", "macaddr", "udpPort"):
        device.set_network(record, force=True)
        assert sim.get_json("/System/network")[field] == change[field]


@pytest.mark.parametrize("change", [
    dict(gateway="0.0.0.0"),
    dict(ipaddr="127.0.0.5", gateway="127.0.0.1"),
    dict(submask="255.0.0.0", gateway="127.1.2.3"),
    dict(macaddr="02-AA-BB-CC-DD-EE"),
])
def test_a_network_record_that_keeps_the_device_reachable_is_written(sim, device, change):
    record = device.get_network()
    for name, value in change.items():
        setattr(record, name, value)
    device.set_network(record)
    written = sim.get_json("/System/network")
    assert {name: written[name] for name in change} == change


def test_generic_access_takes_text_bytes_and_json_values(sim, device):
    device.set_cfg("/Config/custom", '{"gain": 2, "name": "é"}')
    assert json.loads(device.get_cfg("/Config/custom")) == {"gain": 2, "name": "é"}
    device.set_cfg("/Config/custom", {"modes": [1, 2, 3]})
    assert json.loads(device.get_cfg("/Config/custom")) == {"modes": [1, 2, 3]}
    device.set_cfg("/Config/custom", b"[true]")
    assert sim.get_json("/Config/custom") == [True]
    assert json.loads(device.get_cfg("/Config/osd")) == sim.get_json("/Config/osd")


def test_commands_reach_the_device(sim, device):
    device.add_key_frame()
    device.add_key_frame()
    device.save_key_frame()
    activity = sim.counter("activity")
    assert (activity["keyFramesAdded"], activity["keyFramesSaved"]) == (2, 2)

    for matrix in ([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]],
                   np.hstack([np.eye(3), [[0.5], [-1.25], [2.0]]]),
                   np.arange(12, dtype=np.int16).reshape(3, 4)):
        device.relocate(matrix)
    assert sim.counter("activity", "relocations") == 3

    device.algorithm_control(1, kiv.Action.DISABLE)
    assert sim.counter("activity", "algorithms")[1]["state"] == "disabled"
    device.algorithm_control(1, "enable")
    device.algorithm_control(0, 3)
    algorithms = sim.counter("activity", "algorithms")
    assert algorithms[1]["state"] == "running"
    assert sim.counter("requests", "PUT /Algorithm/reset/0") == 1


def test_reboot_and_shutdown_are_answered(sim, device):
    sim.control(cmd="reset_counters")
    device.system_reboot()
    assert sim.wait_for(1, "reboots") == 1
    with kiv.Device("127.0.0.1", sim.command_port) as other:
        other.system_shutdown()
    assert sim.wait_for(1, "shutdowns") == 1


def test_device_status_error_carries_the_status(sim, device):
    with pytest.raises(kiv.DeviceStatusError) as caught:
        device.get_lens(5)
    assert (caught.value.status, caught.value.call) == (404, "net_kiv_get_cfg_lens")
    assert "404" in str(caught.value)

    sim.fault("status", 503, path="/Smart/addKeyFrame", count=1)
    with pytest.raises(kiv.DeviceStatusError) as caught:
        device.add_key_frame()
    assert caught.value.status == 503

    sim.fault("status", 409, path="/Config/custom", count=1)
    with pytest.raises(kiv.DeviceStatusError) as caught:
        device.set_cfg("/Config/custom", "{}")
    assert (caught.value.status, caught.value.call) == (409, "net_kiv_set_cfg")


# A refusal of the generic configuration calls is the errCode of the reply's
# body, for a read as for a write: never a body handed over as the value.
@pytest.mark.parametrize("call, status", [
    (lambda d: d.get_cfg("/Config/never-written"), 404),
    (lambda d: d.set_cfg("/Config/note", "{oops"), 400),
])
def test_configuration_refusals_raise_device_status(sim, device, call, status):
    with pytest.raises(kiv.DeviceStatusError) as caught:
        call(device)
    assert caught.value.status == status and caught.value.kind == "device_status"
    assert "the device answered errCode %d" % status in str(caught.value)


@pytest.mark.parametrize("fault, value, cls, result", [
    ("close_mid_reply", 5, kiv.NoExchangeError, 0),
    ("body", "not json", kiv.UnreadableError, 200),
    ("bad_status_line", "not_http", kiv.UnreadableError, -1),
])
def test_reply_faults_raise_their_kind(sim, device, fault, value, cls, result):
    sim.fault(fault, value, path="/Config/imuInter", count=1)
    with pytest.raises(cls) as caught:
        device.get_imu_inter()
    assert caught.value.result == result and caught.value.call == "net_kiv_get_cfg_imu_inter"
    assert device.get_imu_inter().acc_n > 0


@pytest.mark.parametrize("call, cls", [
    (lambda d: d.relocate([[math.nan, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]]), kiv.NotComposedError),
    (lambda d: d.relocate(np.full((3, 4), 1e39)), kiv.NotComposedError),
    (lambda d: d.algorithm_control(0, 7), kiv.NotComposedError),
    (lambda d: d.set_cfg("/Config/custom", ""), kiv.NotComposedError),
    (lambda d: d.get_cfg("/Config/" + "x" * 600), kiv.NotComposedError),
    (lambda d: d.relocate(np.eye(4)), ValueError),
    (lambda d: d.relocate([1, 2, 3]), ValueError),
    (lambda d: d.relocate("matrix"), (TypeError, ValueError)),
    (lambda d: d.algorithm_control(0, "pause"), ValueError),
])
@pytest.mark.filterwarnings("ignore:overflow encountered:RuntimeWarning")
def test_requests_that_cannot_be_composed_send_nothing(sim, device, call, cls):
    before = sim.counter("connections", "command")
    with pytest.raises(cls):
        call(device)
    assert sim.counter("connections", "command") == before
    assert sim.counter("activity", "relocations") == 0


def test_get_cfg_beyond_the_limit_is_too_large(device):
    with pytest.raises(kiv.Error) as caught:
        device.get_cfg("/System/hardware_status", limit=16)
    assert caught.value.kind == "too_large"


def test_calls_on_a_closed_device_raise_closed(device):
    device.close()
    device.close()
    assert not device.is_open and "closed" in repr(device)
    for call in (lambda: device.get_smart(), lambda: device.get_cfg("/Config/osd"), lambda: device.stream(0)):
        with pytest.raises(kiv.ClosedError):
            call()


# The time-out bounds the wait for the notification channel, not the
# library's reads: a device that is not there is no_device, even when the
# library takes longer than the time-out to say so.
@pytest.mark.parametrize("timeout_ms", [3000, 300])
def test_login_without_a_device_raises_no_exchange(timeout_ms):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with pytest.raises(kiv.NoExchangeError) as caught:
        kiv.Device("127.0.0.1", port, timeout_ms=timeout_ms)
    assert caught.value.kind == "no_device"


def test_login_by_host_name(sim):
    with kiv.Device("localhost", sim.command_port) as device:
        assert device.ip == "127.0.0.1" and device.connected
        assert device.get_smart().imu_enable == 1


@pytest.mark.parametrize("ip, cls, kind", [
    ("kiv-device.invalid", kiv.UnknownHostError, "unknown_host"),
    ("bad host!", kiv.NotComposedError, "not_composed"),
    ("", kiv.NotComposedError, "not_composed"),
])
def test_an_address_that_cannot_be_used_raises_before_anything_is_sent(sim, ip, cls, kind):
    with pytest.raises(cls) as caught:
        kiv.Device(ip, sim.command_port)
    assert caught.value.kind == kind and caught.value.call == "net_kiv_login"
    assert sim.counter("connections", "command") == 0


# What each kind of bad argument raises (docs/python.md's table): the wrong type
# is a TypeError, a value Python refuses a ValueError, one the C++ layer
# refuses unsent a kiv.NotComposedError, which is a ValueError too.
@pytest.mark.parametrize("call, cls", [
    (lambda d, p: kiv.Device("127.0.0.1", "8000"), TypeError),
    (lambda d, p: kiv.Device("127.0.0.1", p, timeout_ms=1.5), TypeError),
    (lambda d, p: kiv.Device("127.0.0.1", p, on_state=5), TypeError),
    (lambda d, p: kiv.Device("127.0.0.1", p, layout=5), TypeError),
    (lambda d, p: kiv.Device("127.0.0.1", 70000), kiv.NotComposedError),
    (lambda d, p: kiv.Device("127.0.0.1", 0), kiv.NotComposedError),
    (lambda d, p: kiv.Device("127.0.0.1", p, layout="/nonexistent/layout.json"), kiv.BadLayoutError),
    (lambda d, p: d.stream(1.5), TypeError),
    (lambda d, p: d.stream(0, handler=5), TypeError),
    (lambda d, p: d.stream("colour"), ValueError),
    (lambda d, p: d.stream(0, queue=0), ValueError),
    (lambda d, p: d.messages().next(timeout="1"), TypeError),
    (lambda d, p: d.messages().next(timeout=-1), ValueError),
    (lambda d, p: d.get_lens("0"), TypeError),
    (lambda d, p: d.relocate([[1, 0], [0, 1]]), ValueError),
    (lambda d, p: d.relocate([[math.inf] * 4] * 3), kiv.NotComposedError),
    (lambda d, p: d.algorithm_control(0, "fly"), ValueError),
    (lambda d, p: d.algorithm_control(0, 7), kiv.NotComposedError),
    (lambda d, p: d.set_cfg("/Config/note", object()), TypeError),
    (lambda d, p: d.set_cfg("/Config/note", ""), kiv.NotComposedError),
    (lambda d, p: d.get_cfg(""), kiv.NotComposedError),
    (lambda d, p: kiv.Osd(x=1.5), TypeError),
    (lambda d, p: kiv.Osd(colour=1), TypeError),
    (lambda d, p: kiv.Network(ipaddr="1" * 32), ValueError),
])
def test_each_kind_of_bad_argument_raises_its_exception(sim, device, call, cls):
    with pytest.raises(cls):
        call(device, sim.command_port)


def test_a_stream_time_out_of_the_wrong_type_is_a_type_error(device):
    with device.stream(0) as stream:
        for timeout in ("1", True, [1]):
            with pytest.raises(TypeError):
                stream.next(timeout=timeout)
        with pytest.raises(ValueError):
            stream.next(timeout=-0.5)


def test_an_unknown_host_is_a_no_exchange_error_that_names_the_host(sim):
    with pytest.raises(kiv.NoExchangeError) as caught:
        kiv.Device("no-such-device.invalid", sim.command_port)
    assert isinstance(caught.value, kiv.UnknownHostError)
    assert "does not resolve" in str(caught.value) and "no-such-device.invalid" in str(caught.value)


def test_login_whose_channel_does_not_connect_raises_not_connected(sim):
    sim.fault("refuse_notification")
    with pytest.raises(kiv.NoExchangeError) as caught:
        kiv.Device("127.0.0.1", sim.command_port, timeout_ms=500)
    assert caught.value.kind == "not_connected"
    with kiv.Device("127.0.0.1", sim.command_port, timeout_ms=0) as d:
        assert d.state != kiv.State.CONNECTED
        assert d.get_smart().imu_enable == 1


# The library's login waits 3 s for a channel that does not connect, and the
# logout after it waits for the channel's connect attempt: a time-out well
# below that ends the call on its own, the margin left to a busy machine.
def test_login_time_out_bounds_the_wait_for_the_channel(sim):
    sim.fault("refuse_notification")
    states = []
    started = time.monotonic()
    with pytest.raises(kiv.NoExchangeError) as caught:
        kiv.Device("127.0.0.1", sim.command_port, timeout_ms=300, on_state=states.append)
    elapsed = time.monotonic() - started
    assert caught.value.kind == "not_connected"
    assert elapsed < 2.5, elapsed
    # Abandoned, the login calls no handler any more, not even with its last state.
    assert states == []


def test_device_describes_itself(sim, device):
    assert (device.ip, device.port, device.connected) == ("127.0.0.1", sim.command_port, True)
    assert json.loads(device.hardware_status)["device"] == "kiv-sim"
    health = device.health()
    assert health.state == kiv.State.CONNECTED and health.connections == 1
    assert set(health.to_dict()) >= {"messages", "heartbeats", "handler_errors", "reconnections"}
