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
changes, and every descriptor opened is closed again. The same in place:
the game's folder holds the template, which is the archive replaced, and
the edited wave files are in a folder of their own.

    pack_faults.py [-k TEXT] -- PROGRAM
"""

import os
import re
import subprocess
import sys
import tempfile

from archive_kit import time_limit
from archive_kit import (BUFFERED, CLASSES, ERRORS, FMT, command_line, contents, lay_out_pack,
                         parse, report, sweep, trace_problems)
from archive_kit import PACK_FINAL as FINAL
from archive_kit import PACK_NEW as NEW
from archive_kit import PACK_OLD as OLD
from archive_kit import PACK_TEMPLATE as TEMPLATE
from archive_kit import SWEEP_EDITS, SWEEP_WAVES
from archive_kit import SWEEP_INPUTS as INPUTS
from archive_kit import lay_out as lay

# In place: the edited wave files, in a folder of their own.
EDITED = dict(SWEEP_WAVES, **SWEEP_EDITS)

# The realistic errors of the calls the packer makes (it sets no file size
# and changes no folder, and it flushes, renames, links, removes and locks),
# and the error classes a failure of each may raise.
ERRORS = {k: v for k, v in ERRORS.items() if k not in ("ftruncate", "chdir")}
ERRORS.update(fsync=["EIO"], rename=["EACCES", "EIO"], renameat=["EACCES", "EIO"],
              link=["EIO", "EPERM"], linkat=["EIO", "EPERM"], unlink=["EACCES", "EIO"],
              unlinkat=["EACCES", "EIO"], flock=["ENOLCK"])
CLASSES = {k: v for k, v in CLASSES.items() if k in ERRORS}
CLASSES.update(read={"EReadError"},  # no console read at the end
               openat={"EFOpenError", "EFCreateError", "EWriteError"},  # a folder to flush
               fsync={"EWriteError"}, rename={"EFCreateError"}, renameat={"EFCreateError"},
               link={"EFCreateError"}, linkat={"EFCreateError"},
               unlink={"EFCreateError", "EWriteError"},
               unlinkat={"EFCreateError", "EWriteError"}, flock={"EFCreateError"})
HALF = b"Undoing it failed too: the next orvelune-pack into this folder puts the new archive"


class Place:
    """Where a sweep packs: the folder of its inputs that never changes and
    what it holds, the output folder, the archives there before and after,
    and the command."""

    def __init__(self, inputs, held, out, old, new, command):
        self.inputs, self.held, self.out = inputs, held, out
        self.old, self.new, self.command = old, new, command
        self.backups = {name + "~": data for name, data in old.items()}
        self.final = dict(new, **self.backups)


def check_run(place, root, proc, log, syscall, expect_call):
    if proc.returncode < 0:
        return ["killed by signal %d" % -proc.returncode]
    problems = []
    if contents(os.path.join(root, place.inputs)) != place.held:
        problems.append("the template folder changed")
    out_files = contents(os.path.join(root, place.out))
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
        if {n: d for n, d in placed.items() if n not in place.backups} != place.new or \
                not warned or any(placed.get(n + "~", kept.get(n + ".orvelune-old")) !=
                                  place.old[n] for n in place.old):
            problems.append("status 0 but the output folder holds %s" % sorted(out_files))
        elif kept and not rerun(place, root):
            problems.append("the run after it did not end with the new archive and its backups")
        if not re.search(rb"\nPacked 4 tracks \([0-9,]+ bytes of audio\) into .*\.\n\Z", text):
            problems.append("status 0 but the transcript ends %r" % text[-200:])
    elif proc.returncode == 1:
        # The closing line can fail only once the new archive is in place.
        done = reports == ["EInOutError"] and out_files == place.final
        # A switch that failed half way, and whose undoing failed too: the
        # report says so, and the next run finishes it.
        half = HALF in proc.stderr and rerun(place, root)
        if out_files != place.old and not done and not half:
            problems.append("status 1 and the output folder holds %s" % {
                k: len(v) for k, v in out_files.items()})
        if len(reports) != 1:
            problems.append("status 1 with %d reports: %r %r" % (len(reports), text[-300:], err))
        elif reports[0] not in CLASSES[syscall]:
            problems.append("reported %s for a failed %s" % (reports[0], syscall))
        elif reports[0] == "EReadError" and not re.search(
                r'^Stream read error while reading "%s/[^"]+": Input/output error\n\Z'
                % re.escape(root), err, re.M):
            # Among many wave files, the one that failed, and why.
            problems.append("a read error that names no file and no reason: %r" % err[-300:])
    else:
        problems.append("status %d" % proc.returncode)
    return problems + trace_problems(log, syscall, expect_call)


def rerun(place, root):
    """Whether a plain run ends with exactly the new archive."""
    proc = subprocess.run(place.command, cwd=root, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=time_limit(60))
    return proc.returncode == 0 and contents(os.path.join(root, place.out)) == place.final


def lay_out_in_place(root):
    os.makedirs(root)
    lay(root, dict({"game/" + n: d for n, d in INPUTS.items()},
                   **{"w/" + n: d for n, d in EDITED.items()}))


def main():
    opts = parse(command_line(__doc__, flavours=False))
    args = opts.program + [os.path.join("t", FMT), "out"]
    beside = Place("t", TEMPLATE, "out", OLD, NEW, args)
    options = dict(errors=ERRORS, lay=lay_out_pack,
                   check=lambda *a: check_run(beside, *a),
                   clean_ok=lambda folder, proc: proc.returncode == 0 and
                   contents(os.path.join(folder, "out")) == FINAL,
                   started=lambda call, first: call == "getcwd")
    with tempfile.TemporaryDirectory(prefix="orvelune-pack-faults-") as root:
        results = sweep(args, root, "kernel copy", [], opts.pattern, **options)
        results += sweep(args, root, "buffered copy", BUFFERED, opts.pattern, **options)
        # In place: the new archive is what a clean run makes.
        in_place = opts.program + ["-w", "w", os.path.join("game", FMT), "game"]
        clean = os.path.join(root, "in-place-clean")
        lay_out_in_place(clean)
        subprocess.run(in_place, cwd=clean, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=time_limit(60), check=True)
        new = {n: contents(os.path.join(clean, "game"))[n] for n in INPUTS}
        assert new != INPUTS
        game = Place("w", EDITED, "game", INPUTS, new, in_place)
        options.update(lay=lay_out_in_place, check=lambda *a: check_run(game, *a),
                       clean_ok=lambda folder, proc: proc.returncode == 0 and
                       contents(os.path.join(folder, "game")) == game.final)
        results += sweep(in_place, root, "in place", [], opts.pattern, **options)
    return report(results, modes=("kernel copy", "buffered copy", "in place"))

if __name__ == "__main__":
    sys.exit(main())
