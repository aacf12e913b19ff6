#!/usr/bin/env python3
"""End-to-end tests with offsets and sizes past 2 GiB and 4 GiB, where a
32-bit program can go wrong (signed 32-bit offsets, sums that wrap, reads of
a file larger than 4 GiB).

    large.py [--flavour posix|windows] -- PROGRAM [ARG...]

The data files are sparse: they cost disk only where the test writes marked
bytes (near every place a track starts or ends, and around 2 GiB and 4 GiB),
so that a track read from the wrong place shows. Every wave file is compared
byte for byte with what the data file holds, by streaming both. The case with
a track longer than 2 GiB writes 4 GiB of wave files; where the disk lacks
the room it is skipped, and says so.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

from archive_kit import (BANNER, DAT, END_WARNING, FINISHED, FMT, OFFSET_WARNING, command_line,
                         flavour, parse, record, run_cases, wave)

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


def same_stream(path: str, head: bytes, data_path: str, offset: int, length: int) -> str:
    """'' when the file at `path` is `head` followed by `length` bytes of the
    data file from `offset`; else what differs."""
    with open(path, "rb") as out, open(data_path, "rb") as data:
        if out.read(len(head)) != head:
            return "%s: header differs" % os.path.basename(path)
        data.seek(offset)
        done = 0
        while done < length:
            want = data.read(min(CHUNK, length - done))
            got = out.read(len(want))
            if got != want or not want:
                return "%s: audio differs in the MiB at byte %d" % (os.path.basename(path), done)
            done += len(want)
        if out.read(1):
            return "%s: longer than %d bytes" % (os.path.basename(path), len(head) + length)
    return ""


def header(length: int) -> bytes:
    """A finished wave file's 44-byte header; the RIFF size is 32 bits wide."""
    return b"RIFF" + struct.pack("<I", (36 + length) & 0xFFFFFFFF) + wave(b"")[8:40] + \
        struct.pack("<I", length)


class Case:
    def __init__(self, name, data_size, tracks, lines, status, disk=0, seconds=30, cut=None):
        self.name = name
        self.data_size = data_size
        self.tracks = tracks  # (name, offset, length)
        self.lines = lines  # console lines after the banner
        self.status = status
        self.disk = disk  # bytes of wave files written
        self.seconds = seconds  # time limit of a native run
        self.cut = cut  # the track a read error cuts short: its bytes that exist


def cases():
    report = "Exception <EReadError>:\nStream read error"
    data_size = 4 * GiB + 64 * 1024 + 16
    return [
        Case("offsets past 2 GiB and 4 GiB in a data file over 4 GiB", data_size, [
            (b"lead.wav", 16, 4096),
            (b"past2g.wav", 2 * GiB - 2048, 4096),  # straddles 2^31
            (b"near4g.wav", 4 * GiB - 4096, 4096),  # ends at 4 GiB
            (b"cross4g.wav", 4 * GiB - 2048, 64 * 1024),  # reads past 4 GiB
        ], ["lead.wav...", "past2g.wav...", OFFSET_WARNING, "near4g.wav...", OFFSET_WARNING,
            "cross4g.wav...", OFFSET_WARNING, END_WARNING, FINISHED], 0),
        Case("a track from the last offset runs past the end of a data file over 4 GiB",
             data_size, [(b"beyond.wav", 4 * GiB - 1, 128 * 1024)],
             ["beyond.wav...", report, FINISHED], 1, cut=data_size - (4 * GiB - 1)),
        # 16 + two lengths of 2 GiB + 16 = 2^32 + 48: the running sum wraps to
        # 48, where the third track lies, so that track draws no warning, and
        # the end check compares the data file's size with the wrapped sum.
        Case("a track over 2 GiB, and LastOffset wrapping at 2^32", 4 * GiB + 48, [
            (b"big.wav", 16, 2 * GiB + 16),
            (b"rest.wav", 2 * GiB + 32, 2 * GiB + 16),
            (b"after.wav", 48, 16),
        ], ["big.wav...", "rest.wav...", "after.wav...", END_WARNING, FINISHED], 0,
            disk=4 * GiB + 200, seconds=120),
    ]


def run_case(case, fl, program, root) -> str:
    folder = os.path.join(root, "m")
    os.mkdir(folder)
    fmt = b"".join(record(name, offset, length) for name, offset, length in case.tracks)
    with open(os.path.join(folder, FMT), "wb") as f:
        f.write(fmt)
    data_path = os.path.join(folder, DAT)
    marks = set(MARKS_AROUND)
    for _, offset, length in case.tracks:
        marks.update((offset, offset + length))
    make_data(data_path, case.data_size, sorted(marks))
    data_stat = os.stat(data_path)

    proc = subprocess.run(program, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=case.seconds * fl["time_scale"])
    problems = []
    if proc.returncode != case.status:
        problems.append("exit status %d, expected %d" % (proc.returncode, case.status))
    lb = fl["line_break"]
    want = "".join(line + lb for line in BANNER + case.lines).encode("latin-1")
    if proc.stdout != want:
        problems.append("transcript differs:\n--- expected\n%r\n--- got\n%r" % (want, proc.stdout))
    if proc.stderr:
        problems.append("unexpected standard error: %r" % proc.stderr)

    names = {FMT, DAT}
    for name, offset, length in case.tracks:
        name = name.decode()
        names.add(name)
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            problems.append("%s: missing" % name)
            continue
        if case.cut is None:
            head, copied = header(length), length
        else:  # unfinished: the RIFF head zero, then the bytes that exist
            head, copied = wave(b"", length), case.cut
        problems.append(same_stream(path, head, data_path, offset, copied))
    with open(os.path.join(folder, FMT), "rb") as f:
        if f.read() != fmt:
            problems.append("the format file changed")
    after = os.stat(data_path)
    if (after.st_size, after.st_mtime_ns) != (data_stat.st_size, data_stat.st_mtime_ns):
        problems.append("the data file changed")
    else:
        # Only the marked stretches hold data; compare them.
        with open(data_path, "rb") as f:
            for around in sorted(marks):
                start = mark_start(around)
                f.seek(start)
                if f.read(MARK_SIZE) != marked(start)[:max(0, case.data_size - start)]:
                    problems.append("the data file changed near byte %d" % around)
    extra = set(os.listdir(folder)) - names
    if extra:
        problems.append("files that should not be there: %s" % sorted(extra))
    return "\n".join(p for p in problems if p)


def main() -> int:
    parser = command_line(__doc__)
    parser.add_argument("--dir", help="folder for the test files (default: the system's)")
    opts = parse(parser)
    program = opts.program
    fl = flavour(opts.flavour, program)

    folder = opts.dir or tempfile.gettempdir()

    def too_little_disk(case):
        free = shutil.disk_usage(folder).free
        if case.disk and free < case.disk + 512 * 1024 * 1024:
            return "needs %.1f GiB of disk, %s has %.1f GiB free" % (
                case.disk / GiB, folder, free / GiB)
        return None

    def run(case):
        with tempfile.TemporaryDirectory(prefix="orvelune-large-", dir=folder) as root:
            return run_case(case, fl, program, root)

    chosen = [c for c in cases() if not opts.pattern or opts.pattern in c.name]
    return run_cases(chosen, run, too_little_disk)

if __name__ == "__main__":
    sys.exit(main())
