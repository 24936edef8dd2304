#!/usr/bin/env bash
# What recording costs the processor: the program as a user runs it, beside its peers in one run.
# On a private X server (Xvfb) and a private sound server playing a tone into its null sink (set
# up as for the tests, tests/desktop_session.sh), each recorder records 44100 Hz stereo 16-bit
# alone, in turn, round after round:
#   - the program's window, driven with xdotool (the drop-downs picked, 录音 clicked), with the
#     waveform moving (checked on screen) and the caption counting; then the same with the window
#     minimised (unmapped, as a window manager does it) and with it covered by another window;
#   - any other build of the program named on the command line, the same way (before and after:
#     `before=../old/build/plain/app/tinglan-recorder`), with what this build costs beyond it;
#   - arecord at the program's 20 ms periods, through ALSA's default device (the server);
#   - `parec --latency-msec=20`, the server's own client;
#   - the desktop's simple recorder, when it is installed (scripts/install_deps.sh bench);
#   - and nothing at all, for what the servers cost while nobody records.
# For each: its own CPU (every thread, from the scheduler's nanosecond counts), the X server's
# and the sound server's over the same span, and its resident memory; the median of the rounds;
# the program's ratios to arecord and to parec, each taken within a round; where each build's time
# goes, thread by thread, with each thread's context switches a second (its wake-ups); and how many
# new captions a second each build's window gets, as the X server tells of them (xprop -spy).
# usage: bench/recording_cpu_bench.sh [BUILD_DIR] [seconds per recorder, 30] [rounds, 3]
#                                     [NAME=PROGRAM ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-30}
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
others=("$@")
settle=3 # seconds of recording before each measurement: the server's latency, the first paints

source "$root/tests/desktop_session.sh" tinglan-cpu
source "$root/bench/window_steps.sh"
xserver=${pids[0]} # the session starts its X server first
results="$work/results"
threads="$work/threads"
captions="$work/captions-all"
: >"$results"
: >"$threads"
: >"$captions"

# A tone for the whole run, playing before anything records.
sox -q -n -r 44100 -c 2 -b 16 -t raw - synth 86400 sine 440 gain -6 |
    pacat --format=s16le --rate=44100 --channels=2 &
pids+=($!)
sleep 1

# Nanoseconds on a CPU so far, over every thread of the processes given.
cpu_ns() {
    local total=0 pid stat ns
    for pid in "$@"; do
        for stat in /proc/"$pid"/task/*/schedstat; do
            read -r ns _ <"$stat" 2>/dev/null && total=$((total + ns))
        done
    done
    echo "$total"
}

# The processes of this run's sound server, by the runtime folder they serve.
sound_server_pids() {
    local dir name
    for dir in /proc/[0-9]*; do
        name=$(cat "$dir/comm" 2>/dev/null) || continue
        case "$name" in
        pulseaudio | pipewire | pipewire-pulse | wireplumber)
            tr '\0' '\n' <"$dir/environ" 2>/dev/null |
                grep -qxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" && echo "${dir#/proc/}"
            ;;
        esac
    done
    return 0
}

resident_mib() {
    local total=0 pid kb
    for pid in "$@"; do
        kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || kb=0
        total=$((total + ${kb:-0}))
    done
    awk -v kb="$total" 'BEGIN { printf "%.1f", kb / 1024 }'
}

# Each thread of a process: its id, its name, its nanoseconds so far, the times it has been given
# a CPU, and its context switches, voluntary and not (/proc/PID/task/TID/status): how often it
# went to sleep, about its wake-ups, and how often it was made to give way.
thread_ns() {
    local stat tid ns runs
    for stat in /proc/"$1"/task/*/schedstat; do
        tid=${stat%/schedstat}
        tid=${tid##*/}
        read -r ns _ runs <"$stat" 2>/dev/null || continue
        echo "$tid $(tr ' ' _ <"/proc/$1/task/$tid/comm") $ns $runs" \
            "$(awk '/^(non)?voluntary_ctxt_switches:/ { printf "%s ", $2 }' \
                "/proc/$1/task/$tid/status" 2>/dev/null)"
    done
}

# Measures what is recording now (pids in `measured`) for `seconds`, as recorder $1 in round $2.
measure() {
    local servers c0 x0 s0 w0 c1 x1 s1 w1
    servers=$(sound_server_pids)
    [ ${#measured[@]} -gt 0 ] && thread_ns "${measured[0]}" >"$work/threads0"
    c0=$(cpu_ns "${measured[@]}")
    x0=$(cpu_ns "$xserver")
    s0=$(cpu_ns $servers)
    w0=$(date +%s%N)
    sleep "$seconds"
    c1=$(cpu_ns "${measured[@]}")
    x1=$(cpu_ns "$xserver")
    s1=$(cpu_ns $servers)
    w1=$(date +%s%N)
    echo "$2|$1|$(((c1 - c0) * 100000 / (w1 - w0)))|$(((x1 - x0) * 100000 / (w1 - w0)))|$(((s1 - s0) * 100000 / (w1 - w0)))|$(resident_mib "${measured[@]}")" >>"$results"
    if [ ${#measured[@]} -gt 0 ] && [ "${window_program:-}" = "$1" ]; then
        thread_ns "${measured[0]}" >"$work/threads1"
        # The main thread is the one whose id is the process's; the others by their names.
        join <(sort "$work/threads0") <(sort "$work/threads1") | awk -v main="${measured[0]}" \
            -v wall=$((w1 - w0)) -v round="$2" -v program="$1" '{
                name = program ": " ($1 == main ? "window thread" : $2)
                printf "%s|%s|%d|%d|%.1f|%.1f|%.1f\n", round, name, $1, ($8 - $3) * 100000 / wall,
                       ($9 - $4) * 1e9 / wall, ($10 - $5) * 1e9 / wall, ($11 - $6) * 1e9 / wall
            }' >>"$threads"
    fi
}

# The program: started, driven to record, checked to record with the waveform moving.
program_names=(tinglan-recorder)
program_paths=("$build/app/tinglan-recorder")
for other in "${others[@]}"; do
    program_names+=("${other%%=*}")
    program_paths+=("$(realpath "${other#*=}")")
done
# VIEW: shown (unless told), minimised (the window unmapped, as a window manager minimises it;
# the bench runs none) or covered (a window of the screen's size mapped above it).
record_with_window() { # NAME PROGRAM ROUND [VIEW]
    local view=${4:-shown} name=$1 cover=""
    [ "$view" != shown ] && name="$1, $view"
    start_window "$2" "cpu-bench-$1"
    record_stereo_44100_16
    sleep "$settle"
    local before
    before=$(caption_seconds)
    # Another build may leave the waveform still on purpose (to measure what it costs); this one
    # must not.
    if ! "$build/bench/chart_moving" "$window" >"$work/moving" && [ "$1" = "${program_names[0]}" ]; then
        echo "$1: the waveform does not move: $(cat "$work/moving")" >&2
        exit 1
    fi
    case "$view" in
    minimised) xdotool windowunmap --sync "$window" ;;
    covered)
        xmessage -geometry 1280x1024+0+0 "covering the recorder's window" &
        cover=$!
        pids+=("$cover")
        ;;
    esac
    [ "$view" != shown ] && sleep 1
    measured=("$recorder")
    # Every new caption, as the X server tells of it.
    xprop -spy -id "$window" _NET_WM_NAME >"$work/captions" 2>/dev/null &
    local spy=$! spied
    spied=$(date +%s%N)
    window_program=$name
    measure "$name" "$3"
    window_program=""
    kill "$spy" 2>/dev/null || true
    wait "$spy" 2>/dev/null || true
    # The first line is the caption as it stood when the spy began.
    echo "$3|$name|$(($(wc -l <"$work/captions") - 1))|$(($(date +%s%N) - spied))" >>"$captions"
    case "$view" in
    minimised) xdotool windowmap --sync "$window" ;;
    covered) kill "$cover" 2>/dev/null || true ;;
    esac
    [ "$view" != shown ] && sleep 1 # seen again before the keys that end it
    local after
    after=$(caption_seconds)
    echo "  $name, round $3: caption ${before:-none} -> ${after:-none} s, $(tail -n 1 "$captions" |
        awk -F'|' '{ printf "%.1f", $3 * 1e9 / $4 }') new captions a second; $(cat "$work/moving")" >&2
    close_window
    wait "$recorder" 2>/dev/null || true
}

measure_then_end() { # NAME ROUND PID
    measured=("$3")
    measure "$1" "$2"
    kill "$3" 2>/dev/null || true
    wait "$3" 2>/dev/null || true
}

# A command-line recorder: started, given time to reach the server, measured, ended.
record_with() { # NAME ROUND COMMAND...
    local name=$1 round=$2
    shift 2
    "$@" >/dev/null 2>"$work/recorder.log" &
    local pid=$!
    sleep "$settle"
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "$name did not record: $(cat "$work/recorder.log")" >&2
        exit 1
    fi
    measure_then_end "$name" "$round" "$pid"
}

# The desktop's simple recorder, when installed: on a session bus of its own, with its cheapest
# renderer, its settings in memory (their defaults: stereo, lossless), its record button clicked.
# It starts the desktop's accessibility bus as it would on a desktop, which then lives until the
# run ends.
simple_recorder=/usr/bin/gnome-sound-recorder
simple_recorder_name="the desktop's simple recorder"
if [ -x "$simple_recorder" ]; then
    bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*}
    pids+=("${bus##*$'\n'}")
else
    echo "$simple_recorder_name is not installed (scripts/install_deps.sh bench): measured without it" >&2
fi
record_with_simple_recorder() { # ROUND
    GSK_RENDERER=cairo GSETTINGS_BACKEND=memory "$simple_recorder" >"$work/simple.log" 2>&1 &
    local pid=$! own
    pids+=("$pid")
    own=$(xdotool search --sync --onlyvisible --pid "$pid" | head -n 1)
    sleep 1
    xdotool mousemove --window "$own" 58 28 click 1 # its record button, at the top left
    sleep "$settle"
    if ! pactl list source-outputs | grep -q "application.process.id = \"$pid\""; then
        echo "$simple_recorder_name did not start recording: $(cat "$work/simple.log")" >&2
        exit 1
    fi
    measure_then_end "$simple_recorder_name" "$1" "$pid"
}

server_name=$(pactl info | sed -n 's/^Server Name: //p')
server_version=$(pactl info | sed -n 's/^Server Version: //p')
echo "sound server: $server_name $server_version; X server: Xvfb; $rounds rounds of $seconds s each" >&2
for round in $(seq "$rounds"); do
    measured=()
    measure nothing "$round"
    for i in "${!program_names[@]}"; do
        record_with_window "${program_names[$i]}" "${program_paths[$i]}" "$round"
    done
    for view in minimised covered; do
        for i in "${!program_names[@]}"; do
            record_with_window "${program_names[$i]}" "${program_paths[$i]}" "$round" "$view"
        done
    done
    record_with "arecord, 20 ms periods" "$round" arecord -q -D default --period-time=20000 \
        --buffer-time=2000000 -f S16_LE -c 2 -r 44100 -t raw /dev/null
    record_with "parec --latency-msec=20" "$round" parec --latency-msec=20 --format=s16le \
        --rate=44100 --channels=2
    if [ -x "$simple_recorder" ]; then
        record_with_simple_recorder "$round"
    fi
done

# Medians of the rounds, then the ratios within each round.
peer_list=$(IFS='|'; echo "${program_names[*]:1}")
awk -F'|' -v program="${program_names[0]}" -v server="$server_name $server_version" \
    -v peers="$peer_list" \
    -v simple="$simple_recorder_name" \
    -v seconds="$seconds" -v rounds="$rounds" '
function median(list, n,    sorted, i, j, t) {
    split(list, sorted, " ")
    n = length(sorted)
    for (i = 2; i <= n; ++i)
        for (j = i; j > 1 && sorted[j - 1] + 0 > sorted[j] + 0; --j) {
            t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
        }
    return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
}
{
    if (!($2 in seen)) { seen[$2] = 1; order[++names] = $2 }
    own[$2] = own[$2] " " $3 / 1000; x[$2] = x[$2] " " $4 / 1000; snd[$2] = snd[$2] " " $5 / 1000
    all[$2] = all[$2] " " ($3 + $4 + $5) / 1000; rss[$2] = rss[$2] " " $6
    byRound[$1, $2] = $3; allByRound[$1, $2] = $3 + $4 + $5
}
END {
    printf "\n%s, Xvfb, 44100 Hz stereo 16-bit, median of %d rounds of %d s each recorder\n\n", server, rounds, seconds
    printf "| recorder | itself | X server | sound server | the three | the three, above nothing | resident |\n"
    printf "|---|---|---|---|---|---|---|\n"
    base = median(all["nothing"])
    for (i = 1; i <= names; ++i) {
        n = order[i]
        printf "| %s | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %s |\n", n, median(own[n]),
               median(x[n]), median(snd[n]), median(all[n]), median(all[n]) - base,
               n == "nothing" ? "" : sprintf("%.1f MiB", median(rss[n]))
    }
    printf "\n"
    for (i = 1; i <= names; ++i) {
        n = order[i]
        if (n == "nothing" || n == program) continue
        ratios = ""
        for (r = 1; r <= rounds; ++r)
            if (byRound[r, n] > 0) ratios = ratios " " byRound[r, program] / byRound[r, n]
        if (ratios != "")
            printf "%s ÷ %s, each round: %s; median %.2f\n", program, n, ratios, median(ratios)
    }
    parec = "parec --latency-msec=20"
    for (v = 1; v <= 2; ++v) {
        n = program (v == 1 ? ", minimised" : ", covered")
        ratios = ""
        for (r = 1; r <= rounds; ++r)
            if (byRound[r, parec] > 0) ratios = ratios " " byRound[r, n] / byRound[r, parec]
        if (ratios != "")
            printf "%s ÷ %s, each round: %s; median %.2f (goal at most 2): %s\n", n, parec, ratios,
                   median(ratios), median(ratios) <= 2 ? "met" : "not met"
    }
    printf "\n%s itself: %.2f %% of one core (goal at most 1.5 %%): %s\n", program,
           median(own[program]), median(own[program]) <= 1.5 ? "met" : "not met"
    # Each other build: what this one costs beyond it, within each round (under the same
    # load of the machine), and its median.
    split(peers, peer, "|")
    for (p in peer) {
        n = peer[p]
        if (n == "" || !(n in seen)) continue
        diffs = ""
        for (r = 1; r <= rounds; ++r)
            diffs = diffs " " (byRound[r, program] - byRound[r, n]) / 1000
        printf "%s itself beyond %s, each round:%s; median %+.2f points of one core (goal at most +0.1 for a change that adds to the recording): %s\n",
               program, n, diffs, median(diffs), median(diffs) <= 0.1 ? "met" : "not met"
    }
    if (simple in seen) {
        ours = median(all[program]) - base; theirs = median(all[simple]) - base
        printf "%s, the X server and the sound server, above nothing: %.2f %%, against %.2f %% for %s: %.2f of it (goal at most 0.5): %s\n",
               program, ours, theirs, simple, ours / theirs, ours <= theirs / 2 ? "met" : "not met"
    }
}' "$results"

echo
# The median of the numbers in a space-separated list, for the two tables below.
median_of_list='function median(list,    sorted, m, i, j, t) {
    m = split(list, sorted, " ")
    for (i = 2; i <= m; ++i)
        for (j = i; j > 1 && sorted[j - 1] + 0 > sorted[j] + 0; --j) {
            t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
        }
    return m % 2 ? sorted[(m + 1) / 2] : (sorted[m / 2] + sorted[m / 2 + 1]) / 2
}
'
echo "where the program's time goes (median of the rounds; context switches from /proc/PID/task/TID/status):"
awk -F'|' "$median_of_list"'{ if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 }
             sum[$1, $2] += $4 / 1000; runs[$1, $2] += $5; ++count[$1, $2]; rounds[$1] = 1
             vol[$1, $2] += $6; invol[$1, $2] += $7 }
END {
    for (i = 1; i <= n; ++i) {
        list = ""; wakes = ""; threads = 0; v = ""; nv = ""
        for (r in rounds) {
            list = list " " sum[r, order[i]]; wakes = wakes " " runs[r, order[i]]
            v = v " " vol[r, order[i]]; nv = nv " " invol[r, order[i]]
            threads = count[r, order[i]]
        }
        printf "  %-28s %.2f %% of one core, %5.0f runs a second, %5.1f + %4.1f context switches a second (voluntary + not)\n",
               order[i] (threads > 1 ? " (" threads " threads)" : ""), median(list), median(wakes),
               median(v), median(nv)
    }
}' "$threads"

echo
echo "new captions a second, as the X server told of them (median of the rounds):"
awk -F'|' "$median_of_list"'{ if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 }
             rates[$2] = rates[$2] " " $3 * 1e9 / $4 }
END { for (i = 1; i <= n; ++i) printf "  %-28s %.1f\n", order[i], median(rates[order[i]]) }' "$captions"
