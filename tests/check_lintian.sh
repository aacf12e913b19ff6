#!/bin/sh
# The .deb is clean for lintian (no error, no warning), and the C library
# version it depends on covers every GLIBC symbol version the program uses,
# so that dpkg never installs it where it cannot start.
#   check_lintian.sh PACKAGE.deb
set -eu
deb=$1
[ -f "$deb" ] || { echo "$deb: no such package"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

report=$(lintian --fail-on none "$deb" 2>&1)
problems=$(echo "$report" | grep -E '^[EW]: ' || true)
if [ -n "$problems" ]; then
  echo "lintian on $(basename "$deb"):"; echo "$problems"; fail=1
fi

depends=$(dpkg-deb -f "$deb" Depends)
declared=$(echo "$depends" | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
dpkg-deb -x "$deb" "$tmp/root"
needed=$(objdump -T "$tmp/root/usr/bin/orvelune" "$tmp/root/usr/bin/orvelune-pack" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' |
         sort -V | tail -n 1)
if [ -z "$declared" ]; then
  echo "Depends: '$depends' names no libc6 version"; fail=1
elif [ -z "$needed" ]; then
  echo "no GLIBC symbol versions found in usr/bin/orvelune*"; fail=1
elif ! dpkg --compare-versions "$declared" ge "$needed"; then
  echo "Depends: libc6 (>= $declared), but the programs use GLIBC_$needed"; fail=1
fi
# orvelune-pack converts through the distribution's libsndfile and libsoxr.
for library in libsndfile1 libsoxr0; do
  echo "$depends" | grep -q "$library" || { echo "Depends: '$depends' names no $library"; fail=1; }
done
[ $fail = 0 ] && echo "$(basename "$deb"): lintian clean; Depends: $depends (programs use GLIBC_$needed)"
exit $fail
