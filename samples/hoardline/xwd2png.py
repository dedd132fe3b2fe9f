#!/usr/bin/env python3
"""Turns the X server's window dump (xwd, 24/32-bit TrueColor) into a PNG file.

Usage: xwd2png.py IN.xwd OUT.png

The PNG is written whole in place of OUT or not at all: when it cannot be
written (a full disk, a limit on file sizes), OUT stays as it was, the reason
is said and the exit code is 1. Once the new file has its name it is written:
a folder that cannot be read is not flushed, and a flush or close that fails
after the name changes nothing. Its hidden name tells its maker, so that the
next run clears what a killed one left."""
import errno
import fcntl
import os
import random
import stat
import struct
import sys
import zlib


def current_umask():
    """The process's umask, read without setting it: setting it, even for a
    moment, would change it under every thread that makes a file meanwhile."""
    try:
        with open("/proc/self/status", "rb") as status:
            for line in status:
                if line.startswith(b"Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    return 0o022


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


PREFIX = ".kwsaved-"


def start_of(pid):
    """The start of a process in clock ticks after the boot (the 22nd field
    of its stat), which tells it from a later process given the same id; 0
    when no such process lives."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as stat:
            text = stat.read().decode("ascii", "replace")
    except OSError:
        return 0
    fields = text[text.rfind(")") + 2:].split()
    if len(fields) < 20 or fields[0] in ("Z", "X", "x"):
        return 0
    return int(fields[19])


def clear_stale(folder):
    """Removes the hidden names a killed writer left in the folder: regular
    files of ours named PREFIX<pid>-<start>-<count> whose maker is gone and
    that no live process holds locked, as the programs do. A folder that
    cannot be listed (a drop folder) is left as it is."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        fields = name[len(PREFIX):].split("-") if name.startswith(PREFIX) else []
        if len(fields) != 3 or not all(f.isdigit() and len(f) <= 20 for f in fields):
            continue
        pid, start = int(fields[0]), int(fields[1])
        if pid == 0 or pid > 0x7FFFFFFF or (start_of(pid) != 0 and start_of(pid) == start):
            continue
        path = os.path.join(folder, name)
        try:
            seen = os.lstat(path)
            if not stat.S_ISREG(seen.st_mode) or seen.st_uid != os.geteuid():
                continue
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY)
        except OSError:
            continue
        try:
            # Held until the name is gone: its maker cannot take it back between.
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            now = os.lstat(path)
            opened = os.fstat(fd)
            if (now.st_dev, now.st_ino) == (opened.st_dev, opened.st_ino) == (seen.st_dev, seen.st_ino):
                os.unlink(path)
        except OSError:
            pass
        finally:
            os.close(fd)


def open_hidden(folder):
    """A new file of ours under a hidden name that tells its maker (this
    process and its start), locked while this process lives; a name another
    made first is passed over for another."""
    maker = "%s%d-%d-" % (PREFIX, os.getpid(), start_of(os.getpid()))
    for _ in range(64):
        temp = os.path.join(folder, maker + str(1 + random.SystemRandom().randrange(1 << 24)))
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        except FileExistsError:
            continue
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return fd, temp
    raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST))


def write_whole(target, data):
    """Writes `data` to a file beside `target` that takes its name only once
    every byte is on the disk. Once named, the write is done: a close or a
    flush of the folder that fails after it changes nothing under the name."""
    folder = os.path.dirname(os.path.abspath(target))
    clear_stale(folder)
    fd, temp = open_hidden(folder)
    named = False
    directory = None
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        # The mode a new file gets, as an ordinary open would have given it;
        # set on the file itself, never again by its name.
        os.fchmod(fd, 0o666 & ~current_umask())
        os.fsync(fd)
        # Opened before the name is given: a folder that cannot be read (a
        # drop folder) is named into all the same, without that flush.
        try:
            directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError:
            directory = None
        os.replace(temp, target)
        named = True
    finally:
        if not named:
            os.unlink(temp)
        try:
            os.close(fd)
        except OSError:
            if not named:
                raise
    # The new name reaches the disk with its folder, where it can be flushed.
    if directory is not None:
        try:
            os.fsync(directory)
        except OSError:
            pass
        finally:
            try:
                os.close(directory)
            except OSError:
                pass


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
