#!/usr/bin/env python3
"""Makes src/code_page_table.cc: where Windows' own table of a code page that
-O offers reads byte sequences that the C library's iconv table does not.

    python3 tools/code_pages/make.py DUMPS > src/code_page_table.cc
    python3 tools/code_pages/make.py DUMPS --digests   # for the tests

DUMPS is a folder of dumps made by the two programs beside this script:
CPN.txt by dump_iconv (built natively: dump_iconv CPN > CPN.txt) and WN.txt
by dump_windows.exe (built with MinGW-w64, run under Wine or on Windows:
dump_windows.exe N > WN.txt), for each code page N below. Each line of a
dump is a byte sequence in hex (each single byte from 0x80, then each pair
of a lead byte 0x81-0xFE and a trail byte 0x40-0xFE), the number of
characters it reads as (-1 where it reads as none), and those characters
in hex (a pair that reads as two characters is two single bytes, each
seen on its own). The table keeps the runs of sequences of one length that Windows
reads as one character each, at consecutive code points, where iconv reads
none: the C library's table has every other sequence as Windows has it
(the dumps say so, or this script stops).
"""

import os
import sys

CODE_PAGES = [932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258]


def load(path):
    table = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            table[parts[0]] = None if int(parts[1]) < 0 else [int(x, 16) for x in parts[2:]]
    return table


def runs(folder, code_page):
    windows = load(os.path.join(folder, "W%d.txt" % code_page))
    iconv = load(os.path.join(folder, "CP%d.txt" % code_page))
    found = []
    for seq, chars in windows.items():
        if len(seq) > 2 and (code_page > 1000 or (chars is not None and len(chars) == 2)):
            continue  # two single-byte characters, each a sequence of its own
        if chars == iconv[seq]:
            continue
        if chars is None or len(chars) != 1 or iconv[seq] is not None:
            sys.exit("code page %d: %s reads as %s under Windows and as %s under iconv" % (
                code_page, seq, chars, iconv[seq]))
        at = int(seq, 16)
        if found and len(seq) == found[-1][3] and found[-1][1] + 1 == at and \
                found[-1][2] + (at - found[-1][0]) == chars[0]:
            found[-1][1] = at
        else:
            found.append([at, at, chars[0], len(seq)])
    return found


def lead_byte(code_page, byte):
    if code_page == 932:
        return 0x81 <= byte <= 0x9F or 0xE0 <= byte <= 0xFC
    return code_page in (936, 949, 950) and 0x81 <= byte <= 0xFE


def digest(folder, code_page):
    """The digest of Windows' reading of every single byte from 0x80 and,
    in a code page of two-byte characters, every pair, as the tests compute
    it from the program's reading (tests/code_page_digest.h)."""
    windows = load(os.path.join(folder, "W%d.txt" % code_page))
    h = 0xCBF29CE484222325

    def feed(data):
        nonlocal h
        for byte in data:
            h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF

    def read(seq):
        """The characters, or the position of the first byte not read."""
        chars, at = [], 0
        while at < len(seq):
            if lead_byte(code_page, seq[at]):
                if at + 2 > len(seq):
                    return at
                got = windows["%02x%02x" % (seq[at], seq[at + 1])]
                at_next = at + 2
            else:
                got = [seq[at]] if seq[at] < 0x80 else windows["%02x" % seq[at]]
                at_next = at + 1
            if got is None:
                return at
            chars += got
            at = at_next
        return chars

    seqs = [bytes([b]) for b in range(0x80, 0x100)]
    if code_page < 1000:
        seqs += [bytes([a, b]) for a in range(0x81, 0xFF) for b in range(0x40, 0xFF)]
    for seq in seqs:
        feed(seq)
        got = read(seq)
        if isinstance(got, int):
            feed(bytes([0xFF, got]))
        else:
            feed("".join(map(chr, got)).encode("utf-8", "surrogatepass"))
    return h


def main():
    folder = sys.argv[1]
    if sys.argv[2:] == ["--digests"]:
        for code_page in CODE_PAGES:
            print("      {%d, 0x%016XULL}," % (code_page, digest(folder, code_page)))
        return
    print("// Made by tools/code_pages/make.py from dumps of Windows' tables (under Wine)")
    print("// and the C library's; do not edit.")
    print('#include "code_pages.h"')
    print()
    print("namespace orvelune {")
    print()
    print("const tcodepagerun kCodePageRuns[] = {")
    for code_page in CODE_PAGES:
        for first, last, code, _ in runs(folder, code_page):
            print("    {%d, 0x%X, 0x%X, 0x%X}," % (code_page, first, last, code))
    print("};")
    print("const size_t kCodePageRunCount = sizeof kCodePageRuns / sizeof kCodePageRuns[0];")
    print()
    print("}  // namespace orvelune")


if __name__ == "__main__":
    main()
