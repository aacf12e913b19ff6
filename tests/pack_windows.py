#!/usr/bin/env python3
"""The Windows packer beside other programs and users, under Wine: a game or
player that holds the old archive's data file open (a small Windows helper,
win_helper.exe, plays it), an old archive whose files are read-only, and a
user who presses Ctrl-C while the packer writes. Ctrl-C comes as it comes
from a terminal: SIGINT to the Wine process, which Wine hands to the
program's console handler as CTRL_C_EVENT (GenerateConsoleCtrlEvent needs a
console that a Wine started without one does not have).

    pack_windows.py --helper WIN_HELPER -- WINE PACKER
"""

import argparse
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time

from faults import DAT, FMT, contents, report
from pack_faults import OLD, TEMPLATE, lay_out


def win(path):
    return "Z:" + path.replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("command", nargs="+", help="Wine, then the packer")
    opts = parser.parse_args()
    wine, packer = opts.command[:-1], os.path.abspath(opts.command[-1])
    helper = os.path.abspath(opts.helper)
    args = ["t\\" + FMT, "out"]
    results = []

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
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
            check(label, folder, proc, 1, ('Exception <EFCreateError>:\nCannot create file "%s". '
                                           "%s\r\n" % (win(data_file), reason)).encode())

        def read_only(folder):
            for name in (FMT, DAT):
                os.chmod(os.path.join(folder, "out", name), stat.S_IRUSR | stat.S_IRGRP)

        # A game holds the data file.
        refused("a data file held open by another program", "held",
                lambda data_file: wine + [helper, "hold", win(data_file), win(packer)],
                "Another program has it open (a game or a player?) and does not let it be "
                "replaced; close that program and pack again")
        # Read-only old files: Windows would not rename over them.
        refused("a read-only old archive is refused", "readonly", lambda data_file: wine + [packer],
                "It is read-only, and Windows does not replace a read-only file; clear its "
                "read-only attribute (attrib -r) if it may be replaced, and pack again", read_only)

        # Ctrl-C while the new data file is written: the work files go, the
        # old archive stays, status 130.
        folder = os.path.join(root, "ctrl-c")
        lay_out(folder)
        with open(os.path.join(folder, "t", "long.wav"), "r+b") as f:  # a long track
            f.seek(40)
            f.write((256 << 20).to_bytes(4, "little"))
            f.truncate(44 + (256 << 20))
        template = contents(os.path.join(folder, "t"))
        proc = subprocess.Popen(wine + [packer] + args, cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        scratch = os.path.join(folder, "out", DAT + ".orvelune-pack")
        start = time.time()
        while not os.path.exists(scratch) and time.time() - start < 120 and proc.poll() is None:
            time.sleep(0.001)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=240)
        proc.stdout, proc.stderr = out, err
        # The stop may come before the first track's line, or after a few.
        lines = [line for line in out.split(b"\r\n") if line]
        check("Ctrl-C while a track is copied", folder, proc, 130, (
            'Stopped: the archive in "%s\\" was left as it was.\r\n'
            % win(os.path.join(folder, "out"))).encode(), out if all(
                line.endswith(b".wav...") for line in lines) else b"(track lines)", template)

    return report(results, modes=())


if __name__ == "__main__":
    sys.exit(main())
