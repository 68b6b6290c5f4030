"""kiv.Recording on recordings that the built `kiv record` and `kiv stream
--out` make against kiv-sim: every frame as `kiv export --csv --payloads`
gives it (header fields, receive time, payload bytes, decoded pose and IMU
values), the recording's layout and metadata, channel filters, and the
truncated, damaged and missing files. KIV_CLI names the kiv binary."""

import csv
import json
import os
import shutil
import struct
import subprocess
import threading
import warnings
from pathlib import Path

import numpy
import pytest

import kiv
from conftest import Sim

KIV = os.environ.get("KIV_CLI")
pytestmark = pytest.mark.skipif(not KIV, reason="KIV_CLI does not name the kiv binary")

FRAMES = 12  # per channel
COMPRESSIONS = ["none", "zstd", "lz4"]
# The documented channels under other names: a recording keeps the layout it ran with.
RENAMED_LAYOUT = {"channels": [
    {"number": 0, "name": "body", "kind": "pose"},
    {"number": 1, "name": "inertial", "kind": "imu", "sample_bytes": "header", "sample_count": "header"},
    {"number": 2, "name": "camera", "kind": "image", "pixel_format": "mono8", "size": "header"},
]}


def run_kiv(*args):
    done = subprocess.run([KIV, *args], capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    return done


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    """{name: path}: three channels in each compression (the layout renamed),
    and grey frames in a .kivrec file."""
    folder = tmp_path_factory.mktemp("recordings")
    layout_file = folder / "renamed.json"
    layout_file.write_text(json.dumps(RENAMED_LAYOUT))
    sim = Sim()
    try:
        made = {}
        for compression in COMPRESSIONS:
            made[compression] = folder / ("run-%s.mcap" % compression)
            run_kiv("--port", str(sim.command_port), "--layout", str(layout_file), "record", "--channel", "0",
                    "--channel", "1", "--channel", "2", "--frames", str(FRAMES), "--compression", compression,
                    "--out", str(made[compression]))
        made["kivrec"] = folder / "grey.kivrec"
        run_kiv("--port", str(sim.command_port), "stream", "--channel", "2", "--frames", str(FRAMES),
                "--out", str(made["kivrec"]))
    finally:
        sim.stop()
    return made


def exported(path, folder):
    """What `kiv export --csv --payloads` gives: {channel: [frame row]}, each
    row with its payload bytes and, for IMU channels, its samples' rows."""
    out = folder / "csv"
    run_kiv("export", str(path), "--csv", str(out), "--payloads")
    frames = {}
    for table in sorted(out.glob("channel_*.csv")):
        channel = int(table.stem.split("_")[1])
        rows = []
        with open(table, newline="") as f:
            for row in csv.DictReader(f):
                if rows and row.get("sample", "0") != "0":
                    rows[-1]["samples"].append(row)
                    continue
                row["bytes"] = (out / row["payload"]).read_bytes()
                row["samples"] = [row]
                rows.append(row)
        frames[channel] = rows
    return frames


def read_all(path, **options):
    with kiv.Recording(path, **options) as recording:
        return list(recording)


def f32(text):
    return numpy.float32(float(text))


@pytest.mark.parametrize("name", COMPRESSIONS + ["kivrec"])
def test_every_frame_is_what_the_export_gives(recordings, name, tmp_path):
    path = recordings[name]
    expected = exported(path, tmp_path)
    frames = read_all(path)
    assert sorted({frame.channel for frame in frames}) == sorted(expected)
    first = frames[0]
    for channel, rows in expected.items():
        mine = [frame for frame in frames if frame.channel == channel]
        assert len(mine) == len(rows) == FRAMES
        for frame, row in zip(mine, rows):
            assert type(frame) is kiv.RecordedFrame
            assert frame.epoch_ns == int(row["receive_time_ns"])
            # The same clock: since the recording started (MCAP: since its first frame).
            assert frame.receive_ns - first.receive_ns == frame.epoch_ns - first.epoch_ns
            if name != "kivrec":
                assert first.receive_ns == 0
            assert frame.receive_time == pytest.approx(frame.epoch_ns / 1e9)
            assert [frame.value0, frame.value2, frame.value3, frame.value4, frame.length] == [
                int(row[key]) for key in ("value0", "value2", "value3", "value4", "length")]
            assert frame.value1 == float(row["value1"])
            assert frame.data == row["bytes"]
            payload = frame.array()
            assert payload.dtype == numpy.uint8 and payload.tobytes() == row["bytes"]
            if "x" in row:
                pose = frame.pose
                assert list(pose.position) == [f32(row[k]) for k in ("x", "y", "z")]
                assert list(pose.orientation) == [f32(row[k]) for k in ("qw", "qx", "qy", "qz")]
                assert int(pose.state) == frame.value2
            if "ax" in row:
                assert frame.imu.tolist() == [[f32(s[k]) for k in ("ax", "ay", "az", "gx", "gy", "gz")]
                                              for s in row["samples"]]
            if frame.layout.kind == "image":
                image = frame.image
                assert image.shape == (frame.value3, frame.value2)
                assert image.tobytes() == row["bytes"]


def test_an_mcap_recording_keeps_its_channels_layout_and_metadata(recordings):
    with kiv.Recording(recordings["zstd"]) as recording:
        assert recording.format == "mcap"
        assert recording.channels == [0, 1, 2]
        assert recording.layout.names == ["body", "inertial", "camera"]
        metadata = recording.metadata
        assert json.loads(metadata["kiv.layout"]["json"])["channels"][0]["name"] == "body"
        assert {"kiv.device", "kiv.settings", "kiv.calibration"} <= set(metadata)
        names = {frame.channel: frame.channel_name for frame in recording}
    assert names == {0: "body", 1: "inertial", 2: "camera"}


def test_a_kivrec_recording_takes_the_layout_given_or_the_default(recordings, tmp_path):
    path = recordings["kivrec"]
    with kiv.Recording(path) as recording:
        assert (recording.format, recording.channels, recording.metadata) == ("kivrec", [2], {})
        assert next(iter(recording)).channel_name == "grey"
    layout_file = tmp_path / "renamed.json"
    layout_file.write_text(json.dumps(RENAMED_LAYOUT))
    for layout in (str(layout_file), kiv.Layout.from_file(layout_file)):
        with kiv.Recording(path, layout=layout) as recording:
            assert next(iter(recording)).channel_name == "camera"
    # The recording's own layout wins over the one given.
    with kiv.Recording(recordings["none"], layout=kiv.Layout.documented()) as recording:
        assert recording.layout.names == ["body", "inertial", "camera"]


@pytest.mark.parametrize("channels, wanted", [
    (["body"], {0}),
    ([1, "camera"], {1, 2}),
    ((kiv.Channel.GREY,), {2}),
    ([], {0, 1, 2}),
    (None, {0, 1, 2}),
])
def test_frames_of_the_channels_named(recordings, channels, wanted):
    with kiv.Recording(recordings["lz4"]) as recording:
        seen = [frame.channel for frame in recording.frames(channels=channels)]
    assert set(seen) == wanted and len(seen) == FRAMES * len(wanted)


def test_a_channel_the_layout_does_not_name_is_refused(recordings):
    with kiv.Recording(recordings["none"]) as recording:
        with pytest.raises(ValueError, match="no channel named 'pose'.*body \\(0\\)"):
            recording.frames(channels=["pose"])
        with pytest.raises(TypeError):
            recording.frames(channels="body")


def test_each_pass_reads_the_recording_anew_and_frames_outlive_it(recordings):
    with kiv.Recording(recordings["zstd"]) as recording:
        first = list(recording)
        second = list(recording.frames())
    assert [f.data for f in first] == [f.data for f in second]
    assert len(first) == 3 * FRAMES
    # Each frame holds its own payload: those taken earlier are still whole.
    assert all(len(f.data) == f.length for f in first)


def test_threads_sharing_a_pass_each_take_other_frames(recordings):
    whole = read_all(recordings["zstd"])
    taken = [[] for _ in range(4)]
    with kiv.Recording(recordings["zstd"]) as recording:
        frames = recording.frames()
        threads = [threading.Thread(target=lambda mine: mine.extend(frames), args=(mine,)) for mine in taken]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    together = sorted((f.channel, f.sequence, f.data) for mine in taken for f in mine)
    assert together == sorted((f.channel, f.sequence, f.data) for f in whole)


def test_poses_and_imu_gather_every_sample(recordings):
    with kiv.Recording(recordings["none"]) as recording:
        frames = list(recording)
        poses, imu = recording.poses(), recording.imu()
        assert numpy.array_equal(recording.poses(channel="body"), poses)
        with pytest.raises(ValueError, match="channel 2 \\(camera\\) is of kind image, not pose"):
            recording.poses(channel=2)
    pose_frames = [f for f in frames if f.channel == 0]
    assert len(poses) == FRAMES
    assert poses["receive_ns"].tolist() == [f.receive_ns for f in pose_frames]
    assert poses["device_time"].tolist() == [f.pose.device_time for f in pose_frames]
    assert numpy.array_equal(poses["position"], numpy.stack([f.pose.position for f in pose_frames]))
    assert numpy.array_equal(poses["orientation"], numpy.stack([f.pose.orientation for f in pose_frames]))
    assert poses["state"].tolist() == [int(f.pose.state) for f in pose_frames]

    imu_frames = [f for f in frames if f.channel == 1]
    samples = numpy.concatenate([f.imu for f in imu_frames])
    assert len(imu) == len(samples) >= FRAMES
    assert numpy.array_equal(numpy.concatenate([imu["accel"], imu["gyro"]], axis=1), samples)
    assert imu["receive_ns"].tolist() == [f.receive_ns for f in imu_frames for _ in f.imu]


def test_a_kivrec_recording_has_no_pose_channel(recordings):
    with kiv.Recording(recordings["kivrec"]) as recording:
        with pytest.raises(ValueError, match="0 pose channels"):
            recording.poses()


def top_level_records(data):
    """(opcode, start, end) of an MCAP file's records outside chunks, up to its cut."""
    at, records = 8, []
    while at + 9 <= len(data):
        opcode, length = data[at], struct.unpack_from("<Q", data, at + 1)[0]
        records.append((opcode, at, at + 9 + length))
        at += 9 + length
    return records


CHUNK = 0x06


@pytest.mark.parametrize("name", COMPRESSIONS)
def test_a_truncated_copy_warns_once_and_gives_the_frames_before_the_cut(recordings, name, tmp_path):
    data = recordings[name].read_bytes()
    cut = len(data) * 6 // 10
    path = tmp_path / "cut.mcap"
    path.write_bytes(data[:cut])
    read_to = max(end for _, _, end in top_level_records(data) if end <= cut)
    whole = read_all(recordings[name])

    with kiv.Recording(path) as recording:
        with pytest.warns(kiv.TruncatedRecordingWarning) as caught:
            frames = list(recording)
        assert [str(w.message) for w in caught] == [
            "%s: truncated recording: it ends at byte %d; read up to byte %d, the end of its last whole record" % (
                path, cut, read_to)]
        assert 0 < len(frames) < len(whole)
        assert [f.data for f in frames] == [f.data for f in whole[:len(frames)]]
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert len(list(recording)) == len(frames)  # the second pass does not warn again


def test_a_damaged_chunk_raises_with_its_byte_after_the_frames_before_it(recordings, tmp_path):
    data = bytearray(recordings["none"].read_bytes())
    chunks = [start for opcode, start, _ in top_level_records(data) if opcode == CHUNK]
    last = chunks[-1]
    # The chunk's uncompressed size (after its start and end times) no longer
    # matches the size of its records.
    struct.pack_into("<Q", data, last + 9 + 16, 12345)
    path = tmp_path / "damaged.mcap"
    path.write_bytes(bytes(data))
    whole = read_all(recordings["none"])

    frames = []
    with kiv.Recording(path) as recording:
        with pytest.raises(kiv.RecordingError) as raised:
            for frame in recording:
                frames.append(frame)
    assert str(raised.value) == (
        "%s: damaged recording: an uncompressed chunk whose size is not its records' at byte %d" % (path, last))
    assert raised.value.kind == "recording" and isinstance(raised.value, kiv.Error)
    assert 0 < len(frames) < len(whole)
    assert [f.data for f in frames] == [f.data for f in whole[:len(frames)]]


def test_a_damaged_compressed_chunk_names_its_byte(recordings, tmp_path):
    data = bytearray(recordings["zstd"].read_bytes())
    chunks = [(start, end) for opcode, start, end in top_level_records(data) if opcode == CHUNK]
    start, end = chunks[-1]
    for i in range(end - 64, end):
        data[i] ^= 0x5A
    path = tmp_path / "damaged.mcap"
    path.write_bytes(bytes(data))
    with pytest.raises(kiv.RecordingError, match="^%s: damaged recording: .* at byte %d$" % (path, start)):
        read_all(path)


def test_a_kivrec_file_cut_inside_a_frame_is_damaged(recordings, tmp_path):
    data = recordings["kivrec"].read_bytes()
    path = tmp_path / "cut.kivrec"
    path.write_bytes(data[:len(data) // 2])
    frames = []
    with pytest.raises(kiv.RecordingError, match="damaged recording: .* at byte [0-9]+$"):
        with kiv.Recording(path) as recording:
            for frame in recording:
                frames.append(frame)
    assert 0 < len(frames) < FRAMES


def test_a_stored_layout_that_cannot_be_read_fails_the_opening(recordings, tmp_path):
    data = recordings["zstd"].read_bytes()
    stored = data.index(b'"kind": "pose"', data.index(b"kiv.layout"))
    path = tmp_path / "bad-layout.mcap"
    path.write_bytes(data[:stored] + b'"kind": "posy"' + data[stored + 14:])
    with pytest.raises(kiv.RecordingError) as raised:
        kiv.Recording(path)
    assert str(raised.value) == (
        "%s: the layout in its metadata (kiv.layout) cannot be read: channels[0].kind: "
        "expected pose, imu, image or raw" % path)


def test_files_that_cannot_be_opened_raise_oserror(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        kiv.Recording(tmp_path / "missing.mcap")
    assert missing.value.filename == str(tmp_path / "missing.mcap")
    with pytest.raises(IsADirectoryError):
        kiv.Recording(str(tmp_path))


@pytest.mark.parametrize("content, words", [
    (b"", "is not a recording (.mcap or .kivrec)"),
    (b"not a recording at all, just text\n" * 4, "is not a recording (.mcap or .kivrec)"),
    (b"\x89MCAP0\r\n", "holds no frame"),
])
def test_files_that_are_not_recordings_raise_recording_error(tmp_path, content, words):
    path = tmp_path / "file.mcap"
    path.write_bytes(content)
    with pytest.raises(kiv.RecordingError) as raised:
        kiv.Recording(path)
    assert str(raised.value).startswith(str(path)) and words in str(raised.value)


def test_a_closed_recording_ends_its_passes(recordings):
    recording = kiv.Recording(recordings["none"])
    frames = recording.frames()
    next(frames)
    with recording:
        pass
    assert recording.closed
    with pytest.raises(kiv.ClosedError):
        next(frames)
    with pytest.raises(kiv.ClosedError):
        recording.frames()
    assert "closed" in repr(recording)


def test_a_recording_moved_after_opening_is_still_read(recordings, tmp_path):
    """The file is opened once: the passes read it, not whatever the path names later."""
    path = tmp_path / "moved.mcap"
    shutil.copyfile(recordings["lz4"], path)
    with kiv.Recording(path) as recording:
        path.unlink()
        assert len(list(recording)) == 3 * FRAMES
        assert len(list(recording)) == 3 * FRAMES


def test_paths_may_be_path_objects_or_text(recordings):
    for path in (recordings["none"], str(recordings["none"]), Path(recordings["none"])):
        with kiv.Recording(path) as recording:
            assert recording.path == os.fspath(path)
