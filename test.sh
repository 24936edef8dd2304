#!/usr/bin/env bash
# Installs what is missing, builds the plain, AddressSanitizer+UBSan and ThreadSanitizer flavours,
# and runs every test: all of them in the plain and the asan builds, the threaded ones under tsan.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install_deps.sh test
status=0
echo "== layout (clang-format)"
scripts/check_format.sh || status=1
for flavour in plain asan tsan; do
    echo "== building $flavour"
    scripts/build.sh "$flavour"
done
echo "== tests, plain build"
tests/run_suite.sh build/plain || status=1
echo "== tests, AddressSanitizer and UBSan"
# On PulseAudio alone: what this build looks for does not depend on the server, and the plain and
# the ThreadSanitizer runs take the tests that need one to PipeWire as well.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp TINGLAN_SOUND_SERVER=pulseaudio \
    tests/run_suite.sh build/asan || status=1
echo "== tests, ThreadSanitizer"
# The tests on a sound server start its tools (pactl, paplay) from a process that has threads.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/tests/tsan.supp" \
    tests/run_suite.sh build/tsan -L threads || status=1
exit $status
