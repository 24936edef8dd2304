#!/usr/bin/env bash
# The program playing a take through its window beside paplay on the same WAV, on a private
# PulseAudio (or PipeWire) and a private display.
# usage: bench/listening_bench.sh BUILD [SECONDS] [pulseaudio|pipewire]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: $0 BUILD [SECONDS] [SERVER]}" && pwd)
seconds=${2:-30}
server=${3:-pulseaudio}
exec "$root/tests/with_display.sh" "$root/tests/with_sound_server_at.sh" "$server" 44100 \
    "$build/bench/listening_bench" "$seconds"
