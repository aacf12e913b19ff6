#!/usr/bin/env python3
"""The Windows packer beside other programs and users, under Wine: a game or
player that holds the old archive's data file open (a small Windows helper,
win_helper.exe, plays it), an old archive whose files are read-only, and a
user who presses Ctrl-C while the packer writes a track, or while it
switches the old archive for the new one. Ctrl-C comes as it comes from a
terminal: SIGINT to the Wine process, which Wine hands to the program's
console handler as CTRL_C_EVENT (GenerateConsoleCtrlEvent needs a console
that a Wine started without one does not have).

The split too: Ctrl-C while it copies a long track over the user's edit of
it.

    pack_windows.py --helper WIN_HELPER [--split SPLIT] [--notes FILE] -- WINE PACKER
    pack_windows.py --helper WIN_HELPER --ctrl-c-only --repeat N -- WINE PACKER

--repeat runs the Ctrl-C cases N times (bench/ctrl_c.sh); --notes names a
file for a line in the test command's summary (a case not run here).
"""

import argparse
import ctypes
import os
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

from archive_kit import time_limit
from archive_kit import DAT, FMT, contents, i386_emulated, record, report
from archive_kit import PACK_OLD as OLD
from archive_kit import PACK_TEMPLATE as TEMPLATE
from archive_kit import lay_out_pack as lay_out


def interrupted(proc, deadline):
    """Sends Ctrl-C to `proc` and waits for its end: (out, err, None), or,
    where it has not ended within `deadline` seconds (it is killed then),
    (out, err, what went wrong)."""
    proc.send_signal(signal.SIGINT)
    try:
        out, err = proc.communicate(timeout=time_limit(deadline))
        return out, err, None
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        return out, err, "no end within %d s: %r %r" % (deadline, out[-200:], err[-400:])

def win(path):
    return "Z:" + path.replace("/", "\\")


def first_line(folder):
    """The packer's first line for the template t/ in `folder`."""
    return ("Template: %s with its data file %s\r\n" % (
        win(os.path.join(folder, "t", FMT)), win(os.path.join(folder, "t", DAT)))).encode()


# inotify(7): a name made in a folder, or moved there.
IN_CREATE, IN_MOVED_TO = 0x100, 0x80
_libc = ctypes.CDLL(None, use_errno=True)


def wait_until_made(path, proc, limit=120):
    """Waits until the file `path` is made, `proc` has ended or `limit`
    seconds have passed. inotify wakes it the moment the folder gets the
    name (a work file may take its final name soon after); where inotify is
    not to be had, it looks every half millisecond, which keeps a processor
    busy."""
    folder, name = os.path.split(path)
    start = time.time()
    fd = _libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
    if fd >= 0 and _libc.inotify_add_watch(fd, os.fsencode(folder), IN_CREATE | IN_MOVED_TO) < 0:
        os.close(fd)
        fd = -1
    try:
        while not os.path.exists(path) and time.time() - start < time_limit(limit) and \
                proc.poll() is None:
            if fd < 0:
                time.sleep(0.0005)
                continue
            if not select.select([fd], [], [], 0.05)[0]:
                continue
            events = os.read(fd, 65536)
            while events:
                length = struct.unpack_from("iIII", events)[3]
                if events[16:16 + length].rstrip(b"\0") == os.fsencode(name):
                    return
                events = events[16 + length:]
    finally:
        if fd >= 0:
            os.close(fd)


# Wine's own signs of trouble in a program's standard error: its assertions,
# a crash of the emulator under it, a debugger that it would start.
WINE_TROUBLE = (b"wine: Assertion failed", b"stack smashing detected", b"starting debugger",
                b"wine client error", b"Unhandled exception")


def note(path, line):
    """A line for the test command's summary (and the console)."""
    print(line)
    if path:
        with open(path, "a") as f:
            f.write(line + "\n")


def wineserver():
    """The process id of the Wine server of this WINEPREFIX, or None."""
    prefix = ("WINEPREFIX=" + os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")))
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/comm" % pid) as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if prefix.encode() in f.read().split(b"\0"):
                    return int(pid)
        except (OSError, ValueError):
            continue
    return None


def slow_server(proc):
    """Slows the renames, links and removals of the Wine server that serves
    `proc` (Wine makes them there) to a tenth of a second each, so that a
    stop sent when the switch begins comes while it is under way, and not
    after the program's end. Returns the tracer, or None where the server
    cannot be traced."""
    calls = "rename,renameat,renameat2,link,linkat,unlink,unlinkat"
    start = time.time()
    while proc.poll() is None and time.time() - start < 60:
        pid = wineserver()
        if pid is None:
            time.sleep(0.001)
            continue
        tracer = subprocess.Popen(["strace", "-p", str(pid), "-o", "/dev/null", "-e",
                                   "trace=" + calls, "-e", "inject=%s:delay_enter=100000" % calls],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        line = tracer.stderr.readline()
        if b"attached" in line:
            return tracer
        tracer.wait()  # a server that was just ending: the next one
    return None


def ctrl_c(wine, packer, args, folder, when, deadline=240):
    """Ctrl-C (SIGINT to Wine, as a terminal sends it) while the new data
    file is written ("copy") or while the archive is switched ("switch":
    once the new data file is ready). The work files go and the old archive
    stays, or the new one is wholly in place; the Stopped line says which,
    and the status is 130. A run that shows Wine's own trouble is started
    once more."""
    label = {"copy": "Ctrl-C while a track is copied",
             "switch": "Ctrl-C while the archive is switched"}[when]
    for attempt in (1, 2):
        if os.path.exists(folder):
            shutil.rmtree(folder)
        lay_out(folder)
        with open(os.path.join(folder, "t", "long.wav"), "r+b") as f:  # a long track
            f.seek(40)
            f.write((256 << 20).to_bytes(4, "little"))
            f.truncate(44 + (256 << 20))
        template = contents(os.path.join(folder, "t"))
        proc = subprocess.Popen(wine + [packer] + args, cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        tracer = None
        for sign in (".orvelune-pack",) + ((".orvelune-new",) if when == "switch" else ()):
            wait_until_made(os.path.join(folder, "out", DAT + sign), proc)
            # The packer is under way, served by the Wine server that is
            # there now.
            if when == "switch" and tracer is None:
                tracer = slow_server(proc)
                if tracer is None:
                    proc.kill()
                    proc.communicate()
                    return label, ["the Wine server could not be traced (strace -p) to slow "
                                   "its renames"]
        try:
            out, err, late = interrupted(proc, deadline)
            if late:
                return label, [late]
        finally:
            if tracer:
                tracer.terminate()
                tracer.communicate()
        if attempt == 1 and any(s in err for s in WINE_TROUBLE):
            print("%s: Wine's own trouble (%r); once more" % (label, err[-300:]))
            continue
        break
    problems = []
    # The line naming the template first, whenever the stop came.
    if not out.startswith(first_line(folder)):
        problems.append("no line naming the template first: %r" % out[:300])
    out = out[len(first_line(folder)):]
    # The track lines and the closing line; warnings (tracks of odd lengths) aside.
    lines = [line for line in out.split(b"\r\n") if line and not line.startswith(b"Warning: ")]
    track_lines = [line for line in lines if line.endswith(b".wav...")]
    out_files = contents(os.path.join(folder, "out"))
    kept = ('Stopped: the archive in "%s\\" was left as it was.\r\n'
            % win(os.path.join(folder, "out"))).encode()
    placed = b"Stopped after the new archive was put in place.\r\n"
    if proc.returncode != 130:
        problems.append("status %d, standard output ending %r" % (proc.returncode, out[-300:]))
    outcome = ""
    if err == kept:
        outcome = "the old archive kept"
        # The stop may come before the first track's line, or after a few.
        if lines != track_lines or out_files != OLD:
            problems.append("the old archive kept, but %r, %s" % (out[-200:], sorted(out_files)))
    elif err == placed:
        outcome = "the new archive placed"
        audio = sum(len(data) - 44 for name, data in template.items() if name.endswith(".wav"))
        # The old archive is kept as the first original.
        backups = {name + "~": data for name, data in OLD.items()}
        if len(track_lines) != len(lines) - 1 or not lines[-1].startswith(b"Packed ") or \
                sorted(out_files) != sorted(list(OLD) + list(backups)) or \
                any(out_files[n] != d for n, d in backups.items()) or \
                len(out_files[DAT]) != 16 + audio:
            problems.append("the new archive placed, but %r, %s" % (out[-200:], sorted(out_files)))
    else:
        problems.append("standard error %r" % err[-400:])
    if contents(os.path.join(folder, "t")) != template:
        problems.append("the template folder changed")
    return "%s (%s)" % (label, outcome) if outcome else label, problems


def split_ctrl_c(wine, split, folder, deadline=240):
    """Ctrl-C while the split copies a long track over the user's edit of
    it: the edit stays byte for byte, the work file goes, the Stopped line
    names the track, status 130."""
    label = "split: Ctrl-C while a long track is copied over an edit"
    edit = b"RIFF" + b"the user's own edit" * 100
    for attempt in (1, 2):
        if os.path.exists(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        length = 256 << 20
        inputs = {FMT: record(b"long.wav", 16, length)}
        for name, data in dict(inputs, **{"long.wav": edit}).items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        with open(os.path.join(folder, DAT), "wb") as f:  # sparse: the copy still reads it all
            f.write(b"lead-in of mine\n")
            f.truncate(16 + length)
        proc = subprocess.Popen(wine + [split], cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_until_made(os.path.join(folder, "long.wav.orvelune-partial"), proc)
        out, err, late = interrupted(proc, deadline)
        if late:
            return label, [late]
        if attempt == 1 and any(s in err for s in WINE_TROUBLE):
            print("%s: Wine's own trouble (%r); once more" % (label, err[-300:]))
            continue
        break
    problems = []
    if proc.returncode != 130 or err != b"Stopped after 0 of 1 track; long.wav was left as it " \
                                        b"was.\r\n" or not out.endswith(b"\r\n\r\nlong.wav...\r\n"):
        problems.append("status %d, %r %r" % (proc.returncode, out[-200:], err[-400:]))
    with open(os.path.join(folder, DAT), "rb") as f:
        if f.read(16) != b"lead-in of mine\n" or os.path.getsize(f.name) != 16 + length:
            problems.append("the data file changed")
    left = sorted(n for n in os.listdir(folder) if n not in (FMT, DAT, "long.wav"))
    with open(os.path.join(folder, "long.wav"), "rb") as f:
        if f.read() != edit or left:
            problems.append("the edit was not kept whole, or files were left: %s" % left)
    with open(os.path.join(folder, FMT), "rb") as f:
        if f.read() != inputs[FMT]:
            problems.append("the format file changed")
    shutil.rmtree(folder)
    return label, problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--split", help="the split program, for its Ctrl-C case and its "
                        "refusals")
    parser.add_argument("--notes", help="a file for the test command's summary lines")
    parser.add_argument("--repeat", type=int, default=1, help="the Ctrl-C cases N times")
    parser.add_argument("--ctrl-c-only", action="store_true")
    parser.add_argument("--moments", default="copy,switch", type=lambda text: text.split(","),
                        help="the Ctrl-C cases to run: copy, switch or both")
    parser.add_argument("command", nargs="+", help="Wine, then the packer")
    opts = parser.parse_args()
    wine, packer = opts.command[:-1], os.path.abspath(opts.command[-1])
    helper = os.path.abspath(opts.helper)
    args = ["t\\" + FMT, "out"]
    results = []
    # The 32-bit loader under an emulator: its own crash on a console event
    # would fail the Ctrl-C cases whatever the program does.
    opts.emulated = not wine[-1].endswith("64") and i386_emulated()

    def check(label, folder, proc, status, stderr, stdout=b"", template=TEMPLATE):
        problems = []
        if (proc.returncode, proc.stdout, proc.stderr) != (status, stdout, stderr):
            problems.append("status %d, %r %r" % (proc.returncode, proc.stdout[-200:],
                                                  proc.stderr))
        if contents(os.path.join(folder, "out")) != OLD:
            problems.append("the output folder holds %s" %
                            sorted(contents(os.path.join(folder, "out"))))
        if contents(os.path.join(folder, "t")) != template:
            problems.append("the template folder changed")
        results.append((label, problems))

    with tempfile.TemporaryDirectory(prefix="orvelune-pack-windows-") as root:
        root = os.path.realpath(root)
        def refused(label, name, command, reason, prepare=lambda folder: None):
            """An old archive file that Windows would not let the switch
            replace: refused before anything is written, naming it."""
            folder = os.path.join(root, name)
            lay_out(folder)
            prepare(folder)
            data_file = os.path.join(folder, "out", DAT)
            proc = subprocess.run(command(data_file) + args, cwd=folder,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=time_limit(240))
            check(label, folder, proc, 1, ('Exception <EFCreateError>:\nCannot create file "%s". '
                                           "%s\r\n" % (win(data_file), reason)).encode(),
                  stdout=first_line(folder))

        def read_only(folder):
            for name in (FMT, DAT):
                os.chmod(os.path.join(folder, "out", name), stat.S_IRUSR | stat.S_IRGRP)

        if not opts.ctrl_c_only:
            # A game holds the data file.
            refused("a data file held open by another program", "held",
                    lambda data_file: wine + [helper, "hold", win(data_file), win(packer)],
                    "Another program has it open (a game or a player?) and does not let it be "
                    "replaced; close that program, and pack again")
            # Read-only old files: Windows would not rename over them.
            refused("a read-only old archive is refused", "readonly",
                    lambda data_file: wine + [packer],
                    "It is read-only, and Windows does not replace a read-only file; clear its "
                    "read-only attribute (attrib -r) if it may be replaced, and pack again",
                    read_only)

        # The split refuses a wave file that Windows would not let it
        # replace, itself, before anything is written (Wine's rename would
        # replace a read-only file): the edit stays, read-only still.
        def split_refused(label, name, command, reason, prepare=lambda wave: None):
            folder = os.path.join(root, name)
            os.makedirs(folder)
            files = {FMT: record(b"a.wav", 16, 8), DAT: b"lead-in of mine\n" + b"\x01" * 8,
                     "a.wav": b"my edit"}
            for file_name, data in files.items():
                with open(os.path.join(folder, file_name), "wb") as f:
                    f.write(data)
            wave_path = os.path.join(folder, "a.wav")
            prepare(wave_path)
            proc = subprocess.run(command(wave_path) + ["--no-wait"], cwd=folder,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=time_limit(240))
            want = ('\r\na.wav...\r\nException <EFCreateError>:\nCannot create file "%s". '
                    "%s\r\nSpliting finished.\r\n" % (win(wave_path), reason))
            problems = []
            if proc.returncode != 1 or not proc.stdout.endswith(want.encode()) or proc.stderr:
                problems.append("status %d, %r %r" % (proc.returncode, proc.stdout[-300:],
                                                      proc.stderr))
            if contents(folder) != files:
                problems.append("the folder holds %s" % sorted(contents(folder)))
            if os.stat(wave_path).st_mode & stat.S_IWUSR and prepare is not None and \
                    "read-only" in reason:
                problems.append("the read-only mark was cleared")
            results.append((label, problems))

        if opts.split and not opts.ctrl_c_only:
            split = os.path.abspath(opts.split)
            split_refused("the split refuses a read-only wave file", "split-readonly",
                          lambda wave_path: wine + [split],
                          "It is read-only, and Windows does not replace a read-only file; "
                          "clear its read-only attribute (attrib -r) if it may be replaced",
                          lambda wave_path: os.chmod(wave_path, stat.S_IRUSR | stat.S_IRGRP))
            split_refused("the split refuses a wave file held open by another program",
                          "split-held",
                          lambda wave_path: wine + [helper, "hold", win(wave_path), win(split)],
                          "Another program has it open (a game or a player?) and does not let "
                          "it be replaced; close that program")

        # Ctrl-C while the new data file is written, and while the old
        # archive is switched for the new one.
        if opts.emulated:
            note(opts.notes, "pack_windows: Ctrl-C cases not run: 32-bit Wine under qemu-i386 "
                 "breaks on a console event itself (any program that handles one)")
        else:
            for i in range(opts.repeat):
                for when in opts.moments:
                    label, problems = ctrl_c(wine, packer, args, os.path.join(
                        root, "ctrl-c-%s-%d" % (when, i)), when)
                    results.append((label if opts.repeat == 1 else "%s, run %d" % (label, i + 1),
                                    problems))
                if opts.split:
                    label, problems = split_ctrl_c(wine, os.path.abspath(opts.split),
                                                   os.path.join(root, "split-ctrl-c-%d" % i))
                    results.append((label if opts.repeat == 1 else "%s, run %d" % (label, i + 1),
                                    problems))

    return report(results, modes=())


if __name__ == "__main__":
    sys.exit(main())
