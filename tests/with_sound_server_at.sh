#!/usr/bin/env bash
# Runs one test on a sound server of its own (pulseaudio or pipewire) whose null sink, and for
# PipeWire its graph, runs at RATE, as a desktop's runs at 48000 Hz; PipeWire with its session
# manager, its pulse server and a session bus of their own. All of it stops when the test ends.
# The run's own server runs at its test signal's 44100 Hz for the other tests, beside this one.
# usage: tests/with_sound_server_at.sh SERVER RATE TEST [ARGUMENTS...]
set -uo pipefail
root=$(cd "$(dirname "$0")" && pwd)
server=$1
rate=$2
shift 2
work=$(mktemp -d "/tmp/tinglan-$server-$rate.XXXXXX")
export TINGLAN_SOUND_SERVER=$server TINGLAN_SOUND_RATE=$rate
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
export TINGLAN_SOUND_LOG="$work/$server.log"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pulse"
chmod 700 "$XDG_RUNTIME_DIR"
# The server's clients start none of their own accord.
printf 'autospawn = no\n' >"$XDG_CONFIG_HOME/pulse/client.conf"
bus=""
cleanup() {
    "$root/sound_server.sh" stop >/dev/null 2>&1 || true
    [ -n "$bus" ] && kill "$bus" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
if [ "$server" = pipewire ]; then
    exec {busfd}<> <(:)
    dbus-daemon --session --fork --nopidfile --address="unix:path=$work/bus" \
        --print-pid="$busfd" >>"$TINGLAN_SOUND_LOG" 2>&1
    read -r -t 10 bus <&"$busfd" || { echo "dbus-daemon did not start" >&2; exit 1; }
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
fi
"$root/sound_server.sh" start || exit 1
status=0
"$@" || status=$?
exit "$status"
