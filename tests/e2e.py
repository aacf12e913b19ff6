#!/usr/bin/env python3
"""End-to-end tests: run the built program as a user would and compare
everything it does.

Each case lays out a folder tree in a fresh temporary folder, runs the
program there with standard input at its end, and compares the whole
console transcript, the exit status, and every file of the tree afterwards
byte for byte: the inputs unchanged, the expected wave files written,
nothing else created.

    e2e.py [--generator COMMAND] [--flavour posix|windows] [-k NAME] -- PROGRAM [ARG...]

PROGRAM [ARG...] is the command that starts the program, so the same cases
run against another build, e.g. one under an emulator.
"""

import json
import os
import re
import shlex
import subprocess
import sys
from typing import Dict, List

from archive_kit import (BANNER, DAT, END_WARNING, FINISHED, FMT, LEAD_IN, LICENCE,
                         OFFSET_WARNING, RECORD_SIZE, REPLACED, SIZE_WARNING, Case, Runner,
                         absolute, archive, command_line, flavour, json_notes, json_object,
                         json_record, parse, pcm, project_version, record, record_bytes, records,
                         run_case, run_cases, wave)


def make_cases(fl) -> List[Case]:
    text = fl["texts"]
    # Full paths as the program prints them; the root is filled in per run.
    P = lambda rel="": "{root:" + rel + "}"  # noqa: E731

    def ignored(*args):
        return "".join(re.escape("orvelune: ignored argument '%s'" % a) + re.escape(fl["line_break"])
                       for a in args) + r"\Z"

    def shown(name):
        """A name as the console shows it: UTF-8 on POSIX; on Windows in the
        code page of en_US.UTF-8 (1252), "?" where it has no character."""
        data = (name.encode("cp1252", "replace") if fl["name"] == "windows" else
                name.encode())
        return data.decode("latin-1")

    def report(cls, message):
        return "Exception <%s>:\n%s" % (cls, message)

    cases = []

    # --- Tracks that tile the data file: no warnings, every file exact.
    a, b, c = pcm(4000, 1), pcm(0, 2), pcm(1001, 3)
    fmt, dat = archive([(b"a.wav", a), (b"empty.wav", b), (b"odd.wav", c)])
    tiled = {"m/" + FMT: fmt, "m/" + DAT: dat}
    tiled_out = {"m/a.wav": wave(a), "m/empty.wav": wave(b), "m/odd.wav": wave(c)}
    tiled_lines = ["a.wav...", "empty.wav...", "odd.wav...", FINISHED]
    cases += [
        Case("no argument, in the archive's folder", tiled, tiled_lines, 0, tiled_out),
        Case("empty argument counts as none", tiled, tiled_lines, 0, tiled_out, args=[""]),
        Case("further arguments are ignored, each named", tiled, tiled_lines, 0, tiled_out,
             args=[FMT, "extra", "more"], stderr=ignored("extra", "more")),
        # A name used twice: the later track replaces the earlier one's file,
        # and says so before its offset warning.
        Case("a track whose file an earlier track wrote says so", dict(
            tiled, **dict(zip(("m/" + FMT, "m/" + DAT), archive(
                [(b"a.wav", a), (b"odd.wav", c), (b"a.wav", c)], gaps={2: b"GAP"})))),
            ["a.wav...", "odd.wav...", "a.wav...", REPLACED, OFFSET_WARNING, END_WARNING,
             FINISHED], 0, {"m/a.wav": wave(c), "m/odd.wav": wave(c)}),
        # Windows takes names for one file that differ in case or by trailing
        # dots and blanks, and under code page 932 names whose bytes it cannot
        # decode (each becomes "・").
        Case("names that Windows takes for one file say so",
             dict(zip(("m/" + FMT, "m/" + DAT), archive(
                 [(b"a.wav", a), (b"A.WAV", c), (b"a.wav.", a), (b"a.wav ", c)]))),
             ["a.wav...", "A.WAV...", REPLACED, "a.wav....", REPLACED, "a.wav ...", REPLACED,
              FINISHED], 0, {"m/a.wav": wave(c)}, flavours=("windows",)),
        # Each track's line shows its name as Windows reads it: "・" is 81 45.
        Case("names that code page 932 cannot decode alike say so",
             dict(zip(("m/" + FMT, "m/" + DAT), archive(
                 [(b"a\x81\x7f.wav", a), (b"a\x82\x7f.wav", c)]))),
             ["a\x81\x45.wav...", "a\x81\x45.wav...", REPLACED, FINISHED], 0,
             {"m/a\u30fb.wav": wave(c)}, locale="ja_JP.UTF-8", flavours=("windows",)),
        # In Shift-JIS the second byte of 表 (95 5C) is that of "\\": the name
        # is one file's, no folder step.
        Case("a track named in Shift-JIS with a 0x5C byte is a file of its own",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"\x95\x5c.wav", a)]))),
             ["\x95\x5c.wav...", FINISHED], 0, {"m/\u8868.wav": wave(a)},
             locale="ja_JP.UTF-8", flavours=("windows",)),
        # Under a Western code page the same name leads into a folder "\x95":
        # the split says that it reads as code page 932, and how to split it.
        Case("a Shift-JIS name with a 0x5C byte under a Western code page points to -O CP932",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"\x95\x5c\x8e\xa6.wav", a)]))),
             ["\x95\\\x8e\xa6.wav...",
              report("EFCreateError", 'Cannot create file "%s". In the system\'s code page the '
                     'name holds a "\\" that would lead into a folder; read as code page 932 it '
                     'is "%s": split with -O CP932' % (P("m/\x95\\\x8e\xa6.wav"),
                                                       shown("表示.wav"))),
              FINISHED], 1, locale="en_US.UTF-8", flavours=("windows",)),
        # -O reads the names in the archive's own character set, whatever the
        # system's: 95 5C 8E A6 is "表示" in Shift-JIS, E9 "é" in CP1252.
        Case("-O CP932 names a file 表示.wav, whatever the system's code page",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"\x95\x5c\x8e\xa6.wav", a),
                                                        (b"plain.wav", c)]))),
             [shown("表示.wav") + "...", "plain.wav...", FINISHED], 0,
             {"m/表示.wav": wave(a), "m/plain.wav": wave(c)}, args=["-O", "CP932"],
             locale="en_US.UTF-8"),
        Case("--name-encoding=cp1252", dict(zip(("m/" + FMT, "m/" + DAT), archive(
            [(b"caf\xe9.wav", a)]))), [shown("café.wav") + "...", FINISHED], 0,
             {"m/café.wav": wave(a)}, args=["--name-encoding=cp1252"], locale="en_US.UTF-8"),
        # A name that the character set cannot read is refused, by its byte
        # (E9 leads a character of two bytes in CP932, but "." cannot end one),
        # with the next step; a name of 16 bytes that ends in the first byte
        # of a character of two says that the record cuts it off.
        Case("-O refuses a name that CHARSET cannot read", dict(zip(("m/" + FMT, "m/" + DAT), archive(
            [(b"ok.wav", a), (b"ab\xe9.wav", c)]))),
             ["ok.wav...", "ab\xe9.wav...",
              report("EFCreateError", 'Cannot create file "%s". The name cannot be read as CP932: '
                     "its byte 3 (0xE9) begins no character of it; name another CHARSET with "
                     "-O, or leave -O out" % P("m/ab\xe9.wav")),
              FINISHED], 1, {"m/ok.wav": wave(a)}, args=["-O", "CP932"], locale="en_US.UTF-8"),
        Case("-O says where the record cuts a character of two bytes off",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"bgm_01234567.wa\x95", a)]))),
             ["bgm_01234567.wa\x95...",
              report("EFCreateError", 'Cannot create file "%s". The name cannot be read as '
                     "SHIFT_JIS: its byte 16 (0x95) begins a character of two bytes, which the "
                     "record cuts off; name another CHARSET with -O, or leave -O out"
                     % P("m/bgm_01234567.wa\x95")),
              FINISHED], 1, args=["-O", "SHIFT_JIS"], locale="en_US.UTF-8", flavours=("posix",)),
        Case("-O says where the locale cannot hold a name it reads",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"\x95\x5c\x8e\xa6.wav", a)]))),
             ["\x95\x5c\x8e\xa6.wav...",
              report("EFCreateError", 'Cannot create file "%s". The name reads as CP932, but '
                     "the locale's character set cannot hold it: split in a locale of UTF-8 "
                     "(LC_ALL=C.UTF-8, say)" % P("m/\x95\x5c\x8e\xa6.wav")),
              FINISHED], 1, args=["-O", "CP932"], locale="en_US.ISO-8859-1",
             flavours=("posix",)),
        # SHIFT_JIS and its other names are code page 932, as on Windows:
        # "~" and "\\" stay themselves, 81 60 is U+FF5E, and the NEC and IBM
        # rows (87 40, FA 40) are read.
        Case("-O SHIFT_JIS is code page 932: ~ and the NEC and IBM rows",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"bgm~1.wav", a),
                                                        (b"\x81\x60\x87\x40\xfa\x40.wav", c)]))),
             ["bgm~1.wav...", shown("\uff5e\u2460\u2170.wav") + "...", FINISHED], 0,
             {"m/bgm~1.wav": wave(a), "m/\uff5e\u2460\u2170.wav": wave(c)},
             args=["-O", "SHIFT_JIS"], locale="en_US.UTF-8"),
        Case("-O MS_KANJI and WINDOWS-31J are code page 932 too",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"\x95\x5c\x8e\xa6.wav", a)]))),
             [shown("表示.wav") + "...", FINISHED], 0, {"m/表示.wav": wave(a)},
             args=["-O", "MS_KANJI", "--name-encoding=windows-31j"], locale="en_US.UTF-8"),
        Case("full path from another folder", tiled, tiled_lines, 0, tiled_out,
             args=[P("m/" + FMT)], cwd=""),
        Case("relative path with folders", tiled, tiled_lines, 0, tiled_out,
             args=["m/" + FMT], cwd=""),
        Case("relative path climbing up", tiled, tiled_lines, 0, tiled_out,
             args=["../m/" + FMT], cwd="other", folders=["other"]),
        Case("other name for the format file",
             {"m/songs.fmt": fmt, "m/" + DAT: dat}, tiled_lines, 0, tiled_out,
             args=["songs.fmt"]),
        Case("existing wave files are replaced",
             dict(tiled, **{"m/a.wav": b"x" * 9000, "m/odd.wav": b"old"}),
             tiled_lines, 0, tiled_out),
    ]

    # --- Backups of the files replaced, as cp makes them: each control, the
    # suffix, the environment; none by default (above), none of a file that
    # this run wrote itself.
    edits = {"m/a.wav": b"edited a", "m/odd.wav": b"edited odd"}

    def backed_up(name, args, suffixes, env=None, prior=None):
        """`suffixes`: the backup suffix of a.wav and of odd.wav, or None."""
        lines, kept = [], {}
        for line in tiled_lines:
            lines.append(line)
            track = line[:-3]
            suffix = dict(zip(("a.wav", "odd.wav"), suffixes)).get(track)
            if suffix:
                backup = track + suffix
                lines.append("The old %s is kept as %s%s." % (
                    track, backup, ", in place of an earlier " + backup
                    if "m/" + backup in (prior or {}) else ""))
                kept["m/" + backup] = edits["m/" + track]
        return Case("backup: " + name, dict(tiled, **edits, **(prior or {})), lines, 0,
                    dict(tiled_out, **kept), args=args, env=env or {})

    numbered = {"m/a.wav.~9~": b"older", "m/a.wav.~10~": b"older still"}
    cases += [
        backed_up("-b: simple where no numbered one is", ["-b"], ("~", "~")),
        backed_up("--backup=numbered", ["--backup=numbered"], (".~1~", ".~1~")),
        backed_up("--backup=existing: numbered where there are numbered ones",
                  ["--backup=existing"], (".~11~", "~"), prior=numbered),
        backed_up("--backup=simple replaces an older backup", ["--backup=simple"], ("~", "~"),
                  prior={"m/a.wav~": b"older"}),
        backed_up("-b with VERSION_CONTROL=numbered", ["-b"], (".~1~", ".~1~"),
                  env={"VERSION_CONTROL": "numbered"}),
        backed_up("--backup=t after the format file, -S .orig", [FMT, "--backup=t", "-S", ".orig"],
                  (".~1~", ".~1~")),
        backed_up("-S .orig", ["-S", ".orig"], (".orig", ".orig")),
        backed_up("-b with SIMPLE_BACKUP_SUFFIX=.bak", ["-b"], (".bak", ".bak"),
                  env={"SIMPLE_BACKUP_SUFFIX": ".bak"}),
        backed_up("--backup then --no-backup: none", ["--backup", "--no-backup"], (None, None)),
        backed_up("--backup=off: none", ["--backup=off"], (None, None)),
        # A name used twice: the first track's file is the user's, the second's
        # is this run's own.
        Case("backup: a file that this run wrote is not backed up", dict(
            tiled, **{"m/a.wav": b"edited a"}, **dict(zip(("m/" + FMT, "m/" + DAT), archive(
                [(b"a.wav", a), (b"odd.wav", c), (b"a.wav", c)], gaps={2: b"GAP"})))),
            ["a.wav...", "The old a.wav is kept as a.wav~.", "odd.wav...", "a.wav...", REPLACED,
             OFFSET_WARNING, END_WARNING, FINISHED], 0,
            {"m/a.wav": wave(c), "m/odd.wav": wave(c), "m/a.wav~": b"edited a"}, args=["-b"]),
        # A file that holds its track already is left as it is: -b run
        # twice, or again after a stop, keeps the user's file in its backup.
        Case("backup: a file that holds its track is left as it is",
             dict(tiled, **{"m/a.wav": wave(a), "m/a.wav~": b"edited a", "m/empty.wav": wave(b),
                            "m/odd.wav": b"edited odd", "m/odd.wav~": b"older"}),
             ["a.wav... left as it is: it holds this track already",
              "empty.wav... left as it is: it holds this track already", "odd.wav...",
              "The old odd.wav is kept as odd.wav~, in place of an earlier odd.wav~.", FINISHED],
             0, {"m/odd.wav": wave(c), "m/odd.wav~": b"edited odd"}, args=["-b"]),
        Case("backup: a file that differs from its track by one byte is replaced",
             dict(tiled, **{"m/a.wav": wave(a)[:-1] + b"?", "m/empty.wav": wave(b) + b"x"}),
             ["a.wav...", "The old a.wav is kept as a.wav~.", "empty.wav...",
              "The old empty.wav is kept as empty.wav~.", "odd.wav...", FINISHED], 0,
             dict(tiled_out, **{"m/a.wav~": wave(a)[:-1] + b"?", "m/empty.wav~": wave(b) + b"x"}),
             args=["-b"]),
        Case("-n removes a work file that a split cut off left beside a file it keeps",
             dict(tiled, **edits, **{"m/a.wav.orvelune-partial": b"RIFF half"}),
             ["a.wav... kept: a file of that name exists",
              'Removed "%s", left unfinished by a split that was cut off.'
              % P("m/a.wav.orvelune-partial"), "empty.wav...",
              "odd.wav... kept: a file of that name exists", FINISHED], 0,
             {"m/empty.wav": wave(b)}, args=["-n"], gone=["m/a.wav.orvelune-partial"]),
        Case("backup: -n keeps, and backs up nothing", dict(tiled, **edits),
             ["a.wav... kept: a file of that name exists", "empty.wav...",
              "odd.wav... kept: a file of that name exists", FINISHED], 0,
             {"m/empty.wav": wave(b)}, args=["-n", "-b"]),
    ]

    # Backup names and this run's own files: a track named like another's
    # backup is never replaced by that backup, which is numbered instead.
    for suffix, args in (("~", ["-b"]), ("X", ["-S", "X"])):
        pair = archive([(b"a.wav" + suffix.encode(), a), (b"a.wav", c)])
        cases.append(Case(
            "backup %s: a track named like the next track's backup keeps its file"
            % " ".join(args), dict(zip(("m/" + FMT, "m/" + DAT), pair), **{"m/a.wav": b"edited a"}),
            ["a.wav%s..." % suffix, "a.wav...", "The old a.wav is kept as a.wav.~1~.", FINISHED],
            0, {"m/a.wav" + suffix: wave(a), "m/a.wav": wave(c), "m/a.wav.~1~": b"edited a"},
            args=args))
    # What a split killed between the backup's link and its rename leaves:
    # the backup a further name of the edit already, or the link made aside.
    cases += [
        Case("backup: a backup that is a further name of the edit already is left as it is",
             dict(tiled, **{"m/a.wav": b"edited a"}),
             ["a.wav...", "The old a.wav is kept as a.wav~.", "empty.wav...", "odd.wav...",
              FINISHED], 0, dict(tiled_out, **{"m/a.wav~": b"edited a"}), args=["-b"],
             links={"m/a.wav~": "hard:a.wav"}),
        Case("the work file of a backup's name that a split cut off left is removed",
             dict(tiled, **{"m/a.wav": b"edited a"}),
             ["a.wav...", 'Removed "%s", left unfinished by a split that was cut off.'
              % P("m/a.wav~.orvelune-partial"), "empty.wav...", "odd.wav...", FINISHED], 0,
             tiled_out, links={"m/a.wav~.orvelune-partial": "hard:a.wav"},
             gone=["m/a.wav~.orvelune-partial"]),
    ]

    # --- Sizes of the format file and the end check.
    cases += [
        Case("empty table, data file of 16 bytes", {"m/" + FMT: b"", "m/" + DAT: LEAD_IN},
             [FINISHED], 0),
        Case("empty table, longer data file", {"m/" + FMT: b"", "m/" + DAT: LEAD_IN + b"x"},
             [END_WARNING, FINISHED], 0),
        Case("17-byte trailer passes in silence",
             {"m/" + FMT: fmt + b"T" * 17, "m/" + DAT: dat}, tiled_lines, 0, tiled_out),
        Case("odd format file size warns and reads whole records",
             {"m/" + FMT: fmt + b"\x01", "m/" + DAT: dat},
             [SIZE_WARNING] + tiled_lines, 0, tiled_out),
    ]

    # --- Offsets against the running sum.
    fmt_gap, dat_gap = archive([(b"one.wav", a), (b"two.wav", c), (b"three.wav", a)],
                               gaps={1: b"GAP!"})
    cases.append(Case(
        "gap before a track warns for it, every later track and the end",
        {"m/" + FMT: fmt_gap, "m/" + DAT: dat_gap},
        ["one.wav...", "two.wav...", OFFSET_WARNING, "three.wav...", OFFSET_WARNING,
         END_WARNING, FINISHED], 0,
        {"m/one.wav": wave(a), "m/two.wav": wave(c), "m/three.wav": wave(a)}))
    # A length near 4 GiB in a short data file: a read error, not a huge
    # allocation or a hang.
    cases.append(Case(
        "length near 4 GiB stops the split with a read error",
        {"m/" + FMT: record(b"w1.wav", 16, 0xFFFFFFF0) + record(b"w2.wav", 20, 0),
         "m/" + DAT: LEAD_IN + b"abcd"},
        ["w1.wav...", report("EReadError", "Stream read error"), FINISHED], 1,
        {"m/w1.wav": wave(b"abcd", 0xFFFFFFF0)}))

    # --- Missing files.
    cases += [
        Case("missing format file", {"m/" + DAT: dat},
             [report("EFOpenError", 'Cannot open file "%s". %s'
                     % (P("m/" + FMT), text["not_found"])), FINISHED], 1),
        Case("missing data file, after the format file's warning",
             {"m/" + FMT: fmt + b"\x01\x02"},
             [SIZE_WARNING, report("EFOpenError", 'Cannot open file "%s". %s'
                                   % (P("m/" + DAT), text["not_found"])), FINISHED], 1),
        Case("format file that is a folder", {"m/" + DAT: dat},
             [report("EFOpenError", 'Cannot open file "%s". %s'
                     % (P("m/" + FMT), text["is_dir"])), FINISHED], 1,
             folders=["m/" + FMT]),
    ]

    # --- A folder of the table that is a link, wherever it leads: the split
    # refuses it before it writes anything, and the listing notes it.
    nested = archive([(b"top.wav", a), (b"sub/x.wav", c)])
    linked = {"m/" + FMT: nested[0], "m/" + DAT: nested[1]}
    link_words = ("It is a link (a symbolic link or a junction), not a folder: a run writes only "
                  "into the folders inside its output folder, never through a link")
    cases += [
        Case("a track's folder that is a link is refused before anything is written", linked,
             [report("EFCreateError", 'Cannot create file "%s". %s' % (P("m/sub/"), link_words)),
              FINISHED], 1, folders=["elsewhere"], links={"m/sub": "../elsewhere"}),
        Case("-l notes a track's folder that is a link", linked,
             ["#  Name       Offset  Length  Duration  Note",
              "1  top.wav        16   4,000  0:00.023",
              "2  sub/x.wav   4,016   1,001  0:00.006  a split stops here: " + link_words,
              "2 tracks, 5,001 bytes of audio (0:00.028); 0 bytes in the data file after the last "
              "track."], 1, args=["-l"], banner=False, folders=["elsewhere"],
             links={"m/sub": "../elsewhere"}),
    ]

    # --- Inputs that are no files on a disk: refused before anything is
    # read or made, by the split and the listing alike; nothing waits for a
    # FIFO's writer, nothing reads a device to its end.
    def not_a_file(rel, what):
        return report("EFOpenError", 'Cannot open file "%s". It is not a regular file (a pipe, '
                      "FIFO, socket or device): an archive's %s is read as a file on a disk"
                      % (P(rel), what))
    fmt_refused = not_a_file("m/" + FMT, "format file")
    dat_refused = not_a_file("m/" + DAT, "data file")
    listed = ["#  Name       Offset  Length  Duration  Note",
              "1  a.wav          16   4,000  0:00.023",
              "2  empty.wav   4,016       0  0:00.000",
              "3  odd.wav     4,016   1,001  0:00.006",
              "3 tracks, 5,001 bytes of audio (0:00.028).",
              dat_refused.split("\n", 1)[1] + "; the notes of tracks past the data file's end, "
              "and the bytes after the last track, need it."]
    # The listing names its refusal of the table on standard error.
    fmt_unlisted = "orvelune: " + fmt_refused.split("\n", 1)[1] + fl["line_break"]
    for label, files, links, fifos, split_lines, list_lines in (
            ("format file that is a FIFO", {"m/" + DAT: dat}, {}, ["m/" + FMT],
             [fmt_refused, FINISHED], []),
            ("format file that is a link to /dev/zero", {"m/" + DAT: dat},
             {"m/" + FMT: "/dev/zero"}, [], [fmt_refused, FINISHED], []),
            ("data file that is a FIFO", {"m/" + FMT: fmt}, {}, ["m/" + DAT],
             [dat_refused, FINISHED], listed),
            ("data file that is a link to /dev/zero", {"m/" + FMT: fmt},
             {"m/" + DAT: "/dev/zero"}, [], [dat_refused, FINISHED], listed)):
        cases += [Case(label + ": the split refuses it", files, split_lines, 1, links=links,
                       fifos=fifos, flavours=("posix",), seconds=30),
                  Case(label + ": the listing refuses it", files, list_lines, 1, links=links,
                       fifos=fifos, args=["-l"], banner=False, flavours=("posix",), seconds=30,
                       stderr_text=None if list_lines else fmt_unlisted)]
    # A format file larger than any archive's table is refused unread.
    huge = (64 << 20) + 52
    cases.append(Case(
        "format file of more than 64 MiB is refused", {"m/" + FMT: bytes(huge), "m/" + DAT: dat},
        [report("EFOpenError", 'Cannot open file "%s". It holds 67,108,916 bytes, more than any '
                "archive's table (67,108,864 bytes, over 1,290,555 records): it is not read"
                % P("m/" + FMT)), FINISHED], 1, seconds=60))

    # --- The data file too short for a track.
    short_fmt, short_dat = archive([(b"first.wav", a), (b"second.wav", c)])
    cut = short_dat[:-500]
    cases.append(Case(
        "data file too short for a track",
        {"m/" + FMT: short_fmt, "m/" + DAT: cut},
        ["first.wav...", "second.wav...", report("EReadError", "Stream read error"), FINISHED], 1,
        {"m/first.wav": wave(a), "m/second.wav": wave(c[:-500], len(c))}))

    # --- Names that would write over the inputs or leave the folder.
    def refused(name: bytes, rel_full: str, reason: str, extra=None, links=None, folders=None,
                shown=None):
        fmt_r, dat_r = archive([(b"ok.wav", a), (name, c), (b"never.wav", a)])
        files = {"m/" + FMT: fmt_r, "m/" + DAT: dat_r}
        files.update(extra or {})
        return Case(
            "track named %r is refused" % name.decode("latin-1"), files,
            ["ok.wav...", name.decode("latin-1") + "...",
             report("EFCreateError", 'Cannot create file "%s". %s'
                    % (shown or P(rel_full), text[reason])), FINISHED], 1,
            {"m/ok.wav": wave(a)}, links=links or {}, folders=folders or [])

    cases += [
        refused(DAT.encode(), "m/" + DAT, "busy"),
        refused(FMT.encode(), "m/" + FMT, "busy"),
        refused(b"link.wav", "m/link.wav", "busy", links={"m/link.wav": DAT}),
        refused(b"../up.wav", "up.wav", "climbs"),
        refused(b"x/../a.wav", "m/a.wav", "climbs", folders=["m/x"]),
        refused(b"sub/../x.wav", "m/x.wav", "climbs", folders=["m/sub"]),
        refused(b"nosub/x.wav", "m/nosub/x.wav", "no_path"),
    ]
    # Hard links exist on POSIX file systems only as far as these cases go.
    hard = refused(b"hard.wav", "m/hard.wav", "busy")
    hard.name = "track named as a hard link to the data file is refused"
    hard.links = {"m/hard.wav": "hard:" + DAT}
    cases.append(hard)
    # A link at a wave file's name is replaced by a file of its own: what it
    # leads to, and a hard link's other name, keep their bytes.
    for label, link in (("symbolic", "../elsewhere/precious.wav"),
                        ("hard", "hard:../elsewhere/precious.wav")):
        cases.append(Case(
            "a %s link at a wave file's name is replaced, never followed" % label,
            dict(tiled, **{"elsewhere/precious.wav": b"precious"}), tiled_lines, 0, tiled_out,
            links={"m/a.wav": link}))
    if "bad_name" in text:
        cases += [refused(b"a?b.wav", "m/a?b.wav", "bad_name"),
                  # A ":" would write into a hidden stream of another file, here
                  # of the data file: refused before anything is opened.
                  refused(b"a.wav:x", "m/a.wav:x", "colon"),
                  refused(DAT.encode() + b":x", "m/" + DAT + ":x", "colon")]
        # A device name is the device wherever it stands, with any extension:
        # refused, not written to the device, and shown where in the folder
        # the file would have been.
        for device in ("CON", "NUL", "lpt1.txt", "CONIN$"):
            case = refused(device.encode(), "m/" + device, "device")
            case.lines[-2] = case.lines[-2].replace("%s", device)
            cases.append(case)

    fmt_sub, dat_sub = archive([(b"sub/in.wav", a), (b"top.wav", c)])
    cases.append(Case(
        "name with an existing subfolder writes into it",
        {"m/" + FMT: fmt_sub, "m/" + DAT: dat_sub},
        ["sub/in.wav...", "top.wav...", FINISHED], 0,
        {"m/sub/in.wav": wave(a), "m/top.wav": wave(c)}, folders=["m/sub"]))

    # --- A format file named in Japanese: under code page 932 (Shift-JIS) the
    # second byte of 表 is the byte of "\\"; the folder is still found.
    cases.append(Case("format file named in Shift-JIS with a 0x5C byte",
                      {"m/表.fmt": fmt, "m/" + DAT: dat}, tiled_lines, 0, tiled_out,
                      args=["表.fmt"], locale="ja_JP.UTF-8"))
    # --- Folders named outside the code page: "Música" is no name of code
    # page 932, whose best fit would make it "Musica", here a folder of its
    # own; Korean has no characters in it at all. The folder is found by its
    # own name, started inside it or given by its full path; where the
    # console shows it, a character that the code page lacks is a "?".
    twin = {"Musica/" + FMT: fmt, "Musica/" + DAT: dat, "Musica/a.wav": b"not this one"}
    for folder, how in (("M\u00fasica", "inside"), ("M\u00fasica", "full"),
                        ("\uc74c\uc545", "inside")):
        files = dict(twin, **{folder + "/" + FMT: fmt, folder + "/" + DAT: dat})
        cases.append(Case(
            "a folder named %r in code page 932, %s" % (folder, "started inside it"
                                                         if how == "inside" else "by full path"),
            files, tiled_lines, 0, {folder + "/" + k[2:]: v for k, v in tiled_out.items()},
            args=[P(folder + "/" + FMT)] if how == "full" else [],
            cwd=folder if how == "inside" else "", locale="ja_JP.UTF-8", flavours=("windows",)))
    cases.append(Case(
        "a folder named outside the code page, shown with ? where it fails",
        {"\uc74c\uc545/" + FMT: fmt},
        [report("EFOpenError", 'Cannot open file "%s". %s'
                % (P("??/" + DAT), text["not_found"])), FINISHED], 1,
        cwd="\uc74c\uc545", flavours=("windows",)))

    deep = "m/" + "/".join(c * 60 for c in "defgh")
    cases.append(Case("archive in a folder deeper than 260 characters",
                      {deep + "/" + FMT: fmt, deep + "/" + DAT: dat}, tiled_lines, 0,
                      {deep + "/" + k[2:]: v for k, v in tiled_out.items()},
                      args=[P(deep + "/" + FMT)], cwd=""))
    # Given in the "\\?\" form, it names the files that the plain form
    # names: a name's trailing dots go as they always do.
    cases.append(Case("a deep format file given in the \\\\?\\ form, a name ending in a dot",
                      dict(zip((deep + "/" + FMT, deep + "/" + DAT), archive([(b"a.wav.", a)]))),
                      ["a.wav....", FINISHED], 0, {deep + "/a.wav": wave(a)},
                      args=["\\\\?\\" + P(deep + "/" + FMT)], cwd="", flavours=("windows",)))

    # --- Names ending at their first NUL, or taking all 16 bytes.
    full_name = b"sixteen_bytes.wv"
    nul_fmt = record(full_name, 16, 4) + record(b"cut.wav\0junk", 20, 4)
    cases.append(Case(
        "16-byte name without NUL, and a name cut at its NUL",
        {"m/" + FMT: nul_fmt, "m/" + DAT: LEAD_IN + b"abcdefgh"},
        [full_name.decode() + "...", "cut.wav...", FINISHED], 0,
        {"m/" + full_name.decode(): wave(b"abcd"), "m/cut.wav": wave(b"efgh")}))

    # --- More tracks than a 16-bit index can count.
    many = 65537
    many_fmt = record(b"same.wav", 16, 0) * (many - 1) + record(b"last.wav", 16, 4)
    cases.append(Case(
        "65,537 tracks are all split",
        {"m/" + FMT: many_fmt, "m/" + DAT: LEAD_IN + b"WXYZ"},
        ["same.wav..."] + ["same.wav...", REPLACED] * (many - 2) + ["last.wav...", FINISHED], 0,
        # About 50 s on an idle machine: it waits on the disk for each file.
        {"m/same.wav": wave(b""), "m/last.wav": wave(b"WXYZ")}, seconds=500))

    # --- Outside the guarded split: the last-resort report, status 1.
    uncaught = r"Exception EInOutError in module %s at [0-9A-F]{8,16}\.%s%%s\.%s%s\Z"
    lb = re.escape(fl["line_break"])
    cases += [
        Case("format file in a folder that does not exist", tiled, [], 1,
             args=[P("m/nowhere/" + FMT)],
             stderr=uncaught % (re.escape(fl["module"]), lb, lb, lb) % "File not found"),
        # Linux keeps a terminal's lines: the split reads nothing at its end.
        Case("standard input closed: no wait, nothing read", tiled, tiled_lines, 0, tiled_out,
             stdin_closed=True, flavours=("posix",)),
        Case("standard input held open: no wait", tiled, tiled_lines, 0, tiled_out,
             stdin_held=True, flavours=("posix",)),
        Case("standard output on a full device", tiled, [], 1, banner=False,
             stdout_to="full",
             stderr=uncaught % (re.escape(fl["module"]), lb, lb, lb) % text["stdout_full"]),
        Case("standard output on a pipe nobody reads", tiled, [], 1, banner=False,
             stdout_to="closed pipe",
             stderr=uncaught % (re.escape(fl["module"]), lb, lb, lb) % text["stdout_gone"]),
        # ulimit -f 0 and "> out.txt": the banner cannot be written.
        Case("standard output on a file past the file-size limit", tiled, [], 1, banner=False,
             stdout_to="file:out.txt", limit_file_size=0, flavours=("posix",),
             stderr=uncaught % (re.escape(fl["module"]), lb, lb, lb) % "Disk full"),
    ]

    # "orvelune > log.txt" with a track named log.txt: the track is refused,
    # and the transcript is whole in log.txt.
    console = refused(b"log.txt", "m/log.txt", "busy")
    console.name = "track named like the file standard output goes to is refused"
    console.stdout_to = "file:m/log.txt"
    cases.append(console)

    # Standard output left non-blocking by another program, with a reader
    # that is slow to start: more lines than the pipe holds.
    lines = 7000
    cases.append(Case(
        "standard output on a non-blocking pipe that fills up",
        {"m/" + FMT: record(b"same.wav", 16, 0) * lines, "m/" + DAT: LEAD_IN},
        ["same.wav..."] + ["same.wav...", REPLACED] * (lines - 1) + [FINISHED], 0,
        {"m/same.wav": wave(b"")},
        stdout_to="slow pipe", seconds=30))


    # --- A file system that takes fewer bytes than given.
    cases += [
        Case("header cut short by a full file system", tiled,
             ["a.wav...", report("EWriteError", "Stream write error"), FINISHED], 1,
             {"m/a.wav": wave(b"", len(a))[:30]}, limit_file_size=30, flavours=("posix",)),
        Case("audio cut short by a full file system", tiled,
             ["a.wav...", report("EWriteError", "Stream write error"), FINISHED], 1,
             {"m/a.wav": wave(a[:1000 - 44], len(a))}, limit_file_size=1000,
             flavours=("posix",)),
    ]

    # --- Options. Those that only show something never wait for Enter (the
    # standard input stays open), print no banner and write nothing.
    lb = fl["line_break"]
    try_help = "Try 'orvelune --help' for more information.%s\\Z" % re.escape(lb)
    wrong = lambda line: "orvelune: " + re.escape(line) + re.escape(lb) + try_help  # noqa: E731
    # The usage, its options in the order of the help, and the statuses.
    some_lines = r"(?:[^\n]*\n)*?"
    help_re = (r"Usage: orvelune \[OPTION\]\.\.\. \[FORMAT-FILE\]\r?\n" + some_lines +
               "".join(re.escape(option) + r"\s[^\n]*\n" + some_lines for option in (
                   "  -o, --output=FOLDER", "  -l, --list", "  -n, --no-clobber",
                   "      --no-wait", "  -h, --help", "  -V, --version")) +
               r"Exit status:\r?\n 0 [^\n]*\n 1 [^\n]*\n 2 [^\n]*\n")
    only_shows = dict(status=0, banner=False, stdin_held=True)
    cases += [
        Case("--help shows the usage", tiled, [], args=["--help"], stdout_re=help_re, **only_shows),
        Case("-h, also after other options", tiled, [], args=["-n", "-h", "x"],
             stdout_re=help_re, **only_shows),
        Case("--version", tiled, ["orvelune " + fl["version"], LICENCE], args=["--version"],
             **only_shows),
        Case("-V", tiled, ["orvelune " + fl["version"], LICENCE], args=["-V"], **only_shows),
    ]
    for args, line in ((["--verbose"], "unrecognized option '--verbose'"),
                       (["-x"], "invalid option -- 'x'"),
                       (["-lx"], "invalid option -- 'x'"),
                       (["-o"], "option requires an argument -- 'o'"),
                       (["--output"], "option '--output' requires an argument"),
                       (["--list=yes"], "option '--list' doesn't allow an argument"),
                       (["-o", ""], "an empty name is no folder (--output)"),
                       (["--backup=x"], "invalid argument 'x' for '--backup type'; valid "
                        "arguments are 'none', 'off', 'simple', 'never', 'existing', 'nil', "
                        "'numbered', 't'"),
                       (["--no"], "option '--no' is ambiguous; possibilities: '--no-clobber' "
                                  "'--no-backup' '--no-wait'"),
                       (["-t"], "option requires an argument -- 't'"),
                       (["-t", "7-3"], "invalid argument '7-3' for '--track': the range ends "
                                       "before it starts"),
                       (["--track=bgm_[1.wav"], "invalid argument 'bgm_[1.wav' for '--track': "
                                                "its '[' has no ']'"),
                       (["--json"], "option '--json' goes with '--list'")):
        cases.append(Case("wrong command line: " + " ".join(args), tiled, [], 2, args=args,
                          banner=False, stdin_held=True, stderr=wrong(line)))
    # After the format file ("" is the format file left out) a slip of an
    # option is as wrong as before it: nothing is written over the edits.
    edits = dict(tiled, **{"m/a.wav": b"edited", "m/odd.wav": b"mine"})
    for args, line, env in (([FMT, "--no-clober"], "unrecognized option '--no-clober'", {}),
                            ([FMT, "-N"], "invalid option -- 'N'", {}),
                            (["", "x", "-o"], "option requires an argument -- 'o'", {}),
                            ([FMT, "-n"], "'-n' stands after the operand, where POSIXLY_CORRECT "
                                          "ends the options", {"POSIXLY_CORRECT": "1"})):
        cases.append(Case("a slip after the format file: " + " ".join(args[1:]), edits, [], 2,
                          args=args, env=env, banner=False, stdin_held=True, stderr=wrong(line)))
    cases += [
        # Further operands are ignored and named; the options count wherever
        # they stand, unless POSIXLY_CORRECT keeps them first.
        Case("after the format file, further operands are ignored", tiled, tiled_lines, 0,
             tiled_out, args=["", "x", "-", "--", "-n"], stderr=ignored("x", "-", "-n")),
        Case("-n after the format file keeps the wave files that exist",
             dict(tiled, **{"m/a.wav": b"edited", "m/odd.wav": b"mine"}),
             ["a.wav... kept: a file of that name exists", "empty.wav...",
              "odd.wav... kept: a file of that name exists", FINISHED], 0,
             {"m/empty.wav": wave(b)}, args=[FMT, "-n"]),
        Case("-o FOLDER after the format file", tiled, tiled_lines, 0,
             dict({"edit/" + k[2:]: v for k, v in tiled_out.items()}, edit="<dir>"),
             args=["m/" + FMT, "-o", "edit"], cwd=""),
        Case("POSIXLY_CORRECT: options end at the format file, operands after it ignored",
             tiled, tiled_lines, 0, tiled_out, args=[FMT, "x", "--", "-n"],
             env={"POSIXLY_CORRECT": "1"}, stderr=ignored("x", "-n")),
        Case("-- ends the options: a format file named -x.fmt",
             {"m/-x.fmt": fmt, "m/" + DAT: dat}, tiled_lines, 0, tiled_out, args=["--", "-x.fmt"]),
        Case("--no-wait ends without Enter", tiled, tiled_lines, 0, tiled_out,
             args=["--no-wait"], stdin_held=True),
        # Another output folder: made, the data file still read beside the
        # format file, names ruled against it.
        Case("--output=FOLDER writes the wave files there", tiled, tiled_lines, 0,
             dict({"edit/sub/" + k[2:]: v for k, v in tiled_out.items()}, **{"edit/sub": "<dir>"}),
             args=["--output=../edit/sub", FMT], folders=["edit"]),
        Case("-o FOLDER by full path, the format file elsewhere", tiled, tiled_lines, 0,
             dict({"edit/" + k[2:]: v for k, v in tiled_out.items()}, edit="<dir>"),
             args=["-o", P("edit"), P("m/" + FMT)], cwd=""),
        Case("-o: a name that climbs out of FOLDER is refused",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"ok.wav", a), (b"../up.wav", c)]))),
             ["ok.wav...", "../up.wav...", report("EFCreateError", 'Cannot create file "%s". %s'
                                                  % (P("up.wav"), text["climbs"])),
              FINISHED], 1, {"edit": "<dir>", "edit/ok.wav": wave(a)}, args=["-oedit", "m/" + FMT],
             cwd=""),
        Case("-o: a folder that cannot be made is reported on it", dict(tiled, **{"file": b"x"}),
             [report("EFCreateError", 'Cannot create file "%s". %s'
                     % (P("file/sub/"), text["not_dir"])), FINISHED], 1,
             args=["-o", "../file/sub"]),
        # Files that exist are kept, and their lines say so.
        Case("--no-clobber keeps the wave files that exist",
             dict(tiled, **{"m/a.wav": b"edited", "m/odd.wav": b"mine"}),
             ["a.wav... kept: a file of that name exists", "empty.wav...",
              "odd.wav... kept: a file of that name exists", FINISHED], 0,
             {"m/empty.wav": wave(b)}, args=["-n"]),
        # A data file given as the format file: its first "name" holds
        # control characters; refused, nothing written, nothing sent to the
        # terminal but "?".
        Case("a track name with control characters is refused",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"\x1b[2Jx\x07.wav", a)]))),
             ["?[2Jx?.wav...", report("EFCreateError", 'Cannot create file "%s". The name holds a '
                                      "control character (byte 0x1B), which no file name should "
                                      "hold; is the format file really one?"
                                      % P("m/?[2Jx?.wav")), FINISHED], 1),
    ]
    # The table, without writing: places, lengths, durations and notes.
    fmt_l, dat_l = archive([(b"a.wav", pcm(176400)), (b"b.wav", pcm(1001)), (b"A.WAV", pcm(8))],
                           gaps={1: b"GAP"})
    fmt_l += record(b"past.wav", len(dat_l) - 4, 10) + record(b"a.wav", 16, 4) + b"\x01" * 7
    listing = [
        "#  Name       Offset   Length  Duration  Note",
        "1  a.wav          16  176,400  0:01.000",
        "2  b.wav     176,419    1,001  0:00.006  gap of 3 bytes before it",
        "3  A.WAV     177,420        8  0:00.000" + ("  same name as #1" if fl["name"] == "windows"
                                                     else ""),
        "4  past.wav  177,424       10  0:00.000  overlap of 4 bytes; runs 6 bytes past the data "
        "file's end; a split stops here",
        "5  a.wav          16        4  0:00.000  overlap of 177,418 bytes; same name as #1",
        "5 tracks, 177,423 bytes of audio (0:01.006); 0 bytes in the data file after the last "
        "track; 7 bytes at the format file's end, too few for a record.",
    ]
    # A split would stop at track 4: status 1.
    lists = dict(only_shows, status=1)
    # What a split would refuse, said in its words; a track of no bytes is no
    # overlap; without the data file the table is shown all the same.
    fmt_r, dat_r = archive([(b"a.wav", pcm(400)), (b"../up.wav", pcm(8)), (b"qvbgm.dat", pcm(4)),
                            (b"\x1b.wav", pcm(4))])
    fmt_r += record(b"none.wav", 20, 0) + record(b"b.wav", len(dat_r), 0)
    refused = [
        "#  Name       Offset  Length  Duration  Note",
        "1  a.wav          16     400  0:00.002",
        "2  ../up.wav     416       8  0:00.000  a split stops here: " + text["climbs"],
        "3  qvbgm.dat     424       4  0:00.000  a split stops here: " + text["busy"],
        "4  ?.wav         428       4  0:00.000  a split stops here: The name holds a control "
        "character (byte 0x1B), which no file name should hold; is the format file really one?",
        "5  none.wav       20       0  0:00.000",
        "6  b.wav         432       0  0:00.000",
        "6 tracks, 416 bytes of audio (0:00.002); 0 bytes in the data file after the last track.",
    ]
    no_data = refused[:-1] + [
        "6 tracks, 416 bytes of audio (0:00.002).",
        'Cannot open file "%s". %s; the notes of tracks past the data file\'s end, and the bytes '
        "after the last track, need it." % (P("m/" + DAT), text["not_found"])]
    cases += [
        Case("--list shows the table and writes nothing", {"m/" + FMT: fmt_l, "m/" + DAT: dat_l},
             listing, args=["--list"], **lists),
        Case("-l after the format file lists too", {"m/" + FMT: fmt_l, "m/" + DAT: dat_l},
             listing, args=[FMT, "-l"], **lists),
        Case("-l notes the tracks that a split would refuse", {"m/" + FMT: fmt_r, "m/" + DAT: dat_r},
             refused, args=["-l"], **lists),
        Case("-l without the data file shows the table", {"m/" + FMT: fmt_r}, no_data,
             args=["-l"], **lists),
        # With -o or -n: what becomes of the files that are there.
        Case("-l -o tells which files a split replaces in the folder",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"a.wav", pcm(8)), (b"b.wav", pcm(4))])),
                  **{"m/a.wav": b"mine", "m/o/b.wav": b"mine too"}),
             ["#  Name   Offset  Length  Duration  Note",
              "1  a.wav      16       8  0:00.000",
              "2  b.wav      24       4  0:00.000  a file of that name is there: a split replaces it",
              "2 tracks, 12 bytes of audio (0:00.000); 0 bytes in the data file after the last "
              "track."], args=["-l", "-o", "o"], **only_shows),
        Case("-l -n tells which files a split keeps",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"a.wav", pcm(8)), (b"b.wav", pcm(4))])),
                  **{"m/a.wav": b"mine"}),
             ["#  Name   Offset  Length  Duration  Note",
              "1  a.wav      16       8  0:00.000  a file of that name is there: a split keeps it",
              "2  b.wav      24       4  0:00.000",
              "2 tracks, 12 bytes of audio (0:00.000); 0 bytes in the data file after the last "
              "track."], args=["-l", "-n"], **only_shows),
        # In the edit-in-place loop too (no -o, no -n); and a track whose name
        # has a folder that is not there, where the split stops.
        Case("-l tells which files a split replaces, and where a track's folder is missing",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"a.wav", pcm(8)), (b"sub/c.wav", pcm(4)),
                                                        (b"in/d.wav", pcm(4))])),
                  **{"m/a.wav": b"mine", "m/in/x": b""}),
             ["#  Name       Offset  Length  Duration  Note",
              "1  a.wav          16       8  0:00.000  a file of that name is there: a split "
              "replaces it",
              "2  sub/c.wav      24       4  0:00.000  a split stops here: its folder \"%s\" is "
              "not there" % P("m/sub/"),
              "3  in/d.wav       28       4  0:00.000",
              "3 tracks, 16 bytes of audio (0:00.000); 0 bytes in the data file after the last "
              "track."], 1, args=["-l"], banner=False, stdin_held=True, flavours=("posix",)),
        # -O: the names decoded, and a name that CHARSET cannot read noted
        # (its byte that is no UTF-8 shown as \xNN on a pipe).
        Case("-l -O CP932 decodes the names and notes one it cannot read",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"\x95\x5c\x8e\xa6.wav", pcm(4)),
                                                        (b"ab\xe9.wav", pcm(4))]))), [
                "#  Name        Offset  Length  Duration  Note",
                "1  %s        16       4  0:00.000" % "表示.wav".encode().decode("latin-1"),
                "2  ab\\xE9.wav      20       4  0:00.000  a split stops here: The name cannot be "
                "read as CP932: its byte 3 (0xE9) begins no character of it; name another "
                "CHARSET with -O, or leave -O out",
                "2 tracks, 8 bytes of audio (0:00.000); 0 bytes in the data file after the last "
                "track."], args=["-l", "-O", "CP932"], flavours=("posix",), **lists),
        # A name of code page 932 whose 0x5C byte the system's code page reads
        # as a folder delimiter: -l foresees the split's refusal and its hint.
        Case("-l foresees a Shift-JIS name with a 0x5C byte under a Western code page",
             dict(zip(("m/" + FMT, "m/" + DAT), archive([(b"\x95\x5c\x8e\xa6.wav", pcm(4))]))), [
                "#  Name      Offset  Length  Duration  Note",
                "1  \x95\\\x8e\xa6.wav      16       4  0:00.000  a split stops here: In the "
                "system's code page the name holds a \"\\\" that would lead into a folder; read "
                "as code page 932 it is \"%s\": split with -O CP932" % shown("表示.wav"),
                "1 track, 4 bytes of audio (0:00.000); 0 bytes in the data file after the last "
                "track."], args=["-l"], locale="en_US.UTF-8", flavours=("windows",), **lists),
        # A name of wide characters takes two columns each.
        Case("-l lines up names of wide characters", dict(zip(("m/" + FMT, "m/" + DAT), archive(
            [("表示.wav".encode(), pcm(4)), (b"long_name.wav", pcm(4))]))), [
                "#  Name           Offset  Length  Duration  Note",
                # the transcript's bytes, each as one character
                "1  %s           16       4  0:00.000" % "表示.wav".encode().decode("latin-1"),
                "2  long_name.wav      20       4  0:00.000",
                "2 tracks, 8 bytes of audio (0:00.000); 0 bytes in the data file after the last "
                "track."], args=["-l"], flavours=("posix",), **only_shows),
        # Errors as a tool gives them; a reader that goes (| head) ends the
        # listing without a word.
        Case("-l of a format file that is missing", tiled, [], 1,
             args=["-l", "none.fmt"], banner=False, stdin_held=True,
             stderr=re.escape('orvelune: Cannot open file "') + ".*" +
             re.escape('none.fmt". %s%s' % (text["not_found"], fl["line_break"])) + r"\Z"),
        Case("-l into a pipe nobody reads ends without a word",
             {"m/" + FMT: fmt_l, "m/" + DAT: dat_l}, [], 1, args=["-l"], banner=False,
             stdin_held=True, stdout_to="closed pipe"),
    ]
    # --- The tracks asked for (-t): only they are written or listed; the
    # others' files are not touched; a WHICH that takes none is an error.
    five = [(n.encode(), pcm(8 * (k + 1), k)) for k, n in
            enumerate(["a.wav", "b.wav", "c.wav", "d.wav", "bgm_10.wav"])]
    fmt_t, dat_t = archive(five)
    picked = {"m/" + FMT: fmt_t, "m/" + DAT: dat_t, "m/b.wav": b"mine", "m/d.wav": b"mine too"}
    cases += [
        Case("-t takes tracks by number, range, name and pattern; the others are not touched",
             picked, ["a.wav...", "c.wav...", "d.wav...", "bgm_10.wav...", FINISHED], 0,
             {"m/" + n.decode(): wave(d) for n, d in five if n not in (b"b.wav",)},
             args=["-t", "3-4", "--track=a.wav", "-t", "bgm_1*", "-t", "1"]),
        Case("-t: a WHICH that takes no track is an error naming it; nothing is written",
             picked, [report("ESelectError",
                             "No track of the format file matches --track 'bgm_2*'"),
                      FINISHED], 1, args=["-t", "1", "-t", "bgm_2*"]),
        Case("-t 6 of a table of 5 takes no track", picked,
             [report("ESelectError", "No track of the format file matches --track '6'"),
              FINISHED], 1, args=["-t", "6"]),
        Case("-l -t lists the same selection", picked,
             ["#  Name        Offset  Length  Duration  Note",
              "2  b.wav           24      16  0:00.000  a file of that name is there: a split "
              "replaces it",
              "5  bgm_10.wav      96      40  0:00.000",
              "2 of 5 tracks, 56 bytes of audio (0:00.000); 0 bytes in the data file after "
              "the last track."], args=["-l", "-t", "b*"], **only_shows),
        Case("-l -t: a WHICH that takes no track", picked, [], 1, args=["-l", "-t", "z.wav"],
             banner=False, stdin_held=True,
             stderr=re.escape("orvelune: No track of the format file matches --track 'z.wav'" +
                              fl["line_break"]) + r"\Z"),
    ]
    # --- A format file named as a backup (the original that a pack in place
    # kept) is read with the data file of the same backup name, never with
    # the new archive's data file beside it.
    kept_fmt, kept_dat = archive([(b"a.wav", pcm(8, 1)), (b"b.wav", pcm(4, 2))])
    newer = {"m/" + FMT: b"the archive packed since", "m/" + DAT: b"N" * 64}
    cases += [
        Case("a format file named as a backup is split with its own data file",
             dict(newer, **{"m/%s~" % FMT: kept_fmt, "m/%s~" % DAT: kept_dat}),
             ["a.wav...", "b.wav...", FINISHED], 0,
             {"m/a.wav": wave(pcm(8, 1)), "m/b.wav": wave(pcm(4, 2))}, args=[FMT + "~"]),
        Case("-l of a format file named as a backup reads its own data file",
             dict(newer, **{"m/%s.~3~" % FMT: kept_fmt, "m/%s.~3~" % DAT: kept_dat}),
             ["#  Name   Offset  Length  Duration  Note",
              "1  a.wav      16       8  0:00.000",
              "2  b.wav      24       4  0:00.000",
              "2 tracks, 12 bytes of audio (0:00.000); 0 bytes in the data file after the last "
              "track."], args=["-l", FMT + ".~3~"], **only_shows),
        Case("a format file named as a backup, without its data file, is not split",
             dict(newer, **{"m/%s~" % FMT: kept_fmt}),
             [report("EFOpenError", 'Cannot open file "%s". No such file or directory: the '
                     'format file "%s", named as a backup, is read with the data file of the '
                     "same backup name" % (P("m/%s~" % DAT), P("m/%s~" % FMT))), FINISHED], 1,
             args=[FMT + "~"]),
    ]
    # An unused slot (52 zero bytes) names no file: the listing says so, and
    # that a split, which writes a file for every record, stops there.
    slotted_fmt, slotted_dat = archive([(b"a.wav", pcm(8)), (b"b.wav", pcm(4))])
    slotted_fmt = slotted_fmt[:52] + bytes(52) + slotted_fmt[52:]
    cases.append(Case(
        "-l shows an unused slot, where a split stops", {"m/" + FMT: slotted_fmt,
                                                         "m/" + DAT: slotted_dat},
        ["#  Name   Offset  Length  Duration  Note",
         "1  a.wav      16       8  0:00.000",
         "2              0       0  0:00.000  an unused slot (no name, no bytes); a split stops "
         'here: a track of no name would be the folder "%s" itself' % P("m/"),
         "3  b.wav      24       4  0:00.000",
         "3 tracks (1 of them an unused slot), 12 bytes of audio (0:00.000); 0 bytes in the "
         "data file after the last track."], args=["-l"], **lists))
    if fl["name"] == "windows":
        cases.append(Case("-t compares names without case on Windows", picked,
                          ["a.wav...", "bgm_10.wav...", FINISHED], 0,
                          {"m/a.wav": wave(five[0][1]), "m/bgm_10.wav": wave(five[4][1])},
                          args=["-t", "A.WAV", "-t", "BGM_*"]))

    # --- -l --json: one JSON document with the figures of the listing above.
    def json_listing(rows, summary, fmt_rel, dat_rel):
        """The document's lines for `rows` of (number, record bytes, name, offset,
        length, duration, notes as (code, text)), as the program writes it: a
        line a record."""
        lines = ['{"format_file": "{json:%s}", "data_file": "{json:%s}", "tracks": ['
                 % (fmt_rel, dat_rel)]
        for k, (number, rec, name, offset, length, duration, notes) in enumerate(rows):
            fields = json_record(rec, 0, name)
            fields[0] = ("number", number)
            assert dict(fields)["offset"] == offset and dict(fields)["length"] == length and \
                dict(fields)["duration"] == duration, (fields, offset, length, duration)
            lines.append("  " + json_object(fields + [("notes", json_notes(notes))]) +
                         ("," if k + 1 < len(rows) else ""))
        lines.append("], \"summary\": " + json_object(summary.items()) + "}")
        return lines

    def listed_rows(listing, fmt_bytes, names, notes):
        """The listing's figures for the JSON: each row's number, offset,
        length and duration read from the human listing's line, the note's
        text the line's too."""
        rows = []
        for line, name, parts in zip(listing[1:], names, notes):
            number, shown, offset, length, duration = line.split()[:5]
            assert shown == name, (shown, name)
            text = "; ".join(t for _, t in parts)
            assert line.endswith(text), (line, text)
            i = int(number) - 1
            rows.append((int(number), record_bytes(fmt_bytes, i), name,
                         int(offset.replace(",", "")), int(length.replace(",", "")), duration,
                         parts))
        return rows

    notes_l = [[], [("gap", "gap of 3 bytes before it")],
               [("same-name", "same name as #1")] if fl["name"] == "windows" else [],
               [("overlap", "overlap of 4 bytes"),
                ("past-end", "runs 6 bytes past the data file's end; a split stops here")],
               [("overlap", "overlap of 177,418 bytes"), ("same-name", "same name as #1")]]
    rows_l = listed_rows(listing, fmt_l, ["a.wav", "b.wav", "A.WAV", "past.wav", "a.wav"],
                         notes_l)
    summary_l = dict(tracks=5, listed=5, audio_bytes=177423, duration="0:01.006", seconds=1.006,
                     after_last_track=0, trailing_bytes=7, data_file_error=None,
                     split_goes_through=False)
    json_l = json_listing(rows_l, summary_l, "m/" + FMT, "m/" + DAT)
    # The expected document is JSON, whatever the paths filled in.
    json.loads(re.sub(r"\{json:[^}]*\}", "x", "\n".join(json_l)))
    # A name that is no UTF-8 (Shift-JIS on Linux without -O): "\xNN" in
    # the listing on a pipe and in the JSON, its bytes exact in name_hex.
    fmt_x, dat_x = archive([(b"\x95\x5c\x8e\xa6.wav", pcm(4)), (b"ok.wav", pcm(4))])
    listing_x = ["#  Name               Offset  Length  Duration  Note",
                 "1  \\x95\\\\x8E\\xA6.wav      16       4  0:00.000",
                 "2  ok.wav                 20       4  0:00.000",
                 "2 tracks, 8 bytes of audio (0:00.000); 0 bytes in the data file after the last "
                 "track."]
    rows_x = [(1, record_bytes(fmt_x, 0), "\\x95\\\\x8E\\xA6.wav", 16, 4, "0:00.000", []),
              (2, record_bytes(fmt_x, 1), "ok.wav", 20, 4, "0:00.000", [])]
    summary_x = dict(tracks=2, listed=2, audio_bytes=8, duration="0:00.000", seconds=0.0,
                     after_last_track=0, trailing_bytes=0, data_file_error=None,
                     split_goes_through=True)
    # The listing's 2nd line: "\x95", the byte 0x5C ("\"), "\x8E", "\xA6".
    assert listing_x[1].split()[1] == rows_x[0][2]
    cases += [
        Case("-l --json: the listing as one JSON document", {"m/" + FMT: fmt_l, "m/" + DAT: dat_l},
             json_l, args=["-l", "--json"], **lists),
        Case("-l --json -t: the selection, with the whole table's count",
             {"m/" + FMT: fmt_l, "m/" + DAT: dat_l},
             json_listing(rows_l[1:2], dict(summary_l, listed=1, audio_bytes=1001,
                                             duration="0:00.006", seconds=0.006,
                                             split_goes_through=True),
                          "m/" + FMT, "m/" + DAT),
             args=["-l", "--json", "-t", "2"], **only_shows),
        Case("-l --json without the data file", {"m/" + FMT: fmt_x},
             json_listing(rows_x, dict(summary_x, after_last_track=None,
                                       data_file_error='Cannot open file "{json:m/%s}". %s'
                                       % (DAT, text["not_found"]), split_goes_through=False),
                          "m/" + FMT, "m/" + DAT), args=["-l", "--json"], flavours=("posix",),
             **lists),
        Case("-l on a pipe shows a name that is no UTF-8 as \\xNN",
             {"m/" + FMT: fmt_x, "m/" + DAT: dat_x}, listing_x, args=["-l"], flavours=("posix",),
             **only_shows),
        Case("-l --json escapes a name that is no UTF-8", {"m/" + FMT: fmt_x, "m/" + DAT: dat_x},
             json_listing(rows_x, summary_x, "m/" + FMT, "m/" + DAT), args=["-l", "--json"],
             flavours=("posix",), **only_shows),
    ]

    if fl["name"] == "windows":
        cases.append(Case("/? shows the usage on Windows", tiled, [], args=["/?"],
                          stdout_re=help_re, **only_shows))

    # --- The generated sample archive, read back with our own parser.
    if fl["generator"]:
        cases.append(Case("generated sample archive", {}, [], 0, folders=["m"], sample=True))

    return [c for c in cases if fl["name"] in c.flavours]


def expected_sample(root: str) -> (List[str], Dict[str, bytes]):
    """The lines and files that splitting the generated archive must give,
    worked out from its two files alone."""
    with open(os.path.join(root, "m", FMT), "rb") as f:
        fmt = f.read()
    with open(os.path.join(root, "m", DAT), "rb") as f:
        dat = f.read()
    assert fmt and len(fmt) % RECORD_SIZE == 0, "sample format file has %d bytes" % len(fmt)
    lines, files, expect = [], {}, 16
    for name, offset, length in records(fmt):
        name = name.decode("latin-1")
        assert offset == expect and length > 0, "sample track %s misplaced" % name
        expect += length
        lines.append(name + "...")
        files["m/" + name] = wave(dat[offset:offset + length])
    assert expect == len(dat), "sample data file does not end with its last track"
    return lines + [FINISHED], files


def sample_first(fl):
    """The step before a run of a case on the generated sample archive: the
    archive is made in "m", and what its split must give worked out."""
    def before(case, root, expect):
        if case.sample:
            subprocess.run(fl["generator"] + [os.path.join(root, "m")], check=True,
                           stdout=subprocess.DEVNULL)
            expect["lines"], expect["written"] = expected_sample(root)
        return None
    return before


def main() -> int:
    parser = command_line(__doc__)
    parser.add_argument("--generator", help="the command that starts the sample-archive generator")
    parser.add_argument("--module", help="program file name in the last-resort report")
    parser.add_argument("--skip", help="leave out cases whose name holds this")
    opts = parse(parser)
    fl = flavour(opts.flavour, opts.program)
    fl["module"] = opts.module or os.path.basename(opts.program[-1])
    fl["generator"] = absolute(shlex.split(opts.generator)) if opts.generator else None
    fl["version"] = project_version()
    cases = make_cases(fl)
    if opts.pattern:
        cases = [c for c in cases if opts.pattern in c.name]
    if opts.skip:
        cases = [c for c in cases if opts.skip not in c.name]
    runner = Runner(opts.program, cwd="m", seconds=10, banner=BANNER, before=sample_first(fl))
    return run_cases(cases, lambda case: run_case(case, fl, runner))


if __name__ == "__main__":
    sys.exit(main())
