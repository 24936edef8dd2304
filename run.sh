#!/usr/bin/env bash
# Installs what is missing, builds, and starts the recorder.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install_deps.sh run
scripts/build.sh plain
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
tinglan-recorder needs a graphical desktop, and this session has none (neither DISPLAY nor
WAYLAND_DISPLAY is set). Run ./run.sh from a terminal inside your desktop session, or over
"ssh -X" from one; for a screen without a monitor, start "Xvfb :1 &" and run "DISPLAY=:1 ./run.sh".
MSG
    exit 1
fi
exec build/plain/app/tinglan-recorder "$@"
