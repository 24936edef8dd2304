#!/usr/bin/env bash
# Runs the whole window recording on its own X server (Xvfb): in real time from a private
# PulseAudio daemon playing a tone, then unpaced from ALSA's file plugin. The X server and the
# sound server are set up as for the tests (tests/desktop_session.sh).
# usage: bench/program_bench.sh [BUILD_DIR] [live seconds] [long hours]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-60}
hours=${3:-3}
bench=$build/bench/program_bench

source "$root/tests/desktop_session.sh" tinglan-program
# The playback runs before the window opens and outlasts both measurements.
sox -q -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $((2 * seconds + 30)) sine 440
paplay "$work/tone.wav" &
player=$!
pids+=("$player")
sleep 1
echo "real time, $seconds s each:"
"$bench" live "$seconds"
kill "$player" 2>/dev/null || true
"$root/tests/sound_server.sh" stop >/dev/null

head -c 16777216 /dev/urandom >"$work/source.raw"
printf 'pcm.null { type null }\npcm.!default { type file slave.pcm "null" file "/dev/null" infile "%s" format "raw" }\n' \
    "$work/source.raw" >"$work/asound.conf"
echo "unpaced, $hours hours:"
TINGLAN_AUDIO=alsa ALSA_CONFIG_PATH="$work/asound.conf" "$bench" long "$hours"
