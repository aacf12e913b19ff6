#!/usr/bin/env bash
# Lets 32-bit Windows programs run under 32-bit Wine on an x86_64 Linux
# machine whose kernel cannot run 32-bit (i386) programs itself (ia32
# emulation off): i386 programs are handed to qemu-i386-static through
# binfmt_misc, with a small library (mapfix.c) that brings each Wine start
# from about 50 s of CPU down to a fraction of a second.
#
#   bash tools/wine32/setup.sh            set up, or check that it is set up
#   bash tools/wine32/setup.sh --remove   undo what it changed
#   bash tools/wine32/setup.sh --packages the packages that setting up would
#                                         install, on one line (none where the
#                                         kernel runs 32-bit programs), so that
#                                         they can go with others into one
#                                         install; changes nothing
#   bash tools/wine32/setup.sh --emulate  set up the emulation even where the
#                                         kernel runs 32-bit programs (binfmt_misc
#                                         entries come before the kernel's own
#                                         loader), to try this path on any machine
#                                         (ORVELUNE_WINE32_EMULATE=1 does the same)
#
# The proof runs in a throwaway Wine prefix, or in ORVELUNE_WINE32_PREFIX,
# which it then leaves made (the test command's win32 prefix, which saves
# making a second one).
#
# Exit status: 0 when 32-bit Windows programs run here (proved by running
# one), 3 when it cannot be done here (not root, no binfmt_misc; the reason
# is the last line printed), 1 when a step failed.
#
# What it changes, only where i386 programs do not already run:
#   - the dpkg architecture i386 and the packages in PACKAGES below;
#   - binfmt_misc mounted on /proc/sys/fs/binfmt_misc if it is not;
#   - /usr/local/lib/orvelune-wine32/: the interpreter qemu-i386-mapfix and
#     the library (lib/i386-linux-gnu/libmapfix.so, and an empty 64-bit twin
#     in lib/x86_64-linux-gnu/);
#   - the binfmt_misc entry "orvelune-i386" (flags PF): every i386 program on
#     the machine then runs under qemu with the library. A plain qemu-i386
#     entry is removed, since with it each Wine process takes ~50 s. The
#     entry lasts until the machine restarts.
# --remove takes the entry and the folder away; the packages and the i386
# architecture stay (apt-get purge ...; dpkg --remove-architecture i386).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

PREFIX=/usr/local/lib/orvelune-wine32
INTERPRETER=$PREFIX/qemu-i386-mapfix
QEMU=/usr/bin/qemu-i386-static
BINFMT=/proc/sys/fs/binfmt_misc
ENTRY=orvelune-i386
# i386 ELF executables and shared objects (e_type 2 or 3, e_machine 3).
MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
PACKAGES=(qemu-user-static wine wine32:i386 gcc libc6-dev gcc-multilib gcc-mingw-w64-i686-posix)

say() { echo "wine32: $*"; }
fail() { echo "wine32: FAILED: $*" >&2; exit 1; }
cannot() { echo "wine32: cannot be set up here: $*"; exit 3; }

work=$(mktemp -d /tmp/orvelune-wine32.XXXXXX)
proof_prefix=
keep_prefix=${ORVELUNE_WINE32_PREFIX:-}
cleanup() {
  if [ -n "$proof_prefix" ]; then
    WINEPREFIX=$proof_prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    [ -n "$keep_prefix" ] || rm -rf "$proof_prefix"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The binfmt_misc entries that take i386 programs, enabled or not.
i386_entries() {
  local f magic
  [ -r "$BINFMT/status" ] || return 0
  for f in "$BINFMT"/*; do
    case ${f##*/} in register | status) continue ;; esac
    magic=$(sed -n 's/^magic //p' "$f")
    # e_ident of a 32-bit little-endian ELF file; e_machine (bytes 18-19) 3
    case $magic in 7f454c460101*) [ "${magic:36:4}" = 0300 ] && echo "${f##*/}" ;; esac
  done
  return 0
}

emulate=0 packages_only=0
[ "${1:-}" = --emulate ] && emulate=1
if [ "${1:-}" = --packages ]; then
  packages_only=1
  say() { :; }
  cannot() { exit 0; }
fi
# The same from the environment, so that the test command can be timed on
# this path from a fresh state: ORVELUNE_WINE32_EMULATE=1 bash .ci/run.
[ "${ORVELUNE_WINE32_EMULATE:-}" = 1 ] && emulate=1
if [ "${1:-}" = --remove ]; then
  [ "$(id -u)" = 0 ] || cannot "--remove needs root"
  if [ -e "$BINFMT/$ENTRY" ]; then
    echo -1 >"$BINFMT/$ENTRY"
    say "binfmt_misc: removed the entry $ENTRY"
  else
    say "binfmt_misc: no entry $ENTRY"
  fi
  rm -rf "$PREFIX"
  say "removed $PREFIX; the packages and the i386 architecture stay"
  exit 0
fi

# 1. Does the kernel run i386 programs itself? A 96-byte static one that
#    exits with status 42 tells.
[ "$(uname -m)" = x86_64 ] || cannot "for x86_64 machines only, this is $(uname -m)"
printf '\x7fELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x03\0\x01\0\0\0\x54\x80\x04\x08\x34\0\0\0'\
'\0\0\0\0\0\0\0\0\x34\0\x20\0\x01\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0\x80\x04\x08\0\x80\x04\x08'\
'\x60\0\0\0\x60\0\0\0\x05\0\0\0\0\x10\0\0\xb8\x01\0\0\0\xbb\x2a\0\0\0\xcd\x80' >"$work/exit42"
chmod +x "$work/exit42"
handlers=$(i386_entries)
if [ -z "$handlers" ]; then
  status=0
  why=$("$work/exit42" 2>&1) || status=$?
  if [ $status = 42 ] && [ $emulate = 1 ]; then
    say "this kernel runs 32-bit programs itself; setting up qemu-i386 all the same (--emulate)"
  elif [ $status = 42 ]; then
    say "this kernel runs 32-bit programs itself: nothing to set up"
    exit 0
  elif [ $packages_only = 1 ]; then
    :
  else
    case $why in
      *"Exec format error"*) say "this kernel cannot run 32-bit programs: setting up qemu-i386" ;;
      *) fail "a 32-bit test program ended with status $status: $why" ;;
    esac
  fi
else
  say "i386 programs go to the binfmt_misc entry $(echo $handlers)"
fi

# 2. Packages.
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
done
if [ $packages_only = 1 ]; then
  echo "${missing[*]}"
  exit 0
fi
[ "$(id -u)" = 0 ] || cannot "not root (the binfmt_misc registration and the packages need root)"
if [ ${#missing[@]} = 0 ]; then
  say "packages: all there"
else
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    say "dpkg: added the architecture i386"
  fi
  say "packages: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; } \
    >"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log" >&2; fail "apt-get"; }
fi

# 3. binfmt_misc.
if [ ! -r "$BINFMT/status" ]; then
  mount -t binfmt_misc binfmt_misc "$BINFMT" 2>"$work/mount.log" ||
    cannot "binfmt_misc cannot be mounted: $(cat "$work/mount.log")"
  say "binfmt_misc: mounted on $BINFMT"
fi
if [ "$(cat "$BINFMT/status")" != enabled ]; then
  echo 1 >"$BINFMT/status"
  say "binfmt_misc: enabled"
fi

# 4. The interpreter and the library, rebuilt from tools/wine32 and installed
#    where they differ.
gcc -m32 -O2 -Wall -shared -fPIC -o "$work/libmapfix32.so" "$here/mapfix.c"
gcc -O2 -Wall -shared -fPIC -DMAPFIX_EMPTY -o "$work/libmapfix64.so" "$here/mapfix.c"
gcc -O2 -Wall -static -DQEMU_PATH="\"$QEMU\"" -DLIBRARY_PATH="\"$PREFIX/\$LIB/libmapfix.so\"" \
  -o "$work/interpreter" "$here/qemu-i386-mapfix.c"
changed=0
place() {
  if ! cmp -s "$1" "$2"; then
    install -D -m 0755 "$1" "$2"
    changed=1
  fi
}
place "$work/libmapfix32.so" "$PREFIX/lib/i386-linux-gnu/libmapfix.so"
place "$work/libmapfix64.so" "$PREFIX/lib/x86_64-linux-gnu/libmapfix.so"
place "$work/interpreter" "$INTERPRETER"
if [ $changed = 1 ]; then say "installed $PREFIX"; else say "$PREFIX: up to date"; fi

# 5. The entry. With flag F the kernel holds the interpreter file it opened at
#    registration: after a reinstall the entry is made anew.
if [ -e "$BINFMT/$ENTRY" ] && { [ $changed = 1 ] || ! grep -qx enabled "$BINFMT/$ENTRY"; }; then
  echo -1 >"$BINFMT/$ENTRY"
fi
for other in $(i386_entries); do
  [ "$other" = "$ENTRY" ] && continue
  interpreter=$(sed -n 's/^interpreter //p' "$BINFMT/$other")
  case ${interpreter##*/} in
    qemu-i386 | qemu-i386-static)
      echo -1 >"$BINFMT/$other"
      say "binfmt_misc: removed the plain entry $other ($interpreter), which is slow for Wine" ;;
    *) fail "i386 programs go to the entry $other ($interpreter); remove it first" ;;
  esac
done
if [ -e "$BINFMT/$ENTRY" ]; then
  say "binfmt_misc: entry $ENTRY registered already"
else
  printf ':%s:M::%s:%s:%s:PF' "$ENTRY" "$MAGIC" "$MASK" "$INTERPRETER" >"$BINFMT/register"
  say "binfmt_misc: registered $ENTRY -> $INTERPRETER"
fi

# 6. Proof: a 32-bit Windows program in a throwaway Wine prefix. Its start
#    must be quick too: a slow setup would make every test crawl.
printf '#include <stdio.h>\nint main(void) { printf("%%d-bit\\n", (int)(8 * sizeof(void*))); return 7; }\n' \
  >"$work/hello.c"
i686-w64-mingw32-gcc-posix -O2 -o "$work/hello.exe" "$work/hello.c"
if [ -n "$keep_prefix" ]; then
  mkdir -p "$keep_prefix"
  proof_prefix=$(cd "$keep_prefix" && pwd)
else
  proof_prefix=$(mktemp -d /tmp/orvelune-wine32-prefix.XXXXXX)
fi
export WINEPREFIX=$proof_prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe=d;winebus.sys=d'
unset DISPLAY WAYLAND_DISPLAY
start=$(date +%s)
/usr/lib/wine/wine wineboot --init </dev/null >"$work/wineboot.log" 2>&1 ||
  { tail -n 20 "$work/wineboot.log" >&2; fail "wineboot"; }
booted=$(date +%s)
status=0
timeout 120 /usr/lib/wine/wine "$work/hello.exe" </dev/null >"$work/out" 2>"$work/err" || status=$?
ran=$(date +%s)
out=$(tr -d '\r' <"$work/out")
if [ "$out" != 32-bit ] || [ $status != 7 ] || [ -s "$work/err" ]; then
  cat "$work/err" >&2
  fail "the 32-bit test program printed \"$out\" with status $status"
fi
[ $((ran - booted)) -le 10 ] || fail "the 32-bit test program took $((ran - booted)) s (the start-up fix is not working)"
say "proof: a 32-bit Windows program ran (prefix made in $((booted - start)) s, program in $((ran - booted)) s)"
