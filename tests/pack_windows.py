#!/usr/bin/env python3
"""The Windows packer beside other programs, under Wine: a game or player
that holds the old archive's data file open, and a user who presses Ctrl-C
or Ctrl-Break in the console while the packer writes. A small Windows
helper (win_helper.exe) plays the other program.

    pack_windows.py --helper WIN_HELPER -- WINE PACKER
"""

import argparse
import os
import subprocess
import sys
import tempfile

from faults import DAT, FMT, contents
from pack_faults import NEW, OLD, TEMPLATE, lay_out


def win(path):
    return "Z:" + path.replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("command", nargs="+", help="Wine, then the packer")
    opts = parser.parse_args()
    wine, packer = opts.command[:-1], os.path.abspath(opts.command[-1])
    helper = os.path.abspath(opts.helper)
    results = []
    with tempfile.TemporaryDirectory(prefix="orvelune-pack-windows-") as root:
        root = os.path.realpath(root)

        def run(folder, mode, file, template=None):
            cmd = wine + [helper, mode, win(os.path.join(folder, file)), win(packer),
                          template or "t\\" + FMT, "out"]
            return subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=240)

        # A game holds the data file: the old archive stays, nothing is left,
        # and the report names the user's file.
        folder = os.path.join(root, "held")
        lay_out(folder)
        proc = run(folder, "hold", "out/" + DAT)
        want = ('Exception <EFCreateError>:\nCannot create file "%s". Sharing violation\r\n'
                % win(os.path.join(folder, "out", DAT))).encode()
        problems = []
        if proc.returncode != 1 or proc.stderr != want:
            problems.append("status %d, %r %r" % (proc.returncode, proc.stdout[-200:],
                                                  proc.stderr))
        if contents(os.path.join(folder, "out")) != OLD:
            problems.append("the output folder holds %s" %
                            sorted(contents(os.path.join(folder, "out"))))
        results.append(("a data file held open by another program", problems))

        # Ctrl-C and Ctrl-Break while the new data file is written: the
        # work files go, the old archive stays, status 130.
        for key in ("ctrl-c", "ctrl-break"):
            folder = os.path.join(root, key)
            lay_out(folder)
            # A long track, so that the key comes while it is copied.
            with open(os.path.join(folder, "t", "long.wav"), "r+b") as f:
                f.seek(40)
                f.write((256 << 20).to_bytes(4, "little"))
                f.truncate(44 + (256 << 20))
            proc = run(folder, key, "out/" + DAT + ".orvelune-pack")
            want = ('Stopped: the archive in "%s\\" was left as it was.\r\n'
                    % win(os.path.join(folder, "out"))).encode()
            problems = []
            if proc.returncode != 130 or proc.stderr != want:
                problems.append("status %d, %r %r" % (proc.returncode, proc.stdout[-200:],
                                                      proc.stderr))
            if contents(os.path.join(folder, "out")) != OLD:
                problems.append("the output folder holds %s" %
                                sorted(contents(os.path.join(folder, "out"))))
            results.append(("%s while a track is copied" % key, problems))

    failed = 0
    for label, problems in results:
        print(("FAIL %s\n     %s" % (label, "\n     ".join(problems))) if problems
              else "ok   %s" % label)
        failed += bool(problems)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
