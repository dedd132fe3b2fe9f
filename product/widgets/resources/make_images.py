#!/usr/bin/env python3
"""Draws the product collection's own pictures (backup point, check boxes, tree icon strip) as PNG files.

Run once after changing a picture; the PNG files are committed beside this script."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(os.path.join(HERE, path), "wb") as f:
        f.write(png)


CLEAR = (0, 0, 0, 0)


def backup_point(x, y):
    # A small drive: a dark frame around a blue body with a green light.
    if x in (1, 14) and 3 <= y <= 12 or y in (3, 12) and 1 <= x <= 14:
        return (40, 60, 90, 255)
    if 2 <= x <= 13 and 4 <= y <= 11:
        if 10 <= x <= 11 and 9 <= y <= 10:
            return (40, 200, 60, 255)
        return (70, 130, 200, 255)
    return CLEAR


def checkbox(mark, border, fill):
    def pixel(x, y):
        if x in (0, 12) or y in (0, 12):
            return border
        if mark == "check" and (y == x + 2 and 3 <= x <= 5 or y == 12 - x and 5 <= x <= 9 or
                                y == x + 1 and 3 <= x <= 5 or y == 11 - x and 5 <= x <= 9):
            return (30, 30, 30, 255) if fill != (230, 230, 230, 255) else (120, 120, 120, 255)
        if mark == "semi" and 4 <= x <= 8 and 4 <= y <= 8:
            return (40, 90, 170, 255)
        return fill
    return pixel


# Thirty-three icons of 16 x 16 in a strip of five columns; each gets its own hue so
# that a test or a person can tell which one a row shows.
def strip(x, y):
    col, row = x // 16, y // 16
    index = row * 5 + col
    if index > 32:
        return CLEAR
    ix, iy = x % 16, y % 16
    if not (2 <= ix <= 13 and 2 <= iy <= 13):
        return CLEAR
    hue = (index * 37) % 360
    c, xx = 200, int(200 * (1 - abs((hue / 60) % 2 - 1)))
    r, g, b = [(c, xx, 0), (xx, c, 0), (0, c, xx), (0, xx, c), (xx, 0, c), (c, 0, xx)][hue // 60]
    if ix in (2, 13) or iy in (2, 13):
        return (r // 2, g // 2, b // 2, 255)
    return (r + 40, g + 40, b + 40, 255)


write_png("widgets/backup_point.png", 16, 16, backup_point)
write_png("widgets/checkbox_unchecked.png", 13, 13, checkbox(None, (80, 80, 80, 255), (255, 255, 255, 255)))
write_png("widgets/checkbox_semichecked.png", 13, 13, checkbox("semi", (80, 80, 80, 255), (255, 255, 255, 255)))
write_png("widgets/checkbox_checked.png", 13, 13, checkbox("check", (80, 80, 80, 255), (255, 255, 255, 255)))
write_png("widgets/checkbox_grayed.png", 13, 13, checkbox("check", (80, 80, 80, 255), (200, 215, 235, 255)))
write_png("widgets/checkbox_checked_disabled.png", 13, 13, checkbox("check", (160, 160, 160, 255), (230, 230, 230, 255)))
write_png("widgets/treeViewIcons.png", 80, 112, strip)
