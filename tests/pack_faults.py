#!/usr/bin/env python3
"""Fault sweep of orvelune-pack: the real program, with one system call made
to fail at a time, at every place it makes that call (as faults.py does for
the splitter).

The template folder holds an archive and its wave files (one longer than
the copy buffer); the output folder holds an older archive. Every run must
end, never killed or hung, either with status 0, the closing line and the
new archive byte for byte, or with status 1, exactly one report of a fitting
error class, and the output folder exactly as it was: the old archive whole,
no half of the new one, no temporary file. The template folder never
changes, and every descriptor opened is closed again.

    pack_faults.py [-k TEXT] -- PROGRAM
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from faults import BUFFERED, calls, strace

FMT, DAT = "qvbgm_95.fmt", "qvbgm.dat"
LEAD_IN = b"Orvelune packer\n"
TRACKS = [("a.wav", 8000), ("long.wav", (5 << 19) + 2), ("b.wav", 4001), ("c.wav", 12)]
OLD = {FMT: b"the old table", DAT: b"the old data"}

ERRORS = {
    "openat": ["EACCES", "EMFILE"],
    "newfstatat": ["EIO"],
    "read": ["EIO"],
    "write": ["ENOSPC", "EIO"],
    "pwrite64": ["ENOSPC", "EIO"],
    "copy_file_range": ["ENOSPC", "EIO"],
    "sendfile": ["ENOSPC", "EIO"],
    "lseek": ["EINVAL"],
    "close": ["EIO"],
    "fsync": ["EIO"],
    "rename": ["EACCES", "EIO"],
    "getcwd": ["EACCES"],
}
CLASSES = {
    "openat": {"EFOpenError", "EFCreateError"},
    "newfstatat": {"EFOpenError", "EFCreateError", "EOSError"},
    "read": {"EReadError"},
    "write": {"EInOutError"},
    "pwrite64": {"EWriteError"},
    "copy_file_range": {"EWriteError"},
    "sendfile": {"EWriteError"},
    "lseek": {"EOSError"},
    "close": {"EWriteError"},
    "fsync": {"EWriteError"},
    "rename": {"EFCreateError"},
    "getcwd": {"EInOutError"},
}


def wave(audio):
    return b"RIFF" + struct.pack("<I", 36 + len(audio)) + b"WAVE" + b"fmt " + \
        struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + b"data" + \
        struct.pack("<I", len(audio)) + audio


def fixture():
    fmt, dat, waves = b"", LEAD_IN, {}
    for i, (name, length) in enumerate(TRACKS):
        audio = bytes((j * 11 + i * 29 + j // 499) & 0xFF for j in range(length))
        fmt += name.encode().ljust(16, b"\0") + struct.pack("<I", len(dat)) + b"\x11" * 8 + \
            struct.pack("<I", length) + b"\x22" * 20
        dat += audio
        waves[name] = wave(audio)
    return dict(waves, **{FMT: fmt, DAT: dat}), {FMT: fmt, DAT: dat}


TEMPLATE, NEW = fixture()


def lay_out(root):
    for folder, files in (("t", TEMPLATE), ("out", OLD)):
        os.makedirs(os.path.join(root, folder))
        for name, data in files.items():
            with open(os.path.join(root, folder, name), "wb") as f:
                f.write(data)


def contents(folder):
    found = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


def check_run(root, proc, log, syscall, expect_call):
    if proc.returncode < 0:
        return ["killed by signal %d" % -proc.returncode]
    problems = []
    if contents(os.path.join(root, "t")) != TEMPLATE:
        problems.append("the template folder changed")
    out_files = contents(os.path.join(root, "out"))
    text, err = proc.stdout, proc.stderr.decode("latin-1")
    reports = [r.decode() for r in re.findall(rb"Exception <(\w+)>:\n", text)]
    reports += re.findall(r"^Exception (\w+) in module \S+ at [0-9A-F]+\.\n.+\.\n\n", err, re.M)
    if proc.returncode == 0:
        if out_files != NEW:
            problems.append("status 0 but the output folder holds %s" % sorted(out_files))
        if not re.search(rb"\nPacked 4 tracks \([0-9,]+ bytes of audio\) into .*\.\n\Z", text):
            problems.append("status 0 but the transcript ends %r" % text[-200:])
    elif proc.returncode == 1:
        # The closing line can fail only once the new archive is in place.
        done = reports == ["EInOutError"] and out_files == NEW
        if out_files != OLD and not done:
            problems.append("status 1 and the output folder holds %s" % {
                k: len(v) for k, v in out_files.items()})
        if len(reports) != 1:
            problems.append("status 1 with %d reports: %r %r" % (len(reports), text[-300:], err))
        elif reports[0] not in CLASSES[syscall]:
            problems.append("reported %s for a failed %s" % (reports[0], syscall))
    else:
        problems.append("status %d" % proc.returncode)
    open_fds = set()
    traced = calls(log)
    for call, first, result, injected in traced:
        if call == "openat" and not injected and result.isdigit() and int(result) > 2:
            open_fds.add(int(result))
        elif call == "close" and first.isdigit():
            open_fds.discard(int(first))
    if open_fds:
        problems.append("descriptors left open: %s" % sorted(open_fds))
    hits = [(c, a) for c, a, _, injected in traced if injected and c == syscall]
    if not hits or hits[0] != expect_call:
        problems.append("the fault hit %s, not %s" % (hits[:1], expect_call))
    return problems


def sweep(program, root, mode, extra, pattern):
    args = program + [os.path.join("t", FMT), "out"]
    clean = os.path.join(root, "clean-" + mode.replace(" ", "-"))
    lay_out(clean)
    log = clean + ".log"
    proc = subprocess.run(strace(args, log, ["-e", "trace=" + ",".join(sorted(ERRORS))] + extra),
                          cwd=clean, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert proc.returncode == 0 and contents(os.path.join(clean, "out")) == NEW, \
        "clean %s run failed: %r %r" % (mode, proc.stdout[-300:], proc.stderr[-300:])
    # The program's own calls: from its first look at the working directory
    # on (before it, the dynamic loader's).
    seen, sites, started = {}, [], False
    for call, first, _, injected in calls(log):
        seen[call] = seen.get(call, 0) + 1
        started = started or call == "getcwd"
        if started and not injected and not (extra and call in ("copy_file_range", "sendfile")):
            sites.append((call, seen[call], first))
    results = []
    for call, n, first in sites:
        for error in ERRORS[call]:
            label = "%s: %s #%d (%s) fails with %s" % (mode, call, n, first, error)
            if pattern and pattern not in label:
                continue
            run_root = os.path.join(root, "run%d-%s" % (len(results), mode.replace(" ", "-")))
            lay_out(run_root)
            run_log = run_root + ".log"
            cmd = strace(args, run_log,
                         ["-e", "trace=openat,close,copy_file_range,sendfile," + call,
                          "-e", "inject=%s:error=%s:when=%d" % (call, error, n)] + extra)
            try:
                proc = subprocess.run(cmd, cwd=run_root, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                problems = check_run(run_root, proc, run_log, call, (call, first))
            except subprocess.TimeoutExpired:
                problems = ["hung"]
            results.append((label, problems))
            shutil.rmtree(run_root)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-k", dest="pattern")
    parser.add_argument("program", nargs="+")
    opts = parser.parse_args()
    program = [os.path.abspath(a) if os.path.exists(a) else a for a in opts.program]
    with tempfile.TemporaryDirectory(prefix="orvelune-pack-faults-") as root:
        results = sweep(program, root, "kernel copy", [], opts.pattern)
        results += sweep(program, root, "buffered copy", BUFFERED, opts.pattern)
    failed = 0
    for label, problems in results:
        if problems:
            failed += 1
            print("FAIL %s\n     %s" % (label, "\n     ".join(problems)))
    for mode in ("kernel copy", "buffered copy"):
        runs = [p for label, p in results if label.startswith(mode + ":")]
        print("%s: %d injected faults, %d handled as they should be" % (
            mode, len(runs), sum(1 for p in runs if not p)))
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
