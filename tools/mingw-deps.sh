#!/usr/bin/env bash
# Builds the audio libraries that the Windows programs are to link
# statically (libsndfile with FLAC, Ogg, Vorbis and Opus; libsoxr) for a
# MinGW-w64 target, from Debian's own source packages: `apt-get source`,
# with a deb-src entry beside the machine's deb entries where it has none.
#
#   bash tools/mingw-deps.sh [--fetch | --build] TRIPLET PREFIX
#
# --fetch does what needs apt (the deb-src entry, the versions, the sources)
# and stops; --build then builds from those sources without apt, so that it
# can run while apt installs other packages. Without either, both.
#
# TRIPLET is i686-w64-mingw32 or x86_64-w64-mingw32; PREFIX the folder that
# gets the headers, the static libraries, the CMake and pkg-config files,
# each library's licence (PREFIX/licences/) and a stamp of the source
# packages' versions. A PREFIX whose stamp names the versions that apt
# offers now is left as it is: the libraries are built once per build
# folder, and again only where a source package changed. The sources and
# the libraries' own build folders are kept in PREFIX/.work.
#
# Left out on Windows for now: MP3 (libsndfile's MPEG support needs mpg123
# and LAME as well).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/need.sh

phase=all
case ${1:-} in --fetch | --build) phase=${1#--}; shift ;; esac
[ $# = 2 ] || { echo "usage: bash tools/mingw-deps.sh [--fetch | --build] TRIPLET PREFIX" >&2; exit 2; }
triplet=$1
prefix=$(mkdir -p "$2" && cd "$2" && pwd)
case $triplet in
  i686-w64-mingw32) toolchain=$PWD/cmake/mingw-i686.cmake compiler=g++-mingw-w64-i686-posix ;;
  x86_64-w64-mingw32) toolchain=$PWD/cmake/mingw-x86_64.cmake compiler=g++-mingw-w64-x86-64-posix ;;
  *) echo "mingw-deps: no such target: $triplet" >&2; exit 2 ;;
esac

# The source packages, in the order they build: each finds those before it.
SOURCES=(libogg libvorbis flac opus libsndfile libsoxr)

work=$prefix/.work
stamp=$prefix/built-from
# What the sources in $work are: the target, the versions and this script's
# recipe, as the stamp names them once they are built.
fetched=$work/fetched

# Whether apt knows Debian's source packages.
have_sources() { apt-cache showsrc libogg 2>/dev/null | grep -q '^Package: libogg'; }

# The versions that apt offers now, and their sources in $work unless the
# stamp names those versions already.
fetch() {
  need_packages dpkg-dev cmake ninja-build "$compiler"
  # A deb-src entry for each deb entry of the machine's Debian sources.
  if ! have_sources; then
    local list=/etc/apt/sources.list.d/orvelune-deb-src.sources f
    [ "$(id -u)" = 0 ] || { echo "mingw-deps: as root, add deb-src entries for Debian's sources to apt" >&2; exit 1; }
    for f in /etc/apt/sources.list.d/*.sources; do
      [ "$f" = "$list" ] && continue
      grep -q 'deb.debian.org\|debian' "$f" 2>/dev/null || continue
      sed -n 's/^Types: deb$/Types: deb-src/; p' "$f"
      echo
    done >"$list"
    if [ -f /etc/apt/sources.list ] && grep -q '^deb .*debian' /etc/apt/sources.list; then
      sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list >"${list%.sources}.list"
    fi
    apt-get update -qq
    have_sources || { echo "mingw-deps: apt offers no Debian source packages" >&2; exit 1; }
  fi
  local versions="" p v
  for p in "${SOURCES[@]}"; do
    v=$(apt-cache showsrc --only-source "$p" | sed -n 's/^Version: //p' | sort -V | tail -n 1)
    [ -n "$v" ] || { echo "mingw-deps: no source package $p" >&2; exit 1; }
    versions+="$p=$v "
  done
  versions+="recipe=$(sha256sum tools/mingw-deps.sh | cut -c 1-16)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$triplet $versions" ]; then
    mkdir -p "$work"
    echo "$triplet $versions" >"$fetched"
    return
  fi
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && apt-get source -qq --only-source "${SOURCES[@]}" >/dev/null 2>"$work/sources.log") ||
    { tail "$work/sources.log" >&2; echo "mingw-deps: apt-get source failed" >&2; exit 1; }
  echo "$triplet $versions" >"$fetched"
}

[ $phase = build ] || fetch
[ $phase = fetch ] && exit 0
[ -f "$fetched" ] && [ "$(cut -d ' ' -f 1 "$fetched")" = "$triplet" ] ||
  { echo "mingw-deps: no sources for $triplet in $work (--fetch first)" >&2; exit 1; }
built_from=$(cat "$fetched")
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$built_from" ]; then
  exit 0
fi

rm -rf "$prefix/include" "$prefix/lib" "$prefix/licences" "$stamp"
mkdir -p "$prefix/licences"
start=$SECONDS
# The project's toolchain, with the libraries built so far found too.
printf 'include(%s)\nlist(APPEND CMAKE_FIND_ROOT_PATH %s)\n' "$toolchain" "$prefix" \
  >"$work/toolchain.cmake"
# Builds the source package $1 with CMake: the targets named before "--"
# (those that the programs link; the libraries' own tools, benchmarks and
# helper libraries are left unbuilt), with the options after it; installs
# it and keeps its licences. C at -O2, as the distribution builds them, with
# PREFIX mapped away: the file names that the libraries keep (in their
# assertions' texts) tell no user where they were built, and the same
# sources give the same bytes in any folder.
build() {
  local package=$1 folder log=$work/$1.log targets=()
  shift
  while [ "$1" != -- ]; do targets+=(--target "$1"); shift; done
  shift
  folder=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$package-*" | head -n 1)
  # Opus 1.3.1's release leaves out a file that its CMakeLists.txt includes;
  # all it holds is a default build type, and the build type is given here.
  if [ "$package" = opus ] && [ ! -e "$folder/opus_buildtype.cmake" ]; then
    : >"$folder/opus_buildtype.cmake"
  fi
  rm -rf "$work/build-$package"
  { cmake -S "$folder" -B "$work/build-$package" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG -ffile-prefix-map=$prefix=deps" \
      -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" &&
      cmake --build "$work/build-$package" "${targets[@]}" &&
      cmake --install "$work/build-$package"; } >>"$log" 2>&1 ||
    { tail -n 30 "$log" >&2; echo "mingw-deps: $package did not build" >&2; exit 1; }
  for licence in COPYING LICENSE LICENCE COPYING.Xiph COPYING.FDL debian/copyright; do
    [ -f "$folder/$licence" ] && cp "$folder/$licence" "$prefix/licences/$package-${licence##*/}"
  done
  echo "mingw-deps: $package built ($((SECONDS - start)) s so far)"
}

build libogg ogg -- -DINSTALL_DOCS=OFF
build libvorbis vorbis vorbisenc vorbisfile --
build flac FLAC -- -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
  -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON -DBUILD_CXXLIBS=OFF
build opus opus -- -DOPUS_INSTALL_PKG_CONFIG_MODULE=ON -DOPUS_INSTALL_CMAKE_CONFIG_MODULE=ON
# FLAC__NO_DLL: libFLAC is linked statically, not imported from a DLL.
build libsndfile sndfile -- -DCMAKE_C_FLAGS=-DFLAC__NO_DLL -DBUILD_PROGRAMS=OFF \
  -DBUILD_EXAMPLES=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=OFF -DINSTALL_MANPAGES=OFF \
  -DENABLE_CPACK=OFF
build libsoxr soxr -- -DWITH_OPENMP=OFF -DBUILD_EXAMPLES=OFF -DWITH_LSR_BINDINGS=OFF \
  -DBUILD_TESTS=OFF
echo "$built_from" >"$stamp"
echo "mingw-deps: all built for $triplet in $((SECONDS - start)) s"
