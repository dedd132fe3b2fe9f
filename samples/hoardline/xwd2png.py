#!/usr/bin/env python3
"""Turns the X server's window dump (xwd, 24/32-bit TrueColor) into a PNG file.

Usage: xwd2png.py IN.xwd OUT.png

The PNG is written whole in place of OUT or not at all: when it cannot be
written (a full disk, a limit on file sizes), OUT stays as it was, the reason
is said and the exit code is 1."""
import os
import struct
import sys
import tempfile
import zlib


def main(source, target):
    data = open(source, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colormap_entries = fields[19]
    if bits_per_pixel not in (24, 32):
        sys.exit("only 24 or 32 bits per pixel are supported, not %d" % bits_per_pixel)
    step = bits_per_pixel // 8
    offset = header_size + colormap_entries * 12
    fmt = "<I" if byte_order == 0 else ">I"

    def shift(mask):
        s = 0
        while mask and not mask & 1:
            mask >>= 1
            s += 1
        return s

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        line = offset + y * bytes_per_line
        for x in range(width):
            raw = data[line + x * step:line + x * step + step]
            if step == 3:
                raw = raw + b"\0" if byte_order == 0 else b"\0" + raw
            (p,) = struct.unpack(fmt, raw)
            rows += bytes(((p & red_mask) >> rs, (p & green_mask) >> gs, (p & blue_mask) >> bs))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
    try:
        write_whole(target, png)
    except OSError as error:
        sys.exit("xwd2png.py: cannot write %s: %s" % (target, error.strerror or error))
    del depth


def write_whole(target, data):
    """Writes `data` to a file beside `target` that takes its name only once
    every byte is on the disk."""
    folder = os.path.dirname(os.path.abspath(target))
    fd, temp = tempfile.mkstemp(prefix=".kwsaved-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            # The mode a new file gets, as an ordinary open would have given
            # it; set on the file itself, never again by its name.
            mask = os.umask(0)
            os.umask(mask)
            os.fchmod(out.fileno(), 0o666 & ~mask)
            os.fsync(out.fileno())
        os.replace(temp, target)
    except BaseException:
        os.unlink(temp)
        raise
    # The new name reaches the disk with its folder.
    directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
