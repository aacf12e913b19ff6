#!/usr/bin/env python3
"""End-to-end tests of orvelune-pack, run as a user runs it, with the splitter
beside it: the round trip both ways, wave files as other tools write them,
the files it refuses, and its safety promises.

    pack.py [--flavour posix|windows] --split COMMAND -- PACK-COMMAND...

Each case runs in a fresh temporary folder with standard input at its end
and compares the whole transcript, the exit status and every file of the
folder afterwards: the inputs unchanged, the new archive byte for byte, and
nothing else left behind (no temporary files).
"""

import functools
import os
import random
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
from typing import List

import archive_kit
from archive_kit import (DAT, FMT, LICENCE, Case, Runner, absolute, audio, audio_of, chunk,
                         command_line, duration, flavour, fmt_chunk, json_notes, json_object,
                         json_record, json_value, parse, project_version, record, record_at,
                         record_bytes, records, riff, run, run_case, run_cases, template_line,
                         wave)

SOX_HINT = ("; a track must be 16-bit stereo PCM at 44,100 Hz. Convert it with sox, for "
            "example:\n  sox %s -e signed-integer -b 16 -c 2 -r 44100 %s\nand put %s in its place")


def sox_hint(quote, full, rel):
    """The hint for the file `rel` (below the case's folder, whose full paths
    `full` gives): its sox command writes a file named after it, beside it."""
    converted = rel[:rel.rindex(".")] + ".converted.wav"
    return SOX_HINT % (quote % full(rel), quote % full(converted),
                       quote % os.path.basename(converted))
# The file's name as the user's shell takes it: single quotes for a POSIX
# shell, double quotes for cmd.exe.
QUOTES = {"posix": "'%s'", "windows": '"%s"'}
NO_DATA = ("Warning: there is no data file beside the template; the new archive's lead-in is "
           "16 zero bytes.")
NOT_OVER_INPUTS = "It is %s under another name or link; orvelune-pack never writes over what it reads"


# The templates' lead-in and the records' uninterpreted bytes.
archive = functools.partial(archive_kit.archive, lead_in=b"Lead-in of mine\n", filler=0x5A)


def packed(tracks, fl, out="out", lead_in=b"Lead-in of mine\n", trailer=b"", rng_seed=None,
           folder="t"):
    """The lines and files that packing the template t/ with these tracks'
    wave files gives."""
    rng = random.Random(rng_seed) if rng_seed is not None else None
    fmt, dat = archive(tracks, lead_in=lead_in, trailer=trailer, rng=rng)
    return fmt, dat, transcript(tracks, out, folder)


def odd_frames(path, data):
    """The warning under the line of a track whose audio is not a whole
    number of frames, if it is not."""
    odd = len(data) % 4
    return ['Warning: the audio of "{root:%s}" is not a whole number of 4-byte frames: %d %s '
            "left over; it is packed as it is." % (path, odd, "byte is" if odd == 1 else
                                                    "bytes are")] if odd else []


def transcript(tracks, out="out", folder="t"):
    """A line per track and the closing line, with full paths to be filled."""
    lines = []
    for name, data in tracks:
        lines += [name.decode() + "..."] + odd_frames(folder + "/" + name.decode(), data)
    return lines + [
        "Packed %s %s (%s bytes of audio) into {root:%s/%s} and {root:%s/%s}." % (
            "{:,}".format(len(tracks)), "track" if len(tracks) == 1 else "tracks",
            "{:,}".format(sum(len(d) for _, d in tracks)), out, FMT, out, DAT)]


def check_json(template, packed_fmt, sources, notes, problems, summary, out="out", folder="t"):
    """The document of -c --json: the records of `template` with their
    `sources`, where `packed_fmt` (the archive that the pack writes, None
    where it would stop) puts them, each record's `notes` {index: [(code,
    text)]}, the `problems` of no record, and the `summary`'s figures."""
    lines = ['{"template": "{json:%s/%s}", "template_data_file": "{json:%s/%s}", "format_file": '
             '"{json:%s/%s}", "data_file": "{json:%s/%s}", "tracks": [' % (
                 folder, FMT, folder, DAT, out, FMT, out, DAT)]
    for i, source in enumerate(sources):
        fields = json_record(template, i, record_at(template, i)[0].decode())
        placed = packed_fmt is not None
        at = record_at(packed_fmt, i)[1:] if placed else (None, None)
        lines.append("  " + json_object(
            fields + [("wave_file", '"{json:%s/%s}"' % (folder, dict(fields)["name"])),
                      ("source", source), ("packed_offset", at[0]), ("packed_length", at[1]),
                      ("notes", json_notes(notes.get(i, [])))], raw=("wave_file",)) +
            ("," if i + 1 < len(sources) else ""))
    audio = summary["audio"]
    lines.append('], "problems": %s, "notes": [], "summary": %s}' % (
        json_value(json_notes(problems)), json_object([
            ("tracks", summary["tracks"]), ("from_wave_files", summary["from_wave_files"]),
            ("from_template", summary["from_template"]), ("unused_slots", 0),
            ("with_problems", summary["with_problems"]), ("audio_bytes", audio),
            ("duration", duration(audio)), ("seconds", (audio * 1000 + 88200) // 176400 / 1000),
            ("archive_bytes", summary["archive_bytes"]),
            ("pack_goes_through", summary["goes_through"]), ("text", summary["text"])])))
    return lines


def aligned_as_template(lines, align):
    """`lines` of a pack or a check whose closing line says that the
    template's alignment is kept."""
    last = lines[-1]
    at = last.rindex("; nothing") if last.startswith("Checked") else len(last) - 1
    return lines[:-1] + [last[:at] + ", each track at a multiple of {:,} bytes as in the "
                         "template".format(align) + last[at:]]


def replacing(lines, parts):
    """`lines` of a pack or a check whose closing line tells what became of
    the archive it replaced (or would replace)."""
    last = lines[-1]
    at = last.rindex("; nothing") if last.startswith("Checked") else len(last) - 1
    return lines[:-1] + [last[:at] + ", in place of the archive there (%s)" % "; ".join(parts) +
                         last[at:]]


# What the default keeps of a replaced archive the first time: all of it.
KEPT = ["the old %s is kept as %s~" % (FMT, FMT), "the old %s is kept as %s~" % (DAT, DAT)]
# ... and each later time: nothing, as the first original is kept.
EARLIER = ["%s~ keeps an earlier %s" % (FMT, FMT), "%s~ keeps an earlier %s" % (DAT, DAT)]


def make_cases(fl) -> List[Case]:
    text = fl["texts"]
    full = lambda rel: "{root:%s}" % rel  # noqa: E731
    report = lambda cls, msg: "Exception <%s>:\n%s" % (cls, msg)  # noqa: E731
    cases = []

    # --- Wave files as other tools write them are accepted; the archive
    # holds their audio.
    a, b = audio(4000, 1), audio(1001, 2)
    foreign = {
        "plain.wav": wave(a),
        "odd.wav": wave(b),  # odd data chunk at the end, without its pad byte
        "list first.wav": riff(chunk(b"LIST", b"INFOISFT\x05\0\0\0tool\0"), fmt_chunk(),
                               chunk(b"data", a)),
        "extensible.wav": riff(fmt_chunk(tag=0xFFFE, extensible=1), chunk(b"fact", b"\0" * 4),
                               chunk(b"data", b)),
        "after data.wav": riff(fmt_chunk(), chunk(b"data", b), chunk(b"cue ", b"x" * 7),
                               chunk(b"junk", b"12")),
        "data first.wav": riff(chunk(b"data", a), fmt_chunk()),
    }
    tracks = [(n.encode(), a if n in ("plain.wav", "list first.wav", "data first.wav") else b)
              for n in foreign]
    fmt, dat, lines = packed(tracks, fl)
    template, _ = archive(tracks)
    files = {"t/" + FMT: template, "t/" + DAT: b"Lead-in of mine\n" + b"old audio"}
    files.update({"t/" + n: w for n, w in foreign.items()})
    cases.append(Case("wave files with other chunks, orders, pads and the extensible format",
                      files, lines, 0, {"out/" + FMT: fmt, "out/" + DAT: dat}))

    # --- Loop points (a smpl chunk with loops) and labelled cue points are
    # said not to be kept under the track's line; a smpl chunk
    # without loops, and cue points without labels, say nothing.
    smpl = lambda loops: chunk(b"smpl", struct.pack("<9I", 0, 0, 22676, 60, 0, 0, 0, loops, 0) +  # noqa: E731
                               struct.pack("<6I", 0, 0, 0, 4000, 0, 0) * loops)
    cue = chunk(b"cue ", struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 0, b"data", 0, 0, 9))
    labl = chunk(b"LIST", b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"verse\0"))
    marked = {
        "loop.wav": riff(fmt_chunk(), chunk(b"data", a), smpl(1)),
        "cues.wav": riff(fmt_chunk(), cue, labl, chunk(b"data", a)),
        "quiet.wav": riff(fmt_chunk(), smpl(0), cue, chunk(b"data", a),
                          chunk(b"LIST", b"INFOISFT\x05\0\0\0tool\0")),
    }
    tracks = [(b"loop.wav", a), (b"cues.wav", a), (b"quiet.wav", a)]
    fmt, dat, lines = packed(tracks, fl)
    not_kept = ['Warning: the loop points of "{root:t/loop.wav}" (its smpl chunk) are not kept: '
                "the archive has no place for them.",
                'Warning: the labelled cue points of "{root:t/cues.wav}" (its cue chunk) are not '
                "kept: the archive has no place for them."]
    lines = lines[:1] + not_kept[:1] + lines[1:2] + not_kept[1:] + lines[2:]
    files = {"t/" + FMT: archive(tracks)[0], "t/" + DAT: b"Lead-in of mine\n"}
    files.update({"t/" + n: w for n, w in marked.items()})
    cases.append(Case("loop points and labelled cue points are said not to be kept", files, lines,
                      0, {"out/" + FMT: fmt, "out/" + DAT: dat}))

    # --- Wave files made by sox and ffmpeg (which adds a LIST chunk), made
    # when the case runs.
    tools = [("sox.wav", ["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e",
                          "signed-integer", "{out}", "synth", "0.3", "sine", "440"]),
             ("ffmpeg.wav", ["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                             "sine=f=330:d=0.3:sample_rate=44100", "-ac", "2", "-c:a",
                             "pcm_s16le", "{out}"])]
    case = Case("wave files made by sox and ffmpeg",
                {"t/" + FMT: archive([(n.encode(), b"") for n, _ in tools])[0]}, [], 0)
    case.made_by = tools
    cases.append(case)

    # --- Written into a pipe, which leaves placeholder sizes (sox: 0x7FFFF000,
    # ffmpeg: 0xFFFFFFFF, ffmpeg's RF64: a ds64 chunk of zeros), and RF64
    # written into a file: the audio runs to the end of the file.
    raw = "sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth 0.2 sine 440 | "
    lavfi = "ffmpeg -loglevel error -f lavfi -i sine=f=330:d=0.2:sample_rate=44100 -ac 2 " \
            "-c:a pcm_s16le "
    piped = [
        ("sox pipe.wav", raw + "sox -V1 -t raw -r 44100 -c 2 -b 16 -e signed-integer - -t wav - "
                               "| cat > '{out}'"),
        ("ffmpeg pipe.wav", lavfi + "-f wav - | cat > '{out}'"),
        ("rf64 pipe.wav", lavfi + "-rf64 always -f wav - | cat > '{out}'"),
        ("rf64 file.wav", lavfi + "-rf64 always '{out}'"),
    ]
    case = Case("wave files written into a pipe, and RF64",
                {"t/" + FMT: archive([(n.encode(), b"") for n, _ in piped])[0]}, [], 0,
                flavours=("posix",))
    case.made_by = [(n, ["sh", "-c", c]) for n, c in piped]
    cases.append(case)

    # --- Refused: each names the file and says what it holds.
    def refusal(label, data, what):
        name = b"bad.wav"
        tmpl, _ = archive([(b"ok.wav", a), (name, b)])
        # Audio of another kind converts; --no-convert refuses it as it is.
        return Case("refuses %s" % label,
                    {"t/" + FMT: tmpl, "t/ok.wav": wave(a), "t/bad.wav": data},
                    [report("EPackError", 'The file "%s" %s' % (full("t/bad.wav"), what))], 1,
                    args=["--no-convert", "t/" + FMT, "out"])

    hint = sox_hint(QUOTES[fl["name"]], full, "t/bad.wav")
    cases += [
        refusal("8-bit audio", riff(fmt_chunk(bits=8), chunk(b"data", b)),
                "holds 44,100 Hz stereo 8-bit PCM" + hint),
        refusal("mono audio", riff(fmt_chunk(channels=1), chunk(b"data", b)),
                "holds 44,100 Hz mono 16-bit PCM" + hint),
        refusal("48 kHz audio", riff(fmt_chunk(rate=48000), chunk(b"data", b)),
                "holds 48,000 Hz stereo 16-bit PCM" + hint),
        refusal("float audio", riff(fmt_chunk(tag=3, bits=32), chunk(b"data", b)),
                "holds 44,100 Hz stereo 32-bit float" + hint),
        refusal("extensible float audio",
                riff(fmt_chunk(tag=0xFFFE, bits=32, extensible=3), chunk(b"data", b)),
                "holds 44,100 Hz stereo 32-bit float" + hint),
        refusal("a cut data chunk", wave(b)[:-100],
                "ends inside its data chunk: it holds 901 of its 1,001 audio bytes"),
        refusal("a file that is no audio", b"\0" * 64, "is not a RIFF/WAVE file"),
        # What audio editors save besides wave files is told by its first
        # bytes, with the command that converts it.
        refusal("an MP3 file", b"ID3\x04" + b"\0" * 60, "is an MP3 file, not a RIFF/WAVE file" + hint),
        refusal("an MP3 file without tags", b"\xff\xfb\x90\x64" + b"\0" * 60,
                "is an MP3 file, not a RIFF/WAVE file" + hint),
        refusal("a FLAC file", b"fLaC\0\0\0\x22" + b"\0" * 60,
                "is a FLAC file, not a RIFF/WAVE file" + hint),
        refusal("an AIFF file", b"FORM\0\0\0\x40AIFFCOMM" + b"\0" * 60,
                "is an AIFF file, not a RIFF/WAVE file" + hint),
        refusal("an Ogg file", b"OggS\0\x02" + b"\0" * 60,
                "is an Ogg file (Vorbis or Opus), not a RIFF/WAVE file" + hint),
        refusal("a wave file without data", riff(fmt_chunk()), "has no data chunk"),
    ]
    # The conversion command quotes the name, so that pasting it runs
    # nothing that the name holds.
    quoted = Case("the conversion command quotes a name with a quote in it",
                  {"t/" + FMT: archive([(b"it's $(x).wav", b)])[0],
                   "t/it's $(x).wav": riff(fmt_chunk(bits=8), chunk(b"data", b))},
                  [report("EPackError", 'The file "%s" holds 44,100 Hz stereo 8-bit PCM%s' % (
                      full("t/it's $(x).wav"),
                      SOX_HINT % ("'%s'" % full("t/it'\\''s $(x).wav"),
                                  "'%s'" % full("t/it'\\''s $(x).converted.wav"),
                                  "'it'\\''s $(x).converted.wav'")))], 1,
                  flavours=("posix",), args=["--no-convert", "t/" + FMT, "out"])
    cases.append(quoted)
    # A wave file that is a FIFO cannot be read twice: said so, and nothing
    # waits for a writer.
    fifo = Case("a wave file that is a FIFO is refused for what it is",
                {"t/" + FMT: archive([(b"f.wav", b)])[0]},
                [report("EPackError", 'The file "%s" is not a regular file (a pipe, FIFO or '
                        "device): a wave file is read twice, to check it and to copy it"
                        % full("t/f.wav"))], 1, flavours=("posix",))
    fifo.fifos = ["t/f.wav"]
    cases.append(fifo)

    # --- Safety.
    tmpl, _ = archive([(b"one.wav", a), (b"two.wav", b)])
    base = {"t/" + FMT: tmpl, "t/" + DAT: b"L" * 16, "t/one.wav": wave(a), "t/two.wav": wave(b)}
    # An old archive whose table holds no whole record: it fits any data file
    # of at least the lead-in's 16 bytes.
    old = {"out/" + FMT: b"old table", "out/" + DAT: b"old data, 16 bytes"}
    fmt2, dat2, lines2 = packed([(b"one.wav", a), (b"two.wav", b)], fl, lead_in=b"L" * 16)
    lines2_edit = transcript([(b"one.wav", a), (b"two.wav", b)], folder="edit")
    cases += [
        Case("replaces the archive in the output folder, keeping the old one",
             dict(base, **old), replacing(lines2, KEPT), 0,
             {"out/" + FMT: fmt2, "out/" + DAT: dat2, "out/" + FMT + "~": old["out/" + FMT],
              "out/" + DAT + "~": old["out/" + DAT]}),
        # In place: the template is the archive replaced, kept as the first
        # original; a second pack keeps that one.

        Case("refuses an output file that is a link to the template's data file",
             dict(base, **{"out/" + FMT: b"old table"}),
             [report("EFCreateError", 'Cannot create file "%s". %s' % (
                 full("out/" + DAT),
                 NOT_OVER_INPUTS % ("the template's data file \"%s\"" % full("t/" + DAT))))], 1,
             links={"out/" + DAT: "../t/" + DAT}, flavours=("posix",)),
        Case("refuses an output file that is a hard link to a wave file",
             dict(base, **{"out/" + DAT: b"old data"}),
             [report("EFCreateError", 'Cannot create file "%s". %s' % (
                 full("out/" + FMT),
                 NOT_OVER_INPUTS % ("the wave file \"%s\"" % full("t/one.wav"))))], 1,
             links={"out/" + FMT: "hard:../t/one.wav"}, flavours=("posix",)),
        Case("a full disk leaves the old archive and no temporary file", dict(base, **old),
             ["one.wav...", report("EWriteError", 'Stream write error while writing "%s": %s'
                                   % (full("out/" + DAT), "File too large"))], 1,
             limit_file_size=2000, flavours=("posix",)),
        Case("a full disk leaves no folder that the pack made", base,
             ["one.wav...", report("EWriteError", 'Stream write error while writing "%s": %s'
                                   % (full("new/out/" + DAT), "File too large"))], 1,
             args=["t/" + FMT, "new/out"], limit_file_size=2000, flavours=("posix",)),
        Case("a missing wave file stops it before anything is written",
             {k: v for k, v in base.items() if k != "t/two.wav"},
             [report("EFOpenError", 'Cannot open file "%s". %s'
                     % (full("t/two.wav"), text["not_found"]))], 1),
    ]
    # The template's files are read as files on a disk, as the split reads
    # them: a FIFO is not waited for, a device not read to its end.
    def not_a_file(rel, what):
        return report("EFOpenError", 'Cannot open file "%s". It is not a regular file (a pipe, '
                      "FIFO, socket or device): an archive's %s is read as a file on a disk"
                      % (full(rel), what))
    no_fmt = {k: v for k, v in base.items() if k != "t/" + FMT}
    no_dat = {k: v for k, v in base.items() if k != "t/" + DAT}
    for label, files, links, fifos, refused in (
            ("a template that is a FIFO", no_fmt, {}, ["t/" + FMT],
             not_a_file("t/" + FMT, "format file")),
            ("a template that is a link to /dev/zero", no_fmt, {"t/" + FMT: "/dev/zero"}, [],
             not_a_file("t/" + FMT, "format file")),
            ("a template's data file that is a link to /dev/zero", no_dat,
             {"t/" + DAT: "/dev/zero"}, [], not_a_file("t/" + DAT, "data file"))):
        for args in (["t/" + FMT, "out"], ["-c", "t/" + FMT, "out"]):
            cases.append(Case("%s is refused (%s)" % (label, " ".join(args)), files, [refused], 1,
                              links=links, fifos=fifos, args=args, flavours=("posix",),
                              seconds=30))
    cases += [
        Case("a template of more than 64 MiB is refused unread",
             dict(base, **{"t/" + FMT: bytes((64 << 20) + 52)}),
             [report("EFOpenError", 'Cannot open file "%s". It holds 67,108,916 bytes, more '
                     "than any archive's table (67,108,864 bytes, over 1,290,555 records): it "
                     "is not read" % full("t/" + FMT))], 1, seconds=60),
        Case("a track name that climbs out of the folder is refused",
             {"t/" + FMT: archive([(b"../x.wav", a)])[0], "x.wav": wave(a)},
             [report("EFOpenError", 'Cannot open file "%s". %s'
                     % (full("x.wav"), text["climbs"]))], 1),
    ]
    cases += [
        Case("packs into the template's own folder, keeping the template as the first "
             "original", base, replacing(transcript(
                 [(b"one.wav", a), (b"two.wav", b)], out="t"), KEPT), 0,
             {"t/" + FMT: fmt2, "t/" + DAT: dat2, "t/" + FMT + "~": tmpl,
              "t/" + DAT + "~": base["t/" + DAT]}, args=["t/" + FMT, "t"]),
        Case("packs in place a second time, keeping the first original",
             dict(base, **{"t/%s~" % n: b"the first original" for n in (FMT, DAT)}),
             replacing(transcript([(b"one.wav", a), (b"two.wav", b)], out="t"), EARLIER), 0,
             {"t/" + FMT: fmt2, "t/" + DAT: dat2}, args=["t/" + FMT, "t"]),
        Case("packs in place from a template of another name",
             {"t/songs.fmt": tmpl, "t/" + DAT: b"L" * 16, "t/one.wav": wave(a),
              "t/two.wav": wave(b)},
             replacing(transcript([(b"one.wav", a), (b"two.wav", b)], out="t"),
                       ["the old %s is kept as %s~" % (DAT, DAT)]), 0,
             {"t/" + FMT: fmt2, "t/" + DAT: dat2, "t/" + DAT + "~": b"L" * 16},
             args=["t/songs.fmt", "t"]),
        Case("--check in place says what a pack would keep",
             base, replacing(transcript([(b"one.wav", a), (b"two.wav", b)], out="t")[:-1] + [
                 "Checked 2 tracks (5,001 bytes of audio): a pack would write {root:t/%s} and "
                 "{root:t/%s} (5,121 bytes, with room on the drive); nothing was written." % (
                     FMT, DAT)], ["the old %s would be kept as %s~" % (n, n) for n in (FMT, DAT)]),
             0, args=["-c", "t/" + FMT, "t"]),
    ]
    # The new archive's files take the old ones' permission bits. An old
    # file that is read-only, or that another program has open (a game that
    # would go on reading the old file), is not replaced: the pack stops
    # before it writes anything, saying which file and what to do.
    in_place = {"t/" + FMT: fmt2, "t/" + DAT: dat2, "t/" + FMT + "~": tmpl,
                "t/" + DAT + "~": base["t/" + DAT]}
    cannot = "Cannot create file \"%s\". %s, and pack again"
    cases += [
        Case("a pack in place keeps the archive's permission bits", base,
             replacing(transcript([(b"one.wav", a), (b"two.wav", b)], out="t"), KEPT), 0,
             in_place, args=["t/" + FMT, "t"], flavours=("posix",),
             modes={"t/" + FMT: 0o604, "t/" + DAT: 0o640},
             want_modes={"t/" + FMT: 0o604, "t/" + DAT: 0o640, "t/" + FMT + "~": 0o604}),
        Case("a read-only data file is not replaced", base,
             [report("EFCreateError", cannot % (
                 full("t/" + DAT), "It is read-only (its owner may not write it), and "
                 "orvelune-pack does not replace a read-only file; allow writing it (chmod u+w) "
                 "if it may be replaced"))], 1,
             args=["t/" + FMT, "t"], flavours=("posix",), modes={"t/" + DAT: 0o444}),
        Case("a read-only format file in the output folder is not replaced", dict(base, **old),
             [report("EFCreateError", cannot % (
                 full("out/" + FMT), "It is read-only (its owner may not write it), and "
                 "orvelune-pack does not replace a read-only file; allow writing it (chmod u+w) "
                 "if it may be replaced"))], 1,
             flavours=("posix",), modes={"out/" + FMT: 0o444}),
        Case("a data file that another program has open is not replaced", base,
             [report("EFCreateError", cannot % (
                 full("t/" + DAT), "Another program, {holder}, has it open (a game or a "
                 "player?) and would go on reading the old file; close that program"))], 1,
             args=["t/" + FMT, "t"], flavours=("posix",), held_open=["t/" + DAT]),
    ]

    # In place after a pack cut off with its new archive ready, -c checks
    # the archive that the recovery would put in place, not the old one.
    old_t = archive([(b"one.wav", a), (b"two.wav", b)])
    new_t = archive([(b"one.wav", a), (b"two.wav", audio(3000, 3))])
    cases.append(Case(
        "-c in place after a cut-off pack checks the archive that the recovery would leave",
        {"t/" + FMT: old_t[0], "t/" + DAT: old_t[1], "t/%s.orvelune-new" % FMT: new_t[0],
         "t/%s.orvelune-new" % DAT: new_t[1]},
        ['Recovery: a pack into "{root:t/}" was cut off while it put its new archive in place; '
         "a pack would first finish that.",
         "one.wav... from the template", "two.wav... from the template",
         "Checked 2 tracks (0 from wave files, 2 from the template; 7,000 bytes of audio): a pack "
         "would write {root:t/%s} and {root:t/%s} (%s bytes, with room on the drive), in place "
         "of the archive there (%s); nothing was written." % (
             FMT, DAT, "{:,}".format(len(new_t[0]) + len(new_t[1])), "; ".join(EARLIER))], 0,
        args=["-c", "t/" + FMT, "t"]))
    for case in cases[-9:]:
        case.split_back = False

    # --- Only the changed tracks: a record whose wave file is missing keeps
    # its audio from the template (its line says so, the closing line counts
    # both kinds); none at all gives the template back byte for byte, its
    # gaps, shared bytes, trailing bytes and records' own bytes with it;
    # --require-all refuses a missing one as before.
    c, d = audio(3000, 3), audio(2000, 4)
    tracks = [(b"one.wav", a), (b"two.wav", b), (b"three.wav", c)]
    gappy_fmt, gappy_dat = archive(tracks, gaps={1: b"GAP!" * 3, 2: b"gap"}, tail=b"TAIL",
                                   trailer=b"end")
    # A fourth record that shares the first track's bytes.
    gappy_fmt = gappy_fmt[:-3] + record_bytes(gappy_fmt, 0).replace(b"one.wav\0", b"same.wav") + \
        b"end"
    gappy = {"t/" + FMT: gappy_fmt, "t/" + DAT: gappy_dat}
    gappy_lines = lambda changed: [  # noqa: E731
        "%s...%s" % (n, "" if n in changed else " from the template")
        for n in ("one.wav", "two.wav", "three.wav", "same.wav")]
    closing = "%s 4 tracks (%s from wave files, %s from the template; %s bytes of audio)"
    new_fmt, new_dat = archive([(b"one.wav", a), (b"two.wav", d), (b"three.wav", c)],
                               gaps={1: b"GAP!" * 3, 2: b"gap"}, tail=b"TAIL", trailer=b"end")
    new_fmt = new_fmt[:-3] + record_bytes(new_fmt, 0).replace(b"one.wav\0", b"same.wav") + b"end"
    audio_bytes = lambda *parts: "{:,}".format(sum(len(x) for x in parts))  # noqa: E731
    cases += [
        Case("a missing wave file keeps the template's audio: only the changed track given",
             dict(gappy, **{"t/two.wav": wave(d)}),
             gappy_lines(["two.wav"]) + [(closing + " into {root:out/%s} and {root:out/%s}.") % (
                 "Packed", "1", "3", audio_bytes(a, d, c, a), FMT, DAT)], 0,
             {"out/" + FMT: new_fmt, "out/" + DAT: new_dat}),
        Case("no wave file at all gives the template back byte for byte", gappy,
             gappy_lines([]) + [(closing + " into {root:out/%s} and {root:out/%s}.") % (
                 "Packed", "0", "4", audio_bytes(a, b, c, a), FMT, DAT)], 0,
             {"out/" + FMT: gappy_fmt, "out/" + DAT: gappy_dat}),
        Case("--check shows which tracks come from the template",
             dict(gappy, **{"t/two.wav": wave(d)}),
             gappy_lines(["two.wav"])[:2] +
             ["Its length changes from 0:00.006 (1,001 bytes) to 0:00.011 (2,000 bytes)."] +
             gappy_lines(["two.wav"])[2:] +
             [(closing + ": a pack would write {root:out/%s} and {root:out/%s} (%s bytes, with "
               "room on the drive); nothing was written.") % (
                 "Checked", "1", "3", audio_bytes(a, d, c, a), FMT, DAT,
                 "{:,}".format(len(new_dat) + len(new_fmt)))], 0, args=["-c", "t/" + FMT, "out"]),
        # -c --json: the same check as one JSON document, its figures those of
        # the lines above and of the archive that the pack writes.
        Case("--check --json: what a pack would do with each record, as JSON",
             dict(gappy, **{"t/two.wav": wave(d)}),
             check_json(gappy_fmt, new_fmt, ["template", "wave file", "template", "template"],
                        {1: [("length-changes", "Its length changes from 0:00.006 (1,001 "
                                                "bytes) to 0:00.011 (2,000 bytes).")]}, [],
                        dict(tracks=4, from_wave_files=1, from_template=3, with_problems=0,
                             audio=sum(len(x) for x in (a, d, c, a)),
                             archive_bytes=len(new_dat) + len(new_fmt), goes_through=True,
                             text=(closing + ": a pack would write {json:out/%s} and "
                                   "{json:out/%s} (%s bytes, with room on the drive); nothing was "
                                   "written.") % ("Checked", "1", "3", audio_bytes(a, d, c, a),
                                                  FMT, DAT,
                                                  "{:,}".format(len(new_dat) + len(new_fmt))))),
             0, args=["-c", "--json", "t/" + FMT, "out"]),
        Case("--require-all refuses a missing wave file",
             dict(gappy, **{"t/two.wav": wave(d)}),
             [report("EFOpenError", 'Cannot open file "%s". %s' % (full("t/" + n),
                                                                   text["not_found"]))
              for n in ("one.wav", "three.wav", "same.wav")], 1,
             args=["--require-all", "t/" + FMT, "out"]),
    ]
    for case in cases[-5:]:
        case.split_back = False

    # A template named as a backup (the original that a pack in place kept)
    # is read with the data file of the same backup name, never with the
    # archive's new data file beside it; without that file nothing is read.
    newer = {"t/" + FMT: b"the archive packed since", "t/" + DAT: b"N" * 20000}
    for suffix, args in (("~", []), (".~2~", []), (".orig", ["-S", ".orig"])):
        cases.append(Case(
            "a template named as a backup (%s) is read with its own data file" % suffix,
            dict(newer, **{"t/%s%s" % (FMT, suffix): gappy_fmt, "t/%s%s" % (DAT, suffix): gappy_dat,
                           "t/two.wav": wave(d)}),
            gappy_lines(["two.wav"]) + [(closing + " into {root:out/%s} and {root:out/%s}.") % (
                "Packed", "1", "3", audio_bytes(a, d, c, a), FMT, DAT)], 0,
            {"out/" + FMT: new_fmt, "out/" + DAT: new_dat},
            args=args + ["t/%s%s" % (FMT, suffix), "out"]))
    cases.append(Case(
        "a template named as a backup, without the data file of that name, stops the pack",
        dict(newer, **{"t/%s~" % FMT: gappy_fmt, "t/two.wav": wave(d)}),
        [report("EFOpenError", 'Cannot open file "%s". No such file or directory: the format '
                'file "%s", named as a backup, is read with the data file of the same backup '
                "name" % (full("t/%s~" % DAT), full("t/%s~" % FMT)))], 1,
        args=["t/%s~" % FMT, "out"]))

    # An unused slot of the table (52 zero bytes) names no file: the pack
    # keeps it as it is, in its place in the table.
    slotted_fmt = gappy_fmt[:2 * 52] + bytes(52) + gappy_fmt[2 * 52:]
    slotted_new = new_fmt[:2 * 52] + bytes(52) + new_fmt[2 * 52:]
    slot_lines = gappy_lines(["two.wav"])
    slot_lines.insert(2, "record 3... an unused slot (no name, no bytes), kept as it is")
    cases += [
        Case("an unused slot of the table is kept as it is",
             {"t/" + FMT: slotted_fmt, "t/" + DAT: gappy_dat, "t/two.wav": wave(d)},
             slot_lines + [(closing + " and 1 unused slot into {root:out/%s} and "
                            "{root:out/%s}.") % ("Packed", "1", "3", audio_bytes(a, d, c, a),
                                                 FMT, DAT)], 0,
             {"out/" + FMT: slotted_new, "out/" + DAT: new_dat}),
        Case("--check passes an unused slot",
             {"t/" + FMT: slotted_fmt, "t/" + DAT: gappy_dat, "t/two.wav": wave(d)},
             slot_lines[:2] +
             ["Its length changes from 0:00.006 (1,001 bytes) to 0:00.011 (2,000 bytes)."] +
             slot_lines[2:] +
             [(closing + " and 1 unused slot: a pack would write {root:out/%s} and "
               "{root:out/%s} (%s bytes, with room on the drive); nothing was written.") % (
                 "Checked", "1", "3", audio_bytes(a, d, c, a), FMT, DAT,
                 "{:,}".format(len(new_dat) + len(slotted_new)))], 0,
             args=["-c", "t/" + FMT, "out"]),
    ]
    for case in cases[-6:]:
        case.split_back = False

    # An output folder that cannot be made is reported on that folder, with
    # the system's reason; nothing is written.
    cases.append(Case("an output folder that cannot be made is reported on the folder",
                      dict(base, blocker=b"a file"),
                      [report("EFCreateError", 'Cannot create file "%s". %s'
                              % (full("blocker/out/"), text["not_dir"]))], 1,
                      args=["t/" + FMT, "blocker/out"]))
    if fl["name"] == "windows":
        cases.append(Case("an output folder with a name Windows refuses is reported on it",
                          base, [report("EFCreateError", 'Cannot create file "%s". %s'
                                        % (full("a?b/"), text["bad_name"]))], 1,
                          args=["t/" + FMT, "a?b"]))
    # Folders named outside the code page: under code page 932, whose best
    # fit makes "Música" of "Musica", each is its own folder; the console
    # shows "?" for the character that the code page lacks.
    fmt_m, dat_m, lines_m = packed([(b"one.wav", a), (b"two.wav", b)], fl, out="M?sica-new",
                                   lead_in=b"L" * 16, folder="M?sica")
    files = {"M\u00fasica/" + k[2:]: v for k, v in base.items()}
    files.update({"Musica/" + k[2:]: b"not this one" for k in base})
    files.update({"Musica-new/" + FMT: b"old table", "Musica-new/" + DAT: b"old data"})
    lines_m.insert(0, "Template: {root:M?sica/%s} with its data file {root:M?sica/%s}" % (FMT, DAT))
    case = Case("folders named outside the code page are found by their names", files,
                lines_m, 0, {"M\u00fasica-new/" + FMT: fmt_m, "M\u00fasica-new/" + DAT: dat_m},
                args=["M\u00fasica/" + FMT, "M\u00fasica-new"], flavours=("windows",),
                banner=False)
    case.locale = "ja_JP.UTF-8"
    case.split_back = False
    cases.append(case)

    # --- Backups of the archive replaced, as cp makes them: each control,
    # the suffix, the environment, and the default that keeps the first
    # original only (a pack over a folder that holds a backup already).
    # A simple backup there (the game's original) is never replaced: the
    # controls that would replace it number the backup instead.
    def backups(name, args, parts, kept, env=None, prior=None):
        case = Case("backup: " + name, dict(base, **old, **(prior or {})),
                    replacing(lines2, parts), 0,
                    dict({"out/" + FMT: fmt2, "out/" + DAT: dat2}, **kept),
                    args=args + ["t/" + FMT, "out"])
        case.env = env or {}
        case.split_back = False
        return case

    old_kept = lambda suffix: {"out/%s%s" % (n, suffix): old["out/" + n]  # noqa: E731
                               for n in (FMT, DAT)}
    parts = lambda suffix: ["the old %s is kept as %s%s" % (n, n, suffix)  # noqa: E731
                            for n in (FMT, DAT)]
    earlier = {"out/%s~" % n: b"the first original" for n in (FMT, DAT)}
    numbered = {"out/%s.~3~" % n: b"an older one" for n in (FMT, DAT)}
    cases += [
        backups("the default keeps the first original only", [], EARLIER, {}, prior=earlier),
        backups("--no-backup", ["--no-backup"],
                ["the old %s is not kept" % n for n in (FMT, DAT)], {}),
        backups("-b and --no-backup: the last counts", ["-b", "--no-backup"],
                ["the old %s is not kept" % n for n in (FMT, DAT)], {}),
        backups("--backup=simple keeps the first original, numbering the backup",
                ["--backup=simple"], parts(".~1~"), old_kept(".~1~"), prior=earlier),
        backups("-b twice keeps the first original", ["-b"], parts(".~1~"), old_kept(".~1~"),
                prior=earlier),
        backups("--backup=numbered counts on from the highest", ["--backup=numbered"],
                parts(".~4~"), old_kept(".~4~"), prior=numbered),
        backups("--backup=ex (existing) with numbered ones", ["--backup=ex"], parts(".~4~"),
                old_kept(".~4~"), prior=numbered),
        backups("-b: existing, simple where no numbered one is", ["-b"], parts("~"),
                old_kept("~")),
        backups("-b with VERSION_CONTROL=t", ["-b"], parts(".~1~"), old_kept(".~1~"),
                env={"VERSION_CONTROL": "t"}),
        backups("-S .orig", ["-S", ".orig"], parts(".orig"), old_kept(".orig")),
        backups("--backup with SIMPLE_BACKUP_SUFFIX=.bak", ["--backup=never"], parts(".bak"),
                old_kept(".bak"), env={"SIMPLE_BACKUP_SUFFIX": ".bak"}),
    ]
    case = Case("--check: the first original is kept already", dict(base, **old, **earlier),
                replacing(lines2[:-1] + [
                    "Checked 2 tracks (5,001 bytes of audio): a pack would write "
                    "{root:out/%s} and {root:out/%s} (5,121 bytes, with room on the drive); nothing was written." % (FMT, DAT)],
                    EARLIER), 0, args=["-c", "t/" + FMT, "out"])
    case.split_back = False
    cases.append(case)

    # --- Options.
    cases += [
        # Without an output folder: "packed" beside the template (a format
        # file dropped onto the program).
        Case("without an output folder, into packed beside the template", base,
             transcript([(b"one.wav", a), (b"two.wav", b)], out="t/packed"), 0,
             {"t/packed/" + FMT: fmt2, "t/packed/" + DAT: dat2}, args=["t/" + FMT]),
        Case("--waves=FOLDER reads the wave files there",
             {"t/" + FMT: tmpl, "t/" + DAT: b"L" * 16, "edit/one.wav": wave(a),
              "edit/two.wav": wave(b)}, lines2_edit, 0, {"out/" + FMT: fmt2, "out/" + DAT: dat2},
             args=["--waves=edit", "t/" + FMT, "out"]),
        # A mistyped -w would give every track from the template.
        Case("-w naming a folder that is not there stops the pack",
             {"t/" + FMT: tmpl, "t/" + DAT: b"L" * 16, "edit/one.wav": wave(a)},
             [report("EFOpenError", 'Cannot open file "%s". No such file or directory: the '
                     "folder of the wave files (-w) is not there" % full("edti/"))], 1,
             args=["-w", "edti", "t/" + FMT, "out"]),
        Case("--check writes nothing and says a pack would go through", dict(base, **old),
             replacing(lines2[:-1] + [
                 "Checked 2 tracks (5,001 bytes of audio): a pack would write {root:out/%s} and "
                 "{root:out/%s} (5,121 bytes, with room on the drive); nothing was written." % (FMT, DAT)],
                 [p.replace(" is kept", " would be kept") for p in KEPT]),
             0, args=["-c", "t/" + FMT, "out"]),
        Case("--check reports every problem, of the output folder too",
             dict({k: v for k, v in base.items() if k != "t/two.wav"}, blocker=b"a file"),
             [report("EFOpenError", 'Cannot open file "%s". %s'
                     % (full("t/two.wav"), text["not_found"])),
              report("EFCreateError", 'Cannot create file "%s". "%s" is a file, not a folder: '
                     "the output folder cannot be made" % (full("blocker/out/"), full("blocker"))),
              "one.wav...", "two.wav...",
              "Checked 2 tracks: 1 of 2 wave files have problems; nothing was written."],
             1, args=["--check", "-w", "t", "t/" + FMT, "blocker/out"]),
        Case("--check --json: every problem in the document, each with its record",
             dict({k: v for k, v in base.items() if k != "t/two.wav"}, blocker=b"a file"),
             check_json(tmpl, None, ["wave file", "none"],
                        {1: [("EFOpenError", 'Cannot open file "{json:t/two.wav}". %s'
                              % text["not_found"])]},
                        [("EFCreateError", 'Cannot create file "{json:blocker/out/}". '
                                           '"{json:blocker}" is a file, not a folder: the output '
                                           "folder cannot be made")],
                        dict(tracks=2, from_wave_files=1, from_template=0, with_problems=1,
                             audio=len(a), archive_bytes=None, goes_through=False,
                             text="Checked 2 tracks: 1 of 2 wave files have problems; nothing "
                                  "was written."), out="blocker/out"),
             1, args=["--check", "--json", "-w", "t", "t/" + FMT, "blocker/out"]),
        Case("--check: an output folder that is a file", dict(base, blocker=b"a file"),
             [report("EFCreateError", 'Cannot create file "%s". "%s" is a file, not a folder: '
                     "the output folder cannot be made" % (full("blocker/"), full("blocker")))] +
             lines2[:-1] + ["Checked 2 tracks: a pack would stop at the problem above; nothing "
                            "was written."],
             1, args=["-c", "t/" + FMT, "blocker"]),
        # The libraries that convert, where the build has them.
        Case("--version", base, [], 0, args=["--version"],
             stdout_re=r"orvelune-pack %s\r?\n%s\r?\n(Converts audio with libsndfile-1\.[0-9.]+ and "
                       r"libsoxr-[0-9.]+\.|Built without the audio libraries: converts "
                       r"nothing\.)\r?\n" % (re.escape(project_version()), re.escape(LICENCE))),
        # Options count wherever they stand.
        Case("-c after the operands checks", base,
             lines2[:-1] + ["Checked 2 tracks (5,001 bytes of audio): a pack would write "
                            "{root:out/%s} and {root:out/%s} (5,121 bytes, with room on the drive); nothing was written." % (FMT, DAT)],
             0, args=["t/" + FMT, "out", "-c"]),
        Case("-w FOLDER between and after the operands",
             {"t/" + FMT: tmpl, "t/" + DAT: b"L" * 16, "edit/one.wav": wave(a),
              "edit/two.wav": wave(b)}, lines2_edit, 0, {"out/" + FMT: fmt2, "out/" + DAT: dat2},
             args=["t/" + FMT, "-w", "edit", "out"]),
    ]
    # POSIXLY_CORRECT: the options end at the template; "-c" is the output
    # folder's name then, as for any GNU program.
    case = Case("POSIXLY_CORRECT: options end at the template", base,
                transcript([(b"one.wav", a), (b"two.wav", b)], out="-c"), 0,
                {"-c/" + FMT: fmt2, "-c/" + DAT: dat2}, args=["t/" + FMT, "-c"])
    case.env = {"POSIXLY_CORRECT": "1"}
    cases.append(case)
    for case in cases[-11:]:
        case.split_back = False
    # A check refused before it has a plan still gives a script its one
    # document: the refusal is its problem, and no pack would go through.
    def refused_json(code, text):
        return ['{"template": "{json:t/%s}", "template_data_file": "{json:t/%s}", "format_file": '
                '"{json:out/%s}", "data_file": "{json:out/%s}", "tracks": [], "problems": %s, '
                '"notes": [], "summary": {"tracks": null, "from_wave_files": null, '
                '"from_template": null, "unused_slots": null, "with_problems": null, '
                '"audio_bytes": null, "duration": null, "seconds": null, "archive_bytes": null, '
                '"pack_goes_through": false, "text": "Checked no track: %s; nothing was '
                'written."}}' % (FMT, DAT, FMT, DAT, json_value(json_notes([(code, text)])),
                                 text.replace('"', '\\"'))]
    control, _ = archive([(b"one.wav", a), (b"t\x1bwo.wav", b)])
    cases += [
        Case("--check --json: a missing template is the document's problem",
             {k: v for k, v in base.items() if k != "t/" + FMT},
             refused_json("EFOpenError", 'Cannot open file "{json:t/%s}". %s'
                          % (FMT, text["not_found"])), 1,
             args=["-c", "--json", "t/" + FMT, "out"]),
        Case("--check --json: a template refused for a control character in a name",
             dict(base, **{"t/" + FMT: control}),
             refused_json("EFOpenError", 'Cannot open file "{json:t/t?wo.wav}". The name holds a '
                          "control character (byte 0x1B), which no file name should hold; is "
                          "the format file really one?"), 1,
             args=["-c", "--json", "t/" + FMT, "out"]),
        Case("--check --json: a template that is a FIFO",
             {k: v for k, v in base.items() if k != "t/" + FMT},
             refused_json("EFOpenError", 'Cannot open file "{json:t/%s}". It is not a regular '
                          "file (a pipe, FIFO, socket or device): an archive's format file is "
                          "read as a file on a disk" % FMT), 1,
             fifos=["t/" + FMT], args=["-c", "--json", "t/" + FMT, "out"], flavours=("posix",)),
    ]
    for case in cases[-3:]:
        case.split_back = False  # nothing was written
    usage = [("", ["-h"], None), ("", ["--verbose", "t/" + FMT, "out"],
                                   "unrecognized option '--verbose'"),
             ("", ["-w"], "option requires an argument -- 'w'"),
             ("", ["t/" + FMT, "out", "--verbose"], "unrecognized option '--verbose'"),
             ("", ["t/" + FMT, "out", "-w"], "option requires an argument -- 'w'"),
             ("", ["--backup=n", "t/" + FMT], "ambiguous argument 'n' for '--backup type'; valid "
              "arguments are 'none', 'off', 'simple', 'never', 'existing', 'nil', 'numbered', "
              "'t'"),
             ("", ["-S", "a/b", "t/" + FMT], "invalid suffix 'a/b', contains directory separator"),
             ("", [], "missing format file"), ("", ["a", "b", "c"], "extra operand 'c'"),
             ("", ["--waves=", "t/" + FMT], "an empty name is no folder (--waves)"),
             ("", ["t/" + FMT, ""], "an empty name is no file"),
             ("", ["--json", "t/" + FMT], "option '--json' goes with '--check'")]
    if fl["name"] == "windows":
        usage.append(("", ["/?"], None))
    for _, args, error in usage:
        if error is None:  # the help, on standard output
            case = Case("%s shows the usage" % args[0], base, [], 0, args=args)
            case.stdout_re = (r"Usage: orvelune-pack \[OPTION\]\.\.\. FORMAT-FILE \[OUT-FOLDER\]"
                              r"\r?\n(?:[^\n]*\n)*?  -w, --waves=FOLDER [^\n]*\n(?:[^\n]*\n)*?"
                              r"  -c, --check [^\n]*\n(?:[^\n]*\n)*?  -h, --help [^\n]*\n"
                              r"  -V, --version [^\n]*\n(?:[^\n]*\n)*?Exit status:\r?\n"
                              r" 0 [^\n]*\n 1 [^\n]*\n 2 [^\n]*\n")
        else:
            case = Case("wrong command line: %r" % args, base, [], 2, args=args)
            case.stderr_text = "orvelune-pack: %s%sTry 'orvelune-pack --help' for more " \
                               "information.%s" % (error, fl["line_break"], fl["line_break"])
        case.split_back = False
        cases.append(case)

    # A template piped in on standard input is refused, as the split and
    # the listing refuse it: a table is read as a file on a disk.
    case = Case("a template that is a pipe is refused", base,
                [report("EFOpenError", 'Cannot open file "%s". It is not a regular file (a pipe, '
                        "FIFO, socket or device): an archive's format file is read as a file on "
                        "a disk" % full("t/" + FMT))], 1,
                links={"t/" + FMT: "/dev/stdin"}, flavours=("posix",))
    case.files = {k: v for k, v in case.files.items() if k != "t/" + FMT}
    case.stdin = tmpl
    cases.append(case)

    # Every unusable wave file is reported, on standard error, before
    # anything is written.
    tmpl3, _ = archive([(b"one.wav", a), (b"gone.wav", a), (b"mono.wav", b), (b"two.wav", b)])
    cases.append(Case(
        "reports every unusable wave file and writes nothing",
        dict(base, **old, **{"t/" + FMT: tmpl3,
                             "t/mono.wav": riff(fmt_chunk(channels=1), chunk(b"data", b))}),
        [report("EFOpenError", 'Cannot open file "%s". %s' % (full("t/gone.wav"),
                                                                text["not_found"])),
         report("EPackError", 'The file "%s" holds 44,100 Hz mono 16-bit PCM%s' % (
             full("t/mono.wav"), sox_hint(QUOTES[fl["name"]], full, "t/mono.wav")))], 1,
        args=["--no-convert", "t/" + FMT, "out"]))

    # A file that is no table (a data file dropped onto the packer): the
    # first name that is no name stops it, alone, before any wave file is
    # looked for, also with --check.
    no_table = archive([(b"gone.wav", a), (b"\x01\x02junk", a), (b"\x03more", a)])[0]
    for args in (["t/" + FMT, "out"], ["-c", "t/" + FMT, "out"]):
        cases.append(Case(
            "a table whose name is no name stops at once (%s)" % args[0], {"t/" + FMT: no_table},
            [report("EFOpenError", 'Cannot open file "%s". The name holds a control character '
                    "(byte 0x01), which no file name should hold; is the format file really one?"
                    % full("t/??junk"))], 1, args=args))
    # A folder dropped onto the packer is told as a folder.
    cases.append(Case("a folder as the template is told as a folder", base,
                      [report("EFOpenError", 'Cannot open file "%s". %s' % (full("t"),
                                                                            text["is_dir"]))],
                      1, args=["t"]))
    # A screenful of problems is reported, and a count of the rest; --check
    # shows the track lines and its closing line all the same.
    names = [b"m%02d.wav" % i for i in range(25)]
    gone = {"t/" + FMT: archive([(n, a) for n in names])[0]}
    reports = [report("EFOpenError", 'Cannot open file "%s". %s' % (
        full("t/" + n.decode()), text["not_found"])) for n in names[:20]]
    reports.append(report("EPackError", "There are 5 more problems, not shown: the first 20 are "
                          "above"))
    cases.append(Case("twenty problems are reported, and the count of the rest", gone, reports, 1))
    cases.append(Case("--check: the problems, the track lines and a closing line", gone,
                      reports + [n.decode() + "..." for n in names] +
                      [NO_DATA, "Checked 25 tracks: 25 of 25 wave files have problems; nothing was "
                       "written."], 1, args=["-c", "t/" + FMT, "out"]))
    # --check shows the tracks whose length changes.
    longer = audio(352800, 5)
    cases.append(Case(
        "--check shows the tracks whose length changes",
        {"t/" + FMT: archive([(b"one.wav", a), (b"two.wav", a)])[0], "t/" + DAT: b"L" * 16,
         "t/one.wav": wave(longer), "t/two.wav": wave(a)},
        ["one.wav...", "Its length changes from 0:00.023 (4,000 bytes) to 0:02.000 (352,800 "
         "bytes).", "two.wav...",
         "Checked 2 tracks (356,800 bytes of audio): a pack would write {root:out/%s} and "
         "{root:out/%s} (356,920 bytes, with room on the drive); nothing was written." % (FMT, DAT)], 0, args=["-c", "t/" + FMT, "out"]))
    cases[-1].split_back = False  # nothing was written
    # ... and those whose audio changes at the same length (one byte is
    # enough), against the template's data file.
    c3, c4 = audio(4000, 3), audio(4000, 4)
    fmt3, dat3 = archive([(b"one.wav", a), (b"two.wav", c3), (b"three.wav", c4)])
    cases.append(Case(
        "--check shows the tracks whose audio changes at the same length",
        {"t/" + FMT: fmt3, "t/" + DAT: dat3, "t/one.wav": wave(a),
         "t/two.wav": wave(c3[:-1] + bytes([c3[-1] ^ 1])), "t/three.wav": wave(c4)},
        ["one.wav...", "two.wav...", "Its audio changes (at the same length).", "three.wav...",
         "Checked 3 tracks (12,000 bytes of audio): a pack would write {root:out/%s} and "
         "{root:out/%s} (12,172 bytes, with room on the drive); nothing was written." % (FMT, DAT)],
        0, args=["-c", "t/" + FMT, "out"]))
    cases[-1].split_back = False  # nothing was written

    # Where the new archive cannot be the template's inverse byte for byte:
    # warned beside the track lines.
    w = {n: audio(k, i) for i, (n, k) in enumerate([(b"a.wav", 8), (b"b.wav", 8), (b"c.wav", 8),
                                                    (b"d.wav", 4)])}
    places = [(b"a.wav", 16, 8), (b"b.wav", 30, 8), (b"c.wav", 34, 8), (b"d.wav", 20, 4),
              (b"a.wav", 24, 8)]
    tmpl4 = b"".join(record(n, o, k, filler=0x5A) for n, o, k in places)
    new_fmt, new_dat, at = b"", b"L" * 16, 16
    for n, _, _ in places:
        new_fmt += record(n, at, len(w[n]), filler=0x5A)
        new_dat += w[n]
        at += len(w[n])
    files = {"t/" + FMT: tmpl4, "t/" + DAT: b"L" * 52}
    files.update({"t/" + n.decode(): wave(d) for n, d in w.items()})
    cases.append(Case(
        "--compact warns where the new archive differs from the template's layout", files, [
            "a.wav...",
            "b.wav...",
            "Warning: in the template 6 bytes lie between the track before it and this track; "
            "the new archive leaves them out.",
            "c.wav...",
            "Warning: in the template this track overlaps the track before it by 4 bytes; in the "
            "new archive it has bytes of its own.",
            "d.wav...",
            "Warning: in the template this track lies before the track before it; the new "
            "archive puts the tracks in the table's order.",
            "a.wav...",
            'Warning: record 1 and record 5 name the same wave file "%s"; both get its audio.'
            % full("t/a.wav"),
            "Warning: the template's data file holds 10 bytes after its last track; the new "
            "archive ends with its last track.",
            "Packed 5 tracks (36 bytes of audio) into {root:out/%s} and {root:out/%s}."
            % (FMT, DAT)], 0, {"out/" + FMT: new_fmt, "out/" + DAT: new_dat},
        args=["--compact", "t/" + FMT, "out"]))
    cases[-1].split_back = False  # two records of one name: the split says so

    # Work files: a link at a work file's name is never followed; the work
    # files of a run that was cut off are cleared away, or its archive put
    # in place.
    cases.append(Case(
        "a link at a work file's name is refused, not followed",
        dict(base, **old, victim=b"precious"),
        [report("EFCreateError", 'Cannot create file "%s". It is a folder or a link, at a name '
                "that orvelune-pack keeps for its work files; move it away and pack again"
                % full("out/" + FMT + ".orvelune-pack"))], 1,
        links={"out/" + FMT + ".orvelune-pack": "../victim"}, flavours=("posix",)))
    stale = {"out/" + DAT + ".orvelune-pack": b"half a data file",
             "out/" + FMT + ".orvelune-pack": b"half a table"}
    case = Case("the work files of a run that was cut off are cleared away",
                dict(base, **old, **stale),
                ["Recovered: removed 2 work files of a pack into this folder that was cut off; "
                 "the old archive in it is whole."] + replacing(lines2, KEPT), 0,
                {"out/" + FMT: fmt2, "out/" + DAT: dat2, "out/" + FMT + "~": old["out/" + FMT],
                 "out/" + DAT + "~": old["out/" + DAT]})
    case.gone = list(stale)
    cases.append(case)
    prepared = {"out/" + DAT: b"the cut-off run's data", "out/" + DAT + ".orvelune-old": b"old data",
                "out/" + FMT: b"old table", "out/" + FMT + ".orvelune-old": b"old table",
                "out/" + FMT + ".orvelune-new": b"the cut-off run's table"}
    case = Case("the archive of a run cut off while switching is put in place first",
                dict(base, **prepared),
                ["Recovered: a pack into this folder was cut off while it put its new archive in "
                 "place; that archive is in place now (%s)." % "; ".join(KEPT)] +
                replacing(lines2, EARLIER), 0,
                {"out/" + FMT: fmt2, "out/" + DAT: dat2, "out/" + FMT + "~": b"old table",
                 "out/" + DAT + "~": b"old data"})
    case.gone = [k for k in prepared if k.endswith(("-old", "-new"))]
    cases.append(case)
    # More of what a cut-off run leaves, and what the next run reads in it:
    # its new archive (fmt2, dat2) half placed, or not yet whole; work files
    # beside no archive, or beside files that do not belong together.
    recovered = "Recovered: removed 1 work file of a pack into this folder that was cut off; "
    finished = ("Recovered: a pack into this folder was cut off while it put its new archive "
                "in place; that archive is in place now")
    short_dat = b"a short data file"
    for label, files, first, kept, backups in [
        ("only the new data file was ready: the old archive stays",
         dict(old, **{"out/" + DAT + ".orvelune-new": dat2}),
         recovered + "the old archive in it is whole.", KEPT, old),
        ("the new format file was placed, the data file not yet: the new archive is finished",
         {"out/" + FMT: fmt2, "out/" + DAT: old["out/" + DAT],
          "out/" + DAT + ".orvelune-new": dat2, "out/" + FMT + ".orvelune-old": old["out/" + FMT],
          "out/" + DAT + ".orvelune-old": old["out/" + DAT]},
         finished + " (%s)." % "; ".join(KEPT), EARLIER, old),
        ("into a new folder, the format file was placed: the new archive is finished",
         {"out/" + FMT: fmt2, "out/" + DAT + ".orvelune-new": dat2}, finished + ".", KEPT,
         {"out/" + FMT: fmt2, "out/" + DAT: dat2}),
        ("work files beside no archive", {"out/" + DAT + ".orvelune-pack": b"half"},
         recovered + "there is no archive in it.", None, {}),
        ("work files beside an archive whose files do not belong together",
         {"out/" + FMT: fmt2, "out/" + DAT: short_dat, "out/" + FMT + ".orvelune-pack": b"half"},
         recovered + "the archive in it was left as that pack found it, but that is no whole "
         "archive: tracks of %s lie past the end of %s." % (FMT, DAT), KEPT,
         {"out/" + FMT: fmt2, "out/" + DAT: short_dat}),
    ]:
        written = {"out/" + FMT: fmt2, "out/" + DAT: dat2}
        written.update({k + "~": v for k, v in backups.items()})
        case = Case("recovery: " + label, dict(base, **files),
                    [first] + (replacing(lines2, kept) if kept else lines2), 0, written)
        case.gone = [k for k in files if ".orvelune-" in k]
        cases.append(case)
        # -c first says what that recovery would do, and then checks as
        # usual, writing nothing; the backups it tells of are those that the
        # pack after the recovery would make.
        works = [k for k in files if ".orvelune-" in k]
        would = ("Recovery: a pack into \"{root:out/}\" was cut off " +
                 ("while it put its new archive in place; a pack would first finish that."
                  if first.startswith(finished) else
                  "; a pack would first remove its %d work file%s, keeping the archive there."
                  % (len(works), "" if len(works) == 1 else "s"))).replace("off ;", "off;")
        checked = lines2[:-1] + [
            "Checked 2 tracks (5,001 bytes of audio): a pack would write {root:out/%s} and "
            "{root:out/%s} (5,121 bytes, with room on the drive); nothing was written." % (FMT, DAT)]
        words = {id(KEPT): ["the old %s would be kept as %s~" % (n, n) for n in (FMT, DAT)],
                 id(EARLIER): EARLIER}
        case = Case("-c after a cut-off pack: " + label, dict(base, **files),
                    [would] + (replacing(checked, words[id(kept)]) if kept else checked), 0,
                    args=["-c", "t/" + FMT, "out"])
        case.split_back = False
        cases.append(case)

    # Tracks beyond what 32-bit offsets reach, in sparse wave files: refused
    # before anything is written.
    cases.append(Case(
        "refuses tracks that do not fit in 4 GiB",
        {"t/" + FMT: archive([(b"h1.wav", b""), (b"h2.wav", b"")])[0],
         "t/h1.wav": ("sparse wave", 0xFFFFFFE0), "t/h2.wav": ("sparse wave", 16)},
        [report("EPackError", "With h1.wav 4,294,967,264 bytes longer than in the template, the "
                "new data file would be 4,294,967,296 bytes long, 1 byte past the 4,294,967,295 "
                "within which its tracks must end (the archive's offsets are 32 bits wide)")], 1))
    # On a template's 2,048-byte grid, -c names the take that grew, and no
    # warning of tracks off the grid follows: their places past the limit
    # are none.
    gridded = {"t/" + FMT: record(b"a.wav", 2048, 2048) + record(b"b.wav", 4096, 2048) +
               record(b"c.wav", 6144, 2048),
               "t/" + DAT: b"L" * 8192, "t/a.wav": ("sparse wave", 0xFFFFF000)}
    cases.append(Case(
        "-c of a take past 4 GiB names it, and no grid warning follows", gridded,
        ["a.wav...",
         "Its length changes from 0:00.012 (2,048 bytes) to 405:47.864 (4,294,963,200 bytes).",
         "b.wav... from the template", "c.wav... from the template",
         report("EPackError", "With a.wav 4,294,961,152 bytes longer than in the template, the "
                "new data file would be 4,294,967,296 bytes long, 1 byte past the 4,294,967,295 "
                "within which its tracks must end (the archive's offsets are 32 bits wide)"),
         "Checked 3 tracks: a pack would stop at the problem above; nothing was written."], 1,
        args=["-c", "t/" + FMT, "out"]))
    return [c for c in cases if fl["name"] in c.flavours]


def round_trip_cases(fl) -> List[Case]:
    """pack(split(archive)) is the archive, over a table of shapes and some
    random archives. The split's own wave files are made by the case."""
    shapes = [
        ("no tracks", [], b""),
        ("empty tracks", [(b"e1.wav", b""), (b"e2.wav", b""), (b"x.wav", audio(8, 3))], b""),
        ("odd lengths", [(b"o%d.wav" % i, audio(n, i)) for i, n in enumerate((1, 3, 4097))],
         b""),
        ("a 17-byte trailer", [(b"t.wav", audio(400, 4))], b"T" * 17),
        ("many tracks", [(b"m%04d.wav" % i, audio(i % 7 * 4, i)) for i in range(600)], b""),
    ]
    rng = random.Random(2026)
    for n in range(3):
        count = rng.randrange(1, 12)
        shapes.append(("random archive %d" % (n + 1), [
            (b"r%02d_%d.wav" % (i, n), audio(rng.randrange(0, 6000), rng.getrandbits(16)))
            for i in range(count)], b""))
    cases = []
    for label, tracks, trailer in shapes:
        seed = len(label)
        fmt, dat = archive(tracks, lead_in=audio(16, seed), trailer=trailer,
                           rng=random.Random(seed))
        # The wave files are the splitter's own, made by the case's first run.
        case = Case("round trip: " + label, {"t/" + FMT: fmt, "t/" + DAT: dat},
                    transcript(tracks), 0, {"out/" + FMT: fmt, "out/" + DAT: dat}, seconds=60)
        case.split_first = [(name.decode(), wave(data)) for name, data in tracks]
        cases.append(case)
    return cases


def laid_out(pieces, order=None, shared=(), lead_in=b"Lead-in of mine\n", trailer=b""):
    """An archive whose data file holds `pieces` after the lead-in, in that
    order: bytes between tracks, or (name, audio) tracks. Its table lists the
    tracks in `order` (their names; by default in the data file's order),
    then the records `shared`: (name, of, start, length), over `length` bytes
    from byte `start` of the track `of` (None: of the data file), then the
    bytes `trailer`. Returns the format file, the data file and each
    record's (name, audio) in the table's order."""
    dat, place, audio = lead_in, {}, {}
    for piece in pieces:
        if isinstance(piece, bytes):
            dat += piece
            continue
        name, data = piece
        place[name], audio[name] = (len(dat), len(data)), data
        dat += data
    for name, of, start, length in shared:
        at = start + (place[of][0] if of else 0)
        place[name], audio[name] = (at, length), dat[at:at + length]
    names = (order or [p[0] for p in pieces if not isinstance(p, bytes)]) + [s[0] for s in shared]
    fmt = b"".join(record(n, *place[n], filler=0x5A) for n in names) + trailer
    return fmt, dat, [(n, audio[n]) for n in names]


def layout_cases() -> List[Case]:
    """The template's layout is kept: the split of an archive packs back to
    it byte for byte whatever its shape, and edits move only what follows
    them."""
    a, b, c = audio(400, 11), audio(2000, 12), audio(36, 13)
    gapped = [b"\x01\x02" * 9, (b"a.wav", a), b"between" * 5, (b"b.wav", b), (b"c.wav", c),
              b"after the tracks"]

    def aligned(tracks, align):
        """Each track at a multiple of `align`, after zero bytes."""
        pieces, at = [], 16
        for track in tracks:
            pieces += [b"\0" * (-at % align), track]
            at += len(pieces[-2]) + len(track[1])
        return pieces

    shapes = [
        ("gaps of their own bytes, bytes after the tracks and after the records",
         laid_out(gapped, trailer=b"R" * 17)),
        ("tracks on 2,048-byte boundaries",
         laid_out(aligned([(b"a.wav", a), (b"b.wav", b)], 2048) + [b"\0" * 47])),
        ("records out of the order of their offsets",
         laid_out(gapped, order=[b"c.wav", b"a.wav", b"b.wav"])),
        ("two records with the same bytes",
         laid_out(gapped, shared=[(b"twin.wav", b"b.wav", 0, len(b))])),
        ("records that overlap each other, a gap and the lead-in",
         laid_out(gapped, shared=[(b"o1.wav", b"a.wav", 100, 320), (b"o2.wav", b"b.wav", 1500, 520),
                                  (b"o3.wav", None, 8, 20)])),
        ("records of no bytes, in a gap and inside a track",
         laid_out(gapped[:3] + [(b"e.wav", b"")] + gapped[3:],
                  shared=[(b"f.wav", b"b.wav", 99, 0)])),
    ]
    cases = []
    for label, (fmt, dat, tracks) in shapes:
        lines = transcript(tracks)
        if "2,048" in label:
            lines = aligned_as_template(lines, 2048)
        case = Case("layout kept, unedited: " + label, {"t/" + FMT: fmt, "t/" + DAT: dat},
                    lines, 0, {"out/" + FMT: fmt, "out/" + DAT: dat})
        case.split_first = [(name.decode(), wave(data)) for name, data in tracks]
        case.split_warns = True
        cases.append(case)

    # Edits: a longer and a shorter track; what follows each moves by the
    # difference, gap bytes with it.
    longer, shorter = audio(776, 21), audio(8, 22)
    edited = [p if isinstance(p, bytes) else (p[0], {b"a.wav": longer, b"c.wav": shorter}.get(
        p[0], p[1])) for p in gapped]
    fmt, dat, tracks = laid_out(gapped, order=[b"c.wav", b"a.wav", b"b.wav"], trailer=b"R" * 17)
    new_fmt, new_dat, new_tracks = laid_out(edited, order=[b"c.wav", b"a.wav", b"b.wav"],
                                            trailer=b"R" * 17)
    files = {"t/" + FMT: fmt, "t/" + DAT: dat}
    files.update({"t/" + n.decode(): wave(d) for n, d in new_tracks})
    case = Case("layout kept: a longer and a shorter track move what follows them", files,
                transcript(new_tracks), 0, {"out/" + FMT: new_fmt, "out/" + DAT: new_dat})
    case.split_warns = True
    cases.append(case)

    # A template whose tracks start on 2,048-byte boundaries, with bytes of
    # its own between them: edits (one track longer, one shorter) keep every
    # track on its boundary; what follows an edit moves by the difference
    # rounded up to 2,048, zero bytes right after the edited track and the
    # template's bytes between the tracks travelling with the next one.
    # --compact puts the tracks off the boundaries, and says so.
    t1, t2, t3, t4 = audio(3000, 31), audio(2500, 32), audio(1000, 33), audio(2048, 34)
    n1, n3 = audio(4500, 35), audio(400, 36)

    def sectors(tracks, old=None):
        """Tracks on 2,048-byte boundaries with bytes "~N" between them (as
        in `old`, where given, and moved by multiples of 2,048)."""
        pieces, at, old_at = [], 16, 16
        for i, (name, data) in enumerate(tracks):
            old_len = len((old or tracks)[i][1])
            pieces.append((name, data))
            at, old_at = at + len(data), old_at + old_len
            if i + 1 < len(tracks):
                pieces.append(b"\0" * (-(at - old_at) % 2048))
                at += len(pieces[-1])
                gap = -old_at % 2048
                pieces.append(b"~%d" % i * gap)
                pieces[-1] = pieces[-1][:gap]
                at, old_at = at + gap, old_at + gap
        return pieces + [b"TAIL"]

    old_tracks = [(b"s1.wav", t1), (b"s2.wav", t2), (b"s3.wav", t3), (b"s4.wav", t4)]
    new_tracks = [(b"s1.wav", n1), (b"s2.wav", t2), (b"s3.wav", n3), (b"s4.wav", t4)]
    fmt, dat, _ = laid_out(sectors(old_tracks))
    new_fmt, new_dat, _ = laid_out(sectors(new_tracks, old_tracks))
    assert [record_at(new_fmt, i)[1] % 2048 for i in range(1, 4)] == [0, 0, 0]
    files = {"t/" + FMT: fmt, "t/" + DAT: dat}
    files.update({"t/" + n.decode(): wave(d) for n, d in new_tracks})
    case = Case("layout kept: edits of a 2,048-aligned template keep every track on its boundary",
                files, aligned_as_template(transcript(new_tracks), 2048), 0,
                {"out/" + FMT: new_fmt, "out/" + DAT: new_dat})
    case.split_warns = True
    cases.append(case)
    compact_fmt, compact_dat, _ = laid_out(new_tracks)
    lines = transcript(new_tracks)
    for i in range(3, 0, -1):
        lines.insert(i + 1, "Warning: in the template {:,} bytes lie between the track before it "
                     "and this track; the new archive leaves them out.".format(
                         [1080, 1596, 1048][i - 1]))
    lines.insert(-1, "Warning: s2.wav, s3.wav and s4.wav start off the 2,048-byte boundaries "
                 "on which the template's tracks start.")
    lines.insert(-1, "Warning: the template's data file holds 4 bytes after its last track; the "
                 "new archive ends with its last track.")
    case = Case("--compact on a 2,048-aligned template says that tracks leave the boundaries",
                files, lines, 0, {"out/" + FMT: compact_fmt, "out/" + DAT: compact_dat},
                args=["--compact", "t/" + FMT, "out"])
    cases.append(case)

    # Two records of one place part where one of them is edited: each gets
    # its bytes, one after the other, and the rest moves.
    fmt, dat, _ = laid_out(gapped, shared=[(b"twin.wav", b"a.wav", 0, len(a))])
    new_fmt, new_dat, new_tracks = laid_out(
        gapped[:1] + [(b"a.wav", a), (b"twin.wav", shorter)] + gapped[2:],
        order=[b"a.wav", b"b.wav", b"c.wav", b"twin.wav"])
    files = {"t/" + FMT: fmt, "t/" + DAT: dat}
    files.update({"t/" + n.decode(): wave(d) for n, d in new_tracks})
    lines = transcript(new_tracks)
    lines.insert(1, "Warning: in the template this track shares bytes with record 4; in the new "
                 "archive it has bytes of its own.")
    lines.insert(5, "Warning: in the template this track shares bytes with record 1; in the new "
                 "archive it has bytes of its own.")
    case = Case("layout kept: records of one place part when one is edited", files, lines, 0,
                {"out/" + FMT: new_fmt, "out/" + DAT: new_dat})
    case.split_warns = True
    cases.append(case)

    # Two records of one wave file and one place keep sharing it when an
    # edit before them moves it, without a word.
    twice = [(b"b.wav", b"b.wav", 0, len(b))]
    fmt, dat, _ = laid_out(gapped, shared=twice)
    new_fmt, new_dat, new_tracks = laid_out(edited, shared=twice)
    files = {"t/" + FMT: fmt, "t/" + DAT: dat}
    files.update({"t/" + n.decode(): wave(d) for n, d in new_tracks})
    case = Case("layout kept: two records of one wave file and place move together", files,
                transcript(new_tracks), 0, {"out/" + FMT: new_fmt, "out/" + DAT: new_dat})
    case.split_back = False  # two records of one name: the split says so
    cases.append(case)

    # Without the template's data file its offsets stay, with zero bytes
    # between the tracks and as the lead-in.
    fmt, _, tracks = laid_out(gapped)
    zeroed = [b"\0" * len(p) if isinstance(p, bytes) else p for p in gapped[:-1]]
    new_fmt, new_dat, _ = laid_out(zeroed, lead_in=b"\0" * 16)
    files = {"t/" + FMT: fmt}
    files.update({"t/" + n.decode(): wave(d) for n, d in tracks})
    lines = transcript(tracks)
    lines[-1:-1] = ["Warning: the template's data file does not hold the 53 bytes between its "
                    "tracks; the new archive has zero bytes there.", NO_DATA]
    case = Case("layout kept without the template's data file: zero bytes between the tracks",
                files, lines, 0, {"out/" + FMT: new_fmt, "out/" + DAT: new_dat})
    case.split_warns = True
    cases.append(case)

    # A record of no bytes past the end of the template's data file keeps its
    # place: the new data file reaches it, with zero bytes.
    end = len(laid_out(gapped)[1]) + 100
    fmt, dat, tracks = laid_out(gapped, shared=[(b"end.wav", None, end, 0)])
    files = {"t/" + FMT: fmt, "t/" + DAT: dat}
    files.update({"t/" + n.decode(): wave(d) for n, d in tracks})
    lines = transcript(tracks)
    lines.insert(-1, "Warning: the template's data file does not hold the 100 bytes between its "
                 "tracks; the new archive has zero bytes there.")
    cases.append(Case("layout kept: a record of no bytes past the data file's end", files, lines,
                      0, {"out/" + FMT: fmt, "out/" + DAT: dat + b"\0" * 100}))
    cases[-1].split_warns = True

    # --compact and --align lay the tracks out in the table's order.
    fmt, dat, tracks = laid_out(gapped, order=[b"c.wav", b"a.wav", b"b.wav"])
    files = {"t/" + FMT: fmt, "t/" + DAT: dat}
    files.update({"t/" + n.decode(): wave(d) for n, d in tracks})
    new_fmt, new_dat, _ = laid_out(aligned(tracks, 1024), order=[b"c.wav", b"a.wav", b"b.wav"])
    case = Case("--align=1024 starts each track at a multiple of 1,024 bytes", files, [
        "c.wav...",
        "Warning: in the template 2,453 bytes lie between the data file's 16-byte lead-in and "
        "this track; the new archive leaves them out.",
        "a.wav...",
        "Warning: in the template this track lies before the track before it; the new archive "
        "puts the tracks in the table's order.",
        "b.wav...",
        "Warning: in the template 35 bytes lie between the track before it and this track; the "
        "new archive leaves them out.",
        "Warning: the template's data file holds 16 bytes after its last track; the new archive "
        "ends with its last track."] + transcript(tracks)[-1:], 0,
        {"out/" + FMT: new_fmt, "out/" + DAT: new_dat}, args=["--align=1024", "t/" + FMT, "out"])
    case.split_back = False  # the gaps are zero bytes now: the split says so
    cases.append(case)
    return cases


def name_cases(fl) -> List[Case]:
    """-O: the records' names read in the archive's character set, as the
    split reads them, so that the two programs round-trip."""
    tracks = [(b"\x95\x5c\x8e\xa6.wav", audio(400, 31)), (b"plain.wav", audio(8, 32))]
    fmt, dat = archive(tracks)
    # The console shows the name in UTF-8 on POSIX; on Windows in the code
    # page of en_US.UTF-8 (1252), which has no character for either of 表示.
    shown = "表示.wav" if fl["name"] == "posix" else "??.wav"
    lines = transcript(tracks[1:])
    lines.insert(0, shown.encode().decode("latin-1") + "...")
    lines[-1] = lines[-1].replace("1 track (8 bytes", "2 tracks (408 bytes")
    case = Case("-O CP932: the split's names, and the archive back byte for byte",
                {"t/" + FMT: fmt, "t/" + DAT: dat}, lines, 0,
                {"out/" + FMT: fmt, "out/" + DAT: dat}, args=["-O", "CP932", "t/" + FMT, "out"])
    case.split_first = [("表示.wav", wave(tracks[0][1])), ("plain.wav", wave(tracks[1][1]))]
    case.split_args = ["-O", "CP932"]
    case.charset = "cp932"
    case.locale = "en_US.UTF-8"
    # The split made with -O CP932 and the pack without it: the pack says
    # that the files are there under the names of code page 932, and stops.
    forgot = Case("a pack without the -O CP932 of the split says so",
                  {"t/" + FMT: fmt, "t/" + DAT: dat},
                  ["Exception <EPackError>:\nThe wave file of 1 record is missing under its name "
                   "as this system reads it, but there under its name read as code page 932 "
                   "(\"%s\"): pack with -O CP932" % "表示.wav".encode().decode("latin-1")], 1,
                  flavours=("posix",))
    forgot.split_first = case.split_first
    forgot.split_args = ["-O", "CP932"]
    forgot.charset = "cp932"
    forgot.locale = "en_US.UTF-8"
    forgot.split_back = False
    wrong = Case("-O with a character set that is none", {"t/" + FMT: fmt}, [], 2,
                 args=["-O", "NO-SUCH-SET", "t/" + FMT, "out"])
    wrong.stderr_text = "".join(line + fl["line_break"] for line in [
        "orvelune-pack: invalid argument 'NO-SUCH-SET' for '--name-encoding': not a character "
        "set that this system converts", "Try 'orvelune-pack --help' for more information."])
    return [c for c in (case, forgot, wrong) if fl["name"] in c.flavours]


def grid_chain(program, fl) -> List[str]:
    """Five packs in a row, each of the archive that the one before wrote,
    of a template on a 2,048-byte grid with shared and overlapping records:
    lengths changed, shared records edited and parting, overlapping ones
    too. After each, every track starts on the grid, holds its audio, and
    records whose audio still agrees where they share bytes still share
    them; no warning of the grid, and the closing line says it is kept."""
    grid = 2048
    # name, offset, the audio as the template holds it (shared bytes alike)
    first = audio(3000, 1)
    long_track, title, overlap, tail = audio(5000, 2), audio(2000, 3), audio(4000, 4), audio(1200, 5)
    records_ = [(b"bgm_01.wav", 2048, first), (b"bgm_intro.wav", 8192, long_track[:1000]),
                (b"bgm_10.wav", 8192, long_track), (b"bgm_title.wav", 16384, title),
                (b"bgm_title_lp.wav", 16384, title), (b"bgm_ov.wav", 20480, overlap[:3000]),
                (b"bgm_ov2.wav", 22528, overlap[2048:]), (b"bgm_end.wav", 26624, tail)]
    dat = bytearray(b"Lead-in of mine\n" + bytes(26624 + len(tail) - 16))
    for _, at, data in records_:
        dat[at:at + len(data)] = data
    fmt = b"".join(record(n, at, len(d), filler=0x5A) for n, at, d in records_)
    now = {n: d for n, _, d in records_}
    grown = long_track + audio(4000, 6)
    # Each pack's edits (name: new audio), and the records that must still
    # share their first bytes after it.
    edits = [({b"bgm_10.wav": grown}, [(b"bgm_intro.wav", b"bgm_10.wav")]),
             ({b"bgm_title_lp.wav": audio(2000, 7)}, [(b"bgm_intro.wav", b"bgm_10.wav")]),
             ({b"bgm_01.wav": first[:2000]}, [(b"bgm_intro.wav", b"bgm_10.wav")]),
             ({b"bgm_ov2.wav": audio(1952, 8)}, [(b"bgm_intro.wav", b"bgm_10.wav")]),
             ({b"bgm_intro.wav": audio(1500, 9)}, [])]
    problems = []
    root = tempfile.mkdtemp(prefix="orvelune-test-")
    try:
        os.makedirs(os.path.join(root, "p0"))
        for name, data in ((FMT, fmt), (DAT, bytes(dat))):
            with open(os.path.join(root, "p0", name), "wb") as f:
                f.write(data)
        for k, (changed, sharing) in enumerate(edits, 1):
            waves = os.path.join(root, "w%d" % k)
            os.makedirs(waves)
            for name, data in changed.items():
                with open(os.path.join(waves, name.decode()), "wb") as f:
                    f.write(wave(data))
                now[name] = data
            proc = run(program + ["-w", "w%d" % k, "p%d/%s" % (k - 1, FMT), "p%d" % k], fl, root,
                       SECONDS, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            out = proc.stdout.decode("latin-1")
            if proc.returncode != 0 or proc.stderr or "boundaries" in out or \
                    "each track at a multiple of 2,048 bytes as in the template." not in out:
                problems.append("pack %d: status %d, %r %r" % (k, proc.returncode, out[-600:],
                                                               proc.stderr))
                break
            with open(os.path.join(root, "p%d" % k, FMT), "rb") as f:
                table = f.read()
            with open(os.path.join(root, "p%d" % k, DAT), "rb") as f:
                data = f.read()
            placed = {name: (at, length) for name, at, length in records(table)}
            for name, (at, length) in placed.items():
                if at % grid or data[at:at + length] != now[name]:
                    problems.append("pack %d: %s at %d, %s" % (
                        k, name.decode(), at, "off the grid" if at % grid else "its audio wrong"))
            for a, b in sharing:
                if placed[a][0] != placed[b][0]:
                    problems.append("pack %d: %s and %s share no more" % (
                        k, a.decode(), b.decode()))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def grid_with_one_off(program, fl) -> List[str]:
    """A template whose tracks lie on a 2,048-byte grid but one, off it by
    100 bytes (as another tool leaves it): its grid is still found and kept
    when the first track grows, the one off it stays off it by as much, and
    the pack names it, and says so in its closing line."""
    tracks = [(b"t%02d.wav" % i, 2048 * (i + 1), audio(1000, 40 + i)) for i in range(10)]
    tracks.append((b"odd.wav", 2048 * 11 + 100, audio(500, 60)))
    dat = bytearray(b"Lead-in of mine\n" + bytes(2048 * 12 - 16))
    for _, at, data in tracks:
        dat[at:at + len(data)] = data
    now = {n: d for n, _, d in tracks}
    now[b"t00.wav"] = audio(4000, 70)
    root = tempfile.mkdtemp(prefix="orvelune-test-")
    try:
        os.makedirs(os.path.join(root, "t"))
        os.makedirs(os.path.join(root, "w"))
        files = {"t/" + FMT: b"".join(record(n, at, len(d)) for n, at, d in tracks),
                 "t/" + DAT: bytes(dat), "w/t00.wav": wave(now[b"t00.wav"])}
        for rel, data in files.items():
            with open(os.path.join(root, rel), "wb") as f:
                f.write(data)
        proc = run(program + ["-w", "w", "t/" + FMT, "out"], fl, root, SECONDS,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        lines = proc.stdout.decode("latin-1").replace("\r\n", "\n").split("\n")
        want = ("Warning: odd.wav starts off the 2,048-byte boundaries on which the template's "
                "other tracks start, as in the template.")
        problems = []
        if proc.returncode != 0 or proc.stderr or want not in lines or not lines[-2].endswith(
                ", each track at a multiple of 2,048 bytes as in the template but the one named "
                "above."):
            return ["status %d, %r %r" % (proc.returncode, lines[-4:], proc.stderr)]
        with open(os.path.join(root, "out", FMT), "rb") as f:
            placed = records(f.read())
        with open(os.path.join(root, "out", DAT), "rb") as f:
            data = f.read()
        for name, at, length in placed:
            if at % 2048 != (100 if name == b"odd.wav" else 0) or data[at:at + length] != now[name]:
                problems.append("%s at %d" % (name.decode(), at))
        return problems
    finally:
        shutil.rmtree(root, ignore_errors=True)


# A run's time limit where a case sets none: a pack also reads every wave
# file, and some cases split before and after it.
SECONDS = 20


def split_first(fl, split):
    """The steps before a pack: the split of t/ that a round trip starts
    with, and the wave files that other tools make, whose audio the expected
    archive then holds."""
    def before(case, root, expect):
        if case.split_first is not None:
            proc = run(split + case.split_args + [os.path.join(root, "t", FMT)], fl, root,
                       case.seconds or SECONDS, locale=case.locale, capture_output=True)
            if proc.returncode != 0 or (b"Warning" in proc.stdout) != case.split_warns:
                return "the split before the pack: status %d, %r" % (
                    proc.returncode, proc.stdout[-500:])
            for name, data in case.split_first:
                with open(os.path.join(root, "t", name), "rb") as f:
                    if f.read() != data:
                        expect["problems"].append("the split wrote %s wrong" % name)
        if case.made_by:
            tracks = []
            for name, command in case.made_by:
                path = os.path.join(root, "t", name)
                subprocess.run([w.replace("{out}", path) for w in command], check=True,
                               stdin=subprocess.DEVNULL)
                with open(path, "rb") as f:
                    tracks.append((name.encode(), audio_of(f.read())))
            fmt, dat = archive(tracks, lead_in=b"\0" * 16)
            expect["lines"] = transcript(tracks)
            expect["lines"].insert(-1, NO_DATA)
            expect["written"] = {"out/" + FMT: fmt, "out/" + DAT: dat}
        return None
    return before


def split_back(fl, split):
    """The other way round, after a pack that went as expected: the split of
    the new archive warns about nothing and gives back the audio of every
    wave file."""
    def after(case, root, after_tree):
        if not split or not case.split_back:
            return []
        problems = []
        back = os.path.join(root, "back")
        os.makedirs(back)
        for name in (FMT, DAT):
            shutil.copy(os.path.join(root, "out", name), back)
        proc = run(split + case.split_args + [os.path.join(back, FMT)], fl, root,
                   case.seconds or SECONDS, locale=case.locale, capture_output=True)
        if proc.returncode != 0 or (b"Warning" in proc.stdout) != case.split_warns:
            problems.append("split of the new archive: status %d, %r %r" % (
                proc.returncode, proc.stdout[-500:], proc.stderr[-500:]))
        if proc.returncode != 0:
            return problems  # what it wrote is not to be compared
        fmt = after_tree["out/" + FMT]
        for name, _, _ in records(fmt):
            name = name.decode(case.charset)
            source = os.path.join(root, "t", name)
            with open(source, "rb") as f, open(os.path.join(back, name), "rb") as g:
                if audio_of(f.read()) != g.read()[44:]:
                    problems.append("split of the new archive: %s differs" % name)
        return problems
    return after


def main() -> int:
    parser = command_line(__doc__)
    parser.add_argument("--split", help="the command that starts the splitter")
    opts = parse(parser)
    program = opts.program
    split = absolute(shlex.split(opts.split)) if opts.split else []
    fl = flavour(opts.flavour, program)
    cases = round_trip_cases(fl) + layout_cases() + name_cases(fl) + make_cases(fl)
    cases = [c for c in cases if not opts.pattern or opts.pattern in c.name]
    # Reports go to standard error, the rest to standard output.
    runner = Runner(program, args=["t/" + FMT, "out"], seconds=SECONDS, banner=template_line,
                    reports=("Exception <", "Stopped"), before=split_first(fl, split),
                    after=split_back(fl, split))
    status = run_cases(cases, lambda case: run_case(case, fl, runner))
    for label, check in (
            ("the grid kept over five packs of shared, overlapping and edited records",
             grid_chain),
            ("a grid with one track off it is kept, and the track named", grid_with_one_off)):
        if not opts.pattern or opts.pattern in label:
            problems = check(program, fl)
            print(("FAIL " if problems else "ok   ") + label +
                  "".join("\n     " + p for p in problems))
            status = status or (1 if problems else 0)
    return status


if __name__ == "__main__":
    sys.exit(main())
