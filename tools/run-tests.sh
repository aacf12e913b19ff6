#!/usr/bin/env bash
# Builds Orvelune with its tests and runs them all, then sums up.
#
#   bash tools/run-tests.sh           every suite: linux, sanitize (with a
#                                     minute of fuzzing), win64, win32, packages
#   bash tools/run-tests.sh --quick   the linux suite alone
#
# It installs what is missing (tools/need.sh): what the builds need first,
# the rest beside them; and sets up 32-bit Wine where the kernel cannot run
# 32-bit programs (tools/wine32/setup.sh, as root). The suites run in three
# lanes at the same time: linux, win64 and the packages; sanitize; win32.
# The set-up (the tests' packages, then the Windows packages, the Windows
# audio libraries and 32-bit Wine) runs beside them from the start: the
# suites' tests wait for the first, the Windows suites for all of it. Each
# suite's output goes to build-SUITE.log and to the console, each line
# marked with its suite; the summary at the end gives each suite's passed,
# failed and not-run tests with the reason for anything not run, and the
# lines that the tests left for it.
# Exit status 0 only when nothing failed.
set -uo pipefail
cd "$(dirname "$0")/.."
. tools/need.sh

quick=0
case ${1:-} in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: bash tools/run-tests.sh [--quick]" >&2; exit 2 ;;
esac

# What the Linux builds need (their configure steps look for the checkers and
# for strace and valgrind), and what only their tests run.
build_packages=("${BUILD_PACKAGES[@]}" googletest libgtest-dev python3 strace valgrind clang-format
                clang-tidy python3-pyflakes)
test_packages=(groff-base man-db locales sox libsox-fmt-mp3 sndfile-programs ffmpeg xfsprogs)
mingw_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix)
wine_packages=(wine wine64 wine32:i386)
if [ $quick = 1 ]; then
  need_packages "${build_packages[@]}" "${test_packages[@]}"
else
  # The sanitize build's compiler, and what the packages' checks run. The
  # tests' own packages are installed beside the first builds, then the
  # Windows suites' (below): a fresh machine spends a minute or more in the
  # package manager's downloads and unpacking, and the builds need none of it.
  build_packages+=(clang libclang-rt-14-dev)
  test_packages+=(lintian dpkg-dev unzip)
  need_packages "${build_packages[@]}"
fi
setup_seconds=$SECONDS
# Wine must never start with a standard descriptor closed, nor look for a
# display; the Wine servers that the tests started are stopped at the end.
exec </dev/null
unset DISPLAY WAYLAND_DISPLAY
results=$(mktemp -d /tmp/orvelune-tests.XXXXXX)
trap 'for p in build-win32 build-win64; do
        [ -d "$p/wineprefix" ] && WINEPREFIX="$PWD/$p/wineprefix" wineserver -k 2>/dev/null
      done; rm -rf "$results"; true' EXIT
# Ctrl-C (or a TERM) stops every lane: the lanes run in the background,
# where the shell has them ignore Ctrl-C, so each process of this run is
# ended here, all of them in this script's process group. A package install
# runs in a session of its own (tools/need.sh) and is left to finish.
stop_lanes() {
  trap '' INT TERM
  echo >&2
  echo "=== Stopped: every lane (the suites, their builds and tests, the set-up) is ended" >&2
  kill -TERM 0 2>/dev/null
  if pgrep -x 'apt-get|dpkg' >/dev/null 2>&1; then
    echo "A package install is under way: it is left to finish (apt-get and dpkg carry on" \
         "by themselves); should it be cut off, 'dpkg --configure -a' finishes it." >&2
  fi
  exit 130
}
trap stop_lanes INT TERM

# note SUITE PASSED FAILED NOTRUN SECONDS [REASON]: the suite's counts and its
# line in the summary, kept in a file of its own (the suites run in two
# lanes, each a process of its own).
note() {
  local line
  line=$(printf '%-9s %4d passed %4d failed %4d not run %5d s' "$1" "$2" "$3" "$4" "$5")
  [ -n "${6:-}" ] && line+="  ($6)"
  { echo "$2 $3 $4"; echo "$line"; } >"$results/$1"
}

# Shows a suite's output on the console too, each line marked with its
# suite where two run at once.
show() {
  if [ $quick = 1 ]; then cat; else sed -u "s/^/[$1] /"; fi
}

# Runs a CMake workflow preset and counts its tests from ctest's own report.
# REASON tells why tests that ctest lists as not run did not run.
suite() {
  local preset=$1 reason=${2:-} log=build-$1.log start=$SECONDS status=0
  local notes=build-$1/test-notes.txt
  echo "=== $preset" | show "$preset"
  rm -f "$notes"
  # Alone (--quick), more tests at a time than the preset's two: most of them
  # wait on the file system, not the processor. Beside the set-up, the tests
  # wait for their packages, which are installed while the build runs.
  local jobs=() ready=(wait_for test-packages)
  [ $quick = 1 ] && jobs=(-j 6) ready=(:)
  { cmake --preset "$preset" && cmake --build --preset "$preset" && "${ready[@]}" &&
    ctest --preset "$preset" "${jobs[@]}"; } 2>&1 | tee "$log" | show "$preset" || status=$?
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
    sed 's/^/          /' "$notes" >>"$results/$preset"
  fi
  # What failed, so that a run whose console is lost still tells: the tests
  # that ctest counts as failed, and from each one's own output (ctest keeps
  # it in LastTest.log) its failed cases or unit tests and its last lines,
  # which hold a traceback or a crash's words where no case was reported.
  if [ "$failed" -gt 0 ]; then
    { grep -E '\*\*\*(Failed|Timeout|Exception)' "$log" | sed 's/^ *//'
      failed_output "build-$preset/Testing/Temporary/LastTest.log"
    } | head -n 80 | cut -c 1-300 | sed 's/^/          /' >>"$results/$preset"
  fi
}

# The output of each test that did not pass, from ctest's LastTest.log: the
# lines that report a failed case (and the 4 after each), then its last 8.
failed_output() {
  [ -f "$1" ] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3 }
    /^Output:$/ { n = 0; inside = 1; next }
    /^<end of output>$/ { inside = 0; status = 1; next }
    inside && !/^-+$/ { out[++n] = $0; next }
    status && (/^-+$/ || /^Test time/) { next }
    status {
      status = 0
      if ($0 == "Test Passed." || $0 ~ /Not Run|Disabled/) next
      print name ": " $0
      left = 0
      for (i = 1; i <= n; i++) {
        if (out[i] ~ /^FAIL |^\[  FAILED  \] [A-Za-z]/) left = 5
        if (left > 0 && i <= n - 8) { print "  " out[i]; left-- }
      }
      for (i = (n > 8 ? n - 7 : 1); i <= n; i++) print "  " out[i]
    }' "$1"
}

# The packages: both built twice, the same bytes; lintian on the first
# build's .deb, which is then installed on this machine and removed again
# (with the linux suite's sample generator).
packages() {
  local start=$SECONDS passed=0 failed=0 notrun=0 reason= deb
  echo "=== packages" | show packages
  {
    mkdir "$results/debs"
    if sh tests/check_reproducible.sh "$PWD" "$results/debs"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
    deb=$(ls "$results"/debs/*.deb 2>/dev/null || echo "no .deb was built")
    if sh tests/check_lintian.sh "$deb"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
    if [ "$(id -u)" != 0 ]; then
      notrun=1 reason="installing the .deb needs root"
    elif sh tests/check_deb.sh "$deb" build-linux/orvelune-sample; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
    note packages $passed $failed $notrun $((SECONDS - start)) "$reason"
  } 2>&1 | show packages
}

# Waits until the set-up beside the suites has left $results/NAME-done
# (or has ended without it).
wait_for() {
  while [ ! -e "$results/$1-done" ] && kill -0 $setup 2>/dev/null; do sleep 1; done
}

# The tests' packages, then the Windows packages; where this kernel cannot
# run 32-bit programs, 32-bit Wine through qemu-user (the setup says why when
# it cannot be done, and the win32 suite then counts its Wine-run tests as
# not run). The MinGW compilers come with the tests' packages: the audio
# libraries of the 32-bit programs build from them while apt installs Wine.
# Leaves $results/test-packages-done and $results/setup-done behind,
# whatever came of them.
windows_setup() {
  local start=$SECONDS as=() setup_status=0 kind deps=
  echo "=== The tests' packages, the Windows packages and 32-bit Wine" | show setup
  # With the MinGW compilers, in the same install: they are in before the
  # first builds end.
  if ! (need_packages "${test_packages[@]}" "${mingw_packages[@]}") 2>&1 | show setup; then
    note setup 0 1 0 $((SECONDS - start)) \
      "the tests' packages and the MinGW-w64 compilers could not be installed"
    touch "$results/test-packages-done" "$results/setup-done"
    return
  fi
  echo $((SECONDS - start)) >"$results/test-packages-done"
  [ "$(id -u)" != 0 ] && command -v sudo >/dev/null 2>&1 && as=(sudo)
  # The libraries are fetched first (apt) and then built (no apt) beside
  # Wine's install. Where either fails, the win32 build's configure step
  # tries the build again and stops there with its words and the command
  # that fetches the sources.
  if "${as[@]}" bash tools/mingw-deps.sh --fetch i686-w64-mingw32 build-win32/deps 2>&1 |
       show setup; then
    { "${as[@]}" bash tools/mingw-deps.sh --build i686-w64-mingw32 build-win32/deps 2>&1 |
        show setup; } &
    deps=$!
  fi
  # With the packages of 32-bit Wine under qemu where this kernel needs them:
  # one install instead of two. Where that fails, the Windows packages alone,
  # and the 32-bit Wine set-up says what it cannot install.
  local wine32_packages
  wine32_packages=$(bash tools/wine32/setup.sh --packages 2>/dev/null) || wine32_packages=
  # shellcheck disable=SC2086 # the names are meant apart
  if [ -n "$wine32_packages" ] &&
     (need_packages "${wine_packages[@]}" $wine32_packages) 2>&1 | show setup; then
    :
  elif ! (need_packages "${wine_packages[@]}") 2>&1 | show setup; then
    note setup 0 1 0 $((SECONDS - start)) "the Windows packages could not be installed"
    [ -z "$deps" ] || wait $deps
    touch "$results/setup-done"
    return
  fi
  # As root, its proof makes the win32 suite's Wine prefix, which the suite
  # would otherwise make again (through sudo it would belong to root).
  local keep=()
  [ "$(id -u)" = 0 ] && keep=(ORVELUNE_WINE32_PREFIX="$PWD/build-win32/wineprefix")
  "${as[@]}" env "${keep[@]}" bash tools/wine32/setup.sh 2>&1 | tee "$results/wine32.log" |
    show setup || setup_status=$?
  if [ $setup_status = 0 ] && grep -q 'runs 32-bit programs itself: nothing to set up' \
                                 "$results/wine32.log"; then
    kind="native (this kernel runs 32-bit programs)"
  elif [ $setup_status = 0 ]; then
    kind="emulated (qemu-i386 through binfmt_misc, tools/wine32/setup.sh)"
  else
    kind="none: $(tail -n 1 "$results/wine32.log")"
  fi
  [ -z "$deps" ] || wait $deps
  echo "32-bit Wine: $kind; the Windows packages and 32-bit Wine set up in" \
       "$((SECONDS - start)) s beside the first suites" >"$results/wine32"
  touch "$results/setup-done"
}

if [ $quick = 1 ]; then
  suite linux
  echo "(quick: the linux suite alone; bash tools/run-tests.sh runs every suite)"
else
  # Three lanes at once: much of a suite's time is spent waiting (on Wine's
  # server, the disk, a sleeping case), so they together take far less than
  # one after the other on two processors. The set-up (mostly the package
  # manager's downloads and unpacking, minutes on a fresh machine, and the
  # Windows audio libraries' build) runs beside them from the start; the
  # tests wait for their packages, win32 and win64 for all of it. The win32
  # suite, the longest after the set-up (32-bit Wine, emulated where the
  # kernel cannot run it), starts as soon as the set-up ends, beside the
  # Linux suites. The packages need the Windows compiler too.
  windows_setup &
  setup=$!
  # The same tests with AddressSanitizer and UndefinedBehaviorSanitizer, and
  # a minute of fuzzing.
  suite sanitize &
  sanitize_lane=$!
  { wait_for setup; suite win32; } &
  win32_lane=$!
  suite linux
  wait_for setup
  suite win64
  packages
  wait $sanitize_lane $win32_lane $setup
fi

echo
echo "=== Summary (tests as ctest counts them; an end-to-end table is one test)"
line="Set-up (packages): $setup_seconds s"
[ -s "$results/test-packages-done" ] &&
  line+=", the tests' $(cat "$results/test-packages-done") s beside the first builds"
echo "$line; in all: $SECONDS s"
[ -f "$results/wine32" ] && cat "$results/wine32"
total_passed=0 total_failed=0 total_skipped=0
expected=linux
[ $quick = 1 ] || expected="linux sanitize win64 win32 packages"
for name in setup linux sanitize win64 win32 packages; do
  if [ ! -f "$results/$name" ]; then
    # A suite that ended without counting its tests is a failure.
    case " $expected " in
      *" $name "*)
        printf '%-9s no count: the suite ended before it counted its tests\n' "$name"
        total_failed=$((total_failed + 1)) ;;
    esac
    continue
  fi
  read -r p f n <"$results/$name"
  total_passed=$((total_passed + p)) total_failed=$((total_failed + f))
  total_skipped=$((total_skipped + n))
  tail -n +2 "$results/$name"
done
line="Total: $total_passed passed, $total_failed failed"
[ $total_skipped -gt 0 ] && line+=", $total_skipped skipped"
echo "$line"
[ $total_failed = 0 ]
