#!/usr/bin/env python3
"""Draws the widget library's own pictures (cards, arrows, switch, shields) as PNG files.

Run once after changing a picture; the PNG files are committed beside this script."""
import math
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


def rounded(width, height, radius, fill, border, inset=0):
    """A rounded rectangle with a one-pixel border, transparent outside."""
    def pixel(x, y):
        left, top, right, bottom = inset, inset, width - 1 - inset, height - 1 - inset
        if x < left or x > right or y < top or y > bottom:
            return (0, 0, 0, 0)
        cx = min(max(x, left + radius), right - radius)
        cy = min(max(y, top + radius), bottom - radius)
        d = math.hypot(x - cx, y - cy)
        if d > radius + 0.5:
            return (0, 0, 0, 0)
        if d > radius - 0.5 or x in (left, right) or y in (top, bottom):
            return border
        return fill
    return pixel


def glow(width, height, spread, colour):
    """A soft frame that fades out towards the outside."""
    def pixel(x, y):
        dx = max(spread - x, x - (width - 1 - spread), 0)
        dy = max(spread - y, y - (height - 1 - spread), 0)
        d = math.hypot(dx, dy)
        if d >= spread:
            return (0, 0, 0, 0)
        if dx == 0 and dy == 0:
            return colour[:3] + (40,)
        return colour[:3] + (int(160 * (1 - d / spread)),)
    return pixel


def triangle(width, height, colour, pointing):
    def pixel(x, y):
        if pointing == "right":
            inside = x <= (width - 1) * (1 - abs(y - (height - 1) / 2) / ((height - 1) / 2 + 0.01))
        else:
            inside = y <= (height - 1) * (1 - abs(x - (width - 1) / 2) / ((width - 1) / 2 + 0.01))
        return colour if inside else (0, 0, 0, 0)
    return pixel


def shield(colour, mark):
    def pixel(x, y):
        cx = 7.5
        if y < 1 or y > 15:
            return (0, 0, 0, 0)
        half = 6.5 if y < 9 else 6.5 * (1 - (y - 9) / 7)
        if abs(x - cx) > half:
            return (0, 0, 0, 0)
        return mark if (x < cx) == (y < 8) else colour
    return pixel


def plus_minus(opened):
    def pixel(x, y):
        if x in (2, 13) and 2 <= y <= 13 or y in (2, 13) and 2 <= x <= 13:
            return (110, 110, 110, 255)
        if 2 < x < 13 and 2 < y < 13:
            if y in (7, 8) and 4 <= x <= 11:
                return (40, 40, 40, 255)
            if not opened and x in (7, 8) and 4 <= y <= 11:
                return (40, 40, 40, 255)
            return (250, 250, 250, 255)
        return (0, 0, 0, 0)
    return pixel


def switch(on):
    track = (164, 192, 50, 255) if on else (190, 190, 190, 255)
    body = rounded(40, 14, 6, track, (120, 120, 120, 255))

    def pixel(x, y):
        knob_x = 33 if on else 6
        if math.hypot(x - knob_x, y - 6.5) <= 5.5:
            return (255, 255, 255, 255)
        return body(x, y)
    return pixel


def main():
    os.makedirs(os.path.join(HERE, "widgets"), exist_ok=True)
    os.makedirs(os.path.join(HERE, "Graphics"), exist_ok=True)
    white, light, blue = (255, 255, 255, 255), (242, 242, 242, 255), (80, 140, 210, 255)
    grey_border, grey_fill = (170, 170, 170, 255), (225, 225, 225, 255)
    hover_fill = (228, 238, 250, 255)
    for name, (w, h), (gw, gh) in (("big", (152, 208), (178, 234)), ("wide", (288, 56), (306, 74)),
                                   ("small", (80, 88), (102, 110)), ("tiny", (48, 52), (66, 70))):
        if name == "big":
            write_png("widgets/big_card_static.png", w, h, rounded(w, h, 4, white, (200, 200, 200, 255)))
        write_png("widgets/%s_card_hover.png" % name, w, h, rounded(w, h, 4, hover_fill, blue))
        write_png("widgets/%s_card_disabled.png" % name, w, h, rounded(w, h, 4, grey_fill, grey_border))
        write_png("widgets/%s_card_glow.png" % name, gw, gh, glow(gw, gh, (gw - w) // 2, blue))
    write_png("widgets/card_right_arrow_white.png", 7, 10, triangle(7, 10, white, "right"))
    write_png("widgets/card_right_arrow_black.png", 7, 10, triangle(7, 10, (0, 0, 0, 255), "right"))
    write_png("widgets/card_down_arrow_white.png", 10, 5, triangle(10, 5, white, "down"))
    write_png("widgets/card_down_arrow_black.png", 10, 5, triangle(10, 5, (0, 0, 0, 255), "down"))
    write_png("widgets/card_opened.png", 16, 16, plus_minus(True))
    write_png("widgets/card_closed.png", 16, 16, plus_minus(False))
    write_png("widgets/switch_off.png", 40, 14, switch(False))
    write_png("widgets/switch_on.png", 40, 14, switch(True))
    gold, navy = (235, 190, 40, 255), (40, 80, 170, 255)
    write_png("widgets/xpshield-16.png", 16, 16, shield(gold, navy))
    write_png("widgets/icon-shield-uac-16.png", 16, 16, shield(gold, navy))
    write_png("Graphics/shieldPlaceHolder.png", 16, 16, shield(light, (150, 150, 150, 255)))


if __name__ == "__main__":
    main()
