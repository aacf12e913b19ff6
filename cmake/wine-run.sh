#!/bin/sh
# Runs a Windows program under Wine, quietly and without a display:
#   wine-run.sh [--again-if-silent] LOADER PROGRAM.exe [ARG...]
# LOADER is Wine's 32-bit (/usr/lib/wine/wine) or 64-bit (/usr/lib/wine/wine64) loader.
#
# --again-if-silent is for the unit tests, whose program always prints, and
# ends within a few minutes. Its output then goes through a file, and a
# watchdog looks after Wine itself:
#   - a run that fails without a byte of output never got to the program
#     (Wine, now and then, on a prefix that it has just made);
#   - a run that hangs: no new output and no CPU used for IDLE seconds (two
#     of Wine's threads waiting on the server's pipe, seen under qemu-i386),
#     or still running after LIMIT seconds.
# Either is started once more, on a fresh wineserver for a hang, saying so
# on standard error and, where ORVELUNE_TEST_NOTES names a file, in a line
# there for the test command's summary. A second hang fails with status 124.
# ORVELUNE_WINE_IDLE and ORVELUNE_WINE_LIMIT set IDLE and LIMIT; else they
# are 60 and 600 s times ORVELUNE_TIME_SCALE (a whole number; 1 unset).
again=0
if [ "$1" = --again-if-silent ]; then
  again=1
  shift
fi
loader=$1
shift
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer, no debugger that would wait on a crash, and no
# driver for game controllers and other HID devices, whose thread looks for
# them about 700 times a second (3% of a processor for as long as Wine's
# services run, which is the whole suite).
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d;winebus.sys=d}"
unset DISPLAY WAYLAND_DISPLAY
# One Wine server and one set of background services per prefix, for all the
# runs of a test command: where none runs, a server is started that stays a
# minute after its last program, and wineboot starts the services (and makes
# the prefix), all with their output on /dev/null: started by the program's
# own Wine they would hold the caller's pipes open for seconds after the
# program ends. Where one runs already (wineserver exits with status 2),
# nothing is started: under qemu-i386 a wineboot costs three times the
# program's own start.
start_wine() {
  wineserver -p60 </dev/null >/dev/null 2>&1
  [ $? = 2 ] || "$loader" wineboot </dev/null >/dev/null 2>&1
}
start_wine
[ $again = 1 ] || exec "$loader" "$@"

scale=${ORVELUNE_TIME_SCALE:-1}
case $scale in '' | *[!0-9]* | 0*) scale=1 ;; esac
idle_limit=${ORVELUNE_WINE_IDLE:-$((60 * scale))}
time_limit=${ORVELUNE_WINE_LIMIT:-$((600 * scale))}
name=$(basename "$1")
out=$(mktemp)
pid=
trap 'rm -f "$out"; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null' EXIT
trap 'exit 143' TERM INT HUP

# The process's state letter and the CPU time (in clock ticks) that it and
# its threads used; nothing once it is gone.
state_of() {
  # The command name, in parentheses, may hold blanks: read past it.
  sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $1, $12 + $13 }'
}

# Runs the program with its output in $out; sets $status, and $hung to
# why the watchdog ended it, or to nothing.
run_watched() {
  hung=
  "$loader" "$@" >"$out" 2>&1 &
  pid=$!
  seconds=0 still=0 last=
  while sleep 1; do
    state=$(state_of "$pid")
    case $state in "" | Z*) break ;; esac  # ended
    seconds=$((seconds + 1))
    # The CPU time and the output's size: a run that moves neither waits.
    now="${state#* } $(wc -c <"$out")"
    if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; fi
    last=$now
    if [ $still -ge "$idle_limit" ]; then
      hung="no new output and no CPU used for $idle_limit s"
    elif [ $seconds -ge "$time_limit" ]; then
      hung="still running after $time_limit s"
    else
      continue
    fi
    kill -9 "$pid" 2>/dev/null
    break
  done
  wait "$pid" 2>/dev/null  # without the shell's "Killed"
  status=$?
  pid=
}

note() {
  echo "wine-run.sh: $name $1" >&2
  [ -n "${ORVELUNE_TEST_NOTES:-}" ] && echo "$name $1" >>"$ORVELUNE_TEST_NOTES"
  return 0
}

for attempt in 1 2; do
  run_watched "$@"
  if [ -n "$hung" ]; then
    if [ $attempt = 2 ]; then
      note "hung again ($hung): failed"
      status=124
      break
    fi
    note "hung ($hung): ended, and started once more on a fresh wineserver"
    wineserver -k >/dev/null 2>&1
    start_wine
    continue
  fi
  if [ $status = 0 ] || [ -s "$out" ] || [ $attempt = 2 ]; then break; fi
  note "ended with status $status before printing anything: started once more"
done
cat "$out"
exit $status
