#!/usr/bin/env python3
"""Holds the sources to the build's rule: the core includes no header of
the split or the packer, the split none of the packer and the packer none
of the split.

    check_layers.py SRC --core FILE... --split FILE... --pack FILE...
    check_layers.py --self-test     the check itself, on a made-up tree

FILE are the sources of each library as CMakeLists.txt lists them (the
programs' mains with their own). A header is of the library whose source
has its name (split.h of split.cc; sys/audio.h of sys/posix/audio.cc);
the headers of no source are the core's. Prints each include that breaks
the rule; exit status 1 where one does.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# What each library may include besides its own headers.
ALLOWED = {"core": {"core"}, "split": {"core", "split"}, "pack": {"core", "pack"}}


def header_of(src: str, source: str) -> str:
    """The header of `source` (a path below `src`): beside it, or in sys/
    for a source of one system's layer."""
    stem = os.path.splitext(source)[0]
    parts = stem.split("/")
    if len(parts) == 3 and parts[0] == "sys":  # sys/posix/audio.cc: sys/audio.h
        return "sys/%s.h" % parts[2]
    return stem + ".h"


def layers(src: str, groups):
    """Every file below `src` that a library owns, by its path below `src`:
    the library's name."""
    owner = {}
    for name, sources in groups.items():
        for source in sources:
            rel = os.path.relpath(os.path.abspath(source), src)
            owner[rel] = name
            header = header_of(src, rel)
            if os.path.exists(os.path.join(src, header)):
                owner.setdefault(header, name)
    for folder, _, files in os.walk(src):
        for f in files:
            if f.endswith(".h"):
                owner.setdefault(os.path.relpath(os.path.join(folder, f), src), "core")
    return owner


def problems(src: str, groups):
    owner = layers(src, groups)
    found = []
    for rel, name in sorted(owner.items()):
        with open(os.path.join(src, rel), encoding="utf-8") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            other = owner.get(included)
            if other is not None and other not in ALLOWED[name]:
                found.append("%s (%s) includes %s (%s)" % (rel, name, included, other))
    return found


def parse(argv):
    src, groups, current = argv[0], {"core": [], "split": [], "pack": []}, None
    for word in argv[1:]:
        if word.startswith("--"):
            current = word[2:]
            if current not in groups:
                raise SystemExit("check_layers: no library %s" % current)
        elif current is None:
            raise SystemExit(__doc__)
        else:
            groups[current].append(word)
    return os.path.abspath(src), groups


def self_test() -> int:
    """The rule's breaches found in a made-up tree, and nothing else."""
    import tempfile
    with tempfile.TemporaryDirectory() as src:
        files = {
            "fat.h": "", "fat.cc": '#include "fat.h"\n#include "pack.h"\n',
            "split.h": '#include "fat.h"\n', "split.cc": '#include "split.h"\n#include "pack.h"\n',
            "pack.h": '#include "sys/audio.h"\n', "pack.cc": ' # include "split.h"\n',
            "sys/audio.h": "", "sys/posix/audio.cc": '#include "sys/audio.h"\n',
            "main.cc": '#include "split.h"\n#include <pack.h>\n', "little.h": "",
        }
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            with open(os.path.join(src, rel), "w", encoding="utf-8") as f:
                f.write(text)
        at = lambda *names: [os.path.join(src, n) for n in names]  # noqa: E731
        found = problems(src, {"core": at("fat.cc"), "split": at("split.cc", "main.cc"),
                               "pack": at("pack.cc", "sys/posix/audio.cc")})
    want = ["fat.cc (core) includes pack.h (pack)", "pack.cc (pack) includes split.h (split)",
            "split.cc (split) includes pack.h (pack)"]
    if found != want:
        print("the check found %r, not %r" % (found, want))
        return 1
    print("the check finds what breaks the rule in a made-up tree")
    return 0


def main() -> int:
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    src, groups = parse(sys.argv[1:])
    found = problems(src, groups)
    for line in found:
        print(line)
    if not found:
        print("every include keeps to its library: %s" % ", ".join(
            "%s %d files" % (name, sum(1 for n in layers(src, groups).values() if n == name))
            for name in groups))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
