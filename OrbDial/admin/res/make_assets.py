#!/usr/bin/env python3
"""Writes the administration pages' pictures (run from this folder):
wizard.bmp, the wizard's side picture (8 bits, 256 colours), and the users
tree's four 18 x 18 images with their masks (24 bits; mask black where the
image shows, white where it is transparent)."""
import math
import struct


def bmp(path, width, height, bits, rows, palette=None):
    """rows: top row first; each a list of palette indexes (8 bits) or
    (r, g, b) tuples (24 bits)."""
    stride = ((width * bits + 31) // 32) * 4
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for px in row:
            if bits == 8:
                line.append(px)
            else:
                r, g, b = px
                line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        data += line
    colours = bytearray()
    if palette:
        for r, g, b in palette:
            colours += bytes((b, g, r, 0))
    offset = 14 + 40 + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835,
                       len(palette) if palette else 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + colours + data)


def wizard():
    w, h = 120, 280
    # A deep blue to teal ramp over the palette.
    palette = [(int(10 + 30 * i / 255), int(40 + 150 * i / 255), int(120 + 120 * i / 255)) for i in range(256)]
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            v = y * 200 // h
            # Three rings of a handset's sound.
            d = math.hypot(x - w * 0.5, y - h * 0.35)
            if any(abs(d - r) < 3 for r in (18, 32, 46)):
                v = 255
            row.append(min(255, v))
        rows.append(row)
    bmp("wizard.bmp", w, h, 8, rows, palette)


def icon(name, colour, shape):
    n = 18
    img, mask = [], []
    for y in range(n):
        irow, mrow = [], []
        for x in range(n):
            inside = shape(x, y, n)
            irow.append(colour if inside else (0, 0, 0))
            mrow.append((0, 0, 0) if inside else (255, 255, 255))
        img.append(irow)
        mask.append(mrow)
    bmp(name + ".bmp", n, n, 24, img)
    bmp(name + "_mask.bmp", n, n, 24, mask)


def envelope(x, y, n):
    return 2 <= x < n - 2 and 4 <= y < n - 4


def disc(x, y, n):
    return math.hypot(x - n / 2 + 0.5, y - n / 2 + 0.5) <= n / 2 - 1.5


def page(x, y, n):
    return 4 <= x < n - 4 and 1 <= y < n - 1


def tray(x, y, n):
    return 1 <= x < n - 1 and 6 <= y < n - 2


if __name__ == "__main__":
    wizard()
    icon("user_messages", (40, 90, 200), envelope)
    icon("user_voice", (30, 150, 60), disc)
    icon("user_fax", (220, 140, 20), page)
    icon("user_faxmailbox", (200, 30, 30), tray)
