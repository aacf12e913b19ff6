#!/usr/bin/env python3
"""tools/test-cpu.py on made-up process accounting: a ctest with two tests,
one of which started a program (whose time, past comp_t's 13 bits, needs its
exponent), a process whose parent's pid was reused after that test ended, and
a Wine server that no test owns; then a file of another accounting version.

    check_test_cpu.py TEST-CPU.PY
"""

import os
import struct
import subprocess
import sys
import tempfile


def comp_t(ticks: int) -> int:
    exponent = 0
    while ticks > 0x1FFF:
        ticks >>= 3
        exponent += 1
    return (exponent << 13) | ticks


def record(pid, ppid, begin, wall, cpu, comm, version=3):
    """One struct acct_v3: times in seconds, the processor time all user time."""
    return (struct.pack("<BBHIIIIIIf", 0, version, 0, 0, 0, 0, pid, ppid, begin, wall * 100) +
            struct.pack("<8H", comp_t(round(cpu * 100)), 0, 0, 0, 0, 0, 0, 0) +
            comm.encode().ljust(16, b"\0"))


LOG = """\
      Start  5: big_table
 1/2 Test  #5: big_table ........................   Passed   30.00 sec
 2/2 Test  #6: small .............................   Passed   10.01 sec
"""

EXPECTED = """\
   cpu s   wall s  procs  suite     test
   101.0     30.0      2  linux     big_table
     0.2     10.0      1  linux     small
tests by suite: linux 101 s
all processes: 105 s; by command: orvelune 100, wineserver64 3, python3 1, ctest 0, sh 0, \
later 0
"""


def main() -> int:
    tool = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        pacct = os.path.join(tmp, "pacct")
        log = os.path.join(tmp, "build-linux.log")
        with open(log, "w") as f:
            f.write(LOG)
        with open(pacct, "wb") as f:
            f.write(record(102, 101, 1002, 2, 100.0, "orvelune") +
                    record(101, 100, 1001, 30.0, 1.0, "python3") +
                    record(103, 101, 1040, 1, 0.1, "later") +
                    record(104, 100, 1032, 10.0, 0.2, "sh") +
                    record(100, 1, 1000, 50, 0.5, "ctest") +
                    record(105, 1, 1000, 60, 3.0, "wineserver64"))
        got = subprocess.run([sys.executable, tool, pacct, log], capture_output=True, text=True)
        if got.returncode != 0 or got.stdout != EXPECTED:
            print(f"FAIL report (status {got.returncode})\n{got.stdout}{got.stderr}")
            failures += 1
        with open(pacct, "wb") as f:
            f.write(record(100, 1, 1000, 50, 0.5, "ctest", version=2))
        got = subprocess.run([sys.executable, tool, pacct], capture_output=True, text=True)
        if got.returncode == 0 or "not version 3 process accounting" not in got.stderr:
            print(f"FAIL version 2 (status {got.returncode})\n{got.stdout}{got.stderr}")
            failures += 1
    print(f"{2 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
