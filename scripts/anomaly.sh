#!/usr/bin/env bash
# The anomaly tests of whole runs, in full, with their figures: builds the
# Linux build with AddressSanitizer and UndefinedBehaviorSanitizer and runs
#   - the sweep: every platform call of a three-channel purge failing in
#     turn, every read and write moving half, every call that needs room on
#     the disk meeting a full disk;
#   - purges killed at 50 points and run again: the three-channel recorder
#     and one channel of a thousand volumes.
# These are the tests tests/anomaly/CMakeLists.txt declares, run through
# CTest as the README's test command runs them; -V prints each one's output
# (its runs, findings and the reserve space a killed purge never hands on)
# whether it passes or not.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan --target vastel securinf_writer
exec ctest --preset linux-asan -R '^anomaly\.' -V
