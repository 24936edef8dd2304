#!/usr/bin/env bash
# Where the program's CPU goes while it records with the waveform moving. The program is built
# from this tree once more, with switches read from the environment (bench/where_time_goes.patch),
# and bench/recording_cpu_bench.sh measures it side by side five ways in every round:
#   as it is;
#   without new captions (no-caption): the caption keeps the program's name;
#   without the chart (no-chart): the tap's new sound wakes the window, which brings the caption
#   up to date but copies nothing into the chart, so nothing is repainted;
#   with neither (idle-wakes): what the tap's wake-ups of the window cost, doing nothing;
#   without the tap (no-tap): no stream of the tap, no new sound, and the time timer alone keeps
#   the caption.
# The differences between the rows are what each piece costs; the program's own threads are
# listed at the end of the bench's output.
# usage: bench/where_time_goes.sh [seconds per recorder, 30] [rounds, 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
rounds=${2:-3}
tree=$(mktemp -d /tmp/tinglan-where.XXXXXX)
trap 'rm -rf "$tree"' EXIT

# The tree's own files: those git tracks, or outside a checkout all but the builds.
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$root" ls-files -z
else
    (cd "$root" && find . -path ./build -prune -o -type f -print0)
fi | (cd "$root" && xargs -0 cp --parents --target-directory="$tree")
if ! (cd "$tree" && git apply "$root/bench/where_time_goes.patch"); then
    echo "bench/where_time_goes.patch no longer fits app/: make it again for the handlers as they are" >&2
    exit 1
fi
cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$tree/build" -j "$(nproc)" --target tinglan-recorder chart_moving >/dev/null

variants=()
for variant in no-caption:SCRATCH_NO_CAPTION no-chart:SCRATCH_NO_CHART \
    idle-wakes:SCRATCH_NO_CAPTION,SCRATCH_NO_CHART no-tap:SCRATCH_NO_TAP; do
    name=${variant%%:*}
    switches=${variant#*:}
    # A copy of its own, so that the single-instance guard tells the variants apart.
    cp "$tree/build/app/tinglan-recorder" "$tree/tinglan-$name"
    printf '#!/bin/sh\nexec env %s %s "$@"\n' "$(echo "$switches" | sed 's/\([^,]*\)/\1=1/g; s/,/ /g')" \
        "$tree/tinglan-$name" >"$tree/$name"
    chmod +x "$tree/$name"
    variants+=("$name=$tree/$name")
done
"$root/bench/recording_cpu_bench.sh" "$tree/build" "$seconds" "$rounds" "${variants[@]}"
