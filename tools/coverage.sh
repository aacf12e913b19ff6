#!/bin/bash
# Which lines of src/ the Linux tests reach: builds the "coverage" preset
# (gcc's --coverage, in build-coverage/), runs the unit tests and the
# end-to-end tables of both programs there, and prints gcovr's summary by
# file and in all; build-coverage/coverage.html shows each line. The sweeps
# (faults, kills, power loss) are left out: they cut the programs off before
# they can write their counts, or make those writes fail.
#
#   bash tools/coverage.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/need.sh
need_packages "${BUILD_PACKAGES[@]}" libgtest-dev python3 gcovr sox strace

cmake --preset coverage >/dev/null
cmake --build --preset coverage 2>&1 | tail -n 1
find build-coverage -name '*.gcda' -delete
# The counts of a failing case are counted all the same: the figure is of
# what ran. Runs one at a time, so that no two programs write one file's
# counts at once.
ctest --preset coverage -j 1 \
  -R '^(unit_tests|end_to_end|end_to_end_many_tracks|end_to_end_sendfile|end_to_end_buffered|pack_end_to_end|large_files)$' ||
  echo "(some tests failed in the coverage build; the figures count what ran)"
gcovr --root . --filter 'src/' --object-directory build-coverage \
  --html-details build-coverage/coverage.html --print-summary --txt build-coverage/coverage.txt
cat build-coverage/coverage.txt
