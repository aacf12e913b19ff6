#!/bin/sh
# The sample-archive generator refuses what it cannot do exactly, with the
# reason, and writes what it is asked for.
#   check_sample_tool.sh GENERATOR
set -u
generator=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0
# expect STATUS STDERR ARG...
expect() {
  want_status=$1 want_err=$2
  shift 2
  err=$("$generator" "$@" 2>&1 >/dev/null)
  status=$?
  if [ $status = "$want_status" ] && [ "$err" = "$want_err" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL orvelune-sample $*: status $status, '$err'; expected $want_status, '$want_err'"
  fi
}
expect 1 "orvelune-sample: cannot create $tmp/none/qvbgm_95.fmt: No such file or directory" "$tmp/none"
expect 1 "orvelune-sample: --bytes 5 is not a whole number of stereo frames (a multiple of 4)" \
  "$tmp" --bytes 5
expect 1 "orvelune-sample: give either --seconds or --bytes, not both" "$tmp" --seconds 1 --bytes 8
expect 1 "orvelune-sample: give either --seconds or --bytes, not both" "$tmp" --bytes 8 --seconds 1
expect 2 "usage: orvelune-sample FOLDER [--tracks N] [--seconds S | --bytes B]" "$tmp" --bytes x
expect 0 "" "$tmp" --tracks 3 --bytes 8
# 16-byte lead-in and three tracks of 8 bytes; three 52-byte records.
if [ "$(wc -c <"$tmp/qvbgm.dat")" = 40 ] && [ "$(wc -c <"$tmp/qvbgm_95.fmt")" = 156 ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL --tracks 3 --bytes 8 wrote the wrong sizes"
fi
echo "$passed passed, $failed failed"
[ $failed = 0 ]
