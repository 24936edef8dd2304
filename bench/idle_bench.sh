#!/usr/bin/env bash
# The program as a user runs it, on a private X server (Xvfb) and a private PulseAudio daemon whose
# null sink plays a tone, while no take records: before the first take, paused, stopped and after
# a save, with a take recording 44100 Hz stereo 16-bit as the peer in the same run. For each, the
# CPU of the program, of the X server and of the sound server, as shares of one core over the
# same span, and the capture streams the server holds for the program (running / all).
# The window is driven with xdotool as a user drives it.
# usage: bench/idle_bench.sh [BUILD_DIR] [seconds measured in each state, 30 unless told]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-30}

source "$root/tests/desktop_session.sh" tinglan-idle-bench
source "$root/bench/window_steps.sh"
xserver=${pids[0]}
server=$(cat "$XDG_RUNTIME_DIR/pulse/pid")

sox -q -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $((6 * seconds + 60)) sine 440 gain -6
paplay "$work/tone.wav" &
pids+=($!)

start_window "$build/app/tinglan-recorder" tinglan-recorder-bench
sleep 1 # the start-up's look and the first paint

# Clock ticks on a CPU, the whole process's, threads that have ended included: one tick (10 ms) is
# 0.017 % of a minute.
ticks_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# "running/all" capture streams of the program, as the server lists them.
streams() {
    LC_ALL=C pactl list source-outputs | awk -v pid="$recorder" '
        /^Source Output #/ { if (ours) { all++; running += !corked } ours = 0; corked = 0 }
        /^\tCorked: yes/ { corked = 1 }
        $0 ~ "application.process.id = \"" pid "\"" { ours = 1 }
        END { if (ours) { all++; running += !corked } printf "%d/%d", running, all }'
}
measure() {
    local p0 x0 s0 t0 p1 x1 s1 t1
    p0=$(ticks_of "$recorder") x0=$(ticks_of "$xserver") s0=$(ticks_of "$server") t0=$(date +%s.%N)
    sleep "$seconds"
    p1=$(ticks_of "$recorder") x1=$(ticks_of "$xserver") s1=$(ticks_of "$server") t1=$(date +%s.%N)
    awk -v what="$1" -v p="$((p1 - p0))" -v x="$((x1 - x0))" -v s="$((s1 - s0))" \
        -v t0="$t0" -v t1="$t1" -v hz="$(getconf CLK_TCK)" -v streams="$(streams)" 'BEGIN {
        wall = (t1 - t0) * hz
        printf "%-24s program %6.3f %%   X server %6.3f %%   sound server %6.3f %%   streams %s\n",
               what, p * 100 / wall, x * 100 / wall, s * 100 / wall, streams
    }'
}

echo "shares of one core over $seconds s each (streams: running/all of the program's):"
measure "before the first take"
click_on 组合框1 && window_keys Down Return           # 单声道 -> 立体声双声道
click_on 组合框2 && window_keys Down Down Down Return # 8000Hz -> 44100Hz
click_on 录音按钮
sleep 3                                    # the sound reaches the sink's monitor
measure "recording (the peer)"
click_on 暂停按钮
sleep 1
measure "paused"
click_on 继续按钮
sleep 1
click_on 停止按钮
sleep 1
measure "stopped"
saved="$work/idle.wav"
click_on 保存按钮 # the dialog's name field has the focus
xdotool type --delay 20 "$saved"
window_keys Return
for _ in $(seq 50); do [ -s "$saved" ] && break; sleep 0.1; done
[ -s "$saved" ] || { echo "the save through the dialog wrote nothing" >&2; exit 1; }
sleep 1
measure "after a save"
close_window
