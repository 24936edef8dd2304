#!/usr/bin/env bash
# Where the window thread's time goes while the program records 44100 Hz stereo 16-bit with the
# waveform moving, on a private X server and sound server (tests/desktop_session.sh) whose null
# sink plays a tone; the window is driven with xdotool as a user drives it.
#   threads   each thread's share of one core, its runs a second (the scheduler's counts) and its
#             context switches a second (/proc/PID/task/TID/status)
#   perf      the window thread's samples by function, its own time (perf record -F 4000)
#   callers   the same with call graphs, each function with what it calls (perf --children)
#   strace    each thread's system calls over 2 s, counted by name
# usage: bench/window_profile.sh [BUILD_DIR] [threads|perf|callers|strace] [seconds, 15]
# (with TINGLAN_SOUND_SERVER=pulseaudio or pipewire; run inside unshare --pid --fork --mount-proc)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
mode=${2:-threads}
seconds=${3:-15}

source "$root/tests/desktop_session.sh" tinglan-profile
source "$root/bench/window_steps.sh"
sox -q -n -r 44100 -c 2 -b 16 -t raw - synth 86400 sine 440 gain -6 |
    pacat --format=s16le --rate=44100 --channels=2 &
pids+=($!)
sleep 1
start_window "$build/app/tinglan-recorder" tinglan-profile
record_stereo_44100_16
sleep 3 # the server's latency, the first paints

# Each thread: its id, its name, its nanoseconds on a CPU and its runs (the scheduler's counts),
# and its voluntary and involuntary context switches.
thread_counts() {
    local task
    for task in /proc/"$recorder"/task/*; do
        printf '%s %s %s %s\n' "${task##*/}" "$(cat "$task/comm" | tr ' ' _)" \
            "$(cut -d' ' -f1,3 "$task/schedstat")" \
            "$(awk '/^(non)?voluntary_ctxt_switches:/ { printf "%s ", $2 }' "$task/status")"
    done
}
report="$work/perf.data"
case "$mode" in
threads)
    before=$(thread_counts)
    sleep "$seconds"
    join <(echo "$before" | sort) <(thread_counts | sort) |
        awk -v s="$seconds" '{ printf "%-18s %6.2f %% of one core, %5.0f runs a second, %5.0f + %3.0f context switches a second (voluntary + not)\n",
            $2, ($8 - $3) / 1e9 / s * 100, ($9 - $4) / s, ($10 - $5) / s, ($11 - $6) / s }'
    ;;
perf)
    perf record -q -F 4000 -t "$recorder" -o "$report" -- sleep "$seconds" >/dev/null 2>&1
    perf report -i "$report" --no-children --sort dso,sym --stdio 2>/dev/null | grep -v '^#' |
        grep -v '^$' | head -60
    ;;
callers)
    perf record -q -F 1000 --call-graph dwarf,32768 -t "$recorder" -o "$report" \
        -- sleep "$seconds" >/dev/null 2>&1
    perf report -i "$report" --children --sort sym --stdio -g none 2>/dev/null | grep -v '^#' |
        grep -v '^$' | head -60
    ;;
strace)
    timeout 2 strace -f -p "$recorder" -o "$work/strace.out" 2>/dev/null || true
    for tid in $(awk '{ print $1 }' "$work/strace.out" | sort -u); do
        echo "thread $tid ($(cat "/proc/$recorder/task/$tid/comm" 2>/dev/null || echo gone)):"
        awk -v t="$tid" '$1 == t && $2 !~ /^</ { sub(/\(.*/, "", $2); print $2 }' \
            "$work/strace.out" | sort | uniq -c | sort -rn | head -6
    done
    ;;
*)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac
echo "caption at the end: $(caption_seconds) s"
