#!/usr/bin/env bash
# Power cuts mid-take: the journal on a loop-mounted ext4 image while the recorder records the
# sound server in real time, the image copied at each cut, checked by e2fsck and recovered as a
# journal of an earlier boot. Prints what each cut lost. Needs root (the loop mount).
# usage: bench/power_cut_bench.sh [BUILD_DIR] [cuts, 15 unless told]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
cuts=${2:-15}
TINGLAN_POWER_CUTS=$cuts TINGLAN_SOUND_SERVER=${TINGLAN_SOUND_SERVER:-pulseaudio} \
    unshare --pid --fork --mount-proc "$root/tests/run_suite.sh" "$build" -R '^tst_power_cut_pulse$' -V |
    grep -E 'QINFO|FAIL|Loc:' | sed 's/^.*aPowerCutLosesAtMostASecond() //'
