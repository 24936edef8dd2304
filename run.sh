#!/usr/bin/env bash
# Installs what is missing, builds the program alone (none of the tests or benches), and starts
# it. One line per step; everything the steps print goes to build/run.log, shown only when a
# step fails.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p build
log=build/run.log
: >"$log"

step() { # step WHAT COMMAND...
    local what=$1 status=0
    shift
    printf '%s ... ' "$what"
    "$@" >>"$log" 2>&1 </dev/null || status=$?
    if [ "$status" -ne 0 ]; then
        echo "failed"
        echo "---- $log:" >&2
        cat "$log" >&2
        echo "---- $what failed (exit $status); the whole log is in $log" >&2
        exit "$status"
    fi
    echo "done"
}

step "Debian packages (scripts/install_deps.sh run)" scripts/install_deps.sh run
step "building tinglan-recorder in build/plain" scripts/build.sh plain tinglan-recorder
echo "starting build/plain/app/tinglan-recorder"
exec build/plain/app/tinglan-recorder "$@"
