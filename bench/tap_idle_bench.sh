#!/usr/bin/env bash
# The waveform tap between takes, held running or closed (bench/tap_idle_bench.cpp),
# on a private PulseAudio daemon whose null sink plays a tone, set up as for the tests.
# usage: bench/tap_idle_bench.sh [BUILD_DIR] [rounds] [idle seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
rounds=${2:-5}
idle=${3:-20}

source "$root/tests/desktop_session.sh" tinglan-tap-bench
sox -q -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $((rounds * 30 + 2 * idle + 60)) sine 440 gain -6
paplay "$work/tone.wav" &
pids+=($!)
sleep 1
"$build/bench/tap_idle_bench" "$rounds" "$idle" "$(cat "$XDG_RUNTIME_DIR/pulse/pid")"
