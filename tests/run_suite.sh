#!/usr/bin/env bash
# Runs the tests of one build with what they need around them: an X server (Xvfb) and a private
# PulseAudio daemon with a null sink, both started here and stopped when the run ends.
# usage: tests/run_suite.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift

work=$(mktemp -d /tmp/tinglan-tests.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# X server: Xvfb picks a free display number and tells it on a descriptor. It must not reset
# when its last client leaves: a program started in that moment could not connect.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <&"$displayfd" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

# Sound server: its own runtime folder and home, whose ALSA configuration makes the default PCM
# the server's; the null sink's monitor is then the default capture source.
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME/.config/pulse"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
printf 'autospawn = no\n' >"$HOME/.config/pulse/client.conf"
export TINGLAN_PULSE_LOG="$work/pulse.log"
"$(dirname "$0")/pulse_server.sh" start
export TINGLAN_TEST_PULSE=1

unset QT_QPA_PLATFORM
export QT_QPA_FONTDIR=/usr/share/fonts
status=0
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" "$@" || status=$?
"$(dirname "$0")/pulse_server.sh" stop || true
exit $status
