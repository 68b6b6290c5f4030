"""Writes the device's poses to a CSV file: time on the host's clock, position, orientation, tracking state.

    /usr/bin/python3 examples/python/poses_to_csv.py --port 8000 --frames 200 --out poses.csv
"""

import argparse
import csv

import kiv


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ip", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8000)
    parser.add_argument("--frames", type=int, default=200, help="how many poses to write")
    parser.add_argument("--out", default="poses.csv")
    args = parser.parse_args()

    with kiv.Device(args.ip, args.port) as device, open(args.out, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["host_time_unix", "device_time", "x", "y", "z", "qw", "qx", "qy", "qz", "state"])
        with device.stream("pose", queue=256) as stream:
            for count, frame in enumerate(stream, start=1):
                pose = frame.pose
                writer.writerow([f"{frame.host_time_unix:.6f}", f"{pose.device_time:.6f}",
                                 *(f"{v:.6f}" for v in pose.position), *(f"{v:.6f}" for v in pose.orientation),
                                 pose.state.name])
                if count == args.frames:
                    break
            print(f"wrote {count} poses to {args.out}; {stream.dropped} dropped")


if __name__ == "__main__":
    main()
