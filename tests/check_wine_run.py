#!/usr/bin/env python3
"""cmake/wine-run.sh --again-if-silent, the runner of the Windows unit tests,
with a stand-in for Wine's loader that follows a plan, one step per start:
it prints and ends, fails without a word, hangs without using the CPU, or
spins without printing. Each case compares, as the kit compares a run, the
status, standard output and error, and every file of its folder: the lines
left for the test command's summary, the number of starts, the fresh
wineservers asked for, and the wineboots (one for each server that the
runner started itself).

    check_wine_run.py WINE-RUN.SH
"""

import os
import sys

from archive_kit import Case, Runner, flavour, run_case, run_cases

LOADER = r"""#!/bin/sh
if [ "$1" = wineboot ]; then echo boot >>"$STATE/boots"; exit 0; fi
n=$(($(cat "$STATE/starts" 2>/dev/null || echo 0) + 1))
echo $n >"$STATE/starts"
case $(sed -n "${n}p" "$STATE/plan") in
  print) echo "[  PASSED  ] 3 tests." ;;
  loud) echo "[  FAILED  ] 1 test"; exit 1 ;;
  silent) exit 3 ;;
  hang) exec sleep 300 ;;
  print-hang) echo "[ RUN      ] A.B"; exec sleep 300 ;;
  spin) exec sh -c 'while :; do :; done' ;;
esac
"""
SERVER = """#!/bin/sh
case $1 in
  -k) echo killed >>"$STATE/servers"; rm -f "$STATE/server-up" ;;
  -p*) [ -e "$STATE/server-up" ] && exit 2; touch "$STATE/server-up" ;;
esac
"""

PASSED = "[  PASSED  ] 3 tests."
RETRIED = "test.exe ended with status 3 before printing anything: started once more"
HUNG = "test.exe hung (no new output and no CPU used for 2 s): ended, and started once more " \
       "on a fresh wineserver"
# (label, plan, limit in seconds, status, stdout lines, summary lines, starts, fresh servers);
# a label that begins "beside a server" finds one running.
CASES = [
    ("a run that prints", ["print"], 60, 0, [PASSED], [], 1, 0),
    ("beside a server that runs, no wineboot", ["print"], 60, 0, [PASSED], [], 1, 0),
    ("a failure with output is the test's own", ["loud"], 60, 1, ["[  FAILED  ] 1 test"], [], 1,
     0),
    ("a silent failure is started once more", ["silent", "print"], 60, 0, [PASSED], [RETRIED], 2,
     0),
    ("two silent failures fail", ["silent", "silent"], 60, 3, [], [RETRIED], 2, 0),
    ("a hang is ended and started once more", ["hang", "print"], 60, 0, [PASSED], [HUNG], 2, 1),
    ("a hang after some output is one too", ["print-hang", "print"], 60, 0, [PASSED], [HUNG], 2,
     1),
    ("two hangs fail", ["hang", "hang"], 60, 124, [],
     [HUNG, "test.exe hung again (no new output and no CPU used for 2 s): failed"], 2, 1),
    ("a run past the limit is ended", ["spin", "print"], 4, 0, [PASSED],
     ["test.exe hung (still running after 4 s): ended, and started once more on a fresh wineserver"],
     2, 1),
]


def case_of(label, plan, limit, status, stdout, notes, starts, servers):
    """The kit's case for one plan: the stand-ins in bin/, the plan, and a
    running server's mark where the label asks for one; what the folder
    holds after the run."""
    up = label.startswith("beside a server")
    files = {"bin/loader": LOADER.encode(), "bin/wineserver": SERVER.encode(),
             "plan": ("\n".join(plan) + "\n").encode()}
    if up:
        files["server-up"] = b""
    # A server runs at the end, the runner's own or the one it found.
    written = {"starts": b"%d\n" % starts, "server-up": b""}
    if servers:
        written["servers"] = b"killed\n" * servers
    boots = servers + (0 if up else 1)
    if boots:
        written["boots"] = b"boot\n" * boots
    if notes:
        written["notes.txt"] = "".join(line + "\n" for line in notes).encode()
    return Case(label, files, stdout, status, written, banner=False, flavours=("posix",),
                stderr_text="".join("wine-run.sh: %s\n" % line for line in notes),
                env={"STATE": "{root:}", "PATH": "{root:bin}" + os.pathsep + os.environ["PATH"],
                     "ORVELUNE_WINE_IDLE": "2", "ORVELUNE_WINE_LIMIT": str(limit),
                     "ORVELUNE_TEST_NOTES": "{root:notes.txt}"})


def main():
    runner_script = os.path.abspath(sys.argv[1])
    fl = flavour("posix", [runner_script])

    def stand_ins_runnable(case, root, expect):
        for name in ("loader", "wineserver"):
            os.chmod(os.path.join(root, "bin", name), 0o755)
    runner = Runner(["sh", runner_script, "--again-if-silent"],
                    args=["{root:bin/loader}", "test.exe"], seconds=60,
                    before=stand_ins_runnable)
    # The cases wait, most of them, for the runner's watchdog: all at once.
    return run_cases([case_of(*c) for c in CASES], lambda case: run_case(case, fl, runner),
                     at_once=len(CASES))


if __name__ == "__main__":
    sys.exit(main())
