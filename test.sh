#!/usr/bin/env bash
# Installs what is missing, builds the plain, AddressSanitizer+UBSan and ThreadSanitizer flavours,
# and runs every test: all of them in the plain and the asan builds, the threaded ones under tsan.
# The runs go side by side, each with an X server, a sound server and a process list of its own
# (a PID namespace: the single-copy guard counts the program's copies in /proc, and would count
# another run's); their output is shown one run after the other once all have ended.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install_deps.sh test
status=0
echo "== layout (clang-format)"
scripts/check_format.sh || status=1
for flavour in plain asan tsan; do
    echo "== building $flavour"
    scripts/build.sh "$flavour"
done

# Root makes a PID namespace at will; a user needs a user namespace for it, where the system
# allows them. Without either, the runs go one after the other.
apart=()
if [ "$(id -u)" -eq 0 ]; then
    apart=(unshare --pid --fork --mount-proc)
elif unshare --map-current-user --pid --fork --mount-proc true 2>/dev/null; then
    apart=(unshare --map-current-user --pid --fork --mount-proc)
fi
logs=$(mktemp -d /tmp/tinglan-test-logs.XXXXXX)
trap 'rm -rf "$logs"' EXIT
titles=()
pids=()  # of the runs going side by side
codes=() # of the runs that have ended
# run TITLE COMMAND...: one run of the tests, its output kept for later.
run() {
    local log code=0
    log="$logs/${#titles[@]}"
    titles+=("$1")
    shift
    if [ ${#apart[@]} -gt 0 ]; then
        "${apart[@]}" "$@" >"$log" 2>&1 &
        pids+=($!)
        codes+=("")
    else
        "$@" >"$log" 2>&1 || code=$?
        pids+=("")
        codes+=("$code")
    fi
}
# finish I: waits for run I to end, once.
finish() {
    local code=0
    [ -n "${codes[$1]}" ] && return 0
    wait "${pids[$1]}" || code=$?
    codes[$1]=$code
}

run "tests, plain build, on PulseAudio" \
    env TINGLAN_SOUND_SERVER=pulseaudio tests/run_suite.sh build/plain
# On PulseAudio alone: what this build looks for does not depend on the server, and the plain and
# the ThreadSanitizer runs take the tests that need one to PipeWire as well.
run "tests, AddressSanitizer and UBSan, on PulseAudio" \
    env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp TINGLAN_SOUND_SERVER=pulseaudio \
    tests/run_suite.sh build/asan
# The tests on a sound server start its tools (pactl, paplay) from a process that has threads.
tsan="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/tests/tsan.supp"
run "tests, ThreadSanitizer, on PulseAudio" \
    env TSAN_OPTIONS="$tsan" TINGLAN_SOUND_SERVER=pulseaudio tests/run_suite.sh build/tsan -L threads
# PipeWire's graph misses cycles, and runs slow, while the runs above go on beside it: its
# real-time tests begin once they have ended, the plain and the tsan build's side by side.
finish 0
finish 1
finish 2
run "tests, plain build, on PipeWire: the tests that need a sound server" \
    env TINGLAN_SOUND_SERVER=pipewire tests/run_suite.sh build/plain -L pulse
run "tests, ThreadSanitizer, on PipeWire: the threaded tests that need a sound server" \
    env TSAN_OPTIONS="$tsan" TINGLAN_SOUND_SERVER=pipewire tests/run_suite.sh build/tsan -L threads -L pulse

for i in "${!titles[@]}"; do
    finish "$i"
    echo "== ${titles[$i]}"
    cat "$logs/$i"
    [ "${codes[$i]}" -eq 0 ] || { echo "== that run failed (exit ${codes[$i]})"; status=1; }
done
exit $status
