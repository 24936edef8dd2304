#!/usr/bin/env bash
# Runs the tests of one build with what they need around them: an X server (Xvfb) and a private
# PulseAudio daemon with a null sink, both started here and stopped when the run ends.
# usage: tests/run_suite.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift

source "$(dirname "$0")/desktop_session.sh" tinglan-tests

status=0
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" "$@" || status=$?
exit $status
