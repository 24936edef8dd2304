#!/usr/bin/env bash
# Runs the whole window recording on its own X server (Xvfb): in real time from a private
# PulseAudio daemon playing the frame-counting source, then unpaced from ALSA's file plugin.
# usage: bench/program_bench.sh [BUILD_DIR] [live seconds] [long hours]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-60}
hours=${3:-3}
bench=$build/bench/program_bench

work=$(mktemp -d /tmp/tinglan-program.XXXXXX)
xvfb=
cleanup() {
    "$root/tests/pulse_server.sh" stop >/dev/null 2>&1 || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 20 display <&"$displayfd" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" QT_QPA_FONTDIR=/usr/share/fonts
unset QT_QPA_PLATFORM

export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" TINGLAN_PULSE_LOG="$work/pulse.log"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME/.config/pulse"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
printf 'autospawn = no\n' >"$HOME/.config/pulse/client.conf"
"$root/tests/pulse_server.sh" start >/dev/null
# The playback runs before the window opens and outlasts both measurements.
sox -q -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $((2 * seconds + 30)) sine 440
paplay "$work/tone.wav" &
player=$!
sleep 1
echo "real time, $seconds s each:"
"$bench" live "$seconds"
kill "$player" 2>/dev/null || true
"$root/tests/pulse_server.sh" stop >/dev/null

head -c 16777216 /dev/urandom >"$work/source.raw"
printf 'pcm.null { type null }\npcm.!default { type file slave.pcm "null" file "/dev/null" infile "%s" format "raw" }\n' \
    "$work/source.raw" >"$work/asound.conf"
echo "unpaced, $hours hours:"
ALSA_CONFIG_PATH="$work/asound.conf" "$bench" long "$hours"
