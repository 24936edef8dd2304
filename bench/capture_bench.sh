#!/usr/bin/env bash
# Runs the capture bench: real time against a private PulseAudio daemon (its null sink's monitor
# is the default PCM), then the save of a long recording from ALSA's file plugin (unpaced).
# usage: bench/capture_bench.sh [BUILD_DIR] [real-time seconds] [recording seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
realtime=${2:-60}
recording=${3:-3600}
bench=$build/bench/capture_bench

work=$(mktemp -d /tmp/tinglan-bench.XXXXXX)
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" TINGLAN_PULSE_LOG="$work/pulse.log"
cleanup() {
    "$root/tests/pulse_server.sh" stop || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$XDG_RUNTIME_DIR" "$HOME/.config/pulse"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
printf 'autospawn = no\n' >"$HOME/.config/pulse/client.conf"
"$root/tests/pulse_server.sh" start
TINGLAN_TEST_PULSE=1 "$bench" realtime "$realtime"
"$root/tests/pulse_server.sh" stop

# Past the end of its source the file plugin gives the null device's silence: the recording can be
# as long as wanted.
head -c 1048576 /dev/urandom >"$work/source.raw"
printf 'pcm.null { type null }\npcm.!default { type file slave.pcm "null" file "/dev/null" infile "%s" format "raw" }\n' \
    "$work/source.raw" >"$work/asound.conf"
ALSA_CONFIG_PATH="$work/asound.conf" "$bench" save "$recording" "$work"
