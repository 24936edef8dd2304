#!/usr/bin/env bash
# Where the wave-input layer's time goes while the program records through its window, thread by
# thread, for this build and any other builds named, side by side, on a private PulseAudio and then
# a private PipeWire (tests/desktop_session.sh) playing a tone into the null sink: a copy of each
# build started and driven with xdotool to record 44100 Hz stereo 16-bit with the waveform
# (bench/window_steps.sh), all recording at once, then measured together over each round. For every
# thread: its CPU (the scheduler's nanosecond counts) and how often it was given a CPU, a second;
# the median of the rounds. The sound server's
# event loop is `wave-in-loop` where it has a thread of its own beside the serving thread
# `wave-in`, and `wave-in` where it does all the work itself.
# usage: bench/wave_in_threads_bench.sh [BUILD_DIR] [seconds, 20] [rounds, 3] [NAME=PROGRAM ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-20}
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
names=(this)
programs=("$build/app/tinglan-recorder")
for other in "$@"; do
    names+=("${other%%=*}")
    programs+=("$(realpath "${other#*=}")")
done
settle=3 # the server's latency, the first paints

# Each thread of a process: name (the window thread by its place), nanoseconds, runs.
threads_of() {
    local stat tid ns runs name
    for stat in /proc/"$1"/task/*/schedstat; do
        tid=${stat%/schedstat}
        tid=${tid##*/}
        read -r ns _ runs <"$stat" 2>/dev/null || continue
        name=$(tr ' ' _ <"/proc/$1/task/$tid/comm")
        [ "$tid" = "$1" ] && name=window
        echo "$tid $name $ns $runs"
    done
}

one_server() { # SERVER
    (
        export TINGLAN_SOUND_SERVER=$1
        source "$root/tests/desktop_session.sh" tinglan-wave-in-threads
        source "$root/bench/window_steps.sh"
        sox -q -n -r 44100 -c 2 -b 16 -t raw - synth 86400 sine 440 gain -6 |
            pacat --format=s16le --rate=44100 --channels=2 &
        pids+=($!)
        sleep 1
        local recorders=() windows=()
        for i in "${!names[@]}"; do
            start_window "${programs[$i]}" "threads-bench-$i"
            record_stereo_44100_16
            recorders+=("$recorder")
            windows+=("$window")
        done
        sleep "$settle"
        for round in $(seq "$rounds"); do
            for i in "${!names[@]}"; do threads_of "${recorders[$i]}" | sort >"$work/t0-$i"; done
            local w0 w1
            w0=$(date +%s%N)
            sleep "$seconds"
            w1=$(date +%s%N)
            for i in "${!names[@]}"; do
                threads_of "${recorders[$i]}" | sort >"$work/t1-$i"
                join "$work/t0-$i" "$work/t1-$i" | awk -v s="$1" -v b="${names[$i]}" -v r="$round" \
                    -v wall=$((w1 - w0)) '{
                        printf "%s|%s|%s|%s|%.4f|%.1f\n", s, b, r, $2, ($6 - $3) * 100 / wall,
                               ($7 - $4) * 1e9 / wall
                    }'
            done
        done
        for i in "${!names[@]}"; do
            # Each window still counts the take in its caption: none has stopped recording.
            echo "$1, ${names[$i]}: $(xdotool getwindowname "${windows[$i]}")" >&2
        done
    )
}

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for server in pulseaudio pipewire; do
    one_server "$server" >>"$rows"
done
# Medians over the rounds, by server, build and thread name (threads of one name summed first).
awk -F'|' -v rounds="$rounds" '
function median(list,    v, n, i, j, t) {
    n = split(list, v, " ")
    for (i = 2; i <= n; ++i)
        for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
{
    key = $1 "|" $2 "|" $4
    cpu[key, $3] += $5; runs[key, $3] += $6; keys[key] = 1
    total[$1 "|" $2 "|(the program)", $3] += $5; keys[$1 "|" $2 "|(the program)"] = 1
}
END {
    for (key in keys) {
        c = ""; r = ""
        for (i = 1; i <= rounds; ++i) { c = c " " cpu[key, i] + total[key, i]; r = r " " runs[key, i] + 0 }
        split(key, part, "|")
        printf "| %s | %s | %s | %.3f | %s |\n", part[1], part[2], part[3], median(c),
               part[3] == "(the program)" ? "" : sprintf("%.0f", median(r))
    }
}' "$rows" | sort -t'|' -k2,2 -k4,4 -k3,3 | {
    printf '| server | build | thread | CPU, %% of one core | runs a second |\n|---|---|---|---|---|\n'
    cat
}
