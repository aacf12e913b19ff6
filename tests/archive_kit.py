"""The kit of the end-to-end tests: every test script imports from here, and
from no other test script.

- The archive's names and the programs' texts: FMT, DAT, BANNER, the
  warnings.
- Builders: a track record, an archive (format file and data file), a wave
  file and its chunks, audio bytes, and the tree of a folder as it is.
- The flavours: how the program speaks on Linux and on Windows (under Wine,
  64- or 32-bit, native or emulated), and how long a run may take there.
- The runner: a case's folder laid out in a fresh temporary folder, the
  program run there as a user runs it, and what it did compared with what
  the case expects (the transcript, the status, every file).
- The fault tools: a system call made to fail (strace's injections), a kill
  or a stop at a chosen call, and the two folders the sweeps run over: the
  splitter's archive with the user's edits, and the packer's template
  beside an older archive.
"""

import argparse
import atexit
import concurrent.futures
import fcntl
import hashlib
import json
import os
import random
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import traceback
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Union

# --- The archive's names and the programs' texts

FMT = "qvbgm_95.fmt"
DAT = "qvbgm.dat"
LEAD_IN = b"Orvelune test\0\0\0"
BANNER = [
    "~ Orvelune ~\tby the Orvelune authors\torvelune@example.org\thttps://orvelune.example.org/",
    "\t11 Feb 10",
    "",
]
FINISHED = "Spliting finished."
SIZE_WARNING = "Warning: format file's size is not even to one record size."
OFFSET_WARNING = "Warning: LastOffset differs."
END_WARNING = "Warning: LastOffset doesn't point to the end of the BGM DAT file."
REPLACED = "Warning: an earlier track's file is replaced."
LICENCE = "Copyright (c) 2026 the Orvelune authors. Released under the MIT licence."
CLIMBS = ('The name has a ".." folder step; wave files are written inside the format '
          "file's folder only")

# --- Builders


# A track record, as the programs read it: the name at 0 (up to its first
# NUL, or all of its bytes), the offset and the length as little-endian
# u32 at their places; the other bytes are not interpreted.
RECORD_SIZE = 52
NAME_SIZE = 16
OFFSET_AT = 16
LENGTH_AT = 28
UNINTERPRETED = [at for at in range(NAME_SIZE, RECORD_SIZE)
                 if not OFFSET_AT <= at < OFFSET_AT + 4 and not LENGTH_AT <= at < LENGTH_AT + 4]


def record(name: bytes, offset: int, length: int, filler: int = 0) -> bytes:
    """A track record; `filler` goes into the uninterpreted bytes."""
    rec = bytearray([filler]) * RECORD_SIZE
    rec[:NAME_SIZE] = name.ljust(NAME_SIZE, b"\0")[:NAME_SIZE]
    struct.pack_into("<I", rec, OFFSET_AT, offset)
    struct.pack_into("<I", rec, LENGTH_AT, length)
    return bytes(rec)


def record_at(table: bytes, index: int):
    """The (name, offset, length) of the record at `index` of the format
    file's bytes `table`; the name as bytes."""
    at = index * RECORD_SIZE
    return (table[at:at + NAME_SIZE].split(b"\0")[0],
            struct.unpack_from("<I", table, at + OFFSET_AT)[0],
            struct.unpack_from("<I", table, at + LENGTH_AT)[0])


def record_bytes(table: bytes, index: int) -> bytes:
    """The bytes of record `index` of `table`."""
    return table[index * RECORD_SIZE:(index + 1) * RECORD_SIZE]


def records(table: bytes):
    """The (name, offset, length) of every whole record of `table`."""
    return [record_at(table, i) for i in range(len(table) // RECORD_SIZE)]


def uninterpreted(table: bytes, index: int) -> bytes:
    """The bytes of record `index` of `table` that no field covers."""
    rec = record_bytes(table, index)
    return bytes(rec[at] for at in UNINTERPRETED)


def archive(tracks, lead_in=LEAD_IN, gaps=None, tail=b"", trailer=b"", filler=0xEE, rng=None):
    """A format file and a data file for (name, audio) tracks laid back to
    back after the lead-in: optional gap bytes before track i (`gaps`),
    bytes after the last track (`tail`), bytes after the last record
    (`trailer`), and the records' uninterpreted bytes `filler`, or random
    where `rng` is given."""
    gaps = gaps or {}
    fmt, dat = b"", lead_in
    for i, (name, data) in enumerate(tracks):
        dat += gaps.get(i, b"")
        rec = bytearray(record(name, len(dat), len(data), filler))
        if rng:
            for at in UNINTERPRETED:
                rec[at] = rng.getrandbits(8)
        fmt += bytes(rec)
        dat += data
    return fmt + trailer, dat + tail


def wave(audio: bytes, length: Optional[int] = None) -> bytes:
    """The wave file for `audio`; with `length`, the unfinished file that a
    copy cut short leaves (RIFF head still zero)."""
    if length is None:
        return b"RIFF" + struct.pack("<I", 36 + len(audio)) + b"WAVE" + \
            b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + \
            b"data" + struct.pack("<I", len(audio)) + audio
    return b"\0" * 12 + wave(b"")[12:40] + struct.pack("<I", length) + audio


def chunk(tag: bytes, body: bytes, pad=True) -> bytes:
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if pad and len(body) % 2 else b"")


def fmt_chunk(tag=1, channels=2, rate=44100, bits=16, extensible=None) -> bytes:
    align = channels * bits // 8
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if extensible is not None:  # WAVE_FORMAT_EXTENSIBLE with this subformat tag
        body += struct.pack("<HHI", 22, bits, 3) + struct.pack("<H", extensible) + \
            bytes.fromhex("000000001000800000aa00389b71")
    return chunk(b"fmt ", body)


def riff(*chunks) -> bytes:
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def audio_of(data: bytes) -> bytes:
    """The data chunk's bytes of a wave file that the packer accepts."""
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"data":
            return data[at + 8:at + 8 + size]
        at += 8 + size + size % 2
    raise ValueError("no data chunk")


def pcm(n: int, seed: int = 1) -> bytes:
    """`n` bytes of audio in a pattern of their own for each seed."""
    return bytes((i * 31 + seed * 17 + i // 256) & 0xFF for i in range(n))


def audio(n: int, seed: int) -> bytes:
    """`n` random bytes of audio, the same for the same seed."""
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(n))


class Sparse:
    """A large file with holes, as its size and the bytes outside its holes
    (SEEK_DATA, SEEK_HOLE): the sparse wave and data files of some cases
    reach 4 GiB, which a snapshot need not read whole. Equal to the same
    bytes in any form."""

    # Files from this size up are looked at for holes.
    LARGE = 64 << 20

    def __init__(self, path: str):
        self.parts = []
        with open(path, "rb") as f:
            self.size = os.fstat(f.fileno()).st_size
            offset = 0
            while offset < self.size:
                try:
                    start = os.lseek(f.fileno(), offset, os.SEEK_DATA)
                except OSError:  # ENXIO: nothing but a hole after `offset`
                    break
                end = os.lseek(f.fileno(), start, os.SEEK_HOLE)
                f.seek(start)
                self.parts.append((start, f.read(end - start)))
                offset = end

    @staticmethod
    def has_holes(path: str) -> bool:
        info = os.stat(path)
        return info.st_size >= Sparse.LARGE and info.st_blocks * 512 < info.st_size

    def blocks(self):
        """Its bytes, holes as zero bytes, a part or a piece of a hole at a
        time."""
        at = 0
        for start, part in self.parts + [(self.size, b"")]:
            while at < start:
                n = min(start - at, Large.BLOCK)
                yield bytes(n)
                at += n
            yield part
            at = start + len(part)

    def data(self) -> bytes:
        whole = bytearray(self.size)
        for start, part in self.parts:
            whole[start:start + len(part)] = part
        return bytes(whole)

    def __eq__(self, other):
        if isinstance(other, Sparse):
            return (self.size, self.parts) == (other.size, other.parts) or \
                (self.size == other.size and self.data() == other.data())
        if isinstance(other, bytes):
            return len(other) == self.size and self.data() == other
        if isinstance(other, Large):
            return other == self
        return NotImplemented

    __hash__ = None

    def __repr__(self):
        return "a sparse file of %d bytes, %d of them outside its holes" % (
            self.size, sum(len(part) for _, part in self.parts))


class Large:
    """A large file without holes, as its size and a digest of its bytes,
    read a block at a time: the wave files of some cases reach 4 GiB, which
    a snapshot need not hold. Equal to a Stream of the same bytes, and to
    another Large of the same bytes."""

    BLOCK = 1 << 20

    def __init__(self, path: str):
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(Large.BLOCK), b""):
                digest.update(block)
            self.size = f.tell()
        self.digest = digest.hexdigest()

    def __eq__(self, other):
        if isinstance(other, Large):
            return (self.size, self.digest) == (other.size, other.digest)
        if isinstance(other, Stream):
            return other == self
        if isinstance(other, bytes):
            return (self.size, self.digest) == (len(other), hashlib.sha256(other).hexdigest())
        if isinstance(other, Sparse):
            digest = hashlib.sha256()
            for block in other.blocks():
                digest.update(block)
            return (self.size, self.digest) == (other.size, digest.hexdigest())
        return NotImplemented

    __hash__ = None

    def __repr__(self):
        return "a file of %d bytes (sha256 %s...)" % (self.size, self.digest[:16])


class Stream:
    """What a large file is to hold: `head`, then the `length` bytes at
    `offset` of the file `source` (fewer where it ends first), compared with
    a Large by its digest."""

    def __init__(self, head: bytes, source: str, offset: int, length: int):
        self.head, self.source, self.offset, self.length = head, source, offset, length

    def __eq__(self, other):
        if isinstance(other, Stream):
            return vars(self) == vars(other)
        if not isinstance(other, Large):
            return NotImplemented
        digest, size = hashlib.sha256(self.head), len(self.head)
        with open(self.source, "rb") as f:
            f.seek(self.offset)
            left = self.length
            while left > 0:
                block = f.read(min(Large.BLOCK, left))
                if not block:
                    break
                digest.update(block)
                size += len(block)
                left -= len(block)
        return (size, digest.hexdigest()) == (other.size, other.digest)

    __hash__ = None

    def __repr__(self):
        return "%d bytes of head and %d bytes of %s from byte %d" % (
            len(self.head), self.length, os.path.basename(self.source), self.offset)


def tree(root: str) -> Dict[str, object]:
    """Every file, folder and link below `root`: path -> bytes (a Sparse
    for a large file with holes, a Large for one without), "<dir>",
    "<fifo>" or ("link", target)."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                found[rel] = ("link", os.readlink(path))
            elif stat.S_ISFIFO(os.stat(path).st_mode):
                found[rel] = "<fifo>"
            elif os.path.isdir(path):
                found[rel] = "<dir>"
            elif Sparse.has_holes(path):
                found[rel] = Sparse(path)
            elif os.path.getsize(path) >= Sparse.LARGE:
                found[rel] = Large(path)
            else:
                with open(path, "rb") as f:
                    found[rel] = f.read()
    return found


def contents(folder: str) -> Dict[str, bytes]:
    """The files of `folder` itself (no folders below it): name -> bytes."""
    found = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


def lay_out(root: str, files, folders=(), links=None, fifos=()) -> None:
    """Makes below `root` the `folders`; the `files` (path -> bytes, or
    ("sparse wave", N): a wave file's header for N bytes of audio that are a
    hole); the `links` (path -> target, relative to the link's folder;
    "hard:TARGET" for a hard link); and the `fifos`."""
    for folder in folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            if isinstance(data, tuple):
                f.write(riff(fmt_chunk(), b"data" + struct.pack("<I", data[1]))[:44])
                f.truncate(44 + data[1])
            else:
                f.write(data)
    for rel in fifos:
        os.mkfifo(os.path.join(root, rel))
    for link, target in (links or {}).items():
        path = os.path.join(root, link)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if target.startswith("hard:"):
            os.link(os.path.normpath(os.path.join(os.path.dirname(path), target[5:])), path)
        else:
            os.symlink(target, path)


# --- The listings for scripts (--json), as the programs write them

def duration(length: int) -> str:
    """"m:ss.mmm", the playing time of `length` bytes of audio."""
    ms = (length * 1000 + 88200) // 176400
    return "%d:%02d.%03d" % (ms // 60000, ms // 1000 % 60, ms % 1000)


def json_value(value) -> str:
    """A JSON value as the programs write it: seconds (a float) with three
    decimals, text with its non-ASCII characters as they are."""
    if isinstance(value, float):
        return "%.3f" % value
    return json.dumps(value, ensure_ascii=False)


def json_object(pairs, raw=()) -> str:
    """`pairs` (key, value) as one JSON object on a line; the keys in `raw`
    have values already written as JSON (a placeholder inside a string)."""
    return "{" + ", ".join('"%s": %s' % (k, v if k in raw else json_value(v))
                           for k, v in pairs) + "}"


def json_record(table: bytes, index: int, name: str):
    """The fields that both listings give of the record at `index` of the
    format file `table`, whose name reads as `name` (its bytes that are no
    UTF-8 as "\\xNN")."""
    name_bytes, offset, length = record_at(table, index)
    return [("number", index + 1), ("name", name), ("name_decoded", "\\x" not in name),
            ("name_hex", name_bytes.hex()), ("offset", offset), ("length", length),
            ("duration", duration(length)), ("seconds", (length * 1000 + 88200) // 176400 / 1000),
            ("uninterpreted_hex", uninterpreted(table, index).hex())]


def json_notes(notes):
    """(code, text) pairs as the list of a record's notes."""
    return [dict(code=code, text=text) for code, text in notes]


# --- The flavours: how the program speaks on each system

# The system's texts for the failures the cases provoke, and how a full path
# is spelled, per kind of system.
FLAVOURS = {
    "posix": {
        "line_break": "\n",
        "texts": {
            "not_found": "No such file or directory",
            "no_path": "No such file or directory",
            "busy": "Text file busy",
            "denied": "Permission denied",
            "climbs": CLIMBS,
            "illegal_seek": "Illegal seek",
            "is_dir": "Is a directory",
            "not_dir": "Not a directory",
            "stdout_full": "Disk full",
            "stdout_gone": "I/O error 109",
        },
        "full_path": lambda root, rel: os.path.join(root, rel) if rel else root + "/",
    },
    # Under Wine: its own short system texts, and the Linux folders on drive Z:.
    "windows": {
        "line_break": "\r\n",
        "texts": {
            "not_found": "File not found",
            "no_path": "Path not found",
            "busy": "Sharing violation",
            "denied": "Access denied",
            "climbs": CLIMBS,
            "is_dir": "It is a folder, not a file",
            "not_dir": "Directory name invalid",
            "bad_name": "Invalid name",
            "colon": 'A ":" in a track name would name another drive or a hidden stream of a '
                     "file; wave files are plain files in the format file's folder",
            "device": '"%s" is the name of a device on Windows (CON, CONIN$, CONOUT$, PRN, AUX, '
                      "NUL, CLOCK$, COM1-COM9, LPT1-LPT9, and COM and LPT with a superscript 1, 2 "
                      "or 3), not of a file",
            "stdout_full": "I/O error 112",
            "stdout_gone": "I/O error 233",
        },
        "full_path": lambda root, rel: "Z:" + os.path.join(root, rel).replace("/", "\\") +
        ("" if rel else "\\"),
    },
}


def i386_emulated() -> bool:
    """Whether i386 programs run through an emulator registered with
    binfmt_misc (such as qemu-i386 on a kernel without ia32 emulation)."""
    folder = "/proc/sys/fs/binfmt_misc"
    try:
        entries = os.listdir(folder)
    except OSError:
        return False
    for entry in entries:
        try:
            with open(os.path.join(folder, entry)) as f:
                text = f.read()
        except OSError:
            continue
        magic = re.search(r"^magic (\S+)", text, re.M)
        # e_ident of a 32-bit little-endian ELF file; e_machine 3 (i386)
        if text.startswith("enabled") and magic and \
                magic.group(1).startswith("7f454c460101") and magic.group(1)[36:40] == "0300":
            return True
    return False


# Every time limit of the tests, times this (ORVELUNE_TIME_SCALE, 1 where
# it is not set): the limits guard against hangs, at ten times a run's
# usual time on an idle machine and more, and a slower or busier machine
# than that stretches them all at once.
TIME_SCALE = float(os.environ.get("ORVELUNE_TIME_SCALE") or 1)


def time_limit(seconds: float) -> float:
    """The time limit of a step that takes well under `seconds` here."""
    return seconds * TIME_SCALE


def time_scale(program: List[str]) -> float:
    """How many times longer than the program run natively the command may
    take: a wrapper (Wine, strace) costs time per system call, and 32-bit
    Wine under an emulator much more; and ORVELUNE_TIME_SCALE."""
    if len(program) == 1:
        return (4 if sanitized(program[0]) else 1) * TIME_SCALE
    if "/usr/lib/wine/wine" in program and i386_emulated():
        return 12 * TIME_SCALE
    return 4 * TIME_SCALE


def sanitized(path: str) -> bool:
    """Whether the program file was built with AddressSanitizer, which makes
    a run several times slower."""
    try:
        with open(path, "rb") as f:
            return b"__asan_init" in f.read()
    except OSError:
        return False


def warm_up(program: List[str]) -> None:
    """Starts a wrapped program (under Wine) once, untimed, before the timed
    cases: Wine's first start in a prefix makes the prefix and starts its
    services, which on a loaded machine takes longer than any case may."""
    if len(program) > 1:
        subprocess.run(program + ["--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=time_limit(900))


def flavour(name: str, program: List[str]) -> dict:
    """The flavour `name` for runs of `program`, with its time scale; the
    program has been started once (warm_up)."""
    warm_up(program)
    return dict(FLAVOURS[name], name=name, time_scale=time_scale(program))


_locales = {}


def locale_folder(name: str) -> str:
    """A folder holding the locale `name` (such as "ja_JP.UTF-8"), made with
    localedef from the locales package, for LOCPATH: Wine takes its code page
    from the locale. localedef takes a second or two: where
    ORVELUNE_TEST_CACHE names a folder (build-test-cache/, which the CMake
    presets share), each locale is made there once for all the test scripts
    of all the builds, else once per script in a folder of its own."""
    if name in _locales:
        return _locales[name]
    cache = os.environ.get("ORVELUNE_TEST_CACHE")
    if cache:
        folder = os.path.join(cache, "locale-" + name)
        if not os.path.isdir(folder):
            os.makedirs(cache, exist_ok=True)
            work = tempfile.mkdtemp(prefix="made-", dir=cache)
            _localedef(name, work)
            try:
                os.rename(work, folder)
            except OSError:  # another script made it meanwhile
                shutil.rmtree(work, True)
    else:
        folder = tempfile.mkdtemp(prefix="orvelune-locale-")
        atexit.register(shutil.rmtree, folder, True)
        _localedef(name, folder)
    _locales[name] = folder
    return folder


def _localedef(name: str, folder: str):
    source, charmap = name.split(".")
    subprocess.run(["localedef", "-i", source, "-f", charmap, os.path.join(folder, name)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def project_version() -> str:
    """The version that project() in CMakeLists.txt gives."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                           "CMakeLists.txt")) as f:
        return re.search(r"project\(\w+\s+VERSION\s+([0-9.]+)", f.read()).group(1)


# --- The command line of a test script


def command_line(doc: str, flavours: bool = True) -> argparse.ArgumentParser:
    """A script's command line: [--flavour posix|windows] [-k TEXT] --
    PROGRAM [ARG...]; add the script's own options to it."""
    parser = argparse.ArgumentParser(description=doc.split("\n")[0])
    if flavours:
        parser.add_argument("--flavour", default="posix", choices=sorted(FLAVOURS))
    parser.add_argument("-k", dest="pattern", help="run only cases whose name holds this")
    parser.add_argument("program", nargs="+", help="the command that starts the program")
    return parser


def absolute(words: List[str]) -> List[str]:
    """The words of a command, those that name files made full paths: the
    cases run in folders of their own."""
    return [os.path.abspath(w) if os.path.exists(w) else w for w in words]


def parse(parser: argparse.ArgumentParser):
    """The options, with `program` absolute (see absolute())."""
    opts = parser.parse_args()
    opts.program = absolute(opts.program)
    return opts


class Leased:
    """A file that a program opening it waits for: the test holds a write
    lease on it, which the program's open has to break, and the system
    keeps that open waiting until the lease is given up (or for
    /proc/sys/fs/lease-break-time, 45 s by default)."""

    F_SETLEASE, F_GETLEASE = 1024, 1025  # Linux's, as <fcntl.h> gives them

    def __init__(self, path: str, data: bytes = b""):
        with open(path, "wb") as f:
            f.write(data)
        # The system tells the holder of a lease that it is wanted by a
        # signal that would end the test. A handler, not SIG_IGN: the
        # programs that the test starts keep the signal's default.
        signal.signal(signal.SIGIO, lambda *_: None)
        self.path = path
        self.fd = os.open(path, os.O_RDONLY)
        fcntl.fcntl(self.fd, self.F_SETLEASE, fcntl.F_WRLCK)

    def waited_for(self) -> bool:
        """Whether a program waits for the file now (its lease is being
        broken)."""
        return fcntl.fcntl(self.fd, self.F_GETLEASE) != fcntl.F_WRLCK

    def release(self):
        fcntl.fcntl(self.fd, self.F_SETLEASE, fcntl.F_UNLCK)
        os.close(self.fd)
        os.unlink(self.path)


def held_by_packer(pack: List[str], folder: str):
    """A packer that holds `folder`: packing in place, it waits to open its
    template (a Leased file there). Returns it, once it waits, and the
    template; stop the packer with SIGINT, then release the template."""
    template = Leased(os.path.join(folder, "table.fmt"))
    proc = subprocess.Popen(pack + [template.path, folder], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.time() + 30
    while time.time() < deadline and not template.waited_for():
        time.sleep(0.05)
    return proc, template


# --- The runner


def filler(fl, root: str):
    """A function that puts the full path, as the flavour spells it, in place
    of each "{root:REL}" of a text, and inside a JSON string of each
    "{json:REL}"."""
    def fill(s):
        s = re.sub(r"\{root:([^}]*)\}", lambda m: fl["full_path"](root, m.group(1)), s)
        return re.sub(r"\{json:([^}]*)\}",
                      lambda m: json.dumps(fl["full_path"](root, m.group(1)))[1:-1], s)
    return fill


# The packer's options that take a value in the next argument.
PACK_VALUED = ("-w", "--waves", "-O", "--name-encoding", "-S", "--suffix", "--align")


def pack_operands(args):
    """The operands of a packer's command line `args`, and the backup
    suffix that it gives, if any."""
    operands, suffix, i = [], None, 0
    while i < len(args):
        arg = args[i]
        if arg == "--":
            operands += args[i + 1:]
            break
        if arg in PACK_VALUED:
            if arg in ("-S", "--suffix") and i + 1 < len(args):
                suffix = args[i + 1]
            i += 2
            continue
        if arg.startswith("--suffix="):
            suffix = arg[len("--suffix="):]
        elif arg.startswith("-S") and len(arg) > 2:
            suffix = arg[2:]
        elif not arg.startswith("-") or arg == "-":
            operands.append(arg)
        i += 1
    return operands, suffix


def template_line(case, args, root, cwd=""):
    """The packer's first line for a case: the template and the data file
    that it reads with it (of the same backup name where the template is
    named as a backup); none where it shows its help, its version or a
    JSON document, refuses its command line, or finds no template."""
    if case.status == 2 or any(a in ("-h", "--help", "-V", "--version", "--json", "/?")
                               for a in args):
        return []
    operands, suffix = pack_operands(args)
    if not operands:
        return []
    suffix = suffix or case.env.get("SIMPLE_BACKUP_SUFFIX") or "~"
    fmt = operands[0]
    given = re.fullmatch(r"\{root:(.*)\}", fmt)  # a full path, as the case spells it
    if given:
        fmt = given.group(1)
    elif not os.path.isabs(fmt):
        fmt = os.path.normpath(os.path.join(cwd, fmt))
    if not os.path.lexists(fmt if os.path.isabs(fmt) else os.path.join(root, fmt)):
        return []  # told by its error alone
    folder, name = os.path.split(fmt)
    numbered = re.search(r"\.~[1-9][0-9]{0,8}~$", name)
    backup = numbered.group(0) if numbered and numbered.start() > 0 else next(
        (s for s in (suffix, "~") if len(name) > len(s) and name.endswith(s)), "")
    dat = os.path.join(folder, "qvbgm.dat" + backup)
    at = lambda rel: rel if os.path.isabs(rel) else "{root:%s}" % rel  # noqa: E731
    there = os.path.lexists(dat if os.path.isabs(dat) else os.path.join(root, dat))
    return ["Template: %s%s" % (at(fmt), (" with its data file " + at(dat)) if there else
                                 ", without its data file %s (not there)" % at(dat))]


def run(command: List[str], fl, cwd: str, seconds: float, env=None, locale=None,
        limit_file_size=None, stdin_closed=False, **popen) -> subprocess.CompletedProcess:
    """Runs `command` in `cwd` as a user would: standard input at its end
    (unless `popen` gives it), within `seconds` (scaled for the flavour's
    wrapper), with the further environment variables `env`, the locale
    `locale` (LC_ALL, made where missing), the limit of file sizes
    `limit_file_size`, and standard input closed where `stdin_closed`.
    Signals keep the dispositions a shell leaves them (subprocess puts
    SIGPIPE and SIGXFSZ back to their defaults), as a user meets them."""
    environ = dict(os.environ, **(env or {}))
    if locale:
        environ.update(LC_ALL=locale, LOCPATH=locale_folder(locale))
    if limit_file_size is not None and os.environ.get("ORVELUNE_COVERAGE_DIR"):
        # A build that counts its lines (tools/coverage.sh) writes them at
        # its end, past the limit: elsewhere, so that the counts of the
        # other runs stay whole.
        environ["GCOV_PREFIX"] = tempfile.mkdtemp(prefix="orvelune-coverage-")

    def prepare():
        if stdin_closed:
            os.close(0)
        if limit_file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
    if "stdin" not in popen and "input" not in popen:
        popen["stdin"] = subprocess.DEVNULL
    # Only where there is something to prepare: a function to run between
    # fork and exec keeps subprocess from using vfork, and a fork of this
    # process costs ten milliseconds and more of processor time a run.
    needed = stdin_closed or limit_file_size is not None
    return subprocess.run(command, cwd=cwd, env=environ, preexec_fn=prepare if needed else None,
                          timeout=seconds * fl["time_scale"], **popen)


def shorten(data: bytes, limit: int = 3000) -> str:
    text = repr(data)
    return text if len(text) <= limit else text[:limit] + "... (%d bytes)" % len(data)


def describe(entry) -> str:
    if entry is None:
        return "absent"
    if isinstance(entry, bytes):
        return "%d bytes %s" % (len(entry), shorten(entry[:60], 200))
    return repr(entry)


def differs(what: str, want: bytes, got: bytes) -> List[str]:
    """The problem where `got` is not `want`."""
    if got == want:
        return []
    return ["%s differs:\n--- expected\n%s\n--- got\n%s" % (what, shorten(want), shorten(got))]


def tree_problems(before, after, written, gone=()) -> List[str]:
    """Where the tree `after` a run is not the tree `before` it with the
    files `written` (added or replaced, their folders made) and without the
    paths `gone`."""
    want = dict(before, **written)
    for rel in gone:
        del want[rel]
    for rel in written:
        if os.path.dirname(rel):
            want.setdefault(os.path.dirname(rel), "<dir>")
    return ["%s: %s, expected %s" % (rel, describe(after.get(rel)), describe(want.get(rel)))
            for rel in sorted(set(want) | set(after)) if want.get(rel) != after.get(rel)]


@dataclass
class Case:
    """One run of a program and everything that it must do."""
    name: str
    # Files below the temporary folder, made before the run.
    files: Dict[str, bytes]
    # The console transcript, line by line: what the program writes to
    # standard output, and its reports where the program's runner says they
    # go to standard error. An error report of the splitter is one entry
    # with its bare line feed inside.
    lines: List[str]
    status: int
    # Files the run adds or replaces; what is not listed stays byte for byte.
    written: Dict[str, bytes] = field(default_factory=dict)
    args: Optional[List[str]] = None  # None: the program's usual arguments
    cwd: Optional[str] = None  # below the temporary folder; None: the program's usual one
    folders: List[str] = field(default_factory=list)
    links: Dict[str, str] = field(default_factory=dict)  # link -> target
    fifos: List[str] = field(default_factory=list)
    gone: List[str] = field(default_factory=list)  # files the run removes
    modes: Dict[str, int] = field(default_factory=dict)  # permission bits set before the run
    want_modes: Dict[str, int] = field(default_factory=dict)  # and those wanted after it
    # Files that another program (sleep) holds open during the run; "{holder}"
    # in the lines is "sleep (process N)".
    held_open: List[str] = field(default_factory=list)
    locale: Optional[str] = None  # LC_ALL for the run, made with localedef if need be
    # Further environment variables; "{root:REL}" in a value is the full path.
    env: Dict[str, str] = field(default_factory=dict)
    limit_file_size: Optional[int] = None  # RLIMIT_FSIZE for the run
    stdin: Optional[bytes] = None  # bytes on standard input; else it is at its end
    stdin_closed: bool = False
    # Standard input a pipe that stays open until the run ends: a program
    # that waits for Enter never ends (and times out).
    stdin_held: bool = False
    # "full", "closed pipe", "slow pipe" (non-blocking, read after a pause),
    # or "file:REL" (a file below the temporary folder, made empty first)
    stdout_to: Optional[str] = None
    # A regular expression that the whole standard output must match, in
    # place of its lines (and of the banner).
    stdout_re: Optional[str] = None
    stderr: str = ""  # a regular expression for standard error, in place of its lines
    stderr_text: Optional[str] = None  # the whole standard error, in place of its lines
    banner: bool = True  # the program's banner (the splitter's) before `lines`
    flavours: tuple = ("posix", "windows")
    seconds: Optional[float] = None  # time limit of a native run; None: the program's usual one
    sample: bool = False  # the generated sample archive in "m"; expectations derived from it
    # The packer's round trip: the wave files that the split of t/ must write
    # first, (name, bytes); None for none.
    split_first: Optional[list] = None
    # Wave files made by other tools when the case runs: (name, command with
    # "{out}"); the expected archive holds their audio.
    made_by: list = field(default_factory=list)
    split_back: bool = True  # the split of the new archive gives back every wave file
    split_warns: bool = False  # the splits of the template and the new archive warn
    split_args: List[str] = field(default_factory=list)  # options of both splits
    charset: str = "latin-1"  # of the records' names, for the split's files


@dataclass
class Runner:
    """How a program's cases run: its usual arguments, folder and time limit,
    its banner, the lines it writes to standard error, and the steps of its
    own before the run (`before(case, root, expect)`, which may change the
    expected `lines` and `written` in `expect` and returns a failure or
    None) and after a run that went as expected (`after(case, root, tree)`,
    which returns a list of problems)."""
    program: List[str]
    args: List[str] = field(default_factory=list)
    cwd: str = ""
    seconds: float = 10
    # Or a function of the case, its arguments and its folder, called just
    # before the run (the packer's first line names the template it reads).
    banner: Union[List[str], Callable] = field(default_factory=list)
    reports: tuple = ()
    before: Optional[Callable] = None
    after: Optional[Callable] = None
    temp_dir: Optional[str] = None  # where the cases' folders go; None: the system's


def run_case(case: Case, fl, runner: Runner) -> Optional[str]:
    """Runs one case in a fresh temporary folder as a user would; returns
    what went wrong, or None."""
    with tempfile.TemporaryDirectory(prefix="orvelune-test-", dir=runner.temp_dir) as root:
        root = os.path.realpath(root)
        lay_out(root, case.files, case.folders, case.links, case.fifos)
        for rel, mode in case.modes.items():
            os.chmod(os.path.join(root, rel), mode)
        out_file = None
        if case.stdout_to and case.stdout_to.startswith("file:"):
            # As a shell's "> FILE" leaves it when the program starts.
            out_file = case.stdout_to[5:]
            open(os.path.join(root, out_file), "wb").close()
        expect = {"lines": list(case.lines), "written": dict(case.written), "problems": []}
        if runner.before:
            failure = runner.before(case, root, expect)
            if failure:
                return failure
        problems = expect["problems"]
        written = expect["written"]
        before = tree(root)
        fill = filler(fl, root)
        args = runner.args if case.args is None else case.args
        cwd = os.path.join(root, runner.cwd if case.cwd is None else case.cwd)
        seconds = runner.seconds if case.seconds is None else case.seconds
        holders = []
        for rel in case.held_open:
            with open(os.path.join(root, rel), "rb") as f:
                holders.append(subprocess.Popen(["sleep", "600"], stdin=f))
        if holders:
            expect["lines"] = [line.replace("{holder}", "sleep (process %d)" % holders[0].pid)
                               for line in expect["lines"]]
        banner = runner.banner(case, args, root) if callable(runner.banner) else runner.banner
        with console_output(case.stdout_to, root) as (out_target, late):
            held = os.pipe() if case.stdin_held else None
            popen = {}
            if case.stdin is not None:
                popen["input"] = case.stdin
            else:
                popen["stdin"] = held[0] if held else subprocess.DEVNULL
            try:
                proc = run(runner.program + [fill(a) for a in args], fl, cwd, seconds,
                           env={k: fill(v) for k, v in case.env.items()}, locale=case.locale,
                           limit_file_size=case.limit_file_size,
                           stdin_closed=case.stdin_closed, stdout=out_target,
                           stderr=subprocess.PIPE, **popen)
            finally:
                if held:
                    os.close(held[0])
                    os.close(held[1])
                for holder in holders:
                    holder.kill()
                    holder.wait()

        if proc.returncode != case.status:
            problems.append("exit status %d, expected %d" % (proc.returncode, case.status))
        lb = fl["line_break"]
        lines = [fill(line) for line in expect["lines"]]
        # (No line starts with an empty tuple of reports.)
        out_lines = ([fill(line) for line in banner] if case.banner else []) + [
            line for line in lines if not line.startswith(runner.reports)]
        err_lines = [line for line in lines if line.startswith(runner.reports)]
        want_out = "".join(line + lb for line in out_lines).encode("latin-1")
        got_out = late["bytes"] if late is not None else proc.stdout
        if out_file:
            written[out_file] = want_out  # compared with the other files below
        elif case.stdout_re is not None:
            if not re.fullmatch(case.stdout_re, got_out.decode("latin-1")):
                problems.append("standard output %s does not match %r" % (
                    shorten(got_out), case.stdout_re))
        elif case.stdout_to in (None, "slow pipe"):
            problems += differs("standard output", want_out, got_out)
        err = proc.stderr
        if case.stderr:
            if not re.match(case.stderr, err.decode("latin-1")):
                problems.append("standard error %r does not match %r" % (err, case.stderr))
        elif case.stderr_text is not None:
            problems += differs("standard error", fill(case.stderr_text).encode("latin-1"), err)
        else:
            problems += differs("standard error",
                                "".join(line + lb for line in err_lines).encode("latin-1"), err)
        after = tree(root)
        problems += tree_problems(before, after, written, case.gone)
        for rel, mode in case.want_modes.items():
            got = os.stat(os.path.join(root, rel)).st_mode & 0o777
            if got != mode:
                problems.append("%s has mode %o, not %o" % (rel, got, mode))
        if runner.after and case.status == 0 and not problems:
            problems += runner.after(case, root, after)
        return "\n".join(problems) or None


class console_output:
    """Standard output of a run as `stdout_to` asks (see Case): yields the
    target to hand to the program and, for a slow pipe, where the bytes read
    late land (else None)."""

    def __init__(self, stdout_to, root):
        self.stdout_to, self.root = stdout_to, root
        self.target, self.late, self.reader, self.drainer = subprocess.PIPE, None, None, None

    def __enter__(self):
        to = self.stdout_to
        if to == "full":
            self.target = open("/dev/full", "wb")
        elif to == "closed pipe":
            reader, self.target = os.pipe()
            os.close(reader)
        elif to == "slow pipe":
            # A pipe left non-blocking by another program that shares it; its
            # reader starts late, so the pipe fills up first.
            self.reader, self.target = os.pipe()
            os.set_blocking(self.target, False)
            self.late = {}
            self.drainer = threading.Thread(target=self._drain)
            self.drainer.start()
        elif to and to.startswith("file:"):
            self.target = open(os.path.join(self.root, to[5:]), "ab")
        return self.target, self.late

    def _drain(self):
        # Wait until the pipe is full, so that the program's writes would
        # block (it holds no more for a while: a pipe's pages are not filled
        # to their last byte), then a little longer.
        last, still = -1, 0
        for _ in range(6000):
            held = struct.unpack("i", fcntl.ioctl(self.reader, termios.FIONREAD, b"\0" * 4))[0]
            still = still + 1 if held == last and held > 0 else 0
            if still >= 30:
                break
            last = held
            time.sleep(0.01)
        time.sleep(0.3)
        with os.fdopen(self.reader, "rb") as f:
            self.late["bytes"] = f.read()

    def __exit__(self, *exc):
        to = self.stdout_to
        if to == "full" or (to and to.startswith("file:")):
            self.target.close()
        elif to in ("closed pipe", "slow pipe"):
            os.close(self.target)
        if self.drainer:
            self.drainer.join()
        return False


def run_cases(cases, run_one, skip=lambda case: None, at_once: int = 1) -> int:
    """Runs each case as run_one(case), which returns what went wrong or
    nothing, unless skip(case) gives a reason not to; prints a line for each,
    in the cases' order as each ends, and the totals. With `at_once` over 1,
    that many cases run side by side (cases that mostly wait), and each is
    asked skip() before any runs. Returns the exit status: 1 unless something
    passed and nothing failed."""
    def outcome(case):
        try:
            return run_one(case)
        except Exception:  # a broken case is a failed case, not a crash
            return traceback.format_exc()
    cases = list(cases)
    pool = concurrent.futures.ThreadPoolExecutor(at_once) if at_once > 1 else None
    reasons, started = [], {}
    if pool:
        reasons = [skip(case) for case in cases]
        started = {i: pool.submit(outcome, case) for i, case in enumerate(cases)
                   if not reasons[i]}
    passed = failed = skipped = 0
    for i, case in enumerate(cases):
        reason = reasons[i] if pool else skip(case)
        if reason:
            skipped += 1
            print("skip %s: %s" % (case.name, reason))
            continue
        problem = started[i].result() if pool else outcome(case)
        if problem:
            failed += 1
            print("FAIL %s\n%s" % (case.name, problem))
        else:
            passed += 1
            print("ok   %s" % case.name)
        sys.stdout.flush()
    if pool:
        pool.shutdown()
    print("%d passed, %d failed%s" % (passed, failed, ", %d skipped" % skipped if skipped else ""))
    return 1 if failed or not passed else 0


# --- The fault tools

# Realistic errors per call.
ERRORS = {
    "openat": ["EACCES", "EMFILE", "EOPNOTSUPP"],  # the last: no nameless files here
    "newfstatat": ["EIO"],
    "read": ["EIO"],
    "pread64": ["EIO"],
    "write": ["ENOSPC", "EIO"],
    "pwrite64": ["ENOSPC", "EIO"],
    "copy_file_range": ["ENOSPC", "EIO"],
    "sendfile": ["ENOSPC", "EIO"],
    "ftruncate": ["EFBIG", "EIO"],
    "lseek": ["EINVAL"],
    "close": ["EIO"],
    "rename": ["EACCES", "EIO"],
    "renameat": ["EACCES", "EIO"],  # in a folder that the run holds
    "linkat": ["EDQUOT", "EIO", "ENOENT"],  # the last: first refused by descriptor (old kernels)
    "syncfs": ["EIO"],
    "fsync": ["EIO"],
    "getcwd": ["EACCES"],
    "chdir": ["EACCES"],
}
# The error classes that the splitter may raise where each call fails.
CLASSES = {
    "openat": {"EFOpenError", "EFCreateError", "EWriteError"},  # EWriteError: a folder to flush
    "newfstatat": {"EFOpenError", "EFCreateError", "EOSError"},
    "read": {"EReadError", "EInOutError"},  # the format or data file; the final read of stdin
    "pread64": {"EReadError"},  # a file on disk
    "write": {"EInOutError"},
    "pwrite64": {"EWriteError"},
    "copy_file_range": {"EWriteError"},
    "sendfile": {"EWriteError"},
    "ftruncate": {"EOSError", "EFCreateError"},
    "lseek": {"EOSError"},
    "close": {"EWriteError"},
    "rename": {"EFCreateError"},
    "renameat": {"EFCreateError"},
    "linkat": {"EFCreateError"},
    "syncfs": {"EWriteError"},
    "fsync": {"EWriteError"},
    "getcwd": {"EInOutError"},
    "chdir": {"EInOutError"},
}
# The kernel's copies refused: the program's own buffered copy runs.
BUFFERED = ["-e", "inject=copy_file_range:error=ENOSYS", "-e", "inject=sendfile:error=EINVAL"]

CALL = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+|\?)")


def calls(log):
    """(syscall, first argument, result, injected) of each traced call, in
    order."""
    out = []
    with open(log, errors="replace") as f:
        for line in f:
            m = CALL.match(line)
            if m:
                first = m.group(2).split(",")[0]
                # Descriptors match from run to run; paths and addresses need not.
                if not re.fullmatch(r"-?\d+|AT_FDCWD", first):
                    first = "*"
                out.append((m.group(1), first, m.group(3), "INJECTED" in line))
    return out


def strace(program, log, extra):
    return ["strace", "-f", "-qq", "-o", log] + extra + ["--"] + program


def trace_problems(log, syscall, expect_call):
    """From a run's trace: descriptors the program opened and never closed,
    and an injected fault that hit another call than `expect_call`."""
    problems = []
    traced = calls(log)
    open_fds = set()
    for call, first, result, injected in traced:
        if call == "openat" and not injected and result.isdigit() and int(result) > 2:
            open_fds.add(int(result))
        elif call == "close" and first.isdigit():
            open_fds.discard(int(first))
    if open_fds:
        problems.append("descriptors left open: %s" % sorted(open_fds))
    hits = [(c, a) for c, a, _, injected in traced if injected and c == syscall]
    if expect_call and (not hits or hits[0] != expect_call):
        problems.append("the fault hit %s, not %s" % (hits[:1], expect_call))
    return problems


def sweep(program, root, mode, extra, pattern, errors, lay, check, clean_ok, started):
    """Runs `program` once traced, then again once per call site of the
    program's own and per error of `errors` with that call failing. `lay`
    lays out a run's folder, `check` judges a run, `clean_ok` the clean run,
    and `started` tells the first call of the program's own (before it, the
    dynamic loader's). Returns (label, problems) for each run."""
    log = os.path.join(root, "clean-%s.log" % mode.replace(" ", "-"))
    folder = os.path.join(root, "clean-" + mode.replace(" ", "-"))
    lay(folder)
    proc = subprocess.run(strace(program, log, ["-e", "trace=" + ",".join(sorted(errors))] +
                                 extra),
                          cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=time_limit(60))
    assert clean_ok(folder, proc), "clean %s run failed: %r %r" % (
        mode, proc.stdout[-300:], proc.stderr[-300:])
    seen, sites, begun = {}, [], False
    for call, first, _, injected in calls(log):
        seen[call] = seen.get(call, 0) + 1
        begun = begun or started(call, first)
        if begun and not injected and not (extra and call in ("copy_file_range", "sendfile")):
            sites.append((call, seen[call], first))

    results = []
    for call, n, first in sites:
        for error in errors[call]:
            label = "%s: %s #%d (%s) fails with %s" % (mode, call, n, first, error)
            if pattern and pattern not in label:
                continue
            folder = os.path.join(root, "run%d-%s" % (len(results), mode.replace(" ", "-")))
            run_log = folder + ".log"
            lay(folder)
            # An injection works on traced calls only.
            cmd = strace(program, run_log,
                         ["-e", "trace=openat,close,copy_file_range,sendfile," + call,
                          "-e", "inject=%s:error=%s:when=%d" % (call, error, n)] + extra)
            try:
                proc = subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=time_limit(60))
                problems = check(folder, proc, run_log, call, (call, first))
            except subprocess.TimeoutExpired:
                problems = ["hung"]
            results.append((label, problems))
            shutil.rmtree(folder)
    return results


def signalled_at(command, folder, call, n, sig):
    """Runs `command` in `folder`, sent the signal SIG`sig` (by strace) on
    entering its `n`-th call of `call`; the ended process."""
    cmd = strace(command, os.devnull,
                 ["-e", "trace=" + call, "-e", "inject=%s:signal=%s:when=%d" % (call, sig, n)])
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=time_limit(60),
                          cwd=folder)


# The calls by which the programs change files and folders, every one a
# site of the kill sweeps, and those by which they only look. A sweep whose
# traced run makes a call of neither list fails, so that a call that a
# change brings in cannot slip past the sweeps.
WRITE_SIDE = ["open", "openat", "creat", "write", "writev", "pwrite64", "copy_file_range",
              "sendfile", "ftruncate", "fallocate", "fchmod", "fchown", "fsync", "fdatasync",
              "sync_file_range", "syncfs", "rename", "renameat", "renameat2", "link", "linkat",
              "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir", "flock", "close"]
LOOKING = ["read", "readv", "pread64", "lseek", "newfstatat", "fstat", "stat", "lstat", "statx",
           "statfs", "fstatfs", "getdents64", "getcwd", "chdir", "access", "faccessat",
           "faccessat2", "readlink", "readlinkat", "fcntl", "ioctl", "dup", "dup2", "dup3",
           "poll", "ppoll", "mmap", "fadvise64", "execve"]


def kill_sweep(command, root, pattern, lay, clean_ok, after_kill, started):
    """Runs `command(folder)` in a folder that `lay(folder)` lays out, traced,
    then again once per write-side call (WRITE_SIDE) that the program makes
    from the call for which `started(call, first argument)` holds on, killed
    (SIGKILL) on entering that call. `clean_ok(folder, proc)` judges the
    traced run, `after_kill(folder)` returns the problems after each kill.
    Returns (label, problems) pairs."""
    clean = os.path.join(root, "clean")
    lay(clean)
    log = clean + ".log"
    proc = subprocess.run(strace(command(clean), log, ["-e", "trace=%file,%desc"]),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=time_limit(60), cwd=clean)
    assert clean_ok(clean, proc), proc.stderr
    seen, sites, begun, unknown = {}, [], False, set()
    for call, first, _, _ in calls(log):
        begun = begun or started(call, first)
        if call not in WRITE_SIDE:
            if call not in LOOKING:
                unknown.add(call)
            continue
        seen[call] = seen.get(call, 0) + 1
        if begun:
            sites.append((call, seen[call]))
    results = [("every call the program makes is known to the sweep",
                ["%s: neither in WRITE_SIDE nor in LOOKING" % c for c in sorted(unknown)])]
    for call, n in sites:
        label = "killed: on entering %s #%d" % (call, n)
        if pattern and pattern not in label:
            continue
        folder = os.path.join(root, "kill%d" % len(results))
        lay(folder)
        proc = signalled_at(command(folder), folder, call, n, "KILL")
        problems = [] if proc.returncode == -9 else ["status %d, not killed" % proc.returncode]
        results.append((label, problems + after_kill(folder)))
        shutil.rmtree(folder)
    return results


def report(results, modes=("kernel copy", "buffered copy")) -> int:
    """Prints the failed runs and the totals, and a count for each of the
    sweep's `modes` (labels that begin "MODE:"), whose runs that pass are not
    listed one by one; returns the exit status."""
    failed = 0
    for label, problems in results:
        if problems:
            failed += 1
            print("FAIL %s\n     %s" % (label, "\n     ".join(problems)))
        elif not label.startswith(tuple(mode + ":" for mode in modes)):
            print("ok   %s" % label)
    for mode in modes:
        runs = [p for label, p in results if label.startswith(mode + ":")]
        print("%s: %d injected faults, %d handled as they should be" % (
            mode, len(runs), sum(1 for p in runs if not p)))
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed or not results else 0


# --- The sweeps' folders

# The splitter's: four tracks, one longer than the copy buffer.
SWEEP_TRACKS = [("a.wav", 8000), ("long.wav", (5 << 19) + 2), ("b.wav", 4001), ("c.wav", 12)]


def _sweep_audio(i: int, length: int) -> bytes:
    """Track i's bytes: byte j is (7 j + 31 i + j // 509) mod 256. Made a run
    of 509 bytes at a time (7 j mod 256 repeats every 256 bytes; each run
    adds its own constant), as a byte at a time took a second at each
    import."""
    sevens = bytes(7 * k & 0xFF for k in range(256)) * 3
    adding = [bytes((k + add) & 0xFF for k in range(256)) for add in range(256)]
    out = bytearray()
    for start in range(0, length, 509):
        add = (31 * i + start // 509) & 0xFF
        run = sevens[start % 256:start % 256 + min(509, length - start)]
        out += run.translate(adding[add])
    return bytes(out)


def _sweep_archive():
    tracks = [(name.encode(), _sweep_audio(i, length))
              for i, (name, length) in enumerate(SWEEP_TRACKS)]
    fmt, dat = archive(tracks, lead_in=b"Orvelune faults\n", filler=0)
    return {FMT: fmt, DAT: dat}, {name.decode(): wave(data) for name, data in tracks}


SWEEP_INPUTS, SWEEP_WAVES = _sweep_archive()
# The user's own edits of two tracks, as complete wave files.
SWEEP_EDITS = {"a.wav": wave(b"\x01\x02" * 1000), "long.wav": wave(b"\x7f" * 4096)}


def lay_out_sweep(folder, edits=False):
    """The splitter's folder: its archive, and the user's edits where asked."""
    os.makedirs(folder)
    lay_out(folder, dict(SWEEP_INPUTS, **(SWEEP_EDITS if edits else {})))


# The packer's: the template folder t/ holds the splitter's archive and its
# wave files (packing them gives that archive back); the output folder out/
# an older archive (a table without a whole record, and a data file that
# holds its lead-in), which by default is kept as the first original.
PACK_OLD = {FMT: b"the old table", DAT: b"the old data file"}
PACK_TEMPLATE = dict(SWEEP_WAVES, **SWEEP_INPUTS)
PACK_NEW = dict(SWEEP_INPUTS)
PACK_BACKUPS = {name + "~": data for name, data in PACK_OLD.items()}
PACK_FINAL = dict(PACK_NEW, **PACK_BACKUPS)


def lay_out_pack(root):
    """The packer's folder: t/ and out/ below `root`."""
    lay_out(root, dict({"t/" + n: d for n, d in PACK_TEMPLATE.items()},
                       **{"out/" + n: d for n, d in PACK_OLD.items()}))
