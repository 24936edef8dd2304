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
title="汀岚音频录音软件"
settle=3 # seconds of recording before the measurement, for the sound to reach the sink's monitor

source "$root/tests/desktop_session.sh" tinglan-bench

"$build/bench/launch_bench"

# A tone that lasts the whole run, playing before the recording starts.
sox -q -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $((seconds + settle + 30)) sine 440 gain -6
paplay "$work/tone.wav" &
pids+=($!)

# A private copy under a name of its own, so that another copy running on this machine does not
# make the single-instance guard end this one.
program="$work/tinglan-recorder-bench"
cp "$build/app/tinglan-recorder" "$program"
"$program" &
recorder=$!
pids+=("$recorder")
window=$(xdotool search --sync --onlyvisible --pid "$recorder" --name "^$title\$" | head -n 1)
sleep 1 # the start-up's look and the first paint

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.5; }
keys() { xdotool key "$@"; sleep 0.5; }
click 60 35 && keys Down Return        # 组合框1: 单声道 -> 立体声双声道
click 170 35 && keys Down Down Down Return # 组合框2: 8000HZ -> 44100HZ
click 280 35 && keys Return            # 组合框3: 16字节, taken again
click 33 260                           # 录音
sleep "$settle"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$recorder/stat"; }
caption_seconds() { xdotool getwindowname "$window" | sed -n 's/^已经录制时间(秒)://p'; }
first_caption=$(caption_seconds)
first_cpu=$(cpu_ticks)
start=$(date +%s.%N)
sleep "$seconds"
last_cpu=$(cpu_ticks)
end=$(date +%s.%N)
last_caption=$(caption_seconds)
rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$recorder/status")

click 238 260 # 停止
saved="$work/bench.wav"
click 305 260 # 保存: the dialog's name field has the focus
xdotool type --delay 20 "$saved"
keys Return
for _ in $(seq 50); do [ -s "$saved" ] && break; sleep 0.1; done
xdotool key --window "$window" Escape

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
