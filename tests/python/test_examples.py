"""The Python examples run to their end against kiv-sim and print what they promise."""

import csv
import os
import pathlib
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python"


def run_example(name, sim, *args):
    process = subprocess.run([sys.executable, str(EXAMPLES / name), "--port", str(sim.command_port), *args],
                             capture_output=True, text=True, timeout=60, env=os.environ.copy())
    assert process.returncode == 0, process.stderr
    return process.stdout


def test_grey_images_come_as_numpy_arrays(sim):
    out = run_example("grey_to_numpy.py", sim, "--frames", "5")
    lines = out.splitlines()
    assert len([line for line in lines if line.startswith("image ")]) == 5
    assert lines[-1].startswith("5 images, overall mean")


def test_poses_are_written_as_csv(sim, tmp_path):
    target = tmp_path / "poses.csv"
    out = run_example("poses_to_csv.py", sim, "--frames", "20", "--out", str(target))
    assert out.startswith("wrote 20 poses")
    with open(target, newline="") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == 20
    for row in rows:
        quaternion = [float(row[k]) for k in ("qw", "qx", "qy", "qz")]
        assert sum(q * q for q in quaternion) == pytest.approx(1.0, abs=1e-3)
        assert row["state"] in {"STOPPED", "INITIALIZING", "TRACKING", "LOST"}
    times = [float(row["device_time"]) for row in rows]
    assert times == sorted(times)


def test_notifications_are_printed(sim):
    out = run_example("watch_notifications.py", sim, "--count", "2")
    notifications = [line for line in out.splitlines() if line.startswith("notification ")]
    assert len(notifications) == 2
    assert all("'Command': 'Status'" in line for line in notifications)
