"""Reads PNG files with the published pure-Python decoder (Debian's python3-png).

Usage: png_pixels.py IN.png OUT.raw [IN.png OUT.raw ...]

Writes each image's samples to OUT.raw as the device sends them (one byte a
pixel, or two, least significant first) and prints one JSON line per file:
width, height, bit depth, whether it is greyscale and whether it has alpha.
"""
import json
import sys

import png


def main(args):
    for source, target in zip(args[0::2], args[1::2]):
        width, height, rows, info = png.Reader(filename=source).read()
        out = bytearray()
        for row in rows:
            if info["bitdepth"] == 16:
                for value in row:
                    out += int(value).to_bytes(2, "little")
            else:
                out += bytes(row)
        with open(target, "wb") as raw:
            raw.write(out)
        print(json.dumps({"file": source, "width": width, "height": height, "bitdepth": info["bitdepth"],
                          "greyscale": info["greyscale"], "alpha": info["alpha"]}))


if __name__ == "__main__":
    main(sys.argv[1:])
