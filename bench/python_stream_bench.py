"""Frames per second through the Python iterator beside the C++ queue's.

For each payload size, starts kiv-sim with --flood SIZE (frames as fast as
the socket takes them) and measures, against that same kiv-sim:

  Python: `for frame in stream` over device.stream(1, queue=QUEUE), the
          frames taken in a fixed window after the first one, best of the
          rounds (each round a fresh stream);
  C++:    kiv_queue_rate, which does the same with Stream::next() on a
          kiv::Queue of the same size.

Run from the build tree with Debian's interpreter:

  PYTHONPATH=build/python /usr/bin/python3 bench/python_stream_bench.py \
      [--sim build/tools/sim/kiv-sim] [--queue-rate build/bench/kiv_queue_rate]
"""

import argparse
import json
import os
import subprocess
import sys
import time

import kiv

CHANNEL = 1
SIZES = [(64, "64 B", 0.5), (4096, "4 KiB", None), (1 << 20, "1 MiB", 0.9)]
BUILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build")


class Sim:
    """kiv-sim flooding frames of one size, on free ports, for a with block."""

    def __init__(self, path, size):
        self.process = subprocess.Popen(
            [path, "--command-port", "0", "--notification-port", "0", "--control-port", "0",
             "--flood", str(size), "--quiet"],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line:
            self.process.wait()
            raise RuntimeError("kiv-sim ended at start with status %s" % self.process.returncode)
        self.command_port = json.loads(line)["devices"][0]["command_port"]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)


def python_round(device, queue, window):
    """Frames per second the iterator hands over in one window, and the drops."""
    with device.stream(CHANNEL, queue=queue) as stream:
        frames = iter(stream)
        next(frames)  # the window starts with a frame in hand, not while connecting
        dropped = stream.dropped
        taken = 0
        start = time.monotonic()
        end = start + window
        now = start
        for _ in frames:
            taken += 1
            # The clock is read every 16th frame so that it costs the loop
            # little at 64 B; 16 frames of 1 MiB still end the window in time.
            if taken & 15 == 0:
                now = time.monotonic()
                if now >= end:
                    break
        return taken / (now - start), stream.dropped - dropped


def python_rate(port, queue, window, rounds):
    with kiv.Device("127.0.0.1", port) as device:
        results = [python_round(device, queue, window) for _ in range(rounds)]
    return max(results)


def cpp_rate(program, port, queue, window, rounds):
    answer = subprocess.run(
        [program, str(port), "--channel", str(CHANNEL), "--queue", str(queue),
         "--window", str(window), "--rounds", str(rounds)],
        check=True, stdout=subprocess.PIPE, text=True, timeout=60 + rounds * (window + 10))
    result = json.loads(answer.stdout)
    return result["frames_per_s"], result["dropped"]


def rate_text(rate):
    if rate >= 1e6:
        return "%.2f M/s" % (rate / 1e6)
    if rate >= 1e3:
        return "%.1f k/s" % (rate / 1e3)
    return "%.0f /s" % rate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", default=os.path.join(BUILD, "tools", "sim", "kiv-sim"))
    parser.add_argument("--queue-rate", default=os.path.join(BUILD, "bench", "kiv_queue_rate"))
    parser.add_argument("--queue", type=int, default=256, help="queue size of both (default 256)")
    parser.add_argument("--window", type=float, default=1.0, help="seconds per round (default 1)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds per figure, best taken (default 3)")
    args = parser.parse_args()

    rows = []
    for size, name, goal in SIZES:
        with Sim(args.sim, size) as sim:
            python, python_dropped = python_rate(sim.command_port, args.queue, args.window, args.rounds)
            cpp, cpp_dropped = cpp_rate(args.queue_rate, sim.command_port, args.queue, args.window, args.rounds)
        ratio = python / cpp if cpp > 0 else 0.0
        verdict = "-" if goal is None else ("≥ %.1f× %s" % (goal, "met" if ratio >= goal else "MISSED"))
        rows.append((name, "%s (%d dropped)" % (rate_text(python), python_dropped),
                     "%s (%d dropped)" % (rate_text(cpp), cpp_dropped), "%.2f×" % ratio, verdict))

    header = ("size", "Python frames/s", "C++ frames/s", "ratio", "goal")
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    print("queue %d, %.1f s windows, best of %d, channel %d" % (args.queue, args.window, args.rounds, CHANNEL))
    for row in [header] + rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
