#!/usr/bin/env bash
# The recorder's capture engine, arecord and sox side by side on one real-time source: a private
# PulseAudio daemon whose null sink plays the frame-counting stereo source, its monitor the default
# PCM; once idle, once with every core loaded. Prints one table.
# usage: bench/compare_recorders.sh [BUILD_DIR] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-60}

work=$(mktemp -d /tmp/tinglan-compare.XXXXXX)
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
TINGLAN_TEST_PULSE=1 "$build/bench/capture_bench" compare "$seconds"
