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

import os
import re
import subprocess
import sys
import tempfile

from archive_kit import (BUFFERED, CLASSES, ERRORS, FMT, command_line, contents, lay_out_pack,
                         parse, report, sweep, trace_problems)
from archive_kit import PACK_BACKUPS as BACKUPS
from archive_kit import PACK_FINAL as FINAL
from archive_kit import PACK_NEW as NEW
from archive_kit import PACK_OLD as OLD
from archive_kit import PACK_TEMPLATE as TEMPLATE

# The realistic errors of the calls the packer makes (it sets no file size
# and changes no folder, and it flushes, renames, links, removes and locks),
# and the error classes a failure of each may raise.
ERRORS = {k: v for k, v in ERRORS.items() if k not in ("ftruncate", "chdir")}
ERRORS.update(fsync=["EIO"], rename=["EACCES", "EIO"], link=["EIO", "EPERM"],
              unlink=["EACCES", "EIO"], flock=["ENOLCK"])
CLASSES = {k: v for k, v in CLASSES.items() if k in ERRORS}
CLASSES.update(read={"EReadError"},  # no console read at the end
               openat={"EFOpenError", "EFCreateError", "EWriteError"},  # a folder to flush
               fsync={"EWriteError"}, rename={"EFCreateError"}, link={"EFCreateError"},
               unlink={"EFCreateError", "EWriteError"}, flock={"EFCreateError"})
HALF = b"Undoing it failed too: the next orvelune-pack into this folder puts the new archive"


def check_run(root, proc, log, syscall, expect_call):
    if proc.returncode < 0:
        return ["killed by signal %d" % -proc.returncode]
    problems = []
    if contents(os.path.join(root, "t")) != TEMPLATE:
        problems.append("the template folder changed")
    out_files = contents(os.path.join(root, "out"))
    text, err = proc.stdout, proc.stderr.decode("latin-1")
    reports = re.findall(r"^Exception <(\w+)>:\n", err, re.M)
    reports += re.findall(r"^Exception (\w+) in module \S+ at [0-9A-F]+\.\n.+\.\n\n", err, re.M)
    # Old files that could not be made backups after the switch (or whose
    # switch the system could not confirm on the disk) are named in a
    # warning, and left for the next run, which makes them the backups.
    kept = {n: d for n, d in out_files.items() if n.endswith(".orvelune-old")}
    warned = not kept or (b"Warning: the old archive could not be kept (" in text or
                          b"the old archive stays kept as *.orvelune-old until" in text)
    if proc.returncode == 0:
        placed = {n: d for n, d in out_files.items() if n not in kept}
        if {n: d for n, d in placed.items() if n not in BACKUPS} != NEW or not warned or \
                any(placed.get(n + "~", kept.get(n + ".orvelune-old")) != OLD[n] for n in OLD):
            problems.append("status 0 but the output folder holds %s" % sorted(out_files))
        elif kept and not rerun(root):
            problems.append("the run after it did not end with the new archive and its backups")
        if not re.search(rb"\nPacked 4 tracks \([0-9,]+ bytes of audio\) into .*\.\n\Z", text):
            problems.append("status 0 but the transcript ends %r" % text[-200:])
    elif proc.returncode == 1:
        # The closing line can fail only once the new archive is in place.
        done = reports == ["EInOutError"] and out_files == FINAL
        # A switch that failed half way, and whose undoing failed too: the
        # report says so, and the next run finishes it.
        half = HALF in proc.stderr and rerun(root)
        if out_files != OLD and not done and not half:
            problems.append("status 1 and the output folder holds %s" % {
                k: len(v) for k, v in out_files.items()})
        if len(reports) != 1:
            problems.append("status 1 with %d reports: %r %r" % (len(reports), text[-300:], err))
        elif reports[0] not in CLASSES[syscall]:
            problems.append("reported %s for a failed %s" % (reports[0], syscall))
    else:
        problems.append("status %d" % proc.returncode)
    return problems + trace_problems(log, syscall, expect_call)


# The packer's command line, the same for every run (set by main()).
COMMAND = []


def rerun(root):
    """Whether a plain run ends with exactly the new archive."""
    proc = subprocess.run(COMMAND, cwd=root, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    return proc.returncode == 0 and contents(os.path.join(root, "out")) == FINAL


def main():
    opts = parse(command_line(__doc__, flavours=False))
    args = opts.program + [os.path.join("t", FMT), "out"]
    COMMAND[:] = args
    options = dict(errors=ERRORS, lay=lay_out_pack, check=check_run,
                   clean_ok=lambda folder, proc: proc.returncode == 0 and
                   contents(os.path.join(folder, "out")) == FINAL,
                   started=lambda call, first: call == "getcwd")
    with tempfile.TemporaryDirectory(prefix="orvelune-pack-faults-") as root:
        results = sweep(args, root, "kernel copy", [], opts.pattern, **options)
        results += sweep(args, root, "buffered copy", BUFFERED, opts.pattern, **options)
    return report(results)

if __name__ == "__main__":
    sys.exit(main())
