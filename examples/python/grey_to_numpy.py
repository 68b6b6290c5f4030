"""Streams grey images into numpy and prints each one's brightness.

    /usr/bin/python3 examples/python/grey_to_numpy.py --port 8000 --frames 30
"""

import argparse

import numpy as np

import kiv


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ip", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8000)
    parser.add_argument("--frames", type=int, default=30, help="how many images to take")
    args = parser.parse_args()

    with kiv.Device(args.ip, args.port) as device:
        with device.stream("grey", queue=8) as stream:
            images = []
            for frame in stream:
                image = frame.image  # (height, width) uint8, a view of the frame's bytes
                images.append(image)
                print(f"image {frame.sequence}: {image.shape[1]}x{image.shape[0]}, mean {image.mean():.1f}")
                if len(images) == args.frames:
                    break
    stack = np.stack(images)  # the views keep their frames alive
    print(f"{stack.shape[0]} images, overall mean {stack.mean():.1f}")


if __name__ == "__main__":
    main()
