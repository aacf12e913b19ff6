#!/bin/sh
# The Windows zip holds the programs, stripped of their debug sections, a
# README.txt for Windows users and LICENSE.txt, both with CR LF line ends,
# and nothing else.
#   check_zip.sh CPACK BUILD-DIR PYTHON OBJDUMP
set -eu
cpack=$1 build=$2 python=$3 objdump=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cpack" --config "$build/CPackConfig.cmake" -B "$tmp" >/dev/null
zip=$(ls "$tmp"/*.zip)
listing=$("$python" -c '
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
z.extractall(sys.argv[2])
print("\n".join(sorted(z.namelist())))' "$zip" "$tmp/unpacked")
# Beside them, where orvelune-pack.exe links the audio libraries, the
# licence of each of them, and nothing else.
programs=$(printf '%s\n' "$listing" | grep -v '^licences/' || true)
if [ "$programs" != "$(printf 'LICENSE.txt\nREADME.txt\norvelune-pack.exe\norvelune.exe')" ]; then
  echo "$(basename "$zip") holds:"; echo "$listing"; exit 1
fi
licences=$(printf '%s\n' "$listing" | grep '^licences/' || true)
if "$objdump" -s -j .rdata "$tmp/unpacked/orvelune-pack.exe" | grep -q 'libsndfile'; then
  for library in libsndfile libsoxr flac libogg libvorbis opus; do
    printf '%s\n' "$licences" | grep -q "^licences/$library-" ||
      { echo "$(basename "$zip") has no licence of $library:"; echo "$licences"; exit 1; }
  done
elif [ -n "$licences" ]; then
  echo "$(basename "$zip") holds licences of libraries it does not link:"; echo "$licences"; exit 1
fi
for exe in orvelune.exe orvelune-pack.exe; do
  debug=$("$objdump" -h "$tmp/unpacked/$exe" | awk '$2 ~ /^\.debug/ { print $2 }')
  if [ -n "$debug" ]; then
    echo "$exe in $(basename "$zip") keeps its debug sections:" $debug; exit 1
  fi
done
for text in README.txt LICENSE.txt $licences; do
  if [ "$(tr -cd '\n' <"$tmp/unpacked/$text" | wc -c)" != "$(grep -c "$(printf '\r')\$" "$tmp/unpacked/$text")" ]; then
    echo "$text in $(basename "$zip") has lines without CR LF"; exit 1
  fi
done
grep -q "MIT License" "$tmp/unpacked/LICENSE.txt" || { echo "LICENSE.txt is no MIT licence"; exit 1; }
echo "$(basename "$zip"): orvelune.exe ($(wc -c <"$tmp/unpacked/orvelune.exe") bytes)," \
  "orvelune-pack.exe ($(wc -c <"$tmp/unpacked/orvelune-pack.exe") bytes), stripped;" \
  "README.txt, LICENSE.txt and $(printf '%s\n' "$licences" | grep -c .) licences of libraries with CR LF"
