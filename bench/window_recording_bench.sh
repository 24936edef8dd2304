#!/usr/bin/env bash
# The program as a user runs it, on a private X server (Xvfb) and a private PulseAudio daemon whose
# null sink plays a tone: the time from launch to a window ready for input (bench/launch_bench),
# then the CPU that the whole program uses while it records 44100 Hz stereo 16-bit with the
# waveform and the caption running, per minute. The window is driven with xdotool as a user would:
# the drop-downs opened and chosen from, 录音 clicked; at the end 停止, and 保存 to a file whose
# format and length are printed as a check.
# usage: bench/window_recording_bench.sh [BUILD_DIR] [seconds measured, 60 unless told]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-60}
settle=3 # seconds of recording before the measurement, for the sound to reach the sink's monitor

source "$root/tests/desktop_session.sh" tinglan-bench
source "$root/bench/window_steps.sh"

"$build/bench/launch_bench"

# A tone that lasts the whole run, playing before the recording starts.
sox -q -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $((seconds + settle + 30)) sine 440 gain -6
paplay "$work/tone.wav" &
pids+=($!)

start_window "$build/app/tinglan-recorder" tinglan-recorder-bench
record_stereo_44100_16
sleep "$settle"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$recorder/stat"; }
first_caption=$(caption_seconds)
first_cpu=$(cpu_ticks)
start=$(date +%s.%N)
sleep "$seconds"
last_cpu=$(cpu_ticks)
end=$(date +%s.%N)
last_caption=$(caption_seconds)
rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$recorder/status")

click_on 停止按钮
saved="$work/bench.wav"
click_on 保存按钮 # the dialog's name field has the focus
xdotool type --delay 20 "$saved"
window_keys Return
for _ in $(seq 50); do [ -s "$saved" ] && break; sleep 0.1; done
close_window

awk -v used="$((last_cpu - first_cpu))" -v hz="$ticks" -v t0="$start" -v t1="$end" \
    -v c0="${first_caption:-0}" -v c1="${last_caption:-0}" -v rss="$rss_kb" 'BEGIN {
    wall = t1 - t0; cpu = used / hz
    printf "recording 44100 Hz stereo 16-bit with waveform and caption: %.2f CPU seconds per minute (%.1f %% of one core) over %.0f s; caption went %s -> %s s; resident memory %.0f MiB\n",
           cpu * 60 / wall, cpu * 100 / wall, wall, c0, c1, rss / 1024
}'
if [ -s "$saved" ]; then
    echo "saved: $(soxi -c "$saved") channels, $(soxi -r "$saved") Hz, $(soxi -b "$saved") bits, $(soxi -D "$saved") s"
else
    echo "the save through the dialog wrote nothing" >&2
    exit 1
fi
