#!/bin/sh
# Installs the .deb on this machine, runs orvelune from PATH on an archive
# that GENERATOR (orvelune-sample) writes, finds its manual page, and removes
# it again, leaving nothing behind. Installs system-wide: run as root, on a
# machine where that is welcome (CI).
#   check_deb.sh PACKAGE.deb GENERATOR
set -eu
deb=$1 generator=$2
[ -f "$deb" ] || { echo "$deb: no such package"; exit 1; }
if dpkg -s orvelune >/dev/null 2>&1; then
  echo "orvelune is installed already; not touching it"; exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; dpkg -r orvelune >/dev/null 2>&1 || true' EXIT
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/orvelune ./usr/bin/orvelune-pack ./usr/share/man/man1/orvelune.1.gz \
         ./usr/share/man/man1/orvelune-pack.1.gz; do
  echo "$contents" | grep -q " $f\$" || { echo "$deb lacks $f"; exit 1; }
done
dpkg -i "$deb" >/dev/null
[ "$(command -v orvelune)" = /usr/bin/orvelune ] || { echo "orvelune not on PATH"; exit 1; }
mkdir "$tmp/music"
"$generator" "$tmp/music" --tracks 2 --seconds 1 >/dev/null
(cd "$tmp/music" && orvelune qvbgm_95.fmt </dev/null >transcript)
[ "$(tail -n 1 "$tmp/music/transcript")" = "Spliting finished." ] || { echo "split failed"; exit 1; }
[ -s "$tmp/music/bgm_02.wav" ] || { echo "no wave files"; exit 1; }
if command -v man >/dev/null 2>&1; then
  [ "$(man -w orvelune)" = /usr/share/man/man1/orvelune.1.gz ] || { echo "man page not found"; exit 1; }
  [ "$(man -w orvelune-pack)" = /usr/share/man/man1/orvelune-pack.1.gz ] ||
    { echo "orvelune-pack's man page not found"; exit 1; }
fi
[ "$(command -v orvelune-pack)" = /usr/bin/orvelune-pack ] || { echo "orvelune-pack not on PATH"; exit 1; }
dpkg -r orvelune >/dev/null
for f in /usr/bin/orvelune /usr/bin/orvelune-pack /usr/share/man/man1/orvelune.1.gz \
         /usr/share/man/man1/orvelune-pack.1.gz /usr/share/doc/orvelune; do
  [ ! -e "$f" ] || { echo "$f left behind"; exit 1; }
done
! dpkg -s orvelune >/dev/null 2>&1 || { echo "still registered"; exit 1; }
echo "deb package: 1 passed, 0 failed"
