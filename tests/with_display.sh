#!/usr/bin/env bash
# Runs one test on an X server of its own (Xvfb), stopped when the test ends: the keyboard focus
# and the pointer are one per display, and windows of tests running beside it would take them.
# usage: tests/with_display.sh TEST [ARGUMENTS...]
set -uo pipefail
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
server=$!
if ! read -r -t 20 number <&"$displayfd"; then
    echo "Xvfb did not start" >&2
    kill "$server" 2>/dev/null
    exit 1
fi
export DISPLAY=":$number"
status=0
"$@" || status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
