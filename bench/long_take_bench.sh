#!/usr/bin/env bash
# Long takes through the program's window on its own X server, from ALSA's file plugin at 44100 Hz
# stereo 16-bit, its reads held to a pace faster than real time (600 times unless told; 0 leaves
# them unpaced, faster than this machine's disk makes a journal durable):
#   memory  the resident memory at 1 min, 1 h, 7 h and 24 h of one take, with the journal kept
#           all along (about 16 GB of disk for the journal)
#   rf64    a take past 4 GiB saved as RF64 and read back by libsndfile, sox and ffmpeg against
#           the count of its frame-counting source (about 14 GB of disk: the source, the journal,
#           the save)
#   crash   the same take killed (kill -9) while paused, then the next start's offer answered and
#           the take read back whole
#   listen  the same take stopped and heard through 试听 on the session's sound server: from its
#           start, its middle and 3 s short of its end, the resident memory while it plays and how
#           soon each drag of the bar is heard (about 5 GB of disk for the journal)
# Each step runs in a memory cgroup of at most 4 GiB, so that a runaway hurts nothing else.
# usage: bench/long_take_bench.sh [BUILD_DIR] [memory|rf64|crash|listen|all] [folder for the files]
#                                 [times real time]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
what=${2:-all}
folder=${3:-/tmp}
times=${4:-600}
bench=$build/bench/long_take_bench
past=4563402752                 # 4.25 GiB: 7.18 hours
source_bytes=$((past + (1 << 29))) # the take's overshoot past its stop stays within the count
memory_cap=$((4 << 30))

source "$root/tests/desktop_session.sh" tinglan-long-take
files=$(mktemp -d "$folder/tinglan-long-take.XXXXXX")
capped_group=""
trap 'session_cleanup; rm -rf "$files"; [ -z "$capped_group" ] || rmdir "$capped_group" 2>/dev/null || true' EXIT
# The take's journal goes beside the bench's files, not into the user's own folder.
export XDG_STATE_HOME="$files/state"
export TINGLAN_AUDIO=alsa ALSA_CONFIG_PATH="$files/asound.conf"

room() {
    local free
    free=$(df --output=avail -B1 "$files" | tail -1)
    if [ "$free" -lt "$1" ]; then
        echo "$2 not measured: it needs $(($1 >> 30)) GiB free in $files, which has $((free >> 30))"
        return 1
    fi
}
source_file=""
use_source() {
    source_file=$1
    printf 'pcm.null { type null }\npcm.!default { type file slave.pcm "null" file "/dev/null" infile "%s" format "raw" }\n' \
        "$1" >"$files/asound.conf"
}
# The bench's program, its reads of the source paced, in a memory cgroup of its own: the cgroup v2
# folder beside this shell's, or the v1 memory controller's.
make_capped_group() {
    local v2 v1 name
    name=$(basename "$files") # unique, also inside a PID namespace where $$ is 1
    v2=$(sed -n 's/^0:://p' /proc/self/cgroup)
    v1=$(sed -n 's/^[0-9]*:memory://p' /proc/self/cgroup)
    if [ -n "$v2" ] && grep -qw memory "/sys/fs/cgroup/cgroup.controllers" 2>/dev/null &&
        mkdir "/sys/fs/cgroup$v2/tinglan-long-take-$name" 2>/dev/null; then
        capped_group=/sys/fs/cgroup$v2/tinglan-long-take-$name
        echo "$memory_cap" >"$capped_group/memory.max"
    elif [ -n "$v1" ] && mkdir "/sys/fs/cgroup/memory$v1/tinglan-long-take-$name" 2>/dev/null; then
        capped_group=/sys/fs/cgroup/memory$v1/tinglan-long-take-$name
        echo "$memory_cap" >"$capped_group/memory.limit_in_bytes"
    else
        echo "no memory cgroup to be made here: every step is capped by prlimit at $((memory_cap * 4 >> 30)) GiB of address space instead"
    fi
}
# With --exec first, the bench takes the place of the (sub)shell that calls this, so that a step
# run in the background has the bench's own process id in $!.
run_bench() {
    local pace=() replace=()
    if [ "$1" = --exec ]; then
        replace=(exec)
        shift
    fi
    [ "$times" != 0 ] && [ -n "$source_file" ] && pace=(pace "$source_file" "$times")
    if [ -n "$capped_group" ]; then
        "${replace[@]}" sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$capped_group" "$bench" "${pace[@]}" "$@"
    else
        "${replace[@]}" prlimit --as=$((memory_cap * 4)) "$bench" "${pace[@]}" "$@"
    fi
}
make_capped_group
counting_source() {
    [ -f "$files/counting.raw" ] || "$bench" source "$files/counting.raw" "$source_bytes"
    use_source "$files/counting.raw"
}

if [ "$what" = memory ] || [ "$what" = all ]; then
    if room $((16 << 30)) "the memory of a 24-hour take"; then
        # Past its end the file plugin gives again what it gave: no count needed here.
        head -c 16777216 /dev/urandom >"$files/noise.raw"
        use_source "$files/noise.raw"
        echo "memory of one take:"
        run_bench memory 0.016667 1 7 24
        rm -rf "$files/state" "$files/noise.raw"
    fi
fi
if [ "$what" = rf64 ] || [ "$what" = all ]; then
    if room $((3 * source_bytes)) "the take past 4 GiB"; then
        counting_source
        echo "a take past 4 GiB, saved:"
        run_bench rf64 "$past" "$files/take.wav"
        rm -rf "$files/state" "$files/take.wav"
    fi
fi
if [ "$what" = crash ] || [ "$what" = all ]; then
    if room $((3 * source_bytes)) "the take past 4 GiB killed"; then
        counting_source
        echo "a take past 4 GiB, killed, then recovered:"
        run_bench --exec crash "$past" >"$files/crash.log" &
        crashed=$!
        until grep -q "waiting to be killed" "$files/crash.log"; do
            kill -0 "$crashed" 2>/dev/null || { cat "$files/crash.log"; exit 1; }
            sleep 1
        done
        kill -9 "$crashed"
        wait "$crashed" 2>/dev/null || true
        cat "$files/crash.log"
        recorded=$(sed -n 's/^recorded \([0-9]*\) bytes.*/\1/p' "$files/crash.log")
        run_bench recover "$recorded" "$files/recovered.wav"
        rm -rf "$files/state" "$files/recovered.wav"
    fi
fi
if [ "$what" = listen ] || [ "$what" = all ]; then
    if room $((source_bytes + (1 << 30))) "the take past 4 GiB heard"; then
        # Past its end the file plugin gives again what it gave: no count needed here.
        head -c 16777216 /dev/urandom >"$files/noise.raw"
        use_source "$files/noise.raw"
        echo "a take past 4 GiB, heard:"
        run_bench listen "$past"
        rm -rf "$files/state" "$files/noise.raw"
    fi
fi
