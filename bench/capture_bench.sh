#!/usr/bin/env bash
# Runs the capture bench: the comparison of recorders in real time (bench/compare_recorders.sh),
# then the save of a long recording from ALSA's file plugin (unpaced).
# usage: bench/capture_bench.sh [BUILD_DIR] [real-time seconds] [recording seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
realtime=${2:-60}
recording=${3:-3600}
bench=$build/bench/capture_bench

"$root/bench/compare_recorders.sh" "$build" "$realtime"

work=$(mktemp -d /tmp/tinglan-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The recording's journal goes beside the files the bench writes, not into the user's own folder.
export XDG_STATE_HOME="$work/state"
# Past the end of its source the file plugin gives the null device's silence: the recording can be
# as long as wanted.
head -c 1048576 /dev/urandom >"$work/source.raw"
printf 'pcm.null { type null }\npcm.!default { type file slave.pcm "null" file "/dev/null" infile "%s" format "raw" }\n' \
    "$work/source.raw" >"$work/asound.conf"
TINGLAN_AUDIO=alsa ALSA_CONFIG_PATH="$work/asound.conf" "$bench" save "$recording" "$work"
