#!/usr/bin/env bash
# Runs the tests of one build with what they need around them: an X server (Xvfb) and a private
# sound server with a null sink, started here and stopped when the run ends. The tests run on
# PulseAudio; those that need a sound server (label "pulse") then run again on PipeWire. With
# TINGLAN_SOUND_SERVER set (pulseaudio or pipewire), everything runs once, on that server alone.
# usage: tests/run_suite.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
both=true
[ -n "${TINGLAN_SOUND_SERVER:-}" ] && both=false

source "$(dirname "$0")/desktop_session.sh" tinglan-tests

run() {
    ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" "$@"
}

status=0
echo "== on $TINGLAN_SOUND_SERVER"
run "$@" || status=$?
if $both && [ "$(ctest --test-dir "$build" -N -L pulse "$@" | grep -c 'Test *#')" -gt 0 ]; then
    session_sound_server pipewire
    echo "== on $TINGLAN_SOUND_SERVER, the tests that need a sound server"
    run -L pulse "$@" || status=$?
fi
exit $status
