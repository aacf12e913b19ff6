#!/usr/bin/env python3
"""The packer killed, stopped and raced: the real program, its output folder
holding an older archive.

Kill sweep: a clean run is traced, then for every write-side system call the
program makes (opens, writes, copies, flushes, renames, links, removals,
closes) the pack is run again and killed (SIGKILL) on entering that call.
After each kill the output folder's two names each hold a whole file, old or
new; the old archive's bytes survive (in place, or kept beside it) unless
the new archive is wholly in place; and a plain run after it ends with
exactly the new archive and nothing else in the folder. Where a kill left
both old files kept, the README's hand restore, run as written in a copy of
the folder, gives the old archive back, which the next run finds whole.

Stops: SIGINT, SIGTERM and SIGHUP sent while the pack checks, copies and
switches (by strace at a chosen call, so that the moment is exact, and once
from outside while the program waits for its template).

Race: two packers into one folder, again and again; and a packer refused
while another one holds the folder.

    pack_kills.py [-k TEXT] -- PROGRAM
"""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from archive_kit import time_limit
from archive_kit import (DAT, FMT, Leased, command_line, contents, held_by_packer, kill_sweep,
                         parse, report, signalled_at, strace)
from archive_kit import SWEEP_EDITS as EDITS
from archive_kit import SWEEP_INPUTS as INPUTS
from archive_kit import SWEEP_WAVES as TEMPLATE_WAVES
from archive_kit import lay_out as lay
from archive_kit import PACK_FINAL as FINAL
from archive_kit import PACK_NEW as NEW
from archive_kit import PACK_OLD as OLD
from archive_kit import PACK_TEMPLATE as TEMPLATE
from archive_kit import lay_out_pack as lay_out

WORK = (".orvelune-pack", ".orvelune-new", ".orvelune-old")


def args_in(root):
    """Relative, as a user types them: the runs start in `root`."""
    return [os.path.join("t", FMT), "out"]


def after_kill_problems(root):
    """What is wrong with the output folder after a kill."""
    problems = []
    if contents(os.path.join(root, "t")) != TEMPLATE:
        problems.append("the template folder changed")
    out = contents(os.path.join(root, "out"))
    for name in (FMT, DAT):
        if out.get(name) not in (OLD[name], NEW[name]):
            problems.append("%s holds %r" % (name, (out.get(name) or b"nothing")[:40]))
    # The old archive's bytes stay: in place, kept beside it, or as its
    # backup.
    for name in (FMT, DAT):
        if OLD[name] not in (out.get(name), out.get(name + ".orvelune-old"), out.get(name + "~")):
            problems.append("the old %s is gone" % name)
    strays = [n for n in out if n not in FINAL and not n.endswith(WORK)]
    if strays:
        problems.append("stray files %s" % strays)
    return problems


def rerun_problems(program, root, recovered=None):
    """What is wrong with a plain run after a kill; `recovered`: what its
    "Recovered:" line, where it prints one, must say."""
    proc = subprocess.run(program + args_in(root), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=time_limit(60), cwd=root)
    problems = []
    if proc.returncode != 0 or proc.stderr:
        problems.append("the run after it: status %d, %r" % (proc.returncode, proc.stderr[-300:]))
    lines = proc.stdout.decode("latin-1").splitlines()
    if lines and lines[0].startswith("Recovered:"):
        if recovered and recovered not in lines[0]:
            problems.append("the run after it said %r" % lines[0])
        lines = lines[1:]
    if not lines or not lines[-1].startswith("Packed 4 tracks"):
        problems.append("the run after it printed %r" % proc.stdout[-300:])
    if contents(os.path.join(root, "out")) != FINAL:
        problems.append("after the run after it the folder holds %s" %
                        sorted(contents(os.path.join(root, "out"))))
    return problems


def hand_restore():
    """The README's commands that put the old archive back by hand, as the
    user copies them: the indented block after "put the old archive back by
    hand"."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")) as f:
        text = f.read()
    block = text[text.index("put the old archive back by hand"):].split("\n\n")[1]
    lines = [line.strip() for line in block.splitlines()]
    assert lines and all(line.startswith(("mv ", "rm ")) for line in lines), block
    return lines


def restore_problems(program, folder):
    """Where a kill left both old files kept: the README's hand restore, in
    a copy of the folder (its hard links kept), as printed and with its
    `rm` forgotten, each line typed whatever the one before answered, and
    under `set -e` (stopped at `mv`'s "are the same file"). As printed it
    gives the old archive back, which the next pack finds whole; any way,
    the next pack never places a lone ready data file (the new data) beside
    the old table: it finishes the new archive only where both ready files
    are left, and ends with exactly the new archive."""
    out = os.path.join(folder, "out")
    if not all(os.path.exists(os.path.join(out, n + ".orvelune-old")) for n in (FMT, DAT)):
        return [], False
    lines = hand_restore()
    without_rm = [line for line in lines if not line.startswith("rm ")]
    problems = []
    for label, script, flags in (("as printed", lines, []),
                                 ("as printed, under set -e", lines, ["-e"]),
                                 ("without its rm", without_rm, []),
                                 ("without its rm, under set -e", without_rm, ["-e"])):
        copy = folder + "-restored"
        subprocess.run(["cp", "-a", folder, copy], check=True)
        subprocess.run(["sh"] + flags + ["-c", "\n".join(script)], cwd=os.path.join(copy, "out"),
                       stderr=subprocess.DEVNULL)
        left = contents(os.path.join(copy, "out"))
        held = {n: d for n, d in left.items() if not n.endswith(WORK)}
        if held != OLD:
            problems.append("%s: after it the folder holds %s" % (label, sorted(held)))
        both_ready = all(n + ".orvelune-new" in left for n in (FMT, DAT))
        problems += ["%s: %s" % (label, p) for p in rerun_problems(
            program, copy, recovered="that archive is in place now" if both_ready
            else "the old archive in it is whole.")]
        shutil.rmtree(copy)
    return ["hand restore " + p for p in problems], True


def kill_cases(program, root, pattern):
    restores = []

    def after_kill(folder):
        restored, tried = restore_problems(program, folder)
        restores.append(tried)
        return after_kill_problems(folder) + restored + rerun_problems(program, folder)

    results = kill_sweep(
        lambda folder: program + args_in(folder), root, pattern, lay_out,
        clean_ok=lambda folder, proc: proc.returncode == 0 and
        contents(os.path.join(folder, "out")) == FINAL,
        after_kill=after_kill,
        started=lambda call, first: call == "getcwd")  # the program's own calls, not the loader's
    # The switch keeps both old files for several calls: the hand restore
    # was tried after each of them.
    tried = sum(restores)
    results.append(("the README's hand restore, after %d kills" % tried,
                    [] if tried >= 3 or pattern else ["tried after %d kills only" % tried]))
    return results


# In place: the game's folder game/ holds the template, which is the archive
# that the pack replaces; the edited wave files are in w/.
EDITED_WAVES = dict(TEMPLATE_WAVES, **EDITS)


def lay_out_in_place(root):
    os.makedirs(root)
    lay(root, dict({"game/" + n: d for n, d in INPUTS.items()},
                   **{"w/" + n: d for n, d in EDITED_WAVES.items()}))


def in_place_args():
    return ["-w", "w", os.path.join("game", FMT), "game"]


def in_place_cases(program, root, pattern):
    """The kill sweep of a pack into the template's own folder: after each
    kill the game's two names each hold a whole file, the game's archive or
    the new one, the game's archive survives (in place, kept beside it, or
    as its backup), the wave files are unchanged, and a plain run after it
    (which finishes or clears away what it finds before it reads the
    template there) ends with exactly the new archive and the game's
    archive as its first original."""
    clean = os.path.join(root, "in-place-clean")
    lay_out_in_place(clean)
    subprocess.run(program + in_place_args(), stdin=subprocess.DEVNULL, capture_output=True,
                   timeout=time_limit(60), cwd=clean, check=True)
    final = contents(os.path.join(clean, "game"))
    new = {n: final[n] for n in (FMT, DAT)}
    assert new != INPUTS and final == dict(new, **{n + "~": d for n, d in INPUTS.items()})
    shutil.rmtree(clean)

    def after_kill(folder):
        problems = []
        if contents(os.path.join(folder, "w")) != EDITED_WAVES:
            problems.append("the wave files changed")
        game = contents(os.path.join(folder, "game"))
        for name in (FMT, DAT):
            if game.get(name) not in (INPUTS[name], new[name]):
                problems.append("%s holds %r" % (name, (game.get(name) or b"nothing")[:40]))
            if INPUTS[name] not in (game.get(name), game.get(name + ".orvelune-old"),
                                    game.get(name + "~")):
                problems.append("the game's %s is gone" % name)
        proc = subprocess.run(program + in_place_args(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=time_limit(60), cwd=folder)
        if proc.returncode != 0 or proc.stderr:
            problems.append("the run after it: status %d, %r" % (proc.returncode,
                                                                proc.stderr[-300:]))
        if contents(os.path.join(folder, "game")) != final:
            problems.append("after the run after it the folder holds %s" %
                            sorted(contents(os.path.join(folder, "game"))))
        return problems

    results = kill_sweep(
        lambda folder: program + in_place_args(), root, pattern, lay_out_in_place,
        clean_ok=lambda folder, proc: proc.returncode == 0 and
        contents(os.path.join(folder, "game")) == final,
        after_kill=after_kill,
        started=lambda call, first: call == "getcwd")
    return [(label.replace("killed: ", "killed: in place, ", 1), problems)
            for label, problems in results]


def stop_cases(program, root):
    """A stop at a chosen call: (label, call, n, signal, status-0 archive?, stderr line)."""
    left = 'Stopped: the archive in "%s/" was left as it was.\n'
    cases = [
        ("SIGHUP while the wave files are checked", "pread64", 3, "HUP", False,
         "Stopped: nothing was written.\n"),
        ("SIGINT while a track is copied", "copy_file_range", 2, "INT", False, left),
        ("SIGTERM while the format file is written", "pwrite64", 2, "TERM", False, left),
        ("SIGINT as the switch begins waits for it", "renameat", 1, "INT", True,
         "Stopped after the new archive was put in place.\n"),
        ("SIGTERM in the middle of the switch waits for it", "renameat", 3, "TERM", True,
         "Stopped after the new archive was put in place.\n"),
    ]
    results = []
    for label, call, n, sig, done, line in cases:
        folder = os.path.join(root, "stop%d" % len(results))
        lay_out(folder)
        proc = signalled_at(program + args_in(folder), folder, call, n, sig)
        problems = []
        if proc.returncode != -getattr(signal, "SIG" + sig):
            problems.append("status %d" % proc.returncode)
        if proc.stderr.decode() != (line % os.path.join(folder, "out") if "%s" in line else line):
            problems.append("standard error %r" % proc.stderr)
        packed = re.search(rb"\nPacked 4 tracks .*\.\n\Z", proc.stdout) is not None
        if packed != done:
            problems.append("standard output ends %r" % proc.stdout[-120:])
        if contents(os.path.join(folder, "out")) != (FINAL if done else OLD):
            problems.append("the output folder holds %s" %
                            sorted(contents(os.path.join(folder, "out"))))
        if contents(os.path.join(folder, "t")) != TEMPLATE:
            problems.append("the template folder changed")
        results.append((label, problems))
        shutil.rmtree(folder)

    # The file system turns read-only as the data file is put in place,
    # after the format file: the switch cannot be undone either. The report says what the folder
    # holds, and the next run finishes the switch.
    folder = os.path.join(root, "readonly")
    lay_out(folder)
    cmd = strace(program + args_in(folder), os.devnull,
                 ["-e", "trace=renameat,linkat,unlinkat",
                  "-e", "inject=renameat:error=EROFS:when=4+",
                  "-e", "inject=linkat:error=EROFS:when=3+",
                  "-e", "inject=unlinkat:error=EROFS"])
    proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=time_limit(60), cwd=folder)
    out = os.path.join(folder, "out")
    want = ('Exception <EFCreateError>:\nCannot create file "%s/%s". Read-only file system. '
            "Undoing it failed too: the next orvelune-pack into this folder puts the new archive "
            "in place; until then the old archive's files are in place or kept as "
            "*.orvelune-old\n" % (out, DAT)).encode()
    problems = []
    if proc.returncode != 1 or proc.stderr != want:
        problems.append("status %d, %r" % (proc.returncode, proc.stderr))
    problems += after_kill_problems(folder) + rerun_problems(program, folder)
    results.append(("read-only in the middle of the switch", problems))

    # From outside, as a user's Ctrl-C comes: the packer waits to open its
    # template.
    folder = os.path.join(root, "waiting")
    lay_out(folder)
    template = Leased(os.path.join(folder, "t", "table.fmt"))
    proc = subprocess.Popen(program + [template.path, os.path.join(folder, "out")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    deadline = time.time() + time_limit(30)
    while time.time() < deadline and not template.waited_for():
        time.sleep(0.05)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=time_limit(30))
    problems = []
    first = ("Template: %s with its data file %s\n" % (
        template.path, os.path.join(folder, "t", DAT))).encode()
    if proc.returncode != -signal.SIGINT or err != b"Stopped: nothing was written.\n" or \
            out != first:
        problems.append("status %d, %r %r" % (proc.returncode, out, err))
    template.release()
    if contents(os.path.join(folder, "out")) != OLD or contents(os.path.join(folder, "t")) != \
            TEMPLATE:
        problems.append("a folder changed")
    results.append(("Ctrl-C from outside while waiting to open the template", problems))
    return results


def race_cases(program, root):
    results = []
    # The folder held by another run: refused at once, nothing touched, the
    # holder named (a program of another name by its own).
    with open("/proc/self/comm") as f:
        me = f.read().strip()
    for label, holder in (("another packer", "orvelune-pack (process %d)"),
                          ("another program", "program, " + me + " (process %d),")):
        folder = os.path.join(root, "held-by-" + label.split()[1])
        lay_out(folder)
        out_folder = os.path.join(folder, "out")
        if label == "another packer":
            other, template = held_by_packer(program, out_folder)
            pid = other.pid
        else:
            fd = os.open(out_folder, os.O_RDONLY | os.O_DIRECTORY)
            fcntl.flock(fd, fcntl.LOCK_EX)
            pid = os.getpid()
        proc = subprocess.run(program + args_in(folder), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=time_limit(60), cwd=folder)
        problems = []
        if label == "another packer":
            other.send_signal(signal.SIGINT)
            _, err = other.communicate(timeout=time_limit(30))
            template.release()
            if err != b"Stopped: nothing was written.\n":
                problems.append("the holder said %r" % err)
        else:
            os.close(fd)
        want = ('Exception <EPackError>:\nAnother %s is writing into the folder "%s/" '
                "now; this one changed nothing there. Pack again when it has finished\n"
                % (holder % pid, out_folder)).encode()
        first = ("Template: %s with its data file %s\n" % (
            os.path.join(folder, "t", FMT), os.path.join(folder, "t", DAT))).encode()
        if proc.returncode != 1 or proc.stderr != want or proc.stdout != first:
            problems.append("status %d, %r %r" % (proc.returncode, proc.stdout, proc.stderr))
        if contents(out_folder) != OLD:
            problems.append("the output folder changed")
        results.append(("a folder that %s holds is refused, naming it" % label, problems))

    # A template whose folder another packer holds, replacing the archive
    # there: refused at once, the packer named, nothing written.
    folder = os.path.join(root, "template-held")
    lay_out(folder)
    other, template = held_by_packer(program, os.path.join(folder, "t"))
    proc = subprocess.run(program + args_in(folder), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=time_limit(60), cwd=folder)
    other.send_signal(signal.SIGINT)
    other.communicate(timeout=time_limit(30))
    template.release()
    want = ('Exception <EFOpenError>:\nCannot open file "%s". Another orvelune-pack (process %d) '
            "is replacing this archive now; pack again when it has finished\n"
            % (os.path.join(folder, "t", FMT), other.pid)).encode()
    problems = []
    if proc.returncode != 1 or proc.stderr != want:
        problems.append("status %d, %r %r" % (proc.returncode, proc.stdout, proc.stderr))
    if contents(os.path.join(folder, "out")) != OLD:
        problems.append("the output folder changed")
    results.append(("a template that another pack is replacing is refused, naming it", problems))

    # Two real packers, with two templates, into one folder.
    folder = os.path.join(root, "race")
    lay_out(folder)
    other = os.path.join(folder, "u")
    shutil.copytree(os.path.join(folder, "t"), other)
    with open(os.path.join(other, "c.wav"), "r+b") as f:  # another last track
        f.seek(44)
        f.write(b"\x7f" * 12)
    archives = [dict(FINAL)]
    archives.append(dict(FINAL, **{DAT: NEW[DAT][:-12] + b"\x7f" * 12}))
    problems = []
    refused = 0
    for round_ in range(12):
        procs = [subprocess.Popen(program + [os.path.join(t, FMT), os.path.join(folder, "out")],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE) for t in (os.path.join(folder, "t"),
                                                                    other)]
        for p in procs:
            out, err = p.communicate(timeout=time_limit(60))
            # The holder named, or where it let go as it was looked up (and
            # held again), not.
            holder = procs[1 - procs.index(p)].pid
            if p.returncode == 1 and (b"Another orvelune-pack (process %d) is writing" % holder
                                      in err or b"Another orvelune-pack or orvelune is" in err):
                refused += 1
            elif p.returncode != 0 or err:
                problems.append("round %d: status %d, %r" % (round_, p.returncode, err[-200:]))
        if contents(os.path.join(folder, "out")) not in archives:
            problems.append("round %d: the folder holds %s" % (
                round_, sorted(contents(os.path.join(folder, "out")))))
    print("race: %d of 24 packers refused, the rest packed" % refused)
    results.append(("two packers into one folder, 12 rounds", problems))
    return results


def main():
    opts = parse(command_line(__doc__, flavours=False))
    program = opts.program
    with tempfile.TemporaryDirectory(prefix="orvelune-pack-kills-") as root:
        results = kill_cases(program, root, opts.pattern)
        results += in_place_cases(program, os.path.join(root, "in-place"), opts.pattern)
        if not opts.pattern:
            results += stop_cases(program, root) + race_cases(program, root)
    return report(results, modes=("killed",))


if __name__ == "__main__":
    sys.exit(main())
