#!/usr/bin/env python3
"""Times Orvelune against what the same work costs by other means, and
writes the figures to bench/RESULTS.md.

  (a) 1 GiB in 64 tracks: orvelune, `cp` of the data file (also followed by
      `sync -f`, as orvelune flushes its wave files before it has finished),
      and a `dd | sox` loop per track.
  (b) 16,384 tracks of 16 KiB: orvelune, `cp -r` of a folder of the 16,384
      wave files that it writes (the same files; also followed by `sync -f`),
      and the `dd | sox` loop on the first 500 tracks, scaled up; then a
      rerun over the files of the last run, against `cp -r` over the files of
      the last copy (also followed by `sync -f`).
  (c) peak memory of orvelune on (a), (b) and one track of more than 2 GiB.
  (d) packing the 64 wave files of (a) back into an archive: orvelune-pack,
      and `cat` of the same wave files into one file, also followed by a `sync`
      of that file (orvelune-pack flushes its archive before using it).
  (e) packing the 16,384 wave files of (b): orvelune-pack, and `cat` of them
      into one file followed by a `sync` of that file.
  (f) peak memory of orvelune-pack on tables of 200,000 records of 4 bytes:
      back to back, with a gap before every track, records sharing bytes, and
      with --compact.

Every contender runs in turn within each round, on a warm page cache, after
the previous outputs were moved aside, `sync` had written them out and memory
was touched (all untimed). Nothing is deleted until the end: ext4 without a
journal scans past every inode deleted within the last minute or so when it
creates a file, which makes creating files right after deleting many several
times slower and very noisy.

    bench.py [--runs N] [--workdir DIR] [--program PATH] [--packer PATH] [--generator PATH]
    bench.py --memory [--workdir DIR] [--packer PATH]    (f) alone, printed
"""

import argparse
import datetime
import mmap
import os
import platform
import shutil
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# Records are made and read as the tests' kit makes and reads them.
sys.path.insert(0, os.path.join(ROOT, "tests"))
from archive_kit import record, records as records_of  # noqa: E402


def run(cmd, cwd=None, shell=False):
    subprocess.run(cmd, cwd=cwd, shell=shell, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)


def timed(cmd, cwd=None, shell=False):
    start = time.perf_counter()
    run(cmd, cwd=cwd, shell=shell)
    return time.perf_counter() - start


def peak_kib(cmd, cwd):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, check=True,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True).stderr
    return int(out.strip().splitlines()[-1])


def tracks(folder):
    with open(os.path.join(folder, "qvbgm_95.fmt"), "rb") as f:
        fmt = f.read()
    for name, offset, length in records_of(fmt):
        yield name.decode("latin-1"), offset, length


def dd_sox_script(folder, out, limit=None):
    """The loop users script by hand: dd cuts the track, sox heads it."""
    lines = ["set -e"]
    for n, (name, offset, length) in enumerate(tracks(folder)):
        if limit is not None and n >= limit:
            break
        lines.append(
            "dd if=qvbgm.dat iflag=skip_bytes,count_bytes skip=%d count=%d bs=1M status=none"
            " | sox -t raw -r 44100 -e signed -b 16 -c 2 -L - %s/%s" % (offset, length, out, name))
    return "\n".join(lines)


class Bench:
    def __init__(self, workdir, program, generator, runs):
        self.workdir, self.program, self.generator, self.runs = workdir, program, generator, runs
        self.trash = os.path.join(workdir, "trash")
        self.serial = 0

    def aside(self, paths):
        """Moves outputs out of the way (a rename), writes them out, and
        touches memory: this machine hands free memory back to its host, and
        a run would otherwise pay for faulting it in again."""
        os.makedirs(self.trash, exist_ok=True)
        for path in paths:
            if os.path.exists(path):
                self.serial += 1
                os.rename(path, os.path.join(self.trash, "%d" % self.serial))
        run(["sync"])
        touch_memory(1536 << 20)

    def fresh_copy(self, archive, run_folder):
        """Moves the last run's folder aside and lays out `run_folder` anew
        with hard links to the archive's two files, so that a run writes its
        wave files into an empty folder and a single rename clears them."""
        self.aside([run_folder])
        os.makedirs(run_folder)
        for name in ("qvbgm_95.fmt", "qvbgm.dat"):
            os.link(os.path.join(archive, name), os.path.join(run_folder, name))
        run(["sync"])

    def archive(self, name, *args):
        folder = os.path.join(self.workdir, name)
        os.makedirs(folder, exist_ok=True)
        run([self.generator, folder] + list(args))
        return folder

    def rounds(self, contenders):
        """contenders: name -> (prepare, command, cwd, shell). Returns name -> times."""
        times = {name: [] for name in contenders}
        names = list(contenders)
        for r in range(self.runs):
            # Rotate the order, so that no contender always runs first.
            for name in names[r % len(names):] + names[:r % len(names)]:
                prepare, cmd, cwd, shell = contenders[name]
                prepare()
                times[name].append(timed(cmd, cwd=cwd, shell=shell))
        return times


NOTES = """## Notes

- The split flushes its wave files before it prints "Spliting finished." (one syncfs of
  the output folder's file system, then the folder), so that a power loss after that
  line leaves every wave file whole. A flush of each file as it is finished cost 17x the
  writes on the 2026-12-13 machine (4,096 files of 16 KiB: 1.24 s against 0.07 s; one
  syncfs at the end: 0.15 s), so the split flushes once, at the end. What that costs is
  the disk's writing of the audio: split of (a) 0.23-0.25 s before it and 0.79-0.98 s
  after, of (b) 0.78-0.82 s before and 1.54-1.84 s after (3 runs each, one slower round
  dropped, A/B against the build before it). Hence the contenders followed by `sync -f`:
  the split is measured against them as well as against the bare copies, which leave
  their data in the page cache. A split that waits for the disk cannot meet the targets
  set against those bare copies and the `dd | sox` loop ((a) 1.30x cp and 6x dd | sox,
  (b) 1.0x cp -r and 25 us a track) where the disk is slower than the page cache; against
  the copies followed by `sync -f` it takes about as long for (a) and about 1.6x for
  (b), whose 16,384 renames the file system writes too. Tracks of 1 MiB and more are set
  writing (sync_file_range) as soon as they are copied; doing so for every track made
  (b) slower (more, smaller writes), so short ones are not.
- A rerun over the files of the previous run replaces every one of them, and a file that
  replaces one is flushed before it takes the name, so that a power loss leaves each
  name holding its old file or its whole track (the user's edits are such files). The
  writeback starts as soon as the track is copied, yet on ext4 each of those 16,384
  flushes commits the journal: the rerun of (b) took 3.1 s (2026-12-13, before the flush)
  and 8.4 s after it (2026-12-14, 10 rounds). Fresh files keep the one flush at the end.
- System calls per track (strace -c, 1,000 tracks of 16 KiB, into a fresh folder): 8,
  namely the progress line's write, a look at the track's name (newfstatat), openat of
  the file without a name (O_TMPFILE) in its folder, its fstat, the header's pwrite (one:
  its RIFF head is made zero again only where the copy fails), copy_file_range, the
  linkat that gives the whole file its name, and close; plus a fixed number for the whole
  run (start-up, the table in one read, the data file, the folder's lock, one listing of
  the folder for work files that a cut-off run left). A file that is there takes the
  work name and a rename instead, and is also asked whether the user may write it
  (faccessat2), unless it is the user's own writable file. The link is made by the
  descriptor itself (AT_EMPTY_PATH, which Linux lets the file's opener do from 6.10 on):
  by its name under /proc, as before, the walk through /proc and a look at each work
  name made (b) 1.26x of `cp -r` + `sync -f` where it is now 1.00x (2026-12-15, 7
  alternating rounds, the same build otherwise). Older kernels refuse the empty path to
  others than root; the link then goes through /proc, as before.
- Before the file without a name, each file was written under its work name and renamed
  over the track's name: the price of never leaving a stub under a track's name. On the
  2026-12-13 machine (AMD EPYC, 2 cores) a split of the 16,384 tracks of (b) into fresh
  folders took 0.62-0.65 s before the work names (5 runs) and 0.78-1.00 s with them
  (median 0.81 s), about 10 us a track; on the same machine `cp -r` of those files takes
  about 43 us a file, so the 25 us target of (b) is out of reach there for either build.
  Packing (e) took the same time before and after (0.78-0.94 s against 0.77-0.85 s, 3
  runs each).
- The 25 us per track of (b) was met on the 2026-12-12 machine (Intel Xeon), where
  `cp -r` of the same 16,384 files took about 40 us per file; most of either run is ext4
  creating the inodes (perf: ext4_create).
- The buffered copy (Windows, and Linux where the kernel refuses both copy_file_range
  and sendfile) uses a 1 MiB buffer; its speed was not measured separately here.
- orvelune-pack opens each wave file twice, to check it before anything is written and
  to copy it (holding thousands open would run into the limit of open files). Per wave
  file that is 10 system calls (strace -c, 2,000 files of 16 KiB): twice openat, fstat,
  read of the header and close, then copy_file_range and the track line's write. Taking
  the size from the open's fstat and leaving out the seek to byte 0 of a file just
  opened saved four of 14: (e) took 0.665 s against 0.740 s before (cat and sync 0.584
  s; medians of 7 alternating rounds, on the 2026-12-13 machine).
- orvelune-pack flushes its data file before renaming it into place, and starts the
  disk's writing after every 8 MiB of audio (sync_file_range), so that the flush overlaps
  the copy without a disk write per short track; waiting for one flush at the end made it
  about 2.4x cat here. It also flushes the folder after its renames, a few times a run.
"""


RECORDS = 200000


def pack_memory(workdir, packer, records=RECORDS):
    """(f): orvelune-pack's peak RSS in KiB for each shape of a table of
    `records` records of 4 bytes, each with its wave file, unedited."""
    shapes = {
        "back to back": lambda i: (16 + 4 * i, 0),
        "a gap of 4 bytes before every track": lambda i: (16 + 8 * i + 4, 8 * records),
        "every two records share their bytes": lambda i: (16 + 4 * (i // 2), 0),
    }
    results = []
    for label, place in shapes.items():
        folder = os.path.join(workdir, "memory")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        fmt = bytearray()
        data_size = 16 + 4 * records
        for i in range(records):
            name = "t%06d.wav" % i
            offset, size = place(i)
            data_size = max(data_size, size + 16)
            fmt += record(name.encode(), offset, 4)
            audio = struct.pack("<I", i // 2 if "share" in label else i)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"RIFF" + struct.pack("<I", 40) + b"WAVEfmt " +
                        struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + b"data" +
                        struct.pack("<I", 4) + audio)
        with open(os.path.join(folder, "qvbgm_95.fmt"), "wb") as f:
            f.write(fmt)
        with open(os.path.join(folder, "qvbgm.dat"), "wb") as f:
            f.write(b"\0" * 16)
            for i in range(records):
                offset, _ = place(i)
                f.seek(offset)
                f.write(struct.pack("<I", i // 2 if "share" in label else i))
            f.truncate(data_size)
        out = os.path.join(workdir, "memory-out")
        fmt_path = os.path.join(folder, "qvbgm_95.fmt")
        runs = [(label, [packer, fmt_path, out])]
        if label == "back to back":
            runs.append(("back to back, --compact", [packer, "--compact", fmt_path, out]))
        for name, command in runs:
            shutil.rmtree(out, ignore_errors=True)
            results.append((name, peak_kib(command, None)))
            with open(os.path.join(folder, "qvbgm.dat"), "rb") as f, \
                    open(os.path.join(out, "qvbgm.dat"), "rb") as g:
                assert "compact" in name or f.read() == g.read(), "the packed archive differs"
    shutil.rmtree(os.path.join(workdir, "memory"), ignore_errors=True)
    shutil.rmtree(os.path.join(workdir, "memory-out"), ignore_errors=True)
    return results


def memory_limit(records):
    return 4096 + records * 100 // 1024


def memory_section(results, records, how):
    """The lines of (f) in RESULTS.md."""
    limit = memory_limit(records)
    return [
        "## (f) Peak memory of orvelune-pack, %s records of 4 bytes" % "{:,}".format(records),
        "",
        "%s on %s; the limit is 4 MiB + 100 bytes a record, %d KiB." % (
            how, datetime.date.today().isoformat(), limit),
        "",
        "| table | peak RSS | within the limit |",
        "|---|---|---|",
    ] + ["| %s | %d KiB | %s |" % (name, kib, "yes" if kib <= limit else "NO")
         for name, kib in results] + [""]


def replace_memory_section(path, section):
    """Puts `section` in place of (f) in the results file `path` (before its
    targets where it has none)."""
    with open(path) as f:
        lines = f.read().split("\n")
    start = next((i for i, line in enumerate(lines) if line.startswith("## (f)")), None)
    if start is None:
        start = end = lines.index("## Targets")
    else:
        end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith("## "))
    lines[start:end] = section
    with open(path, "w") as f:
        f.write("\n".join(lines))


def touch_memory(size):
    chunk = b"\1" * (1 << 20)
    with mmap.mmap(-1, size) as m:
        for i in range(0, size, len(chunk)):
            m[i:i + len(chunk)] = chunk


def summary(times):
    return statistics.median(times), min(times), max(times)


def round_ratios(times, num, den):
    """The ratio num / den of each round's own two runs: the spread a rerun
    on the same machine can show, as 'min..max (median)'."""
    ratios = sorted(n / d for n, d in zip(times[num], times[den]))
    return "%.2fx..%.2fx per round (median %.2fx)" % (ratios[0], ratios[-1],
                                                        statistics.median(ratios))


def fmt_s(seconds):
    return "%.3f s" % seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--workdir", default="/tmp/orvelune-bench")
    parser.add_argument("--program", default=os.path.join(ROOT, "build-release", "orvelune"))
    parser.add_argument("--packer",
                        default=os.path.join(ROOT, "build-release", "orvelune-pack"))
    parser.add_argument("--generator",
                        default=os.path.join(ROOT, "build-release", "orvelune-sample"))
    parser.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"))
    parser.add_argument("--memory", action="store_true", help="measure (f) alone and print it")
    parser.add_argument("--records", type=int, default=RECORDS, help="the records of (f)")
    opts = parser.parse_args()
    if opts.memory:
        os.makedirs(opts.workdir, exist_ok=True)
        results = pack_memory(opts.workdir, os.path.abspath(opts.packer), opts.records)
        section = memory_section(results, opts.records, "`bench.py --memory` alone")
        if opts.records == RECORDS:
            replace_memory_section(opts.results, section)
        print("\n".join(section))
        return 0 if all(kib <= memory_limit(opts.records) for _, kib in results) else 1
    for tool in ("sox", "dd", "cp", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("bench: %s is missing (apt-get install sox time coreutils)" % tool)

    if os.path.exists(opts.workdir):
        # A previous run's files: deleted at the end, not now (see above).
        old = opts.workdir + ".old.%d" % os.getpid()
        os.rename(opts.workdir, old)
    else:
        old = None
    os.makedirs(opts.workdir)
    fs = subprocess.run(["findmnt", "-no", "FSTYPE,OPTIONS", "-T", opts.workdir],
                        capture_output=True, text=True).stdout.strip()
    b = Bench(opts.workdir, os.path.abspath(opts.program), os.path.abspath(opts.generator),
              opts.runs)
    checks = []

    # (a) 1 GiB in 64 tracks of 16 MiB.
    big = b.archive("big", "--tracks", "64", "--bytes", str(16 << 20))
    big_out = os.path.join(opts.workdir, "big-out")
    os.makedirs(big_out)
    with open(os.path.join(opts.workdir, "big-ddsox.sh"), "w") as f:
        f.write(dd_sox_script(big, big_out))
    cp_target = os.path.join(opts.workdir, "big-copy.dat")
    big_run = os.path.join(opts.workdir, "big-run")
    a = b.rounds({
        "orvelune": (lambda: b.fresh_copy(big, big_run), [b.program], big_run, False),
        "cp of the data file": (lambda: b.aside([cp_target]),
                                ["cp", os.path.join(big, "qvbgm.dat"), cp_target], None, False),
        # orvelune flushes its wave files before it says it has finished:
        # one flush of the file system, as `sync -f` makes it.
        "cp, then sync -f": (lambda: b.aside([cp_target]),
                             "cp %s %s && sync -f %s" % (os.path.join(big, "qvbgm.dat"),
                                                         cp_target, cp_target), None, True),
        "dd | sox per track": (lambda: b.aside([big_out]) or os.makedirs(big_out),
                               ["bash", os.path.join(opts.workdir, "big-ddsox.sh")], big, False),
    })
    b.fresh_copy(big, big_run)
    rss_big = peak_kib([b.program], big_run)

    b.aside([cp_target])

    # (b) 16,384 tracks of 16 KiB.
    small = b.archive("small", "--tracks", "16384", "--bytes", "16384")
    # The copies' source: the very wave files that the split writes.
    files = os.path.join(opts.workdir, "small-files")
    run([b.program, "-o", files, os.path.join(small, "qvbgm_95.fmt")])
    small_out = os.path.join(opts.workdir, "small-out")
    os.makedirs(small_out)
    with open(os.path.join(opts.workdir, "small-ddsox.sh"), "w") as f:
        f.write(dd_sox_script(small, small_out, limit=500))
    cp_dir = os.path.join(opts.workdir, "small-copy")
    run(["sync"])
    small_run = os.path.join(opts.workdir, "small-run")
    bfresh = b.rounds({
        "orvelune": (lambda: b.fresh_copy(small, small_run), [b.program], small_run, False),
        "cp -r of the 16,384 wave files": (lambda: b.aside([cp_dir]), ["cp", "-r", files, cp_dir], None,
                                  False),
        "cp -r, then sync -f": (lambda: b.aside([cp_dir]),
                                "cp -r %s %s && sync -f %s" % (files, cp_dir, cp_dir), None, True),
        "dd | sox per track, 500 tracks": (lambda: b.aside([small_out]) or os.makedirs(small_out),
                                           ["bash", os.path.join(opts.workdir, "small-ddsox.sh")],
                                           small, False),
    })
    b.fresh_copy(small, small_run)
    rss_small = peak_kib([b.program], small_run)
    # A rerun over the files of the last run, as a user's second split; the
    # copies over the files of the copy before.
    brerun = b.rounds({
        "orvelune": (lambda: b.aside([]), [b.program], small_run, False),
        "cp -r of the 16,384 wave files": (lambda: b.aside([]),
                                  ["cp", "-r", "-T", files, cp_dir], None, False),
        "cp -r, then sync -f": (lambda: b.aside([]),
                                "cp -r -T %s %s && sync -f %s" % (files, cp_dir, cp_dir), None,
                                True),
    })
    rss_rerun = peak_kib([b.program], small_run)
    b.aside([small_run, cp_dir, small_out])

    # (c) one track of 2 GiB + 1 MiB, from a sparse data file.
    huge = os.path.join(opts.workdir, "huge")
    os.makedirs(huge)
    length = (2 << 30) + (1 << 20)
    with open(os.path.join(huge, "qvbgm.dat"), "wb") as f:
        f.write(b"\0" * 16)
        f.truncate(16 + length)
    with open(os.path.join(huge, "qvbgm_95.fmt"), "wb") as f:
        f.write(record(b"huge.wav", 16, length))
    rss_huge = peak_kib([b.program], huge)
    huge_size = os.path.getsize(os.path.join(huge, "huge.wav"))
    # (d) makes two files a run, so the deleted inodes of the runs before do
    # not weigh on it: the trash goes first, or the disk fills up.
    shutil.rmtree(b.trash, ignore_errors=True)
    # (d) The 64 wave files of (a) packed into an archive again.
    packer = os.path.abspath(opts.packer)
    pack_out = os.path.join(opts.workdir, "pack-out")
    cat_target = os.path.join(opts.workdir, "pack-cat.dat")
    waves = [os.path.join(big_run, name) for name, _, _ in tracks(big)]
    d = b.rounds({
        "orvelune-pack": (lambda: b.aside([pack_out]),
                          [packer, os.path.join(big_run, "qvbgm_95.fmt"), pack_out], None, False),
        "cat of the wave files": (lambda: b.aside([cat_target]),
                                  "cat %s > %s" % (" ".join(waves), cat_target), None, True),
        # orvelune-pack flushes the new archive to the disk before it puts it
        # in place; so does this.
        "cat, then sync of that file": (
            lambda: b.aside([cat_target]),
            "cat %s > %s && sync %s" % (" ".join(waves), cat_target, cat_target), None, True),
    })
    with open(os.path.join(big, "qvbgm.dat"), "rb") as f, \
            open(os.path.join(pack_out, "qvbgm.dat"), "rb") as g:
        assert f.read() == g.read(), "the packed archive differs from the split one"
    b.aside([big_run, pack_out, cat_target])

    # (e) 16,384 wave files of 16 KiB packed into an archive.
    small_run = os.path.join(opts.workdir, "small-pack")
    b.fresh_copy(small, small_run)
    run([b.program], cwd=small_run)
    names = [name for name, _, _ in tracks(small)]
    with open(os.path.join(opts.workdir, "small-cat.sh"), "w") as f:
        f.write("cd %s && cat %s > %s && sync %s\n" % (small_run, " ".join(names), cat_target,
                                                       cat_target))
    pack_small_out = os.path.join(opts.workdir, "pack-small-out")
    e = b.rounds({
        "orvelune-pack": (lambda: b.aside([pack_small_out]),
                          [packer, os.path.join(small_run, "qvbgm_95.fmt"), pack_small_out],
                          None, False),
        "cat, then sync of that file": (lambda: b.aside([cat_target]),
                                        ["sh", os.path.join(opts.workdir, "small-cat.sh")], None,
                                        False),
    })
    with open(os.path.join(small, "qvbgm.dat"), "rb") as f, \
            open(os.path.join(pack_small_out, "qvbgm.dat"), "rb") as g:
        assert f.read() == g.read(), "the packed archive differs from the split one"
    b.aside([pack_small_out])
    rss_pack_small = peak_kib([packer, os.path.join(small_run, "qvbgm_95.fmt"), pack_small_out],
                              None)
    # (f) Tables of 200,000 records.
    memory = pack_memory(opts.workdir, packer)
    shutil.rmtree(opts.workdir, ignore_errors=True)
    if old:
        shutil.rmtree(old, ignore_errors=True)

    # The report.
    def table(times, scale=None):
        rows = ["| contender | median | min..max |", "|---|---|---|"]
        for name, ts in times.items():
            med, lo, hi = summary(ts)
            rows.append("| %s | %s | %s..%s |" % (name.replace("|", "\\|"), fmt_s(med), fmt_s(lo),
                                                  fmt_s(hi)))
        return rows

    med = {k: summary(v)[0] for k, v in a.items()}
    ratio_cp = med["orvelune"] / med["cp of the data file"]
    ratio_dd = med["dd | sox per track"] / med["orvelune"]
    ratio_cp_sync = med["orvelune"] / med["cp, then sync -f"]
    checks.append(("(a) at most 1.30x cp", ratio_cp <= 1.30, "%.2fx" % ratio_cp))
    checks.append(("(a) at least 6x faster than dd | sox", ratio_dd >= 6, "%.1fx" % ratio_dd))
    checks.append(("(a) at most 1.10x cp, then sync -f", ratio_cp_sync <= 1.10,
                   "%.2fx" % ratio_cp_sync))
    medb = {k: summary(v)[0] for k, v in bfresh.items()}
    ratio_cpr = medb["orvelune"] / medb["cp -r of the 16,384 wave files"]
    ratio_cpr_sync = medb["orvelune"] / medb["cp -r, then sync -f"]
    per_track = medb["orvelune"] / 16384 * 1e6
    dd_full = medb["dd | sox per track, 500 tracks"] * 16384 / 500
    checks.append(("(b) at most 1.0x cp -r (fresh files)", ratio_cpr <= 1.0, "%.2fx" % ratio_cpr))
    checks.append(("(b) under 25 us per track (fresh files)", per_track < 25,
                   "%.1f us" % per_track))
    checks.append(("(b) at most 1.10x cp -r, then sync -f (fresh files)", ratio_cpr_sync <= 1.10,
                   "%.2fx" % ratio_cpr_sync))
    medr = {k: summary(v)[0] for k, v in brerun.items()}
    ratio_rerun = medr["orvelune"] / medr["cp -r of the 16,384 wave files"]
    ratio_rerun_sync = medr["orvelune"] / medr["cp -r, then sync -f"]
    checks.append(("(b) rerun: at most 1.30x cp -r over the same files, then sync -f",
                   ratio_rerun_sync <= 1.30, "%.2fx" % ratio_rerun_sync))
    medd = {k: summary(v)[0] for k, v in d.items()}
    ratio_pack = medd["orvelune-pack"] / medd["cat of the wave files"]
    ratio_pack_sync = medd["orvelune-pack"] / medd["cat, then sync of that file"]
    checks.append(("(d) packing 64 tracks: at most 1.15x cat and sync", ratio_pack_sync <= 1.15,
                   "%.2fx" % ratio_pack_sync))
    mede = {k: summary(v)[0] for k, v in e.items()}
    ratio_pack_small = mede["orvelune-pack"] / mede["cat, then sync of that file"]
    checks.append(("(e) packing 16,384 tracks: at most 1.15x cat and sync",
                   ratio_pack_small <= 1.15, "%.2fx" % ratio_pack_small))
    pack_limit = 4096 + 16384 * 100 // 1024
    checks.append(("orvelune-pack peak RSS at most 4 MiB + 100 bytes a record, (e)",
                   rss_pack_small <= pack_limit, "%d KiB of %d" % (rss_pack_small, pack_limit)))
    most = max(kib for _, kib in memory)
    checks.append(("orvelune-pack peak RSS at most 4 MiB + 100 bytes a record, (f), every table",
                   most <= memory_limit(RECORDS), "%d KiB of %d" % (most, memory_limit(RECORDS))))
    for label, kib in (("(a) 1 GiB in 64 tracks", rss_big), ("(b) 16,384 tracks", rss_small),
                       ("(b) rerun over 16,384 files", rss_rerun),
                       ("(c) one track of 2 GiB + 1 MiB", rss_huge)):
        checks.append(("peak RSS at most 4 MiB, %s" % label, kib <= 4096, "%d KiB" % kib))

    uname = platform.uname()
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    lines = [
        "# Benchmark results",
        "",
        "Made by `bash bench/run.sh` (%d rounds) on %s." % (
            opts.runs, datetime.date.today().isoformat()),
        "",
        "Machine: %s, %d cores, %s, kernel %s; file system of the work folder: %s." % (
            cpu, os.cpu_count(), "%.0f GiB memory" % (
                os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30),
            uname.release, fs or "unknown"),
        "",
        "Regime: warm page cache for the inputs; before each timed run the previous run's",
        "output was moved aside (renamed), `sync` wrote it out and 1.5 GiB of memory was",
        "touched, all untimed, so every run creates fresh files, finds no dirty pages and",
        "no memory handed back to the host. Nothing was deleted until after all rounds",
        "(ext4 without a journal scans past recently deleted inodes when creating files).",
        "The contenders of a round run in rotating order.",
        "",
        "## (a) 1 GiB in 64 tracks of 16 MiB",
        "",
    ] + table(a) + [
        "",
        "orvelune / cp: %.2fx (medians); %s. orvelune / (cp, then sync -f): %.2fx (medians);"
        " %s. dd | sox / orvelune: %.1fx." % (
            ratio_cp, round_ratios(a, "orvelune", "cp of the data file"), ratio_cp_sync,
            round_ratios(a, "orvelune", "cp, then sync -f"), ratio_dd),
        "",
        "## (b) 16,384 tracks of 16 KiB",
        "",
        "Fresh files:",
        "",
    ] + table(bfresh) + [
        "",
        "orvelune / cp -r: %.2fx (medians); %s; %.1f us per track. orvelune / (cp -r, then"
        " sync -f): %.2fx (medians); %s. The dd | sox loop on all 16,384 tracks, extrapolated"
        " from 500: %s (about %.0fx orvelune)." % (
            ratio_cpr, round_ratios(bfresh, "orvelune", "cp -r of the 16,384 wave files"), per_track,
            ratio_cpr_sync, round_ratios(bfresh, "orvelune", "cp -r, then sync -f"),
            fmt_s(dd_full), dd_full / medb["orvelune"]),
        "",
        "Rerun over the files of the previous run (each writes over existing files):",
        "",
    ] + table(brerun) + [
        "",
        "orvelune / cp -r: %.2fx (medians); %s. orvelune / (cp -r, then sync -f): %.2fx"
        " (medians); %s." % (
            ratio_rerun, round_ratios(brerun, "orvelune", "cp -r of the 16,384 wave files"),
            ratio_rerun_sync, round_ratios(brerun, "orvelune", "cp -r, then sync -f")),
        "",
        "## (c) Peak memory (maximum resident set size, /usr/bin/time)",
        "",
        "| scenario | peak RSS |",
        "|---|---|",
        "| (a) 1 GiB in 64 tracks | %d KiB |" % rss_big,
        "| (b) 16,384 tracks of 16 KiB | %d KiB |" % rss_small,
        "| (b) rerun over those 16,384 files | %d KiB |" % rss_rerun,
        "| (c) one track of %d bytes (wave file of %d bytes) | %d KiB |" % (
            length, huge_size, rss_huge),
        "",
        "## (d) Packing 1 GiB in 64 wave files into an archive",
        "",
    ] + table(d) + [
        "",
        "orvelune-pack / cat: %.2fx (medians); %s. orvelune-pack / cat and sync: %.2fx "
        "(medians); %s." % (
            ratio_pack, round_ratios(d, "orvelune-pack", "cat of the wave files"),
            medd["orvelune-pack"] / medd["cat, then sync of that file"],
            round_ratios(d, "orvelune-pack", "cat, then sync of that file")),
        "",
        "## (e) Packing 16,384 wave files of 16 KiB into an archive",
        "",
    ] + table(e) + [
        "",
        "orvelune-pack / cat and sync: %.2fx (medians); %s. Peak RSS of orvelune-pack: %d KiB." % (
            ratio_pack_small, round_ratios(e, "orvelune-pack", "cat, then sync of that file"),
            rss_pack_small),
        "",
    ] + memory_section(memory, RECORDS, "Measured in this run") + [
        "## Targets",
        "",
        "| target | result | met |",
        "|---|---|---|",
    ] + ["| %s | %s | %s |" % (label.replace("|", "\\|"), value, "yes" if ok else "NO")
         for label, ok, value in checks] + ["", NOTES]
    with open(opts.results, "w") as f:
        f.write("\n".join(lines))
    print("\n".join(lines))
    return 0 if all(ok for _, ok, _ in checks) else 1


if __name__ == "__main__":
    sys.exit(main())
