#!/usr/bin/env python3
"""End-to-end tests with offsets and sizes past 2 GiB and 4 GiB, where a
32-bit program can go wrong (signed 32-bit offsets, sums that wrap, reads of
a file larger than 4 GiB).

    large.py [--flavour posix|windows] -- PROGRAM [ARG...]

The data files are sparse: they cost disk only where the test writes marked
bytes (near every place a track starts or ends, and around 2 GiB and 4 GiB),
so that a track read from the wrong place shows. The cases run through the
kit's runner, which compares the transcript, the status and every file: each
large wave file by a digest of its bytes against one of the data file's
bytes it must hold, both read a block at a time. The case with a track longer
than 2 GiB writes 4 GiB of wave files; where the disk lacks the room it is
skipped, and says so.
"""

import os
import shutil
import struct
import sys
import tempfile
from dataclasses import dataclass, field
from typing import Optional

from archive_kit import (BANNER, DAT, END_WARNING, FINISHED, FMT, OFFSET_WARNING, Case, Runner,
                         Sparse, Stream, command_line, flavour, parse, record, run_case,
                         run_cases, wave)

GiB = 1 << 30
CHUNK = 1 << 20
# Marked stretches: (start, length) in the data file; the rest are holes.
MARKS_AROUND = [0, 2 * GiB, 4 * GiB]
MARK_SIZE = 256 * 1024


def marked(position: int) -> bytes:
    """The bytes the data file holds from `position` on, for MARK_SIZE bytes:
    every byte depends on its position, so no two places look alike."""
    out = bytearray(MARK_SIZE)
    for i in range(0, MARK_SIZE, 4):
        out[i:i + 4] = struct.pack("<I", ((position + i) * 2654435761) & 0xFFFFFFFF)
    return bytes(out)


def mark_start(around: int) -> int:
    # Aligned, so that where two stretches overlap they hold the same bytes.
    return max(0, around - MARK_SIZE // 2) & ~3


def make_data(path: str, size: int, marks):
    with open(path, "wb") as f:
        f.truncate(size)
        for around in marks:
            start = mark_start(around)
            f.seek(start)
            f.write(marked(start)[:max(0, size - start)])


def header(length: int) -> bytes:
    """A finished wave file's 44-byte header; the RIFF size is 32 bits wide."""
    return b"RIFF" + struct.pack("<I", (36 + length) & 0xFFFFFFFF) + wave(b"")[8:40] + \
        struct.pack("<I", length)


@dataclass
class LargeCase(Case):
    """A case of the kit with its tracks, (name, offset, length), in a data
    file of `data_size` bytes; the track that a read error cuts short, and
    how many of its bytes exist (`cut`); the bytes of wave files it writes
    (`disk`), for the check of the room."""
    data_size: int = 0
    tracks: list = field(default_factory=list)
    disk: int = 0
    cut: Optional[int] = None


def case(name, data_size, tracks, lines, status, disk=0, seconds=30, cut=None):
    """The case of `tracks`, split in its folder "m"; the data file and the
    expected wave files are made and named when it runs (laid_out())."""
    fmt = b"".join(record(n, offset, length) for n, offset, length in tracks)
    return LargeCase(name, {"m/" + FMT: fmt}, lines, status, seconds=seconds,
                     data_size=data_size, tracks=tracks, disk=disk, cut=cut)


def cases():
    report = "Exception <EReadError>:\nStream read error"
    data_size = 4 * GiB + 64 * 1024 + 16
    return [
        case("offsets past 2 GiB and 4 GiB in a data file over 4 GiB", data_size, [
            (b"lead.wav", 16, 4096),
            (b"past2g.wav", 2 * GiB - 2048, 4096),  # straddles 2^31
            (b"near4g.wav", 4 * GiB - 4096, 4096),  # ends at 4 GiB
            (b"cross4g.wav", 4 * GiB - 2048, 64 * 1024),  # reads past 4 GiB
        ], ["lead.wav...", "past2g.wav...", OFFSET_WARNING, "near4g.wav...", OFFSET_WARNING,
            "cross4g.wav...", OFFSET_WARNING, END_WARNING, FINISHED], 0),
        case("a track from the last offset runs past the end of a data file over 4 GiB",
             data_size, [(b"beyond.wav", 4 * GiB - 1, 128 * 1024)],
             ["beyond.wav...", report, FINISHED], 1, cut=data_size - (4 * GiB - 1)),
        # 16 + two lengths of 2 GiB + 16 = 2^32 + 48: the running sum wraps to
        # 48, where the third track lies, so that track draws no warning, and
        # the end check compares the data file's size with the wrapped sum.
        case("a track over 2 GiB, and LastOffset wrapping at 2^32", 4 * GiB + 48, [
            (b"big.wav", 16, 2 * GiB + 16),
            (b"rest.wav", 2 * GiB + 32, 2 * GiB + 16),
            (b"after.wav", 48, 16),
        ], ["big.wav...", "rest.wav...", "after.wav...", END_WARNING, FINISHED], 0,
            disk=4 * GiB + 200, seconds=120),
    ]


def laid_out(kase, root, expect):
    """The runner's step before a run: the sparse data file with its marks,
    and each wave file as the data file's bytes that it must hold (whole, or
    as far as they exist where a read error cuts it short)."""
    data_path = os.path.join(root, "m", DAT)
    marks = set(MARKS_AROUND)
    for _, offset, length in kase.tracks:
        marks.update((offset, offset + length))
    make_data(data_path, kase.data_size, sorted(marks))
    for name, offset, length in kase.tracks:
        if kase.cut is None:
            head, copied = header(length), length
        else:  # unfinished: the RIFF head zero, then the bytes that exist
            head, copied = wave(b"", length), kase.cut
        expected = Stream(head, data_path, offset, copied)
        if len(head) + copied < Sparse.LARGE:  # a small file is compared as its bytes
            with open(data_path, "rb") as f:
                f.seek(offset)
                expected = head + f.read(copied)
        expect["written"]["m/" + name.decode()] = expected
    return None


def main() -> int:
    parser = command_line(__doc__)
    parser.add_argument("--dir", help="folder for the test files (default: the system's)")
    opts = parse(parser)
    fl = flavour(opts.flavour, opts.program)
    folder = opts.dir or tempfile.gettempdir()

    def too_little_disk(kase):
        free = shutil.disk_usage(folder).free
        if kase.disk and free < kase.disk + 512 * 1024 * 1024:
            return "needs %.1f GiB of disk, %s has %.1f GiB free" % (
                kase.disk / GiB, folder, free / GiB)
        return None

    # The split's usual run: the format file in its folder, no arguments.
    runner = Runner(opts.program, cwd="m", banner=BANNER, before=laid_out, temp_dir=folder)
    chosen = [c for c in cases() if not opts.pattern or opts.pattern in c.name]
    return run_cases(chosen, lambda kase: run_case(kase, fl, runner), too_little_disk)


if __name__ == "__main__":
    sys.exit(main())
