#!/usr/bin/env bash
# The anomaly tests of whole runs, in full, with their figures: builds the
# Linux build with AddressSanitizer and UndefinedBehaviorSanitizer and runs
#   - the sweep: every platform call of a three-channel purge failing in
#     turn, every read and write moving half, every call that needs room on
#     the disk meeting a full disk;
#   - purges killed at 50 points and run again: the three-channel recorder
#     and one channel of a thousand volumes.
# The README's test command runs the same through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan --target vastel securinf_writer
programs=(--vastel build/linux-asan/vastel/vastel --secwriter build/linux-asan/vastel/securinf_writer)
status=0
echo "=== sweep"
python3 tests/anomaly/anomaly.py sweep "${programs[@]}" || status=1
echo "=== killed: three channels"
python3 tests/anomaly/anomaly.py killed "${programs[@]}" || status=1
echo "=== killed: a thousand volumes"
python3 tests/anomaly/anomaly.py killed "${programs[@]}" --recorder tests/anomaly/thousand.scn || status=1
exit $status
