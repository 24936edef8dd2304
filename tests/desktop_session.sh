# Sourced (bash) by tests/run_suite.sh and by the benches that run the program as a user does: an
# X server (Xvfb) and a private sound server with a null sink, whose monitor is then the default
# capture source, both for the server's own clients and through ALSA's default device. The sound
# server is PulseAudio, or PipeWire when TINGLAN_SOUND_SERVER=pipewire; session_sound_server
# swaps it for the other. Everything stops, and the folder `work` goes, when the sourcing shell
# exits; processes added to `pids` are ended then too.
# usage: source tests/desktop_session.sh PREFIX   (PREFIX names the private folder in /tmp)
session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "/tmp/$1.XXXXXX")
pids=()
session_dbus=""
session_server="" # the sound server this session started, if any
session_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    session_stop_sound
    [ -n "$session_dbus" ] && kill "$session_dbus" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap session_cleanup EXIT

session_stop_sound() {
    if [ -n "$session_server" ]; then
        "$session_root/sound_server.sh" stop >/dev/null 2>&1 || true
    fi
    session_server=""
}

# Starts the sound server named (pulseaudio or pipewire) in place of the one running, with a
# runtime folder of its own, so that nothing the first one left behind is in the second's way.
session_sound_server() {
    session_stop_sound
    export TINGLAN_SOUND_SERVER=$1
    export XDG_RUNTIME_DIR="$work/runtime-$1"
    export TINGLAN_SOUND_LOG="$work/$1.log"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    if [ "$1" = pipewire ] && [ -z "$session_dbus" ]; then
        # PipeWire's session manager wants a session bus: a private one, not the machine's.
        exec {busfd}<> <(:)
        dbus-daemon --session --fork --nopidfile --address="unix:path=$work/bus" \
            --print-pid="$busfd" >>"$TINGLAN_SOUND_LOG" 2>&1
        read -r -t 10 session_dbus <&"$busfd" || { echo "dbus-daemon did not start" >&2; exit 1; }
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
    fi
    session_server=$1
    "$session_root/sound_server.sh" start
}

# X server: Xvfb picks a free display number and tells it on a descriptor. It must not reset
# when its last client leaves: a program started in that moment could not connect.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <&"$displayfd" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

# Sound server: a home of its own, whose ALSA configuration makes the default PCM the server's
# and whose client configuration starts no server of its own accord.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME/.config/pulse"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
printf 'autospawn = no\n' >"$HOME/.config/pulse/client.conf"
session_sound_server "${TINGLAN_SOUND_SERVER:-pulseaudio}"
export TINGLAN_TEST_PULSE=1

# No system bus: the program's lock that keeps the machine awake must never reach the machine's
# own login manager from a test. The tests of the lock start a bus and a login manager of their own.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"

unset QT_QPA_PLATFORM
export QT_QPA_FONTDIR=/usr/share/fonts
