"""Frames per second through the Python iterator beside the C++ queue's.

For each payload size, starts kiv-sim with --flood SIZE (frames as fast as
the socket takes them) and measures against that same kiv-sim, in
interleaved rounds, each on a fresh stream with the same queue size:

  Python: `for frame in stream` over device.stream(1, queue=QUEUE), the
          frames taken in a fixed window that starts with the first frame
          in hand;
  C++:    kiv_queue_rate --on-request, logged in beside us for the whole
          run, which does the same with Stream::next() on a kiv::Queue.

Each round pairs one window of each side, one after the other, the side that
goes first alternating from round to round, so that a change of the machine's
load or of kiv-sim's pace falls on both sides alike. Per size it prints the
median of each side's rates, the median of the rounds' ratios (which the
goal is checked against) and their range, and the load average; then the
iterator's own cost per frame, over frames queued on a closed stream.

Run from the build tree with Debian's interpreter:

  PYTHONPATH=build/python /usr/bin/python3 bench/python_stream_bench.py \
      [--sim build/tools/sim/kiv-sim] [--queue-rate build/bench/kiv_queue_rate] \
      [--queue 256] [--window 1] [--rounds 5]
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


class CppRounds:
    """kiv_queue_rate --on-request: one C++ round per request."""

    def __init__(self, program, port, queue, window):
        self.window = window
        self.process = subprocess.Popen(
            [program, str(port), "--channel", str(CHANNEL), "--queue", str(queue), "--window", str(window),
             "--on-request"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def round(self):
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("kiv_queue_rate ended with status %s" % self.process.wait())
        result = json.loads(line)
        return result["frames_per_s"], result["dropped"]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def interleaved_rounds(sim_path, program, size, queue, window, rounds):
    """[(python rate, python dropped, C++ rate, C++ dropped)], one a round."""
    results = []
    with Sim(sim_path, size) as sim, kiv.Device("127.0.0.1", sim.command_port) as device, \
            CppRounds(program, sim.command_port, queue, window) as cpp:
        for index in range(rounds):
            if index % 2 == 0:
                python = python_round(device, queue, window)
                other = cpp.round()
            else:
                other = cpp.round()
                python = python_round(device, queue, window)
            results.append(python + other)
    return results


def drained_cost(sim_path, frames=20000, repeats=7):
    """The iterator's own cost, in ns a frame: 64 B frames queued on a closed
    stream, so that no sender competes; the median of the repeats."""
    costs = []
    with Sim(sim_path, 64) as sim, kiv.Device("127.0.0.1", sim.command_port) as device:
        for _ in range(repeats):
            with device.stream(CHANNEL, queue=frames) as stream:
                stream.next(timeout=5)
                deadline = time.monotonic() + 10
                while stream.queued < frames and time.monotonic() < deadline:
                    time.sleep(0.01)
                stream.close()
                queued = stream.queued
                start = time.perf_counter()
                for _ in stream:
                    pass
                costs.append((time.perf_counter() - start) / queued * 1e9)
    return median(costs)


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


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
    parser.add_argument("--window", type=float, default=1.0, help="seconds per window (default 1)")
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds per size (default 5)")
    args = parser.parse_args()

    rows = []
    for size, name, goal in SIZES:
        results = interleaved_rounds(args.sim, args.queue_rate, size, args.queue, args.window, args.rounds)
        ratios = [python / cpp if cpp > 0 else 0.0 for python, _, cpp, _ in results]
        ratio = median(ratios)
        verdict = "-" if goal is None else ("≥ %.1f× %s" % (goal, "met" if ratio >= goal else "MISSED"))
        rows.append((name,
                     "%s (%d dropped)" % (rate_text(median(r[0] for r in results)), median(r[1] for r in results)),
                     "%s (%d dropped)" % (rate_text(median(r[2] for r in results)), median(r[3] for r in results)),
                     "%.2f×" % ratio, "%.2f–%.2f×" % (min(ratios), max(ratios)), verdict))

    header = ("size", "Python frames/s", "C++ frames/s", "ratio", "range", "goal")
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    print("queue %d, %.1f s windows, %d interleaved rounds, medians, channel %d, load average %s"
          % (args.queue, args.window, args.rounds, CHANNEL, " ".join("%.1f" % v for v in os.getloadavg())))
    for row in [header] + rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    print("iterator alone (64 B frames queued on a closed stream): %.0f ns a frame" % drained_cost(args.sim))
    return 0


if __name__ == "__main__":
    sys.exit(main())
