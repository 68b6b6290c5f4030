"""Prints the device's state changes and notifications as they come.

    /usr/bin/python3 examples/python/watch_notifications.py --port 8000 --count 10
"""

import argparse

import kiv


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ip", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8000)
    parser.add_argument("--count", type=int, default=0, help="stop after this many notifications (0: Ctrl-C)")
    args = parser.parse_args()

    with kiv.Device(args.ip, args.port) as device:
        seen = 0
        for item in device.messages():
            if isinstance(item, kiv.State):
                print(f"state {item.name}")
                continue
            print(f"notification {item}")
            seen += 1
            if seen == args.count:
                break


if __name__ == "__main__":
    main()
