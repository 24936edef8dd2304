#!/usr/bin/env bash
# Starts or stops the private PulseAudio daemon of a test run (XDG_RUNTIME_DIR and HOME already
# point at the run's own folders). Tests that kill the server mid-recording call it to start
# it again.
# usage: tests/pulse_server.sh start|stop
set -euo pipefail
log=${TINGLAN_PULSE_LOG:-/dev/null}
case "${1:-}" in
start)
    # A daemon killed earlier may linger as a zombie where nothing reaps orphans; its pid file
    # would keep the new daemon from starting.
    pidfile="$XDG_RUNTIME_DIR/pulse/pid"
    if [ -f "$pidfile" ]; then
        state=$(ps -o stat= -p "$(cat "$pidfile")" 2>/dev/null || true)
        case "$state" in "" | Z*) rm -f "$pidfile" ;; esac
    fi
    setsid pulseaudio --daemonize=no -n --exit-idle-time=-1 --disallow-exit \
        --load=module-null-sink --load=module-native-protocol-unix >>"$log" 2>&1 </dev/null &
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && exit 0
        sleep 0.1
    done
    echo "PulseAudio did not start" >&2
    cat "$log" >&2
    exit 1
    ;;
stop)
    # Only this run's daemon, by its pid: other runs on the machine have daemons of their own.
    pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null || true)
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        pactl info >/dev/null 2>&1 || exit 0
        sleep 0.1
    done
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
