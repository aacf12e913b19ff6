#!/usr/bin/env python3
"""Checks the resources of a Windows program file: a manifest that runs it as
the user (asInvoker: no elevation, no file virtualization), names Windows 10
among the supported systems and declares long-path awareness, and version
information with the product's name, version and description.

    check_resources.py PROGRAM.exe VERSION DESCRIPTION
"""

import os
import re
import struct
import sys
import xml.etree.ElementTree as ET

RT_VERSION, RT_MANIFEST = 16, 24
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def resources(image: bytes):
    """{(type, name): bytes} for every resource of a PE file."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)  # PE32 or PE32+
    rsrc_rva, _ = struct.unpack_from("<II", image, directories + 2 * 8)
    table = optional + optional_size
    spans = []
    for i in range(sections):
        vsize, vaddr, _, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        spans.append((vaddr, vsize, raw))

    def offset(rva):
        for vaddr, vsize, raw in spans:
            if vaddr <= rva < vaddr + vsize:
                return raw + rva - vaddr
        raise ValueError("RVA %#x outside every section" % rva)

    if rsrc_rva == 0:
        return {}
    base = offset(rsrc_rva)

    def entries(at):
        named, ids = struct.unpack_from("<12xHH", image, base + at)
        for i in range(named + ids):
            key, target = struct.unpack_from("<II", image, base + at + 16 + 8 * i)
            yield key, target

    found = {}
    for rtype, to_names in entries(0):
        for name, to_langs in entries(to_names & 0x7FFFFFFF):
            for _, to_data in entries(to_langs & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", image, base + to_data)
                found[(rtype, name)] = image[offset(rva):offset(rva) + size]
    return found


def main() -> int:
    exe, version, description = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(exe, "rb") as f:
        found = resources(f.read())
    problems = []

    manifest = found.get((RT_MANIFEST, 1))
    if manifest is None:
        problems.append("no manifest (RT_MANIFEST 1)")
    else:
        root = ET.fromstring(manifest)
        levels = [e.get("level") for e in root.iter() if e.tag.endswith("requestedExecutionLevel")]
        systems = [e.get("Id") for e in root.iter() if e.tag.endswith("supportedOS")]
        long_paths = [e.text for e in root.iter() if e.tag.endswith("longPathAware")]
        if levels != ["asInvoker"]:
            problems.append("requested execution level %s, not asInvoker" % levels)
        if WINDOWS_10 not in systems:
            problems.append("Windows 10 is not among the supported systems %s" % systems)
        if long_paths != ["true"]:
            problems.append("not long-path aware")

    info = found.get((RT_VERSION, 1))
    if info is None:
        problems.append("no version information (RT_VERSION 1)")
    else:
        fixed = info.find(struct.pack("<I", 0xFEEF04BD))
        numbers = [int(n) for n in version.split(".")] + [0]
        want = struct.pack("<HHHH", numbers[1], numbers[0], numbers[3], numbers[2])
        if fixed < 0 or info[fixed + 8:fixed + 16] != want:
            problems.append("file version is not %s" % version)
        text = info.decode("utf-16-le", "replace")
        for key, value in (("ProductName", "Orvelune"), ("ProductVersion", version),
                           ("FileVersion", version),
                           ("OriginalFilename", os.path.basename(exe)),
                           ("FileDescription", description)):
            if not re.search(re.escape(key) + "\0+" + re.escape(value), text):
                problems.append("version information lacks %s %r" % (key, value))

    for problem in problems:
        print("%s: %s" % (exe, problem))
    if not problems:
        print("%s: manifest (asInvoker, Windows 10, long paths) and version %s" % (exe, version))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
