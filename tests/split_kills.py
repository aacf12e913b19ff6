#!/usr/bin/env python3
"""The split killed, stopped and raced over a folder that holds the user's
edits: the real program.

Kill sweep: a clean split over two edited wave files is traced, then for
every write-side system call the program makes (opens, writes, copies,
renames, removals, closes) it is run again and killed (SIGKILL) on entering
that call. After each kill every track's name holds its old file byte for
byte or its new complete file (a name that was free: nothing, or the new
complete file), never a stub; the inputs are unchanged. A plain run after it
writes every track, says where it removed a work file left by the killed
run, and leaves no work file.

Stops: SIGHUP, SIGINT and SIGTERM at chosen calls (by strace, so that the
moment is exact): the work file goes, what was at the track's name stays, one
line on standard error says how far the split came, and the program ends by
the signal.

Race: a split refused while another run holds the folder.

    split_kills.py [-k TEXT] --pack PACKER -- PROGRAM
"""

import ctypes
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from archive_kit import time_limit
from archive_kit import (DAT, FINISHED, FMT, absolute, archive, command_line, contents, held_by_packer,
                         kill_sweep, lay_out_sweep, parse, report, signalled_at)
from archive_kit import SWEEP_EDITS as EDITS
from archive_kit import SWEEP_INPUTS as INPUTS
from archive_kit import SWEEP_TRACKS as TRACKS
from archive_kit import SWEEP_WAVES as WAVES

PARTIAL = ".orvelune-partial"

# The closing line as the program writes it on Linux.
FINISHED = FINISHED.encode() + b"\n"


def lay_out(folder):
    lay_out_sweep(folder, edits=True)


def transcript(removed=()):
    """The split's transcript, with the line for each work file removed."""
    lines = b""
    for name, _ in TRACKS:
        lines += name.encode() + b"...\n"
        if name in removed:
            lines += b'Removed "%s", left unfinished by a split that was cut off.\n' % \
                removed[name].encode()
    return lines + FINISHED


def after_kill_problems(folder):
    problems = []
    got = contents(folder)
    for name, data in INPUTS.items():
        if got.get(name) != data:
            problems.append("input %s changed" % name)
    for name, data in WAVES.items():
        allowed = (EDITS[name], data) if name in EDITS else (None, data)
        if got.get(name) not in allowed:
            problems.append("%s holds %r" % (name, (got.get(name) or b"nothing")[:24]))
    strays = [n for n in got if n not in INPUTS and n not in WAVES and
              not (n.endswith(PARTIAL) and n[:-len(PARTIAL)] in WAVES)]
    if strays:
        problems.append("stray files %s" % strays)
    return problems


def rerun_problems(program, folder):
    left = {n[:-len(PARTIAL)]: os.path.join(folder, n) for n in os.listdir(folder)
            if n.endswith(PARTIAL)}
    proc = subprocess.run(program, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=time_limit(60))
    problems = []
    if proc.returncode != 0 or proc.stderr:
        problems.append("the run after it: status %d, %r" % (proc.returncode, proc.stderr[-300:]))
    if not proc.stdout.endswith(transcript(left)):
        problems.append("the run after it printed %r" % proc.stdout[-400:])
    if contents(folder) != dict(INPUTS, **WAVES):
        problems.append("after the run after it the folder holds %s" % sorted(contents(folder)))
    return problems


def stop_cases(program, root):
    """A stop at a chosen call: the files that must hold their new audio
    after it (the others hold what they held), and the line."""
    first, second = TRACKS[0][0], TRACKS[1][0]
    cases = [
        # The first track's header: nothing done yet, its edit stays.
        ("SIGHUP while the first track is written", "pwrite64", 1, "HUP", [],
         "Stopped after 0 of 4 tracks; %s was left as it was.\n" % first),
        # The long second track's audio, over its edit: the first track's
        # file waits to take its name with it, and goes too.
        ("SIGINT while a track's audio is copied", "copy_file_range", 2, "INT", [],
         "Stopped after 0 of 4 tracks; %s and the next track were left as they were.\n"
         % first),
        # The third track's header, at a name that was free: the line names
        # no file left as it was.
        ("SIGINT while a track at a free name is written", "pwrite64", 3, "INT",
         [first, second], "Stopped after 2 of 4 tracks.\n"),
        # The first rename of the two files that waited: both are carried
        # out before the stop.
        ("SIGTERM as waiting tracks take their names waits for them", "renameat", 1, "TERM",
         [first, second], "Stopped after 2 of 4 tracks.\n"),
    ]
    # Every track's name holds a file: at the last track's header the three
    # before it wait, and all four names stay as they were.
    third, fourth = TRACKS[2][0], TRACKS[3][0]
    old = {third: b"the user's " + third.encode(), fourth: b"the user's " + fourth.encode()}
    cases = [case + ({},) for case in cases] + [
        ("SIGINT while the files of three tracks wait", "pwrite64", 4, "INT", [],
         "Stopped after 0 of 4 tracks; %s and the 3 tracks after it were left as they were.\n"
         % first, old)]
    results = []
    for label, call, n, sig, new, line, before in cases:
        folder = os.path.join(root, "stop%d" % len(results))
        lay_out(folder)
        for name, data in before.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        proc = signalled_at(program, folder, call, n, sig)
        problems = []
        if proc.returncode != -getattr(signal, "SIG" + sig):
            problems.append("status %d" % proc.returncode)
        if proc.stderr.decode() != line:
            problems.append("standard error %r" % proc.stderr)
        if FINISHED in proc.stdout:
            problems.append("standard output %r" % proc.stdout[-120:])
        want = dict(INPUTS, **EDITS, **before)
        want.update({name: WAVES[name] for name in new})
        if contents(folder) != want:
            problems.append("the folder holds %s" % {
                n: d[:12] for n, d in contents(folder).items() if want.get(n) != d})
        results.append((label, problems))
        shutil.rmtree(folder)

    # A work file at a track's name that is no file: the split stops there,
    # and removes nothing.
    folder = os.path.join(root, "folder-at-work-name")
    lay_out(folder)
    os.mkdir(os.path.join(folder, first + PARTIAL))
    proc = subprocess.run(program, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=time_limit(60))
    want = (b'%s...\nException <EFCreateError>:\nCannot create file "%s". Is a directory\n'
            % (first.encode(), os.path.join(folder, first + PARTIAL).encode())) + FINISHED
    problems = []
    if proc.returncode != 1 or not proc.stdout.endswith(want) or proc.stderr:
        problems.append("status %d, %r %r" % (proc.returncode, proc.stdout[-300:], proc.stderr))
    if not os.path.isdir(os.path.join(folder, first + PARTIAL)) or \
            contents_files(folder) != dict(INPUTS, **EDITS):
        problems.append("the folder changed")
    results.append(("a folder at a track's work name stops the split", problems))
    return results


def contents_files(folder):
    """contents(), without the folders."""
    return {n: d for n, d in contents_files_and_folders(folder).items() if d is not None}


def contents_files_and_folders(folder):
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        found[name] = open(path, "rb").read() if os.path.isfile(path) else None
    return found


def race_cases(program, pack, root):
    # The folder held by another run, a packer packing in place there that
    # waits to open its template: refused at once, the holder named,
    # nothing touched.
    folder = os.path.join(root, "held")
    lay_out(folder)
    other, template = held_by_packer(pack, folder)
    proc = subprocess.run(program, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=time_limit(60))
    other.send_signal(signal.SIGINT)
    other.communicate(timeout=time_limit(30))
    template.release()
    want = (b'Exception <EFOpenError>:\nCannot open file "%s/%s". Another orvelune-pack '
            b"(process %d) is replacing this archive now; split again when it has "
            b"finished\n" % (folder.encode(), FMT.encode(), other.pid)) + FINISHED
    problems = []
    if proc.returncode != 1 or not proc.stdout.endswith(want) or proc.stderr:
        problems.append("status %d, %r %r" % (proc.returncode, proc.stdout[-300:], proc.stderr))
    if contents(folder) != dict(INPUTS, **EDITS):
        problems.append("the folder changed")
    results = [("a folder that another run holds is refused, naming it", problems)]

    # A folder below the output folder that tracks go into, held by another
    # run: refused before anything is written, naming it.
    folder = os.path.join(root, "nested")
    sub = os.path.join(folder, "out", "sub")
    os.makedirs(sub)
    fmt, dat = archive([(b"top.wav", b"T" * 400), (b"sub/low.wav", b"L" * 400)])
    for name, data in ((FMT, fmt), (DAT, dat)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    other, template = held_by_packer(pack, sub)
    proc = subprocess.run(program + ["-o", "out"], cwd=folder, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=time_limit(60))
    other.send_signal(signal.SIGINT)
    other.communicate(timeout=time_limit(30))
    template.release()
    want = (b'Exception <EFCreateError>:\nCannot create file "%s/". Another orvelune-pack '
            b"(process %d) is writing into this folder, which tracks of this split go into, "
            b"now; split again when it has finished\n" % (sub.encode(), other.pid)) + FINISHED
    problems = []
    if proc.returncode != 1 or not proc.stdout.endswith(want) or proc.stderr:
        problems.append("status %d, %r %r" % (proc.returncode, proc.stdout[-300:], proc.stderr))
    left = sorted(os.path.relpath(os.path.join(at, n), folder)
                  for at, dirs, names in os.walk(os.path.join(folder, "out")) for n in dirs + names)
    if left != ["out/sub"]:
        problems.append("the output folder holds %r" % left)
    results.append(("a folder that tracks go into, held by another run, is refused", problems))
    return (results + read_while_packed(program, pack, root) + links_swapped(program, root) +
            many_folders(program, root))


def many_folders(program, root):
    """A table of more folders than a process may hold open by default
    (1,024): every folder held, every track written."""
    folder = os.path.join(root, "many-folders")
    tracks = [(b"d%04d/x.wav" % i, bytes([i % 256]) * 8) for i in range(1100)]
    fmt, dat = archive(tracks)
    for name, _ in tracks:
        os.makedirs(os.path.join(folder, "out", os.path.dirname(name.decode())))
    for name, data in ((FMT, fmt), (DAT, dat)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 4096:
        return [("a table of 1,100 folders (not run: this machine lets a process open only "
                 "%d files)" % hard, [])]
    proc = subprocess.run(program + ["-o", "out"], cwd=folder, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=time_limit(120),
                          preexec_fn=lambda: resource.setrlimit(
                              resource.RLIMIT_NOFILE, (1024, hard)))
    problems = []
    if proc.returncode != 0:
        problems.append("status %d: %r" % (proc.returncode, proc.stdout[-300:]))
    missing = [n for n, _ in tracks if not os.path.isfile(os.path.join(folder, "out", n.decode()))]
    if missing:
        problems.append("%d tracks not written" % len(missing))
    return [("a table of 1,100 folders, where 1,024 files may be open", problems)]


def links_swapped(program, root):
    """Splits of 200 tracks into a subfolder while another program swaps
    that folder with a symbolic link to a folder outside the output folder
    (renameat2's RENAME_EXCHANGE), back and forth: no file, finished or
    unfinished, lands outside; each split either writes every track into
    the real folder (under whichever name it has then) or is refused,
    naming the link. Bounded: 5 splits or 20 seconds."""
    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd, rename_exchange = -100, 2
    folder = os.path.join(root, "swapped")
    out, outside = os.path.join(folder, "out"), os.path.join(folder, "outside")
    os.makedirs(os.path.join(out, "sub"))
    os.makedirs(outside)
    os.symlink(outside, os.path.join(out, "away"))
    tracks = [(b"sub/t%03d.wav" % i, bytes([i % 256]) * 400) for i in range(200)]
    fmt, dat = archive(tracks)
    for name, data in ((FMT, fmt), (DAT, dat)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    stop = threading.Event()
    swaps = [0]

    def swapping():
        a, b = os.path.join(out, "sub").encode(), os.path.join(out, "away").encode()
        while not stop.is_set():
            if libc.renameat2(at_fdcwd, a, at_fdcwd, b, rename_exchange) == 0:
                swaps[0] += 1

    swapper = threading.Thread(target=swapping)
    swapper.start()
    problems, runs, refused = [], 0, 0
    deadline = time.time() + 20
    try:
        while runs < 5 and time.time() < deadline:
            runs += 1
            proc = subprocess.run(program + ["-o", "out"], cwd=folder, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=time_limit(120))
            if proc.returncode == 1 and b"It is a link (a symbolic link or a junction), not a " \
                    b"folder" in proc.stdout:
                refused += 1
            elif proc.returncode != 0:
                problems.append("status %d: %r" % (proc.returncode, proc.stdout[-300:]))
            if os.listdir(outside):
                problems.append("files outside the output folder: %s" % sorted(
                    os.listdir(outside))[:5])
                break
    finally:
        stop.set()
        swapper.join()
    real = os.path.join(out, "sub" if os.path.isdir(os.path.join(out, "sub")) and not
                        os.path.islink(os.path.join(out, "sub")) else "away")
    left = [n for n in os.listdir(real) if n.endswith(PARTIAL)]
    if left:
        problems.append("work files left: %s" % left[:5])
    if runs - refused > 0 and sorted(os.listdir(real)) != sorted(
            n.decode()[4:] for n, _ in tracks):
        problems.append("the real folder holds %d files" % len(os.listdir(real)))
    return [("splits while a subfolder is swapped with a link that leads out (%d runs, %d "
             "refused, %d swaps)" % (runs, refused, swaps[0]), problems)]


def read_while_packed(program, pack, root):
    """Splits of an archive while packs replace it: each split is refused,
    naming the packer, or writes the tracks of one archive, never the table
    of one with the data of the other; the listing likewise. Bounded: 40
    rounds or 20 seconds, whichever ends first."""
    game = os.path.join(root, "game")
    os.makedirs(game)
    for rel, data in dict({"game/" + n: d for n, d in INPUTS.items()},
                          **{"w1/" + n: d for n, d in WAVES.items()},
                          **{"w2/" + n: d for n, d in EDITS.items()}).items():
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
    archives = [dict(WAVES), dict(WAVES, **EDITS)]  # the tracks of each archive it holds
    fmt = os.path.join(game, FMT)
    stop = threading.Event()
    pack_problems = []

    def packing():
        for i in range(10 ** 6):
            if stop.is_set():
                return
            proc = subprocess.run(pack + ["-w", os.path.join(root, "w%d" % (1 + i % 2)), fmt, game],
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=time_limit(60))
            # Refused while a split reads the archive: its folder held, or
            # its data file open.
            if proc.returncode != 0 and b"is reading the archive in the folder" not in \
                    proc.stderr and b"has it open" not in proc.stderr:
                pack_problems.append("a pack ended with %d: %r" % (proc.returncode, proc.stderr))
                return

    packer = threading.Thread(target=packing)
    packer.start()
    problems, refused, split = [], 0, 0
    deadline = time.time() + 20
    try:
        for i in range(40):
            if time.time() > deadline or pack_problems:
                break
            out = os.path.join(root, "s%d" % i)
            proc = subprocess.run(program + ["-o", out, fmt], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=time_limit(60))
            if proc.returncode == 1 and b"Another orvelune-pack (process " in proc.stdout and \
                    b") is replacing this archive now; split again" in proc.stdout:
                refused += 1
                if os.path.exists(out):
                    problems.append("a refused split left %s" % sorted(os.listdir(out)))
                continue
            split += 1
            got = contents(out)
            if proc.returncode != 0 or got not in archives:
                problems.append("status %d, the tracks of neither archive: %s %r" % (
                    proc.returncode, sorted(n for n in got if got[n] not in (
                        archives[0].get(n), archives[1].get(n))), proc.stdout[-300:]))
                break
            listing = subprocess.run(program + ["-l", fmt], stdin=subprocess.DEVNULL,
                                     capture_output=True, timeout=time_limit(60))
            if listing.returncode != 0 and b"is replacing this archive now; list it again" \
                    not in listing.stderr:
                problems.append("the listing ended with %d: %r" % (listing.returncode,
                                                                   listing.stderr[-300:]))
                break
    finally:
        stop.set()
        packer.join()
    if split == 0:
        problems.append("no split went through in %d tries" % refused)
    return [("splits and listings while packs replace the archive (%d split, %d refused)"
             % (split, refused), problems + pack_problems)]


def main():
    parser = command_line(__doc__, flavours=False)
    parser.add_argument("--pack", required=True, help="the packer, that holds a folder in a race")
    opts = parse(parser)
    program = opts.program
    with tempfile.TemporaryDirectory(prefix="orvelune-split-kills-") as root:
        results = kill_sweep(
            lambda folder: program, root, opts.pattern, lay_out,
            clean_ok=lambda folder, proc: proc.returncode == 0 and
            contents(folder) == dict(INPUTS, **WAVES),
            after_kill=lambda folder: after_kill_problems(folder) + rerun_problems(program, folder),
            started=lambda call, first: call == "write" and first == "1")  # the banner
        if not opts.pattern:
            results += stop_cases(program, root) + race_cases(program, absolute([opts.pack]), root)
    return report(results, modes=("killed",))


if __name__ == "__main__":
    sys.exit(main())
