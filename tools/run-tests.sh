#!/usr/bin/env bash
# Builds Orvelune with its tests and runs them all, then sums up.
#
#   bash tools/run-tests.sh           every suite: linux, sanitize (with a
#                                     minute of fuzzing), win64, win32, packages
#   bash tools/run-tests.sh --quick   the linux suite alone
#
# It installs what is missing first (tools/need.sh), and sets up 32-bit Wine
# where the kernel cannot run 32-bit programs (tools/wine32/setup.sh, as
# root). Each suite's output goes to the console and to build-SUITE.log; the
# summary at the end gives each suite's passed, failed and not-run tests with
# the reason for anything not run. Exit status 0 only when nothing failed.
set -uo pipefail
cd "$(dirname "$0")/.."
. tools/need.sh

quick=0
case ${1:-} in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: bash tools/run-tests.sh [--quick]" >&2; exit 2 ;;
esac

linux_packages=("${BUILD_PACKAGES[@]}" googletest python3 strace groff-base man-db locales sox
                sndfile-programs ffmpeg valgrind)
if [ $quick = 1 ]; then
  need_packages "${linux_packages[@]}"
else
  need_packages "${linux_packages[@]}" clang libclang-rt-14-dev lintian dpkg-dev unzip \
                g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386
fi
# Wine must never start with a standard descriptor closed, nor look for a
# display; the Wine servers that the tests started are stopped at the end.
exec </dev/null
unset DISPLAY WAYLAND_DISPLAY
trap 'for p in build-win32 build-win64; do
        [ -d "$p/wineprefix" ] && WINEPREFIX="$PWD/$p/wineprefix" wineserver -k 2>/dev/null
      done; true' EXIT

summary=()
total_passed=0 total_failed=0 total_skipped=0

# note SUITE PASSED FAILED NOTRUN SECONDS [REASON]
note() {
  local line
  line=$(printf '%-9s %4d passed %4d failed %4d not run %5d s' "$1" "$2" "$3" "$4" "$5")
  [ -n "${6:-}" ] && line+="  ($6)"
  summary+=("$line")
  total_passed=$((total_passed + $2))
  total_failed=$((total_failed + $3))
  total_skipped=$((total_skipped + $4))
}

# Runs a CMake workflow preset and counts its tests from ctest's own report.
# REASON tells why tests that ctest lists as not run did not run.
suite() {
  local preset=$1 reason=${2:-} log=build-$1.log start=$SECONDS status=0
  local notes=build-$1/test-notes.txt
  echo "=== $preset"
  rm -f "$notes"
  if [ $quick = 1 ]; then
    # More tests at a time than the preset's two: most of them wait on the
    # file system, not the processor.
    { cmake --preset "$preset" && cmake --build --preset "$preset" &&
      ctest --preset "$preset" -j 6; } 2>&1 | tee "$log" || status=$?
  else
    cmake --workflow --preset "$preset" 2>&1 | tee "$log" || status=$?
  fi
  local total failed notrun
  total=$(sed -n 's/.*tests passed, [0-9]* tests\{0,1\} failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  failed=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of [0-9]*$/\1/p' "$log" | tail -n 1)
  notrun=$(grep -c '(Disabled)$' "$log")
  if [ -z "$total" ]; then
    # It did not get as far as its tests (a build error): one failure.
    note "$preset" 0 1 0 $((SECONDS - start)) "stopped before its tests, status $status; see $log"
    return
  fi
  # ctest leaves tests that did not run out of its total.
  if [ "$notrun" -gt 0 ] && [ -f "build-$preset/wine-unavailable.txt" ]; then
    reason=$(cat "build-$preset/wine-unavailable.txt")
  fi
  [ "$notrun" -gt 0 ] || reason=
  note "$preset" $((total - failed)) "$failed" "$notrun" $((SECONDS - start)) "$reason"
  # What the tests left for the summary: a Wine run started a second time,
  # a case that cannot run on this machine.
  if [ -s "$notes" ]; then
    while IFS= read -r line; do summary+=("          $line"); done <"$notes"
  fi
}

if [ $quick = 0 ]; then
  # Where this kernel cannot run 32-bit programs, 32-bit Wine needs qemu-user;
  # the setup says why when it cannot be done, and the win32 suite then
  # counts its Wine-run tests as not run.
  echo "=== 32-bit Wine"
  as=()
  [ "$(id -u)" != 0 ] && command -v sudo >/dev/null 2>&1 && as=(sudo)
  setup_log=$(mktemp /tmp/orvelune-wine32-setup.XXXXXX)
  setup_status=0
  "${as[@]}" bash tools/wine32/setup.sh 2>&1 | tee "$setup_log" || setup_status=$?
  if [ $setup_status = 0 ] && grep -q 'runs 32-bit programs itself: nothing to set up' "$setup_log"; then
    wine32_kind="native (this kernel runs 32-bit programs)"
  elif [ $setup_status = 0 ]; then
    wine32_kind="emulated (qemu-i386 through binfmt_misc, tools/wine32/setup.sh)"
  else
    wine32_kind="none: $(tail -n 1 "$setup_log")"
  fi
  rm -f "$setup_log"
fi

setup_seconds=$SECONDS
suite linux
if [ $quick = 0 ]; then
  # The same tests with AddressSanitizer and UndefinedBehaviorSanitizer, and a
  # minute of fuzzing.
  suite sanitize
  suite win64
  suite win32

  # The .deb: lintian, then installed on this machine and removed again.
  echo "=== packages"
  start=$SECONDS passed=0 failed=0 notrun=0 reason=
  if cmake --preset release >/dev/null && cmake --build --preset release >/dev/null &&
     sh tests/check_lintian.sh build-release; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  if [ "$(id -u)" != 0 ]; then
    notrun=1 reason="installing the .deb needs root"
  elif sh tests/check_deb.sh build-release build-release/orvelune-sample; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  # The .deb and the zip, built twice from the committed sources, are the
  # same bytes.
  if sh tests/check_reproducible.sh "$PWD"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  note packages $passed $failed $notrun $((SECONDS - start)) "$reason"
else
  echo "(quick: the linux suite alone; bash tools/run-tests.sh runs every suite)"
fi

echo
echo "=== Summary (tests as ctest counts them; an end-to-end table is one test)"
echo "Set-up (packages, 32-bit Wine): $setup_seconds s; in all: $SECONDS s"
[ $quick = 0 ] && echo "32-bit Wine: $wine32_kind"
printf '%s\n' "${summary[@]}"
line="Total: $total_passed passed, $total_failed failed"
[ $total_skipped -gt 0 ] && line+=", $total_skipped skipped"
echo "$line"
[ $total_failed = 0 ]
