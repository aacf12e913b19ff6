#!/usr/bin/env python3
"""The options that a program's --help lists are those its manual page lists
under OPTIONS, and the other way round; and, where README is given, those of
the option table in the README's section whose heading begins with HEADING.

    check_options.py PROGRAM MANUAL-PAGE [README HEADING]
"""

import re
import subprocess
import sys

OPTION = re.compile(r"^\s*(?:(-\w), )?(--[\w-]+)", re.M)


def options(text: str) -> set:
    return {(short or "", long) for short, long in OPTION.findall(text)}


def in_readme(path: str, heading: str) -> set:
    """The long options of the first table in the section of `path` whose
    heading begins with `heading`: each row's first cell."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("\n## " + heading) + 1:]
    if "\n## " in section:
        section = section[:section.index("\n## ")]
    found = set()
    for cell in re.findall(r"^\| (`[^|]*`) \|", section, re.M):
        found.update(re.findall(r"(?<![\w-])(--[\w][\w-]*)", cell))
    return found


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
    if len(sys.argv) > 4:
        table, longs = in_readme(sys.argv[3], sys.argv[4]), {long for _, long in in_help}
        if table != longs:
            print("--help lists %s\nthe README's table lists %s" % (sorted(longs), sorted(table)))
            return 1
    print("%s: --help and %s%s list the same options: %s" % (
        program, page, " and the README" if len(sys.argv) > 4 else "", " ".join(long for _, long in sorted(in_help, key=lambda o: o[1]))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
