#!/usr/bin/env python3
"""The options that a program's --help lists are those its manual page lists
under OPTIONS, and the other way round.

    check_options.py PROGRAM MANUAL-PAGE
"""

import re
import subprocess
import sys

OPTION = re.compile(r"^\s*(?:(-\w), )?(--[\w-]+)", re.M)


def options(text: str) -> set:
    return {(short or "", long) for short, long in OPTION.findall(text)}


def main() -> int:
    program, page = sys.argv[1:3]
    help_text = subprocess.run([program, "--help"], capture_output=True, text=True,
                               check=True).stdout
    # The options are the help's second paragraph.
    in_help = options(help_text.split("\n\n")[1])
    rendered = subprocess.run(["groff", "-t", "-man", "-Tutf8", "-P-cbou", page],
                              capture_output=True, text=True, check=True).stdout
    section = rendered.split("\nOPTIONS\n", 1)[1]
    section = re.split(r"\n[A-Z][A-Z ]+\n", section, maxsplit=1)[0]
    # The option entries are the paragraphs' first lines, indented once.
    in_page = options("\n".join(line for line in section.split("\n")
                                if re.match(r"^ {7}-", line)))
    if in_help != in_page or not in_help:
        print("--help lists %s\nthe manual page lists %s" % (sorted(in_help), sorted(in_page)))
        return 1
    print("%s: --help and %s list the same options: %s" % (
        program, page, " ".join(long for _, long in sorted(in_help, key=lambda o: o[1]))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
