"""Records as Python objects: keyword construction, attributes, repr, to_dict."""

import copy

import numpy as np
import pytest

import kiv

SAMPLES = [
    kiv.Network(ipaddr="192.168.1.20", submask="255.255.255.0", gateway="192.168.1.1",
                macaddr="02:00:00:00:00:01", commandPort=8000, heartbeatPort=8001, udpPort=8002),
    kiv.Smart(gray_image_enable=1, imu_enable=0, tof_enable=1, tof_deep_image_enable=0,
              tof_amp_image_enable=1),
    kiv.Osd(display=1, x=-3, y=40, dispaly_feature_pots=0),
    kiv.Lens(focal_length_x=458.654, focal_length_y=457.296, optical_center_point_x=367.215,
             optical_center_point_y=248.375, radia_distortion_coef_k1=-0.28340811,
             radia_distortion_coef_k2=0.07395907, tangential_distortion_p1=0.00019359,
             tangential_distortion_p2=1.76187114e-05),
    kiv.ImuInter(acc_n=0.08, acc_w=4e-05, gyr_n=0.004, gyr_w=2e-06),
]


@pytest.mark.parametrize("record", SAMPLES, ids=lambda r: type(r).__name__)
def test_to_dict_repr_and_keywords_round_trip(record):
    cls = type(record)
    d = record.to_dict()
    assert list(d) == list(cls.fields)
    assert cls(**d) == record
    assert eval(repr(record), {cls.__name__: cls}) == record
    assert copy.copy(record) == record and copy.copy(record) is not record
    for name in cls.fields:
        assert getattr(record, name) == d[name]


def test_float_fields_hold_float32_and_repr_shows_the_shortest_float32_text():
    lens = kiv.Lens(focal_length_x=0.1)
    assert lens.focal_length_x == float(np.float32(0.1))
    assert "focal_length_x=0.1," in repr(lens)
    assert kiv.Lens().to_dict() == {name: 0.0 for name in kiv.Lens.fields}


def test_fields_are_writable_and_checked():
    smart = kiv.Smart()
    smart.imu_enable = 1
    assert smart.to_dict()["imu_enable"] == 1
    with pytest.raises(TypeError):
        smart.imu_enable = 1.5
    with pytest.raises(TypeError):
        smart.imu_enable = 2 ** 31
    with pytest.raises(TypeError):
        kiv.Smart(imu_enabled=1)


@pytest.mark.parametrize("text, ok", [("a" * 31, True), ("a" * 32, False), ("a\0b", False), ("", True)])
def test_text_fields_take_at_most_31_bytes(text, ok):
    network = kiv.Network(gateway="10.0.0.1")
    if ok:
        network.ipaddr = text
        assert network.ipaddr == text
    else:
        with pytest.raises(ValueError):
            network.ipaddr = text
        assert network.ipaddr == ""
    assert network.gateway == "10.0.0.1"


def test_records_of_different_values_or_types_differ():
    assert kiv.Osd(x=1) != kiv.Osd(x=2)
    assert kiv.Osd() != kiv.Smart()
    assert kiv.Osd() != {"display": 0, "x": 0, "y": 0, "dispaly_feature_pots": 0}


def test_errors_carry_the_library_words():
    error = kiv._errors._from_native("net_kiv_get_cfg_lens: the device answered status 404",
                                     "device_status", 404, "net_kiv_get_cfg_lens", "")
    assert type(error) is kiv.DeviceStatusError and isinstance(error, kiv.Error)
    assert (error.status, error.result, error.call) == (404, 404, "net_kiv_get_cfg_lens")
    assert str(error) == error.message == "net_kiv_get_cfg_lens: the device answered status 404"
    timeout = kiv._errors._from_native("t", "timeout", 0, "kiv::Stream::next", "")
    assert isinstance(timeout, TimeoutError) and timeout.status == 0
    assert isinstance(kiv._errors._from_native("x", "not_composed", 0, "c", ""), ValueError)
    assert type(kiv._errors._from_native("x", "too_large", 1, "c", "")) is kiv.Error
