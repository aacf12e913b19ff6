#!/bin/sh
# Runs a Windows program under Wine, quietly and without a display:
#   wine-run.sh [--again-if-silent] LOADER PROGRAM.exe [ARG...]
# LOADER is Wine's 32-bit (/usr/lib/wine/wine) or 64-bit (/usr/lib/wine/wine64) loader.
#
# --again-if-silent is for the unit tests, whose program always prints: a run
# that fails without a byte of output never got to the program (Wine, now
# and then, on a prefix that it has just made), and is started once more,
# saying so on standard error. The program's output then goes through a file.
again=0
if [ "$1" = --again-if-silent ]; then
  again=1
  shift
fi
loader=$1
shift
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer, and no debugger that would wait on a crash.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
unset DISPLAY WAYLAND_DISPLAY
# Start the prefix's server and background services with their output on
# /dev/null: started by the program's own Wine they would hold the caller's
# pipes open for seconds after the program ends.
"$loader" wineboot </dev/null >/dev/null 2>&1
[ $again = 1 ] || exec "$loader" "$@"

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
  "$loader" "$@" >"$out" 2>&1
  status=$?
  if [ $status = 0 ] || [ -s "$out" ] || [ $attempt = 2 ]; then break; fi
  echo "wine-run.sh: $* ended with status $status before printing anything; once more" >&2
done
cat "$out"
exit $status
