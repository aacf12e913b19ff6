#!/usr/bin/env python3
"""cmake/wine-run.sh --again-if-silent, the runner of the Windows unit tests,
with a stand-in for Wine's loader that follows a plan, one step per start:
it prints and ends, fails without a word, hangs without using the CPU, or
spins without printing. Each case compares the status, standard output and
error, the lines left for the test command's summary, the number of starts,
the fresh wineservers asked for, and the wineboots (one for each server
that the runner started itself).

    check_wine_run.py WINE-RUN.SH
"""

import concurrent.futures
import os
import subprocess
import sys
import tempfile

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

PASSED = "[  PASSED  ] 3 tests.\n"
RETRIED = "test.exe ended with status 3 before printing anything: started once more"
HUNG = "test.exe hung (no new output and no CPU used for 2 s): ended, and started once more " \
       "on a fresh wineserver"
# (label, plan, limit in seconds, status, stdout, summary lines, starts, fresh servers);
# a label that begins "beside a server" finds one running.
CASES = [
    ("a run that prints", ["print"], 60, 0, PASSED, [], 1, 0),
    ("beside a server that runs, no wineboot", ["print"], 60, 0, PASSED, [], 1, 0),
    ("a failure with output is the test's own", ["loud"], 60, 1, "[  FAILED  ] 1 test\n", [], 1,
     0),
    ("a silent failure is started once more", ["silent", "print"], 60, 0, PASSED, [RETRIED], 2,
     0),
    ("two silent failures fail", ["silent", "silent"], 60, 3, "", [RETRIED], 2, 0),
    ("a hang is ended and started once more", ["hang", "print"], 60, 0, PASSED, [HUNG], 2, 1),
    ("a hang after some output is one too", ["print-hang", "print"], 60, 0, PASSED, [HUNG], 2,
     1),
    ("two hangs fail", ["hang", "hang"], 60, 124, "",
     [HUNG, "test.exe hung again (no new output and no CPU used for 2 s): failed"], 2, 1),
    ("a run past the limit is ended", ["spin", "print"], 4, 0, PASSED,
     ["test.exe hung (still running after 4 s): ended, and started once more on a fresh wineserver"],
     2, 1),
]


def run_case(root, bin_dir, runner, i, case):
    """Runs one case in a state folder of its own: (label, what came, what should)."""
    label, plan, limit, status, stdout, notes, starts, servers = case
    state = os.path.join(root, str(i))
    os.makedirs(state)
    with open(os.path.join(state, "plan"), "w") as f:
        f.write("\n".join(plan) + "\n")
    up = label.startswith("beside a server")
    if up:
        open(os.path.join(state, "server-up"), "w").close()
    notes_file = os.path.join(state, "notes.txt")
    env = dict(os.environ, STATE=state, PATH=bin_dir + os.pathsep + os.environ["PATH"],
               ORVELUNE_WINE_IDLE="2", ORVELUNE_WINE_LIMIT=str(limit),
               ORVELUNE_TEST_NOTES=notes_file)
    proc = subprocess.run(["sh", runner, "--again-if-silent",
                           os.path.join(bin_dir, "loader"), "test.exe"],
                          env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=60)

    def read(name):
        path = os.path.join(state, name)
        return open(path).read().splitlines() if os.path.exists(path) else []
    expected_err = "".join("wine-run.sh: %s\n" % line for line in notes)
    got = (proc.returncode, proc.stdout, proc.stderr, read("notes.txt"),
           int(read("starts")[0]), len(read("servers")), len(read("boots")))
    want = (status, stdout, expected_err, notes, starts, servers, servers + (0 if up else 1))
    return label, got, want


def main():
    runner = os.path.abspath(sys.argv[1])
    failed = 0
    with tempfile.TemporaryDirectory(prefix="orvelune-wine-run-") as root:
        bin_dir = os.path.join(root, "bin")
        os.makedirs(bin_dir)
        for name, text in (("loader", LOADER), ("wineserver", SERVER)):
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(bin_dir, name), 0o755)
        # The cases wait, most of them, for the runner's watchdog: all at once.
        with concurrent.futures.ThreadPoolExecutor(len(CASES)) as pool:
            results = pool.map(lambda c: run_case(root, bin_dir, runner, *c), enumerate(CASES))
            for label, got, want in results:
                if got != want:
                    failed += 1
                    print("FAIL %s\n     got  %r\n     want %r" % (label, got, want))
                else:
                    print("ok   %s" % label)
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
