#!/usr/bin/env bash
# Builds Orvelune, writes the sample archive to sample/ and splits it there,
# then lists the wave files written. Installs what the build needs first
# (tools/need.sh): cmake, ninja and a C++ compiler, nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/need.sh
need_packages "${BUILD_PACKAGES[@]}"

cmake --preset release >/dev/null
cmake --build --preset release
rm -rf sample && mkdir sample
build-release/orvelune-sample sample
echo
# The program waits for Enter at the end; this run answers it at once.
echo | build-release/orvelune sample/qvbgm_95.fmt
echo
echo "Written to sample/ (44-byte header, then 176,400 bytes per second of audio):"
for wav in sample/*.wav; do
  size=$(stat -c %s "$wav")
  printf '  %-12s %10d bytes  %6.2f s\n' "${wav#sample/}" "$size" \
    "$(awk -v s="$size" 'BEGIN { print (s - 44) / 176400 }')"
done
