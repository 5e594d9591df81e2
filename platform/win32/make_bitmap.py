#!/usr/bin/env python3
"""Writes the module's 256 x 256 8-bit grey bitmap (resource 117): grey
values 20 to 84 in steps of 8, laid out as diagonal strokes."""
import struct
import sys

SIZE = 256
LEVELS = [20 + 8 * i for i in range(9)]  # 20, 28, ..., 84


def pixel(x, y):
    # Strokes 8 pixels wide running from top left to bottom right.
    return LEVELS[((x + y) // 8) % len(LEVELS)]


def main(path):
    palette = b"".join(struct.pack("<BBBB", i, i, i, 0) for i in range(256))
    rows = []
    for y in range(SIZE - 1, -1, -1):  # bottom-up rows
        rows.append(bytes(pixel(x, y) for x in range(SIZE)))
    pixels = b"".join(rows)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    with open(path, "wb") as out:
        out.write(header + info + palette + pixels)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "dspfx_117.bmp")
