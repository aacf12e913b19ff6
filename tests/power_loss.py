#!/usr/bin/env python3
"""The split over the user's edits on real file systems cut off as by a
power loss: ext4 and XFS on a loop device, shut down without writing their
log (xfs_io's shutdown, FS_IOC_SHUTDOWN without a log flush) after every
track has taken its name, with the split's closing flush made to fail and
the folder's changes forced into the log as a journal commits them in
time. Mounted again (the log replayed), every edited name holds the user's
file or its whole track, never an empty or a short one; with -b every edit
is at its name or its backup name; and the same split run again, twice,
ends with every track whole and, with -b, every edit in a backup.

Needs root, loop devices, mkfs.ext4, mkfs.xfs, xfs_io and strace: where
the machine lacks one, it says so and ends with status 77 (not run).

    power_loss.py [--notes FILE] -- PROGRAM
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from archive_kit import time_limit
from archive_kit import SWEEP_EDITS as EDITS
from archive_kit import SWEEP_TRACKS as TRACKS
from archive_kit import SWEEP_WAVES as WAVES
from archive_kit import contents, lay_out_sweep

NOT_RUN = 77


def run(*args, **kw):
    return subprocess.run(list(args), stdin=subprocess.DEVNULL, capture_output=True, **kw)


def missing():
    """What this machine lacks for the test, or None."""
    if os.geteuid() != 0:
        return "not root"
    for tool in ("mkfs.ext4", "mkfs.xfs", "xfs_io", "strace", "losetup", "mount"):
        if shutil.which(tool) is None:
            return "no " + tool
    with tempfile.TemporaryDirectory(prefix="orvelune-loop-") as root:
        image, mnt = os.path.join(root, "fs.img"), os.path.join(root, "mnt")
        os.mkdir(mnt)
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        if run("mkfs.ext4", "-q", image).returncode != 0:
            return "mkfs.ext4 failed"
        if run("mount", "-o", "loop", image, mnt).returncode != 0:
            return "a loop device cannot be mounted here"
        run("umount", mnt)
    return None


def problems_after(folder, backups, final):
    """What is wrong with the split's folder after a power loss (or, with
    `final`, after a run that went through). A name that was free may hold
    anything after a power loss: it is flushed with the split's end."""
    found = contents(folder)
    problems = []
    for name, _ in TRACKS:
        whole, edit, now = WAVES[name], EDITS.get(name), found.get(name)
        if (final and now != whole) or (not final and edit is not None and
                                        now not in (whole, edit)):
            problems.append("%s holds %s" % (name, "nothing" if now is None else
                                             "%d bytes, neither its track nor the edit" % len(now)))
        if edit is not None and backups and \
                edit not in [d for n, d in found.items() if n.startswith(name)]:
            problems.append("the edit of %s is gone" % name)
    return problems


def one(program, root, fs, options):
    where = os.path.join(root, "%s%s" % (fs, "".join(options)))
    image, mnt = where + ".img", where + "-mnt"
    os.mkdir(mnt)
    with open(image, "wb") as f:
        f.truncate(320 << 20)  # XFS takes 300 MiB at least
    mkfs = ["mkfs.ext4", "-q"] if fs == "ext4" else ["mkfs.xfs", "-q"]
    mount = ["mount", "-o", "loop" + (",commit=60" if fs == "ext4" else ""), image, mnt]
    run(*mkfs, image, check=True)
    run(*mount, check=True)
    problems = []
    try:
        folder = os.path.join(mnt, "m")
        lay_out_sweep(folder, edits=True)
        run("sync", "-f", folder, check=True)
        # The split, its closing flush failing: every track has its name.
        proc = run("strace", "-f", "-o", os.devnull, "-e", "trace=syncfs",
                   "-e", "inject=syncfs:error=EIO", *program, *options, "qvbgm_95.fmt",
                   cwd=folder, timeout=time_limit(120))
        if b"EWriteError" not in proc.stdout:
            problems.append("the split did not fail at its flush: %r" % proc.stdout[-200:])
        # The folder's changes reach the log, as a journal commits them.
        fd = os.open(folder, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
        run("xfs_io", "-x", "-c", "shutdown", mnt, check=True)
    finally:
        run("umount", mnt)
    run(*mount, check=True)
    try:
        backups = "-b" in options
        problems += ["after the power loss: " + p for p in problems_after(folder, backups, False)]
        for again in (1, 2):
            proc = run(*program, *options, "qvbgm_95.fmt", cwd=folder, timeout=time_limit(120))
            if proc.returncode != 0:
                problems.append("run %d after it: status %d, %r" % (again, proc.returncode,
                                                                    proc.stdout[-300:]))
            problems += ["after run %d: %s" % (again, p)
                         for p in problems_after(folder, backups, True)]
    finally:
        run("umount", mnt)
        os.remove(image)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--notes", help="a file for the test command's summary lines")
    parser.add_argument("program", nargs="+")
    opts = parser.parse_args()
    lack = missing()
    if lack:
        line = "power_loss: not run: %s" % lack
        print(line)
        if opts.notes:
            with open(opts.notes, "a") as f:
                f.write(line + "\n")
        return NOT_RUN
    failed = 0
    with tempfile.TemporaryDirectory(prefix="orvelune-power-") as root:
        for fs in ("ext4", "xfs"):
            for options in ([], ["-b"]):
                label = "%s, split %s" % (fs, " ".join(["--no-wait"] + options))
                problems = one(opts.program, root, fs, ["--no-wait"] + options)
                if problems:
                    failed += 1
                    print("FAIL %s\n     %s" % (label, "\n     ".join(problems)))
                else:
                    print("ok   %s" % label)
    print("%d passed, %d failed" % (4 - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
