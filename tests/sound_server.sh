#!/usr/bin/env bash
# Starts, stops or kills the private sound server of a test run: PulseAudio, or PipeWire with its
# session manager and its pulse server, as TINGLAN_SOUND_SERVER says (pulseaudio unless told).
# Either way a null sink is the default sink and its monitor the default source, and the server
# answers on $XDG_RUNTIME_DIR/pulse/native. XDG_RUNTIME_DIR and HOME already point at the run's own
# folders, and for PipeWire XDG_CONFIG_HOME and DBUS_SESSION_BUS_ADDRESS too (tests/desktop_session.sh
# sets them). Tests that take the server away mid-recording call it to bring it back.
#   start  the server named by TINGLAN_SOUND_SERVER
#   stop   whichever runs, as a user's session ends it; kill: at once, as a crash would
# usage: tests/sound_server.sh start|stop|kill
set -euo pipefail
log=${TINGLAN_SOUND_LOG:-/dev/null}
server=${TINGLAN_SOUND_SERVER:-pulseaudio}
pids="$XDG_RUNTIME_DIR/tinglan-sound"
mkdir -p "$pids"

# A process ended earlier may linger as a zombie where nothing reaps orphans; its pid file must not
# keep a new one from starting.
alive() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null || true)
    case "$state" in "" | Z*) return 1 ;; *) return 0 ;; esac
}

# Starts one program of the server in a session of its own, its pid kept under `name`. A shell
# waits for it, to write in the log how it ended: a server that goes while tests run leaves them
# failing one after another, and its end is the only thing that tells why.
launch() {
    local name=$1
    shift
    (
        setsid "$@" &
        echo $! >"$pids/$name.pid"
        code=0
        wait $! || code=$?
        echo "$name ended at $(date +%T.%N), exit status $code$([ "$code" -gt 128 ] && echo " (signal $((code - 128)))")"
    ) >>"$log" 2>&1 </dev/null &
    # The pid file is there before anything looks for it.
    for _ in $(seq 100); do
        [ -s "$pids/$name.pid" ] && return 0
        sleep 0.01
    done
}

# A server that takes the connection and never answers must not hang the run.
answers() {
    timeout 5 pactl info >/dev/null 2>&1
}

# The server's pids: PipeWire's programs from their files, PulseAudio's from its own.
server_pids() {
    local file pid
    for file in "$pids"/*.pid "$XDG_RUNTIME_DIR/pulse/pid"; do
        [ -f "$file" ] || continue
        pid=$(cat "$file" 2>/dev/null || true)
        [ -n "$pid" ] && alive "$pid" && echo "$pid"
    done
    return 0
}

# PipeWire's graph runs at the test signal's rate, 44100 Hz unless TINGLAN_SOUND_RATE says another
# (tests/with_sound_server_at.sh), so that nothing is resampled on its way, and at
# one quantum, the one a client asking for 20 ms periods brings it to: a graph whose quantum follows
# the clients as they come and go gives every client a quantum of silence now and then when it
# changes, and one whose quantum is longer than a record stream's fragment may send that stream
# nothing for seconds.
pipewire_config() {
    local dir="${XDG_CONFIG_HOME:?}/pipewire/pipewire.conf.d"
    mkdir -p "$dir"
    local rate=${TINGLAN_SOUND_RATE:-44100}
    cat >"$dir/50-tinglan-tests.conf" <<EOF
context.properties = {
    default.clock.rate          = $rate
    default.clock.allowed-rates = [ $rate ]
    default.clock.quantum       = 512
    default.clock.min-quantum   = 512
    default.clock.max-quantum   = 512
}
context.objects = [
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = "null"
            node.description = "Null Output"
            media.class      = "Audio/Sink"
            audio.position   = "FL,FR"
        }
    }
]
EOF
}

wait_for_default_source() {
    for _ in $(seq 100); do
        if timeout 5 pactl info 2>/dev/null | grep -q '^Default Source: null.monitor$'; then
            return 0
        fi
        sleep 0.1
    done
    echo "$server did not start" >&2
    cat "$log" >&2
    return 1
}

case "${1:-}" in
start)
    # Already running: the tests that bring the server back after each case ask for it anyway.
    if [ -n "$(server_pids)" ] && answers; then
        exit 0
    fi
    rm -f "$pids"/*.pid
    [ -f "$XDG_RUNTIME_DIR/pulse/pid" ] && ! alive "$(cat "$XDG_RUNTIME_DIR/pulse/pid")" &&
        rm -f "$XDG_RUNTIME_DIR/pulse/pid"
    case "$server" in
    pulseaudio)
        # The null sink at the server's own rate unless TINGLAN_SOUND_RATE says another.
        sink=module-null-sink
        [ -n "${TINGLAN_SOUND_RATE:-}" ] && sink="module-null-sink rate=$TINGLAN_SOUND_RATE"
        setsid pulseaudio --daemonize=no -n --exit-idle-time=-1 --disallow-exit \
            --load="$sink" --load=module-native-protocol-unix >>"$log" 2>&1 </dev/null &
        ;;
    pipewire)
        [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "PipeWire needs a session bus" >&2; exit 1; }
        pipewire_config
        # The pulse server makes its folder only if a look finds none, and fails if one appears
        # in between: the looks for the default source below are clients that make it too.
        mkdir -p -m 700 "$XDG_RUNTIME_DIR/pulse"
        launch pipewire pipewire
        for _ in $(seq 100); do
            [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
            sleep 0.05
        done
        launch wireplumber wireplumber
        launch pipewire-pulse pipewire-pulse
        ;;
    *)
        echo "unknown sound server: $server" >&2
        exit 2
        ;;
    esac
    wait_for_default_source
    ;;
stop | kill)
    # Only this run's server, by its pids: other runs on the machine have servers of their own.
    signal=TERM
    [ "$1" = kill ] && signal=KILL
    running=$(server_pids)
    [ -n "$running" ] && kill "-$signal" $running 2>/dev/null || true
    for _ in $(seq 50); do
        left=""
        for pid in $running; do alive "$pid" && left="$left $pid"; done
        [ -z "$left" ] && ! answers && exit 0
        sleep 0.1
    done
    [ -n "$left" ] && kill -KILL $left 2>/dev/null || true
    ;;
*)
    echo "usage: $0 start|stop|kill" >&2
    exit 2
    ;;
esac
