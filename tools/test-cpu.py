#!/usr/bin/env python3
"""Where a run of the test command spent its processor time, test by test.

Reads the kernel's process accounting (version 3 records, which carry each
process's parent) and gives each test that ctest started the processor time
of it and of everything it started, with its wall time; the test is named
from the suites' logs (build-SUITE.log), by its duration there. Then the
processor time of all processes by command, the Wine servers among them
(they outlive the tests that started them, so they count for no test).

    accton /var/log/account/pacct    # as root; apt-get install acct
    bash tools/run-tests.sh
    accton off
    python3 tools/test-cpu.py /var/log/account/pacct build-*.log

The times are the kernel's, in hundredths of a second, of processes that
ended while accounting was on.
"""
import argparse
import collections
import re
import struct
import sys

RECORD = 64  # struct acct_v3
TEST_LINE = re.compile(r"Test +#\d+: (\S+) .*? ([\d.]+) sec$")


def comp_t(value: int) -> int:
    """A comp_t: 13 bits of mantissa, 3 of base-8 exponent."""
    return (value & 0x1FFF) << (3 * (value >> 13))


def read_records(path: str):
    data = open(path, "rb").read()
    records = []
    for off in range(0, len(data) - RECORD + 1, RECORD):
        rec = data[off:off + RECORD]
        (_flag, version, _tty, _exit, _uid, _gid, pid, ppid, begin,
         elapsed) = struct.unpack("<BBHIIIIIIf", rec[:32])
        if version & 0x0F != 3:
            sys.exit(f"{path}: not version 3 process accounting")
        user, system = struct.unpack("<HH", rec[32:36])
        records.append({
            "pid": pid, "ppid": ppid, "begin": begin, "wall": elapsed / 100,
            "cpu": (comp_t(user) + comp_t(system)) / 100,
            "comm": rec[48:64].split(b"\0")[0].decode(errors="replace"),
        })
    return records


def read_logs(paths):
    """{suite: [(test, seconds)]} from ctest's lines in build-SUITE.log."""
    tests = {}
    for path in paths:
        suite = re.sub(r"^.*build-|\.log$", "", path)
        for line in open(path, errors="replace"):
            match = TEST_LINE.search(line.rstrip())
            if match:
                tests.setdefault(suite, []).append((match.group(1), float(match.group(2))))
    return tests


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("pacct", help="the accounting file")
    parser.add_argument("logs", nargs="*", help="the suites' logs, build-SUITE.log")
    parser.add_argument("--top", type=int, default=25, help="tests to list (25)")
    opts = parser.parse_args()
    records = read_records(opts.pacct)
    children = collections.defaultdict(list)
    for rec in records:
        children[rec["ppid"]].append(rec)

    def started_by(rec):
        """The processes that `rec` started while it ran (a pid may be reused)."""
        end = rec["begin"] + rec["wall"] + 1
        return [child for child in children.get(rec["pid"], [])
                if child is not rec and rec["begin"] <= child["begin"] <= end]

    def tree(rec):
        """The process and all that it started."""
        yield rec
        for child in started_by(rec):
            yield from tree(child)

    logs = read_logs(opts.logs)
    rows = []
    for ctest in (r for r in records if r["comm"] == "ctest"):
        tests = started_by(ctest)
        # The suite whose log has this ctest's tests: the most durations that fit.
        best, best_fit = "?", 0
        for suite, listed in logs.items():
            fit = sum(1 for t in tests if any(abs(t["wall"] - s) < 0.6 for _, s in listed))
            if fit > best_fit:
                best, best_fit = suite, fit
        unused = list(logs.get(best, []))
        for test in tests:
            procs = list(tree(test))
            name = "?"
            for i, (listed_name, seconds) in enumerate(unused):
                if abs(test["wall"] - seconds) < 0.6:
                    name = listed_name
                    del unused[i]
                    break
            rows.append((sum(p["cpu"] for p in procs), test["wall"], len(procs), best, name))
    rows.sort(reverse=True)
    print(f"{'cpu s':>8} {'wall s':>8} {'procs':>6}  suite     test")
    for cpu, wall, procs, suite, name in rows[:opts.top]:
        print(f"{cpu:8.1f} {wall:8.1f} {procs:6d}  {suite:9s} {name}")
    by_suite = collections.Counter()
    for cpu, _, _, suite, _ in rows:
        by_suite[suite] += cpu
    print("tests by suite: " + ", ".join(f"{s} {c:.0f} s" for s, c in by_suite.most_common()))
    by_command = collections.Counter()
    for rec in records:
        by_command[rec["comm"]] += rec["cpu"]
    total = sum(by_command.values())
    print(f"all processes: {total:.0f} s; by command: " +
          ", ".join(f"{c} {s:.0f}" for c, s in by_command.most_common(16)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
