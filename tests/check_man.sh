#!/bin/sh
# The manual page renders without a single groff warning, and names the
# project's version.
#   check_man.sh PAGE NAME-LINE-TEXT VERSION
set -eu
warnings=$(groff -t -man -Tutf8 -ww -z "$1" 2>&1)
if [ -n "$warnings" ]; then
  echo "$1 renders with warnings:"
  echo "$warnings"
  exit 1
fi
groff -t -man -Tutf8 "$1" 2>/dev/null | grep -q "$2" ||
  { echo "$1: rendered page lacks its NAME line"; exit 1; }
groff -t -man -Tutf8 "$1" 2>/dev/null | grep -q "Orvelune $3" ||
  { echo "$1: rendered page does not name version $3"; exit 1; }
echo "$1 renders cleanly"
