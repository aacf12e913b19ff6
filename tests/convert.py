#!/usr/bin/env python3
"""End-to-end tests of orvelune-pack's conversions, run as a user runs it:
each kind of file that audio editors save, made by sox (or ffmpeg, for
Opus) when the case runs, packed in place of a track, and the track's audio
in the new archive compared with sox's own conversion of the same file.

    convert.py [--flavour posix|windows] -- PACK-COMMAND...

Where no resampling or mixing is needed and the source has no more than 16
bits, the track must equal sox's conversion byte for byte; else it must be
as long, and differ from sox's conversion to floating point (no dither) by
no more than -90 dB of full scale, and no less than -99 dB: the triangular
dither alone is about -96 dB, plain rounding about -101 dB. Each case also compares the whole transcript, the exit status, the
new format file byte for byte, the data file's lead-in and size, and checks
that the inputs are unchanged and nothing else is left behind. A build
without the audio libraries (its --version says so) must refuse them all
as --no-convert does.
"""

import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from archive_kit import (DAT, FMT, archive, command_line, filler, flavour, parse, record, run,
                         sanitized, tree, tree_problems, wave)

LEAD_IN = b"Lead-in of mine\n"
SECONDS = 60
TOLERANCE_DB = -90.0
DITHERED_DB = -99.0
HALF = 0.70710678
HINT = ("; a track must be 16-bit stereo PCM at 44,100 Hz. Convert it with sox, for example:\n"
        "  sox %s -e signed-integer -b 16 -c 2 -r 44100 %s\nand put %s in its place")


def tones(channels):
    """sox's synth for `channels` channels: a tone of its own on each, at
    -8 dB, so that nothing clips after resampling."""
    words = ["synth", "0.5"]
    for c in range(channels):
        words += ["sine", str(330 + 270 * c)]
    return words + ["gain", "-8"]


def sox_made(channels, *words):
    return ["sox", "-q", "-n"] + list(words) + ["-c", str(channels), "{out}"] + tones(channels)


def opus_made(rate):
    return ["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
            "sine=f=500:d=0.5:sample_rate=%d" % rate, "-ac", "2", "-c:a", "libopus", "{out}"]


def remix(channels):
    """sox's remix to stereo with the weights the packer mixes by: the usual
    layouts, centre and surrounds at -3 dB, the LFE left out, each side's
    weights summing to 1."""
    if channels == 1:
        return ["remix", "1", "1"]
    if channels == 2:
        return []
    sides = {4: [(1, 1.0), (3, HALF)], 6: [(1, 1.0), (3, HALF), (5, HALF)]}[channels]
    centre = {4: None, 6: 3}[channels]
    out = []
    for side in (0, 1):
        weights = [(c + side if c != centre else c, w) for c, w in sides]
        total = sum(w for _, w in weights)
        out.append(",".join("%dv%.8f" % (c, w / total) for c, w in weights))
    return ["remix"] + out


# Label, file name (the record is bgm.wav), how it is made, what the line
# says it holds, its channels, whether sox's conversion is exact, the
# reference decoder where sox reads no such file.
ROWS = [
    ("24-bit mono at 48 kHz", "bgm.wav", sox_made(1, "-r", "48000", "-b", "24"),
     "48,000 Hz mono 24-bit PCM", 1, False, None),
    ("32-bit float", "bgm.wav", sox_made(2, "-r", "44100", "-e", "floating-point", "-b", "32"),
     "44,100 Hz stereo 32-bit float", 2, False, None),
    ("32-bit integer at 96 kHz", "bgm.wav", sox_made(2, "-r", "96000", "-b", "32"),
     "96,000 Hz stereo 32-bit PCM", 2, False, None),
    ("64-bit float mono at 22,050 Hz", "bgm.wav",
     sox_made(1, "-r", "22050", "-e", "floating-point", "-b", "64"),
     "22,050 Hz mono 64-bit float", 1, False, None),
    ("8-bit", "bgm.wav", sox_made(2, "-r", "44100", "-b", "8"), "44,100 Hz stereo 8-bit PCM", 2,
     True, None),
    ("16-bit mono", "bgm.wav", sox_made(1, "-r", "44100", "-b", "16"),
     "44,100 Hz mono 16-bit PCM", 1, True, None),
    ("u-law", "bgm.wav", sox_made(1, "-r", "44100", "-e", "mu-law"), "44,100 Hz mono u-law", 1,
     True, None),
    ("A-law", "bgm.wav", sox_made(2, "-r", "44100", "-e", "a-law"), "44,100 Hz stereo A-law", 2,
     True, None),
    ("16-bit at 8 kHz", "bgm.wav", sox_made(2, "-r", "8000", "-b", "16"),
     "8,000 Hz stereo 16-bit PCM", 2, False, None),
    ("quad", "bgm.wav", sox_made(4, "-r", "44100", "-b", "16"),
     "44,100 Hz 4-channel 16-bit PCM, mixed down to stereo", 4, False, None),
    ("5.1, 24-bit at 48 kHz", "bgm.wav", sox_made(6, "-r", "48000", "-b", "24"),
     "48,000 Hz 5.1 24-bit PCM, mixed down to stereo", 6, False, None),
    ("AIFF under the wave file's name", "bgm.wav",
     sox_made(2, "-t", "aiff", "-r", "48000", "-b", "24"), "48,000 Hz stereo AIFF 24-bit", 2,
     False, None),
    ("AIFF", "bgm.aiff", sox_made(2, "-r", "44100", "-b", "16"), "44,100 Hz stereo AIFF 16-bit",
     2, True, None),
    ("FLAC, 24-bit at 48 kHz", "bgm.flac", sox_made(2, "-r", "48000", "-b", "24"),
     "48,000 Hz stereo FLAC 24-bit", 2, False, None),
    ("FLAC, 16-bit", "bgm.flac", sox_made(1, "-r", "44100", "-b", "16"),
     "44,100 Hz mono FLAC 16-bit", 1, True, None),
    # Written into a pipe, a FLAC file does not state its length (its
    # STREAMINFO gives 0 samples): it is counted by decoding.
    ("FLAC written into a pipe", "bgm.flac",
     ["sh", "-c", "ffmpeg -loglevel error -f lavfi -i sine=f=500:d=0.5:sample_rate=48000 -ac 2 "
      "-c:a flac -f flac - > '{out}'"], "48,000 Hz stereo FLAC 16-bit", 2, False, None),
    # The archive's own audio, saved under another extension: taken as it is.
    ("a wave file of the archive's kind as FLAC's name", "bgm.flac",
     sox_made(2, "-t", "wav", "-r", "44100", "-b", "16"), None, 2, True, None),
    ("Ogg Vorbis", "bgm.ogg", sox_made(2, "-r", "44100"), "44,100 Hz stereo Ogg Vorbis", 2,
     False, None),
    ("Ogg Opus", "bgm.opus", opus_made(48000), "48,000 Hz stereo Ogg Opus", 2, False, "ffmpeg"),
    ("MP3", "bgm.mp3", sox_made(2, "-r", "44100"), "44,100 Hz stereo MP3", 2, False, "ffmpeg"),
]


def reference(source, channels, exact, decoder, work):
    """sox's conversion of `source`: 16-bit samples where it is exact, else
    floating point; decoded by ffmpeg first where sox reads no such file."""
    if decoder == "ffmpeg":
        decoded = os.path.join(work, "decoded.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", source, "-c:a", "pcm_f32le",
                        decoded], check=True)
        source = decoded
    out = os.path.join(work, "reference.raw")
    kind = ["-e", "signed-integer", "-b", "16"] if exact else ["-e", "floating-point", "-b", "32"]
    subprocess.run(["sox", "-q", "-V1", "-D", source, "-t", "raw", "-L"] + kind + [out] +
                   remix(channels) + ["rate", "-v", "44100"], check=True)
    with open(out, "rb") as f:
        return f.read()


def difference_db(ours, theirs):
    """The RMS of our 16-bit samples less sox's floating-point ones, in dB
    of full scale, and the RMS of sox's."""
    n = len(ours) // 2
    mine = struct.unpack("<%dh" % n, ours)
    ref = struct.unpack("<%df" % n, theirs)
    diff = math.sqrt(sum((a / 32768.0 - b) ** 2 for a, b in zip(mine, ref)) / n)
    level = math.sqrt(sum(b * b for b in ref) / n)
    return 20 * math.log10(max(diff, 1e-12)), 20 * math.log10(max(level, 1e-12))


def length_note(length, was=1000):
    """The note under the line of a converted track of `length` bytes whose
    record had `was`, with its line break."""
    if length == was:
        return ""
    diff = abs(length - was)
    ms = (diff * 1000 + 88200) // 176400
    return "Note: converted, its audio is {:,} frame{} ({}:{:02d}.{:03d}) {} than the " \
        "template's track.\n".format(diff // 4, "" if diff // 4 == 1 else "s", ms // 60000,
                                     ms // 1000 % 60, ms % 1000,
                                     "longer" if length > was else "shorter")


def template():
    """A template of one track, bgm.wav, of 1,000 bytes, and its data file."""
    return (record(b"bgm.wav", len(LEAD_IN), 1000, filler=0x5A), LEAD_IN + bytes(1000))


def lay_out(root, name, made):
    os.makedirs(os.path.join(root, "t"))
    fmt, dat = template()
    with open(os.path.join(root, "t", FMT), "wb") as f:
        f.write(fmt)
    with open(os.path.join(root, "t", DAT), "wb") as f:
        f.write(dat)
    source = os.path.join(root, "t", name)
    subprocess.run([w.replace("{out}", source) for w in made], check=True,
                   stdin=subprocess.DEVNULL)
    return source


def pack(program, fl, root, args, env=None):
    """The status, standard output and standard error of a pack of the
    template t/; standard output after its first line, which must name
    the template and its data file (but for a JSON document)."""
    proc = run(program + args, fl, root, SECONDS, env=env, stdout=subprocess.PIPE,
               stderr=subprocess.PIPE)
    text = lambda b: b.decode("utf-8", "replace").replace("\r\n", "\n")
    out = text(proc.stdout)
    if "--json" not in args:
        first = filler(fl, root)("Template: {root:t/%s} with its data file {root:t/%s}\n"
                                 % (FMT, DAT))
        out = out[len(first):] if out.startswith(first) else "(no line naming the template) " + out
    return proc.returncode, out, text(proc.stderr)


def long_track(program):
    """A minute of 24-bit stereo at 96 kHz (35 MB) is packed within 12 MiB:
    streamed, not held whole. The peak is told by GNU time, whose own
    process is small (a child's peak counts the process it was forked
    from)."""
    root = tempfile.mkdtemp(prefix="orvelune-test-")
    try:
        lay_out(root, "bgm.wav", ["sox", "-q", "-n", "-r", "96000", "-b", "24", "-c", "2",
                                  "{out}", "synth", "60", "sine", "440", "sine", "660"])
        proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + program + ["t/" + FMT, "out"],
                              cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        peak = int(proc.stderr.strip().splitlines()[-1])
        with open(os.path.join(root, "out", FMT), "rb") as f:
            length = struct.unpack_from("<I", f.read(), 28)[0]
        problems = [] if proc.returncode == 0 else ["status %d" % proc.returncode]
        if length != 60 * 176400:
            problems.append("the track holds %d bytes, not a minute's" % length)
        # The sanitizers' shadow memory is no memory of the program's own.
        if peak > 12 * 1024 and not sanitized(program[-1]):
            problems.append("peak memory %d KiB, more than 12 MiB" % peak)
        return problems
    finally:
        shutil.rmtree(root, ignore_errors=True)


def converted_case(program, fl, row, converts):
    label, name, made, what, channels, exact, decoder = row
    problems = []
    root = tempfile.mkdtemp(prefix="orvelune-test-")
    try:
        source = lay_out(root, name, made)
        before = tree(root)
        fill = filler(fl, root)
        status, out, err = pack(program, fl, root, ["t/" + FMT, "out"])
        if not converts or (name.endswith(".mp3") and fl["name"] == "windows"):
            # Refused as it is, with the command that converts it.
            quote = "'%s'" if fl["name"] == "posix" else '"%s"'
            stem = "t/" + name.rsplit(".", 1)[0]
            shown = fill("{root:t/%s}" % name)
            want_err = None
            if name.endswith(".wav"):
                want_err = ('Exception <EPackError>:\nThe file "%s" ' % shown)
            if status != 1 or out != "" or (want_err and not err.startswith(want_err)) or \
                    not err.rstrip("\n").endswith(HINT % (quote % shown,
                                                          quote % fill("{root:%s.converted.wav}" % stem),
                                                          quote % (os.path.basename(stem) +
                                                                   ".converted.wav"))):
                problems.append("not refused as it is: status %d, %r, %r" % (status, out, err))
            problems += tree_problems(before, tree(root), {})
            return problems
        # A file of another extension says so, whether converted or not.
        line = "bgm.wav..." + (" from %s" % name if name != "bgm.wav" else "") + \
            ("," if name != "bgm.wav" and what else "") + \
            (" converted from " + what if what else "")
        work = os.path.join(root, "work")
        os.mkdir(work)
        want = reference(source, channels, exact, decoder, work)
        length = len(want) if exact else len(want) // 2
        closing = fill("Packed 1 track (%s bytes of audio) into {root:out/%s} and {root:out/%s}."
                       % ("{:,}".format(length), FMT, DAT))
        note = length_note(length) if what else ""
        if (status, out, err) != (0, line + "\n" + note + closing + "\n", ""):
            problems.append("transcript: status %d, %r, %r; expected %r" % (
                status, out, err, line + "\n" + note + closing + "\n"))
            return problems
        fmt = record(b"bgm.wav", len(LEAD_IN), length, filler=0x5A)
        with open(os.path.join(root, "out", FMT), "rb") as f:
            if f.read() != fmt:
                problems.append("the new format file differs")
        with open(os.path.join(root, "out", DAT), "rb") as f:
            dat = f.read()
        ours = dat[len(LEAD_IN):]
        if dat[:len(LEAD_IN)] != LEAD_IN or len(ours) != length:
            problems.append("the new data file holds %d bytes of audio, not %d" % (len(ours),
                                                                                    length))
        elif exact:
            if ours != want:
                at = next(i for i in range(length) if ours[i] != want[i])
                problems.append("differs from sox's conversion at byte %d" % at)
        else:
            diff, level = difference_db(ours, want)
            # Within the tolerance, and no closer than plain rounding comes
            # (-101 dB): the triangular dither is there (about -96 dB).
            if level < -30 or diff > TOLERANCE_DB or diff < DITHERED_DB:
                problems.append("differs from sox's conversion by %.1f dB (its level %.1f dB)"
                                % (diff, level))
        shutil.rmtree(work)
        after = tree(root)
        problems += tree_problems(before, after, {"out/" + FMT: fmt, "out/" + DAT: dat})
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def other_cases(program, fl, converts):
    """What is not the audio: --check, --no-convert, a file that the library
    cannot read, a file cut short; each with its transcript and files."""
    results = []
    quote = "'%s'" if fl["name"] == "posix" else '"%s"'
    mono = sox_made(1, "-r", "48000", "-b", "24")

    def case(label, name, made, args, check, cut=None, env=None, written=lambda before: {}):
        root = tempfile.mkdtemp(prefix="orvelune-test-")
        try:
            source = lay_out(root, name, made)
            if cut is not None:
                with open(source, "r+b") as f:
                    f.truncate(cut(os.path.getsize(source)))
            before = tree(root)
            status, out, err = pack(program, fl, root, args, env)
            problems = check(filler(fl, root), status, out, err)
            problems += tree_problems(before, tree(root), written(before))
        finally:
            shutil.rmtree(root, ignore_errors=True)
        results.append((label, problems))

    def refused_with_hint(name, holds):
        def check(fill, status, out, err):
            shown = fill("{root:t/%s}" % name)
            converted = "t/" + name.rsplit(".", 1)[0] + ".converted.wav"
            want = "Exception <EPackError>:\nThe file \"%s\" %s%s\n" % (
                shown, holds, HINT % (quote % shown, quote % fill("{root:%s}" % converted),
                                      quote % os.path.basename(converted)))
            return [] if (status, out, err) == (1, "", want) else [
                "status %d, %r, %r; expected %r" % (status, out, err, want)]
        return check

    case("--no-convert refuses as it is", "bgm.wav", mono, ["--no-convert", "t/" + FMT, "out"],
         refused_with_hint("bgm.wav", "holds 48,000 Hz mono 24-bit PCM"))
    # The library reads no such file: the refusal that tells what it is.
    case("a FLAC file that is none is refused as it is", "bgm.wav",
         ["sh", "-c", "printf 'fLaC\\0\\0\\0\\42' > '{out}'; head -c 60 /dev/zero >> '{out}'"],
         ["t/" + FMT, "out"],
         refused_with_hint("bgm.wav", "is a FLAC file, not a RIFF/WAVE file"))
    if not converts:
        return results

    def checked(fill, status, out, err):
        want = ["bgm.wav... converted from 48,000 Hz mono 24-bit PCM",
                length_note(88200).rstrip("\n"),
                "Its length changes from 0:00.006 (1,000 bytes) to 0:00.500 (88,200 bytes).",
                fill("Checked 1 track (88,200 bytes of audio): a pack would write "
                     "{root:out/%s} and {root:out/%s} (88,268 bytes, with room on the drive); "
                     "nothing was written." % (FMT, DAT))]
        got = out.split("\n")[:-1]
        return [] if (status, got, err) == (0, want, "") else [
            "status %d, %r, %r; expected %r" % (status, got, err, want)]
    case("--check says what converts", "bgm.wav", mono, ["-c", "t/" + FMT, "out"], checked)

    # The same for scripts: the record's file is the one converted.
    def checked_json(fill, status, out, err):
        try:
            track = json.loads(out)["tracks"][0]
        except (ValueError, KeyError, IndexError) as e:
            return ["no JSON document with a track (%s): %r" % (e, out)]
        want = {"wave_file": fill("{root:t/bgm.flac}"), "source": "wave file",
                "packed_offset": 16, "packed_length": 88200}
        got = {k: track.get(k) for k in want}
        converted = [n for n in track.get("notes", []) if n.get("code") == "converted"]
        problems = [] if (status, err) == (0, "") and got == want else [
            "status %d, %r, %r; expected %r" % (status, err, got, want)]
        if converted != [{"code": "converted",
                          "text": "from bgm.flac, converted from 48,000 Hz mono FLAC 24-bit"}]:
            problems.append("notes %r" % track.get("notes"))
        return problems
    case("--check --json says what converts, from which file", "bgm.flac", mono,
         ["-c", "--json", "t/" + FMT, "out"], checked_json)

    # Cut short: a wave file is refused at the check, as one of the
    # archive's own kind is; a FLAC file, whose head promises more frames
    # than it holds, stops the pack with the file named, and the output
    # folder is not even made.
    def cut_wave(fill, status, out, err):
        want = ('Exception <EPackError>:\nThe file "%s" ends inside its data chunk: it holds '
                "72,000 of its 144,000 audio bytes\n" % fill("{root:t/bgm.wav}"))
        return [] if (status, out, err) == (1, "", want) else [
            "status %d, %r, %r; expected %r" % (status, out, err, want)]
    case("a wave file cut short is refused", "bgm.wav", sox_made(2, "-r", "48000", "-b", "24"),
         ["t/" + FMT, "out"], cut_wave, cut=lambda size: size - 72000)

    def cut_flac(fill, status, out, err):
        line = "bgm.wav... from bgm.flac, converted from 48,000 Hz stereo FLAC 24-bit\n" + \
            length_note(88200)
        start = 'Exception <EPackError>:\nThe file "%s" ends after ' % fill("{root:t/bgm.flac}")
        ok = status == 1 and out == line and err.startswith(start) and \
            " of the 24,000 frames that its head gives" in err
        return [] if ok else ["status %d, %r, %r" % (status, out, err)]
    case("a FLAC file cut short stops the pack, and nothing is written", "bgm.flac",
         sox_made(2, "-r", "48000", "-b", "24"), ["t/" + FMT, "out"], cut_flac,
         cut=lambda size: size // 2)

    results.append(("every other extension is tried in the record's own case",
                    extension_case(program, fl)))
    results += edit_choice_cases(program, fl)
    if fl["name"] == "posix":
        results.append(("the suggested command, pasted line by line, runs nothing a name holds",
                        pasted_hint_case(program, fl)))
        results.extend(broken_library_cases(program, fl, case, refused_with_hint))
    return results


def pasted_hint_case(program, fl):
    """A wave file named $(touch PW).wav at 48 kHz under --no-convert: the
    refusal's command stands alone on its line and converts the file when
    pasted into a shell; neither it nor the words after it run touch."""
    name = "$(touch PW).wav"
    root = tempfile.mkdtemp(prefix="orvelune-test-")
    try:
        os.makedirs(os.path.join(root, "t"))
        with open(os.path.join(root, "t", FMT), "wb") as f:
            f.write(record(name.encode(), len(LEAD_IN), 1000))
        with open(os.path.join(root, "t", DAT), "wb") as f:
            f.write(LEAD_IN + bytes(1000))
        subprocess.run([w.replace("{out}", os.path.join(root, "t", name))
                        for w in sox_made(2, "-r", "48000", "-b", "16")], check=True)
        status, out, err = pack(program, fl, root, ["--no-convert", "t/" + FMT, "out"])
        lines = err.split("\n")
        command = [line for line in lines if line.startswith("  sox ")]
        after = [line for line in lines if line.startswith("and put ")]
        if status != 1 or len(command) != 1 or len(after) != 1:
            return ["status %d, %r: no command on a line of its own" % (status, err)]
        problems = []
        for line in command + after:
            subprocess.run(["sh", "-c", line], cwd=root, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=SECONDS)
            if os.path.exists(os.path.join(root, "PW")):
                problems.append("pasting %r ran what the name holds" % line)
                os.remove(os.path.join(root, "PW"))
        if not os.path.exists(os.path.join(root, "t", "$(touch PW).converted.wav")):
            problems.append("the pasted command %r made no converted file" % command[0])
        return problems
    finally:
        shutil.rmtree(root, ignore_errors=True)


def edit_choice_cases(program, fl):
    """Where several files could be a record's edit, the one that holds
    other audio than the template's is taken, whatever its extension or
    case, and two such stop the pack before anything is written. Each
    file here is a wave file of the archive's kind under its name."""
    same, mine, theirs = bytes(400), b"\x11" * 400, b"\x22" * 400
    rows = [
        # label, the record's name, the files, the file taken (or None: refused)
        ("a re-made wave file of the template's audio does not outrank the FLAC edit",
         b"bgm.wav", {"bgm.wav": same, "bgm.flac": mine}, "bgm.flac"),
        ("the own wave file is taken where the other holds the template's audio",
         b"bgm.wav", {"bgm.wav": mine, "bgm.flac": same}, "bgm.wav"),
        ("two edits of one record stop the pack, naming both", b"bgm.wav",
         {"bgm.wav": mine, "bgm.flac": theirs}, None),
        ("another extension in small letters for a record in capitals", b"BGM.WAV",
         {"BGM.opus": mine}, "BGM.opus"),
    ]
    if fl["name"] == "posix":  # Windows takes BGM.WAV for bgm.wav itself
        rows.append(("the record's name in another case", b"BGM.WAV", {"bgm.wav": mine},
                     "bgm.wav"))
    results = []
    for label, name, files, taken in rows:
        root = tempfile.mkdtemp(prefix="orvelune-test-")
        try:
            os.makedirs(os.path.join(root, "t"))
            fmt, dat = archive([(name, same)], lead_in=LEAD_IN)
            laid = {"t/" + FMT: fmt, "t/" + DAT: dat}
            laid.update({"t/" + n: wave(a) for n, a in files.items()})
            for path, data in laid.items():
                with open(os.path.join(root, path), "wb") as f:
                    f.write(data)
            before = tree(root)
            status, out, err = pack(program, fl, root, ["t/" + FMT, "out"])
            fill = filler(fl, root)
            if taken is None:
                want = (1, "", fill('Exception <EPackError>:\n"{root:t/bgm.wav}" and '
                                    '"{root:t/bgm.flac}" both hold an edit of bgm.wav; remove '
                                    "all but one\n"))
                written = {}
            else:
                want = (0, fill("%s...%s\nPacked 1 track (400 bytes of audio) into "
                                "{root:out/%s} and {root:out/%s}.\n" % (
                                    name.decode(), "" if taken == name.decode() else
                                    " from " + taken, FMT, DAT)), "")
                written = dict(zip(("out/" + FMT, "out/" + DAT),
                                   archive([(name, files[taken])], lead_in=LEAD_IN)))
            problems = [] if (status, out, err) == want else [
                "status %d, %r, %r; expected %r" % ((status, out, err) + (want,))]
            problems += tree_problems(before, tree(root), written)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        results.append((label, problems))
    return results


def extension_case(program, fl):
    """A record in small letters is found as NAME.flac ... NAME.mp3, one in
    capitals as NAME.FLAC ... NAME.MP3 (digits stay as they are), each file
    a wave file of the archive's kind under that name, taken as it is."""
    extensions = ["flac", "ogg", "opus", "aiff", "aif", "aifc", "mp3"]
    names = [("t%d" % i, e) for i, e in enumerate(extensions)] + \
        [("U%d" % i, e.upper()) for i, e in enumerate(extensions)]
    tracks = [((stem + (".WAV" if stem.isupper() else ".wav")).encode(), bytes([i + 1]) * 400)
              for i, (stem, _) in enumerate(names)]
    fmt, dat = archive(tracks, lead_in=LEAD_IN)
    root = tempfile.mkdtemp(prefix="orvelune-test-")
    try:
        os.makedirs(os.path.join(root, "t"))
        files = {"t/" + FMT: fmt, "t/" + DAT: dat}
        for i, (stem, ext) in enumerate(names):
            files["t/%s.%s" % (stem, ext)] = wave(bytes([0x80 + i]) * 400)
        for path, data in files.items():
            with open(os.path.join(root, path), "wb") as f:
                f.write(data)
        before = tree(root)
        status, out, err = pack(program, fl, root, ["t/" + FMT, "out"])
        fill = filler(fl, root)
        audio = [bytes([0x80 + i]) * 400 for i in range(len(names))]
        lines = ["%s... from %s.%s" % (name.decode(), stem, ext)
                 for (name, _), (stem, ext) in zip(tracks, names)]
        lines.append(fill("Packed %d tracks (%s bytes of audio) into {root:out/%s} and "
                          "{root:out/%s}." % (len(names), "{:,}".format(sum(map(len, audio))),
                                               FMT, DAT)))
        if (status, out, err) != (0, "\n".join(lines) + "\n", ""):
            return ["status %d, %r, %r; expected %r" % (status, out, err, lines)]
        new_fmt, new_dat = archive([(name, a) for (name, _), a in zip(tracks, audio)],
                                   lead_in=LEAD_IN)
        return tree_problems(before, tree(root), {"out/" + FMT: new_fmt, "out/" + DAT: new_dat})
    finally:
        shutil.rmtree(root, ignore_errors=True)


def broken_library_cases(program, fl, case, refused_with_hint):
    """On Linux the packer loads libsndfile and libsoxr at its first
    conversion: with a broken libsndfile.so.1 first on the library path, a
    pack that converts nothing runs as ever (it never loads them), one that
    would convert is refused with the loader's reason, and --version tells
    it."""
    results = []
    broken = tempfile.mkdtemp(prefix="orvelune-test-libs-")
    try:
        open(os.path.join(broken, "libsndfile.so.1"), "wb").close()
        env = {"LD_LIBRARY_PATH": broken}
        why = "%s/libsndfile.so.1: file too short" % broken
        tail = "; the audio libraries that would convert it cannot be loaded (%s)\n" % why

        def packed_as_ever(fill, status, out, err):
            want = "bgm.wav...\n" + fill(
                "Packed 1 track (88,200 bytes of audio) into {root:out/%s} and {root:out/%s}.\n"
                % (FMT, DAT))
            return [] if (status, out, err) == (0, want, "") else [
                "status %d, %r, %r; expected %r" % (status, out, err, want)]

        def copied(before):
            audio = before["t/bgm.wav"][44:]
            return {"out/" + FMT: record(b"bgm.wav", len(LEAD_IN), len(audio), filler=0x5A),
                    "out/" + DAT: LEAD_IN + audio}
        case("a pack that converts nothing needs no audio library", "bgm.wav",
             sox_made(2, "-r", "44100", "-b", "16"), ["t/" + FMT, "out"],
             packed_as_ever, env=env, written=copied)

        refused = refused_with_hint("bgm.wav", "holds 48,000 Hz mono 24-bit PCM")
        case("a pack that would convert, without the libraries, is refused with the reason",
             "bgm.wav", sox_made(1, "-r", "48000", "-b", "24"), ["t/" + FMT, "out"],
             lambda fill, status, out, err: refused(
                 fill, status, out, err.replace(tail, "\n") if err.endswith(tail) else err),
             env=env)

        proc = run(program + ["--version"], fl, broken, SECONDS, env=env,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        want = ("Converts audio with libsndfile and libsoxr, which cannot be loaded here (%s).\n"
                % why)
        results.append(("--version says that the libraries cannot be loaded", [] if (
            proc.returncode, proc.stderr) == (0, "") and proc.stdout.endswith(want) else [
            "status %d, %r, %r; expected the end %r" % (proc.returncode, proc.stdout,
                                                        proc.stderr, want)]))
    finally:
        shutil.rmtree(broken, ignore_errors=True)
    return results


def main() -> int:
    parser = command_line(__doc__)
    opts = parse(parser)
    program = opts.program
    fl = flavour(opts.flavour, program)
    version = subprocess.run(program + ["--version"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, check=True).stdout.decode()
    converts = "Converts audio with" in version
    if not converts and "converts nothing" not in version:
        print("FAIL --version says neither that it converts nor that it does not: %r" % version)
        return 1
    results = []
    for row in ROWS:
        if opts.pattern and opts.pattern not in row[0]:
            continue
        # A build that converts nothing takes no file of another extension
        # for a missing wave file: those rows are the template's audio there.
        if not converts and row[1] != "bgm.wav":
            continue
        results.append(("%s (%s)" % (row[0], row[1]), converted_case(program, fl, row, converts)))
    if fl["name"] == "posix" and converts and (not opts.pattern or opts.pattern in "a long track"):
        results.append(("a long track (a minute at 96 kHz) in bounded memory", long_track(program)))
    results += [r for r in other_cases(program, fl, converts)
                if not opts.pattern or opts.pattern in r[0]]
    failed = 0
    for label, problems in results:
        print(("FAIL " if problems else "ok   ") + label)
        for problem in problems:
            print("     " + problem)
        failed += bool(problems)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
