#!/usr/bin/env bash
# Builds the release packages from this tree: the .deb for Linux and the zip
# of the 32-bit Windows programs, with a SHA256SUMS file beside them.
#   package.sh [FOLDER]    (dist/ by default)
# The same commit gives the same bytes, wherever and whenever it is built
# (file times from SOURCE_DATE_EPOCH or the commit's time; see HACKING.md).
# Needs cmake, ninja-build, g++, pkg-config, libsndfile1-dev, libsoxr-dev, dpkg-dev
# and g++-mingw-w64-i686-posix (and Debian source entries for the Windows
# build's audio libraries: tools/mingw-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-dist}")
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The Windows build's audio libraries, fetched and built before its
# configure step, which only builds them from fetched sources.
deps=${ORVELUNE_AUDIO_DEPS:-$PWD/build-win32/deps}
bash tools/mingw-deps.sh i686-w64-mingw32 "$deps" >/dev/null
for preset in release win32; do
  # Built in a folder of its own, without the tests (nothing runs under
  # Wine here), so that the developer's build folders stay as they are.
  # The audio libraries of the Windows build are built once, into the
  # tree's own win32 build folder, or where ORVELUNE_AUDIO_DEPS says.
  cmake --preset "$preset" -B "$work/$preset" -DORVELUNE_TESTS=OFF \
    -DORVELUNE_AUDIO_DEPS="$deps" >/dev/null
  cmake --build "$work/$preset" >/dev/null
  cpack --config "$work/$preset/CPackConfig.cmake" -B "$work/packed-$preset" >/dev/null
  find "$work/packed-$preset" -maxdepth 1 \( -name '*.deb' -o -name '*.zip' \) -exec mv -t "$out" {} +
done
cd "$out"
ls -1 *.deb *.zip | LC_ALL=C sort | xargs sha256sum > SHA256SUMS
cat SHA256SUMS
