"""Layouts: the documented table, layout files good and bad, a Device's
layout from its login or KIV_LAYOUT, and channels by name."""

import json
import pathlib

import pytest

import kiv

DOCUMENTED_FILE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "documented_layout.json"

# number, name, kind, encoding, unit
DOCUMENTED = [
    (0, "pose", "pose", None, None),
    (1, "imu", "imu", None, None),
    (2, "grey", "image", "mono8", None),
    (3, "depth", "image", "mono16", "mm"),
    (4, "amplitude", "image", "mono16", None),
]


def table(layout):
    return [(c.number, c.name, c.kind, c.encoding, c.unit) for c in layout.channels]


def test_the_documented_layout_and_the_channel_enum_agree():
    layout = kiv.Layout.documented()
    assert table(layout) == DOCUMENTED
    assert all((c.width, c.height) == (0, 0) for c in layout.channels)  # sizes from each frame's header
    assert layout.names == ["pose", "imu", "grey", "depth", "amplitude"] and len(layout) == 5
    assert [(c.name, int(c)) for c in kiv.Channel] == [(name.upper(), n) for n, name, *_ in DOCUMENTED]
    assert kiv.Channel.DEPTH == 3 and layout.channel("depth") == layout.channel(kiv.Channel.DEPTH)
    assert layout.channel(9).kind == "raw" and "grey" in layout and 9 not in layout


def test_the_documented_file_reads_as_the_documented_layout():
    for layout in (kiv.Layout.from_file(DOCUMENTED_FILE), kiv.Layout.from_file(str(DOCUMENTED_FILE)),
                   kiv.Layout.from_json(DOCUMENTED_FILE.read_text())):
        assert [c.to_dict() for c in layout.channels] == [c.to_dict() for c in kiv.Layout.documented().channels]


def test_a_layout_file_with_every_field_reads_back(tmp_path):
    path = tmp_path / "other.json"
    path.write_text(json.dumps({"channels": [
        {"number": 7, "name": "left", "kind": "image", "pixel_format": "mono16", "unit": "mm", "size": [320, 200]},
        {"number": 5, "name": "accel", "kind": "imu", "sample_bytes": 32, "sample_count": "length"},
        {"number": 6, "name": "blob", "kind": "raw"},
    ]}))
    layout = kiv.Layout.from_file(path)
    assert [c.number for c in layout.channels] == [5, 6, 7]
    left = layout.channel("left")
    assert (left.kind, left.width, left.height, left.encoding, left.unit) == ("image", 320, 200, "mono16", "mm")
    accel = layout.channel("accel")
    assert (accel.kind, accel.sample_bytes, accel.sample_count, accel.encoding) == ("imu", 32, "length", None)
    assert layout.channel(6).to_dict()["kind"] == "raw"
    assert "left (7)" in repr(layout)


# the file's text, the field the error names (with what it says)
BAD_FILES = [
    ("{", "the text is not JSON"),
    ("[]", "(top level): expected an object"),
    ('{"channels": 1}', "channels: expected an array"),
    ('{"channels": [], "colour": 1}', "colour: unknown field"),
    ('{"channels": [{"name": "a", "kind": "raw"}]}', "channels[0].number: missing"),
    ('{"channels": [{"number": -1, "name": "a", "kind": "raw"}]}', "channels[0].number: expected a whole number"),
    ('{"channels": [{"number": 0, "name": "7", "kind": "raw"}]}', "channels[0]: a channel's name must be a word"),
    ('{"channels": [{"number": 0, "name": "a", "kind": "video"}]}', "channels[0].kind: expected pose, imu"),
    ('{"channels": [{"number": 0, "name": "a", "kind": "image", "pixel_format": "rgb8"}]}',
     "channels[0].pixel_format: expected mono8 or mono16"),
    ('{"channels": [{"number": 0, "name": "a", "kind": "image", "pixel_format": "mono8", "size": [0, 4]}]}',
     "channels[0].size[0]: expected a whole number from 1"),
    ('{"channels": [{"number": 0, "name": "a", "kind": "pose", "size": [4, 4]}]}',
     "channels[0].size: only for kind image"),
    ('{"channels": [{"number": 0, "name": "a", "kind": "imu", "sample_bytes": 20}]}',
     "channels[0].sample_bytes: expected \"header\" or a whole number from 24"),
    ('{"channels": [{"number": 0, "name": "a", "kind": "raw"}, {"number": 0, "name": "b", "kind": "raw"}]}',
     "channels[1]: channel 0 is already in the layout"),
    ('{"channels": [{"number": 0, "name": "a", "kind": "raw"}, {"number": 1, "name": "a", "kind": "raw"}]}',
     "channels[1]: the name 'a' is already in the layout"),
]


@pytest.mark.parametrize("text, words", BAD_FILES, ids=[w.split(":")[0] for _, w in BAD_FILES])
def test_a_bad_layout_file_names_the_field(tmp_path, text, words):
    path = tmp_path / "bad.json"
    path.write_text(text)
    with pytest.raises(kiv.BadLayoutError) as from_file:
        kiv.Layout.from_file(path)
    assert isinstance(from_file.value, ValueError) and from_file.value.kind == "bad_layout"
    assert "%s: %s" % (path, words) in str(from_file.value)
    with pytest.raises(kiv.BadLayoutError) as from_json:
        kiv.Layout.from_json(text)
    assert words in str(from_json.value)


def test_a_missing_layout_file_cannot_be_read(tmp_path):
    with pytest.raises(kiv.BadLayoutError) as caught:
        kiv.Layout.from_file(tmp_path / "none.json")
    assert "none.json: cannot be read" in str(caught.value)


CAMERA = {"channels": [{"number": 2, "name": "camera", "kind": "image", "pixel_format": "mono8"},
                       {"number": 0, "name": "track", "kind": "pose"}]}


@pytest.mark.parametrize("given", ["path", "str", "Layout", "environment"])
def test_a_device_decodes_with_the_layout_of_its_login(sim, tmp_path, monkeypatch, given):
    path = tmp_path / "camera.json"
    path.write_text(json.dumps(CAMERA))
    layout = {"path": path, "str": str(path), "Layout": kiv.Layout.from_file(path), "environment": None}[given]
    if given == "environment":
        monkeypatch.setenv("KIV_LAYOUT", str(path))
    with kiv.Device("127.0.0.1", sim.command_port, layout=layout) as device:
        assert device.layout.names == ["track", "camera"]
        with device.stream("camera", queue=2) as stream:
            frame = stream.next(timeout=5)
        assert stream.channel == frame.channel == 2 and frame.layout.name == "camera"
        assert frame.image.shape == (400, 640)
        with pytest.raises(ValueError) as caught:
            device.stream("grey")
        assert str(caught.value) == "no channel named 'grey' in the layout; its channels are track (0), camera (2)"


def test_without_a_layout_a_device_has_the_documented_one(device, monkeypatch):
    assert table(device.layout) == DOCUMENTED
    with device.stream("2", queue=1) as by_digits:
        assert by_digits.channel == 2
    with device.stream(kiv.Channel.AMPLITUDE, queue=1) as by_enum:
        assert by_enum.channel == 4
    with pytest.raises(ValueError) as caught:
        device.stream("gray")
    assert "pose (0), imu (1), grey (2), depth (3), amplitude (4)" in str(caught.value)
    with pytest.raises(TypeError):
        device.stream(2.0)


def test_a_bad_layout_fails_before_the_login(sim, tmp_path, monkeypatch):
    path = tmp_path / "bad.json"
    path.write_text('{"channels": [{"number": 0, "name": "a", "kind": "video"}]}')
    with pytest.raises(kiv.BadLayoutError) as caught:
        kiv.Device("127.0.0.1", sim.command_port, layout=path)
    assert "channels[0].kind" in str(caught.value)
    monkeypatch.setenv("KIV_LAYOUT", str(path))
    with pytest.raises(kiv.BadLayoutError):
        kiv.Device("127.0.0.1", sim.command_port)
    with pytest.raises(TypeError):
        kiv.Device("127.0.0.1", sim.command_port, layout=42)
    assert sim.counter("connections", "command") == 0 and sim.sessions("notification") == 0
