#!/usr/bin/env bash
# The recorder's capture engine, arecord, parec and sox side by side on one real-time source: a
# private sound server whose null sink plays the frame-counting stereo source, its monitor the
# default source; once idle, once with every core loaded; on PulseAudio, then on PipeWire (as
# the tests set them up, tests/desktop_session.sh). Prints one table for each.
# usage: bench/compare_recorders.sh [BUILD_DIR] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-60}
for server in pulseaudio pipewire; do
    (
        export TINGLAN_SOUND_SERVER=$server
        source "$root/tests/desktop_session.sh" tinglan-compare
        echo "== on $server"
        "$build/bench/capture_bench" compare "$seconds"
    )
done
