#!/usr/bin/env bash
# The CPU that one capture stream costs, side by side on one private sound server playing a tone
# into its null sink: the wave-input layer on the server's own protocol (bench/wave_in_realtime_cpu,
# as the recorder captures: 44100 Hz stereo 16-bit, buffers of 4096 bytes), the same through
# ALSA's plugin for the server (TINGLAN_AUDIO=alsa), parec at 20 ms and arecord at 20 ms periods,
# all four at once, each alone in its process. Measured from outside over the same window, from
# the scheduler's run time of every thread of each process, and the server's over that window too;
# on PulseAudio, then on PipeWire, `repeats` times each. Prints one row per run and the medians,
# each as % of one core and as a ratio to parec.
# usage: bench/wave_in_cpu.sh [BUILD_DIR] [seconds, 30 unless told] [repeats, 3 unless told]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-30}
repeats=${3:-3}
settle=4 # a fresh stream may take a second or two to bring sound
capture=$build/bench/wave_in_realtime_cpu

# Run time of every thread of a process, in nanoseconds.
run_ns() {
    local total=0 file run rest
    for file in /proc/"$1"/task/*/schedstat; do
        read -r run rest <"$file" 2>/dev/null || continue
        total=$((total + run))
    done
    echo "$total"
}

sum_ns() {
    local total=0 pid
    for pid in "$@"; do total=$((total + $(run_ns "$pid"))); done
    echo "$total"
}

percent() { awk -v ns="$1" -v s="$seconds" 'BEGIN { printf "%.3f", ns / (s * 1e9) * 100 }'; }

# One server: every run's row on stdout, as "server native alsa parec arecord server-cpu".
measure_on() {
    (
        export TINGLAN_SOUND_SERVER=$1
        source "$root/tests/desktop_session.sh" tinglan-cpu
        sox -q -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $(((seconds + settle + 5) * repeats + 30)) sine 440 gain -6
        paplay "$work/tone.wav" &
        pids+=($!)
        sleep 1
        server_pids=$(cat "$XDG_RUNTIME_DIR"/tinglan-sound/*.pid "$XDG_RUNTIME_DIR"/pulse/pid 2>/dev/null || true)
        for _ in $(seq "$repeats"); do
            "$capture" $((seconds + settle + 5)) >/dev/null &
            native=$!
            TINGLAN_AUDIO=alsa "$capture" $((seconds + settle + 5)) >/dev/null &
            alsa=$!
            parec --latency-msec=20 --format=s16le --rate=44100 --channels=2 --raw "$work/parec.raw" &
            parec=$!
            arecord -q -f S16_LE -c 2 -r 44100 -t raw --period-time=20000 --buffer-time=2000000 \
                "$work/arecord.raw" 2>/dev/null &
            arecord=$!
            pids+=("$native" "$alsa" "$parec" "$arecord")
            sleep "$settle"
            before=()
            for pid in "$native" "$alsa" "$parec" "$arecord"; do before+=("$(run_ns "$pid")"); done
            # shellcheck disable=SC2086
            server_before=$(sum_ns $server_pids)
            sleep "$seconds"
            row="$1"
            i=0
            for pid in "$native" "$alsa" "$parec" "$arecord"; do
                row="$row $(percent $(($(run_ns "$pid") - before[i])))"
                i=$((i + 1))
            done
            # shellcheck disable=SC2086
            row="$row $(percent $(($(sum_ns $server_pids) - server_before)))"
            echo "$row"
            kill "$native" "$alsa" "$parec" "$arecord" 2>/dev/null || true
            wait "$native" "$alsa" "$parec" "$arecord" 2>/dev/null || true
        done
    )
}

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
echo "CPU of one capture stream, % of one core over $seconds s, all four at once; then the sound server's"
printf '%-11s %8s %8s %8s %8s %8s %13s %13s %13s\n' server native alsa parec arecord "server" \
    native/parec alsa/parec arecord/parec
for server in pulseaudio pipewire; do
    measure_on "$server" | tee -a "$rows" | awk '{ printf "%-11s %8s %8s %8s %8s %8s %13.2f %13.2f %13.2f\n",
        $1, $2, $3, $4, $5, $6, $2 / $4, $3 / $4, $5 / $4 }'
done
# The median of one column of a server's rows.
median() {
    awk -v s="$1" -v c="$2" '$1 == s { print $c }' "$rows" | sort -n |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "medians:"
for server in pulseaudio pipewire; do
    m=()
    for column in 2 3 4 5 6; do m+=("$(median "$server" "$column")"); done
    echo "$server ${m[*]}" | awk '{ printf "%-11s %8.3f %8.3f %8.3f %8.3f %8.3f %13.2f %13.2f %13.2f\n",
        $1, $2, $3, $4, $5, $6, $2 / $4, $3 / $4, $5 / $4 }'
done
