#!/bin/sh
# The packages are the same bytes when built twice from the same commit, from
# clones in two folders of different depth, a second apart, and no member of
# them holds a path of the machine that built them (the clones', the
# repository's, the audio libraries'). Where they differ, says which members
# differ (and runs diffoscope on them where it is installed). Where KEEP
# names a folder, the first build's packages are left there.
#   check_reproducible.sh REPOSITORY [KEEP]
set -eu
repo=$1 keep=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Both with the audio libraries that the repository's win32 build has.
deps=${ORVELUNE_AUDIO_DEPS:-$(realpath -m "$repo/build-win32/deps")}
for n in one two; do
  clone=$tmp/$n
  [ $n = two ] && clone=$tmp/a/deeper/folder/$n
  git clone -q "$repo" "$clone"
  ORVELUNE_AUDIO_DEPS=$deps bash "$clone/tools/package.sh" "$tmp/out-$n" >/dev/null
  sleep 1
done
[ -z "$keep" ] || cp "$tmp"/out-one/*.deb "$tmp"/out-one/*.zip "$keep"
# Each package unpacked, member by member.
unpack() {
  mkdir -p "$2"
  case "$1" in
    *.deb) dpkg-deb -R "$1" "$2" ;;
    *.zip) (cd "$2" && unzip -q "$1") ;;
  esac
}
for f in "$tmp"/out-one/*.deb "$tmp"/out-one/*.zip; do
  unpack "$f" "$tmp/look/$(basename "$f")"
done
if grep -rlaF -e "$tmp" -e "$(realpath "$repo")" -e "$deps" "$tmp/look" >"$tmp/leaks"; then
  echo "members that name a folder of the machine that built them:"
  sed "s|$tmp/look/||" "$tmp/leaks"
  while read -r f; do
    strings -n 8 "$f" | grep -F -e "$tmp" -e "$(realpath "$repo")" -e "$deps" | head -n 5
  done <"$tmp/leaks"
  exit 1
fi
if cmp -s "$tmp/out-one/SHA256SUMS" "$tmp/out-two/SHA256SUMS"; then
  for f in "$tmp"/out-one/*.deb "$tmp"/out-one/*.zip; do
    cmp "$f" "$tmp/out-two/$(basename "$f")"
  done
  echo "reproducible, and no build folder in them:" $(cd "$tmp/out-one" && ls *.deb *.zip)
  exit 0
fi
echo "the packages of two builds differ:"
diff "$tmp/out-one/SHA256SUMS" "$tmp/out-two/SHA256SUMS" || true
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
