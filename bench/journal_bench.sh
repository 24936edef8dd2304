#!/usr/bin/env bash
# The take's journal's CPU while the recorder records 44100 Hz stereo 16-bit in real time from a
# private PulseAudio daemon's null sink, in turns with the same recording without a journal.
# usage: bench/journal_bench.sh [BUILD_DIR] [seconds per recording, 60 unless told] [rounds, 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-60}
rounds=${3:-3}
source "$root/tests/desktop_session.sh" tinglan-journal-bench
"$build/bench/capture_bench" journal "$seconds" "$rounds"
