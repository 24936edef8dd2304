#!/usr/bin/env bash
# How a record stream comes through a pause on each sound server (bench/pulse_resume_breaks.cpp):
# on a private PulseAudio, then on a private PipeWire, set up as for the tests.
# usage: bench/pulse_resume_breaks.sh [BUILD_DIR] [rounds, 20 unless told]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
rounds=${2:-20}
for server in pulseaudio pipewire; do
    (
        export TINGLAN_SOUND_SERVER=$server
        source "$root/tests/desktop_session.sh" tinglan-resume
        "$build/bench/pulse_resume_breaks" "$rounds"
    )
done
