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

# A run that fails says whether its sound server is still there, and if not, the last of what
# the server wrote: tests that find no server fail or skip, and the first to fail is not the cause.
run() {
    local code=0
    ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" "$@" || code=$?
    if [ "$code" -ne 0 ] && ! timeout 5 pactl info >/dev/null 2>&1; then
        echo "== the run's sound server ($TINGLAN_SOUND_SERVER) no longer answers; the end of its log:"
        tail -n 40 "$TINGLAN_SOUND_LOG" 2>/dev/null || true
    fi
    return "$code"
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
