#!/usr/bin/env python3
"""Fault sweep: the real program, with one system call made to fail at a
time, at every place the program makes it.

A clean run of a typical split (four tracks, one of them longer than the
copy buffer) is traced first; then, for every system call the program itself
makes from its first console line on, and for each realistic error of that
call, the split is run again with just that call failing (strace's
`inject=SYSCALL:error=ERRNO:when=N`). The sweep runs twice: with the
kernel's copy, and with it refused, so that the program's own buffered copy
(its reads and writes chunk by chunk) is swept too.

The sweep runs a third time over a folder that holds the user's edits of two
of the tracks: a failure must leave each of them byte for byte, or replaced
by the complete new file; a file whose writing failed never takes a name
that held a file.

Every run must end in one of two ways, and never be killed or hang:
  - status 0, the usual transcript, and every wave file byte-exact; or
  - status 1 and exactly one report, on standard output inside the split
    or the last-resort report on standard error outside it, naming an error
    class that fits the failed call.
And always: both inputs byte-identical, no file but the expected wave files,
and every file descriptor that the program opened closed again.

Then real faults, not injected ones: a file system that fills up, and a
read-only output folder.

    faults.py [-k TEXT] -- PROGRAM
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from archive_kit import time_limit
from archive_kit import (BUFFERED, CLASSES, DAT, ERRORS, FINISHED, command_line, contents,
                         lay_out_sweep, parse, report, strace, sweep, trace_problems)
from archive_kit import SWEEP_EDITS as EDITS
from archive_kit import SWEEP_INPUTS as INPUTS
from archive_kit import SWEEP_TRACKS as TRACKS
from archive_kit import SWEEP_WAVES as WAVES

# The closing line as the program writes it on Linux.
FINISHED = FINISHED.encode() + b"\n"

TRANSCRIPT_TAIL = b"".join(name.encode() + b"...\n" for name, _ in TRACKS) + FINISHED


def check_run(folder, proc, log, syscall, expect_call, edits=None):
    """What went wrong in one run, or None. `edits`: files that the folder
    held before the run, which may stay as they were."""
    edits = edits or {}
    problems = []
    if proc.returncode < 0 or proc.returncode == 124:
        return ["killed by signal %d" % -proc.returncode]
    got = contents(folder)
    for name, data in INPUTS.items():
        if got.get(name) != data:
            problems.append("input %s changed" % name)
    extra = set(got) - set(INPUTS) - set(WAVES)
    if extra:
        problems.append("unexpected files %s" % sorted(extra))
    out, err = proc.stdout, proc.stderr.decode("latin-1")
    reports = re.findall(rb"Exception <(\w+)>:\n", out)
    uncaught = re.findall(r"^Exception (\w+) in module \S+ at [0-9A-F]+\.\n.+\.\n\n", err, re.M)
    if proc.returncode == 0:
        if not out.endswith(TRANSCRIPT_TAIL) or err:
            problems.append("status 0 but the transcript differs: %r %r" % (out[-200:], err))
        for name, data in WAVES.items():
            if got.get(name) != data:
                problems.append("status 0 but %s is not exact" % name)
    elif proc.returncode == 1:
        names = [r.decode() for r in reports] + uncaught
        if len(names) != 1:
            problems.append("status 1 with %d reports: %r %r" % (len(names), out[-300:], err))
        elif names[0] not in CLASSES[syscall]:
            problems.append("reported %s for a failed %s" % (names[0], syscall))
        if err and not uncaught:
            problems.append("stray standard error %r" % err)
        # Finished wave files are exact; an unfinished one is empty or starts
        # with 12 zero bytes.
        for name, data in WAVES.items():
            if name in got and got[name] not in (data, edits.get(name)) and \
                    got[name][:12].strip(b"\0"):
                problems.append("%s looks finished but is not exact" % name)
    else:
        problems.append("status %d" % proc.returncode)
    return problems + trace_problems(log, syscall, expect_call)


def check_edits(folder, proc, log, syscall, expect_call):
    """check_run, and each edit whole or replaced by its whole new file."""
    problems = check_run(folder, proc, log, syscall, expect_call, EDITS)
    got = contents(folder)
    for name, data in EDITS.items():
        if got.get(name) not in (data, WAVES[name]):
            problems.append("the edit %s holds %r" % (name, (got.get(name) or b"nothing")[:24]))
    return problems


def real_faults(program, root):
    """A file system that fills up, and a read-only output folder: on a small
    tmpfs where this machine lets us mount one, else by RLIMIT_FSIZE and
    permissions."""
    results = []
    mount = os.path.join(root, "mnt")
    os.makedirs(mount)
    # The inputs take 2.6 MiB; room for them and a little more.
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2800k", "tmpfs", mount],
                             capture_output=True).returncode == 0
    try:
        folder = os.path.join(mount, "full")
        lay_out_sweep(folder)
        limit = None if mounted else 2800 << 10

        # SIGXFSZ stays at its default action, as a shell leaves it.
        def prepare():
            if limit:
                import resource
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit - len(INPUTS[DAT]),) * 2)
        proc = subprocess.run(program, cwd=folder, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=time_limit(60), preexec_fn=prepare)
        problems = []
        got = contents(folder)
        if proc.returncode != 1 or b"Exception <EWriteError>:\nStream write error\n" not in \
                proc.stdout:
            problems.append("status %d, transcript %r" % (proc.returncode, proc.stdout[-300:]))
        if got.get("a.wav") != WAVES["a.wav"]:
            problems.append("the track before the full disk is not complete")
        if any(got.get(n) != d for n, d in INPUTS.items()):
            problems.append("an input changed")
        results.append(("full disk (%s)" % ("tmpfs" if mounted else "RLIMIT_FSIZE"), problems))
        shutil.rmtree(folder)

        folder = os.path.join(mount, "readonly")
        lay_out_sweep(folder)
        if mounted:
            subprocess.run(["mount", "-o", "remount,ro", mount], check=True)
        else:
            os.chmod(folder, 0o555)
        proc = subprocess.run(program, cwd=folder, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=time_limit(60))
        problems = []
        if proc.returncode != 1 or b"Exception <EFCreateError>:\nCannot create file" not in \
                proc.stdout:
            problems.append("status %d, transcript %r" % (proc.returncode, proc.stdout[-300:]))
        if contents(folder) != INPUTS:
            problems.append("folder changed: %s" % sorted(contents(folder)))
        results.append(("read-only output folder (%s)" % (
            "read-only mount" if mounted else "permissions"), problems))
        if not mounted:
            os.chmod(folder, 0o755)
    finally:
        if mounted:
            subprocess.run(["umount", mount])
    return results


def link_fallback(program, root):
    """A kernel that refuses to link a nameless file by its descriptor
    alone (before Linux 6.10, for all but root): the first link is refused
    as such a kernel refuses it, and that file and every later one take
    their names through /proc instead."""
    folder = os.path.join(root, "link-fallback")
    lay_out_sweep(folder)
    log = os.path.join(root, "link-fallback.log")
    proc = subprocess.run(strace(program, log, ["-e", "trace=linkat",
                                                "-e", "inject=linkat:error=ENOENT:when=1"]),
                          cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=time_limit(60))
    problems = []
    if proc.returncode != 0 or not proc.stdout.endswith(TRANSCRIPT_TAIL):
        problems.append("status %d, transcript %r" % (proc.returncode, proc.stdout[-300:]))
    if contents(folder) != dict(INPUTS, **WAVES):
        problems.append("the files are not exact: %s" % sorted(contents(folder)))
    with open(log) as f:
        links = [line for line in f if "linkat(" in line]
    # The file linked: by its descriptor ("" after it) first, then by its
    # name under /proc (the name it takes may be one under /proc as well:
    # its folder's, as the run holds it).
    sources = [re.search(r'linkat\(\w+, "([^"]*)"', line).group(1) for line in links]
    if len(links) != len(TRACKS) + 1 or "INJECTED" not in links[0] or sources[0] != "" or \
            not all(source.startswith("/proc/self/fd/") for source in sources[1:]):
        problems.append("not each track linked through /proc after the refusal: %r" % links)
    return [("a refused link by descriptor falls back to /proc", problems)]


def main():
    opts = parse(command_line(__doc__, flavours=False))
    program = opts.program
    if shutil.which("strace") is None:
        print("faults: strace is missing (apt-get install strace)")
        return 1
    with tempfile.TemporaryDirectory(prefix="orvelune-faults-") as root:
        options = dict(errors=ERRORS, lay=lay_out_sweep, check=check_run,
                       clean_ok=lambda folder, proc: proc.returncode == 0 and
                       contents(folder) == dict(INPUTS, **WAVES),
                       started=lambda call, first: call == "write" and first == "1")
        results = sweep(program, root, "kernel copy", [], opts.pattern, **options)
        results += sweep(program, root, "buffered copy", BUFFERED, opts.pattern, **options)
        results += sweep(program, root, "over edits", [], opts.pattern,
                         **dict(options, lay=lambda folder: lay_out_sweep(folder, edits=True),
                                check=check_edits))
        if not opts.pattern:
            results += real_faults(program, root)
            results += link_fallback(program, root)
    return report(results, modes=("kernel copy", "buffered copy", "over edits"))


if __name__ == "__main__":
    sys.exit(main())
