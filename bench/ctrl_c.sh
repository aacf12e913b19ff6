#!/usr/bin/env bash
# Ctrl-C in the Windows packer, many times in a row: while a track is copied
# and while the archive is switched (tests/pack_windows.py's two cases), N
# times each (50 by default), under 64-bit Wine and, where the kernel runs
# 32-bit programs itself, under 32-bit Wine (under qemu-i386 the emulator
# breaks on a console event itself). The counts go to bench/CTRL_C.md.
#   bash bench/ctrl_c.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=50
case ${1:-} in
  --runs) runs=$2 ;;
  "") ;;
  *) echo "usage: bash bench/ctrl_c.sh [--runs N]" >&2; exit 2 ;;
esac
. tools/need.sh
need_packages "${BUILD_PACKAGES[@]}" python3 strace g++-mingw-w64-x86-64-posix \
  g++-mingw-w64-i686-posix wine wine64 wine32:i386
exec </dev/null
unset DISPLAY WAYLAND_DISPLAY
# Wine's debug output and the DLLs it leaves out are set by cmake/wine-run.sh,
# which runs each case.

results=bench/CTRL_C.md
{
  echo "# Ctrl-C in the Windows packer, $runs times in a row"
  echo
  echo "Made by \`bash bench/ctrl_c.sh --runs $runs\` on $(date -u +%Y-%m-%d): $(nproc) cores," \
       "kernel $(uname -r), $(wine --version 2>/dev/null)."
  echo "Each run must end with status 130 and the \`Stopped\` line that tells what is in the"
  echo "output folder: the old archive (a stop while a track is copied) or the new one (a stop"
  echo "during the switch, which waits until the new archive is in place)."
  echo
  echo "| build | case | runs | passed | outcomes |"
  echo "|---|---|---|---|---|"
} >"$results.new"
status=0
for preset in win64 win32; do
  bits=${preset#win}
  loader=/usr/lib/wine/wine64
  if [ "$bits" = 32 ]; then
    loader=/usr/lib/wine/wine
    if python3 -c 'import sys; sys.path.insert(0, "tests"); import archive_kit; sys.exit(not archive_kit.i386_emulated())'; then
      echo "| win32 | both | - | - | not run: 32-bit Wine runs under qemu-i386 here |" >>"$results.new"
      continue
    fi
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target orvelune-pack >/dev/null
  export WINEPREFIX=$PWD/build-$preset/wineprefix
  log=build-$preset/ctrl_c.log
  python3 -u tests/pack_windows.py --helper none --ctrl-c-only --repeat "$runs" \
    -- sh "$PWD/cmake/wine-run.sh" "$loader" "$PWD/build-$preset/orvelune-pack.exe" | tee "$log" ||
    status=1
  for label in "while a track is copied" "while the archive is switched"; do
    lines=$(grep -c "Ctrl-C $label" "$log" || true)
    passed=$(grep -c "^ok   Ctrl-C $label" "$log" || true)
    outcomes=$(grep "^ok   Ctrl-C $label" "$log" | sed 's/.*(\(.*\)), run.*/\1/' | sort | uniq -c |
               awk '{ n = $1; $1 = ""; printf "%s%d:%s", sep, n, $0; sep = "; " }')
    echo "| $preset | $label | $lines | $passed | $outcomes |" >>"$results.new"
  done
  WINEPREFIX=$PWD/build-$preset/wineprefix wineserver -k 2>/dev/null || true
done
mv "$results.new" "$results"
cat "$results"
exit $status
