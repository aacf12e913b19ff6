#!/bin/sh
# The packages are the same bytes when built twice from the same commit, from
# clones in two folders, a second apart. Where they differ, says which
# members differ (and runs diffoscope on them where it is installed). Where
# KEEP names a folder, the first build's packages are left there.
#   check_reproducible.sh REPOSITORY [KEEP]
set -eu
repo=$1 keep=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for n in one two; do
  git clone -q "$repo" "$tmp/$n"
  # Both with the audio libraries that the repository's win32 build has.
  ORVELUNE_AUDIO_DEPS=${ORVELUNE_AUDIO_DEPS:-$(realpath -m "$repo/build-win32/deps")} \
    bash "$tmp/$n/tools/package.sh" "$tmp/out-$n" >/dev/null
  sleep 1
done
[ -z "$keep" ] || cp "$tmp"/out-one/*.deb "$tmp"/out-one/*.zip "$keep"
if cmp -s "$tmp/out-one/SHA256SUMS" "$tmp/out-two/SHA256SUMS"; then
  for f in "$tmp"/out-one/*.deb "$tmp"/out-one/*.zip; do
    cmp "$f" "$tmp/out-two/$(basename "$f")"
  done
  echo "reproducible:" $(cd "$tmp/out-one" && ls *.deb *.zip)
  exit 0
fi
echo "the packages of two builds differ:"
diff "$tmp/out-one/SHA256SUMS" "$tmp/out-two/SHA256SUMS" || true
# Each package unpacked, member by member.
unpack() {
  mkdir -p "$2"
  case "$1" in
    *.deb) dpkg-deb -R "$1" "$2" ;;
    *.zip) (cd "$2" && unzip -q "$1") ;;
  esac
}
for f in "$tmp"/out-one/*.deb "$tmp"/out-one/*.zip; do
  name=$(basename "$f")
  cmp -s "$f" "$tmp/out-two/$name" && continue
  if command -v diffoscope >/dev/null 2>&1; then
    diffoscope "$f" "$tmp/out-two/$name" || true
  else
    unpack "$f" "$tmp/a/$name"; unpack "$tmp/out-two/$name" "$tmp/b/$name"
    echo "$name: members that differ:"
    diff -rq "$tmp/a/$name" "$tmp/b/$name" | sed "s|$tmp/[ab]/||g" || true
    case "$name" in
      *.deb) dpkg-deb -c "$f" > "$tmp/la"; dpkg-deb -c "$tmp/out-two/$name" > "$tmp/lb" ;;
      *.zip) unzip -lv "$f" | sed 1d > "$tmp/la"; unzip -lv "$tmp/out-two/$name" | sed 1d > "$tmp/lb" ;;
    esac
    diff "$tmp/la" "$tmp/lb" || true
  fi
done
exit 1
