#!/usr/bin/env bash
# The save of a long take (an hour unless told, unpaced from ALSA's file plugin) against one write
# of the same bytes with fsync, with the take's journal and the saved file on one file system:
# the machine's own (/tmp), then XFS and btrfs made on loop devices, where the save's copy shares
# the journal's extents. Needs root (the loop mounts) and mkfs.xfs and mkfs.btrfs
# (scripts/install_deps.sh bench).
# usage: bench/save_extents_bench.sh [BUILD_DIR] [recording seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
recording=${2:-3600}
bench=$build/bench/capture_bench

work=$(mktemp -d /tmp/tinglan-extents.XXXXXX)
mounts=()
cleanup() {
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
head -c 1048576 /dev/urandom >"$work/source.raw"
printf 'pcm.null { type null }\npcm.!default { type file slave.pcm "null" file "/dev/null" infile "%s" format "raw" }\n' \
    "$work/source.raw" >"$work/asound.conf"
export TINGLAN_AUDIO=alsa ALSA_CONFIG_PATH="$work/asound.conf"

save_on() {
    local folder=$1
    echo "== $2: $(findmnt -n -o FSTYPE -T "$folder")"
    # The journal beside the saved file, as a user's state folder and music on one disk.
    XDG_STATE_HOME="$folder/state" "$bench" save "$recording" "$folder"
    rm -rf "${folder:?}/state"
}

mkdir -p "$work/here"
save_on "$work/here" "the machine's own file system"
# Room for the journal, the saves and the one write: three times an hour's 635 MB, and some.
image_bytes=$(( (recording * 176400 * 3) + (1 << 30) ))
for fs in xfs btrfs; do
    if ! command -v "mkfs.$fs" >/dev/null; then
        echo "== $fs not measured: mkfs.$fs is missing (scripts/install_deps.sh bench)"
        continue
    fi
    truncate -s "$image_bytes" "$work/$fs.img"
    if [ "$fs" = xfs ]; then mkfs.xfs -q -m reflink=1 "$work/$fs.img"; else mkfs.btrfs -q "$work/$fs.img"; fi
    mkdir -p "$work/$fs"
    if ! mount -o loop "$work/$fs.img" "$work/$fs"; then
        echo "== $fs not measured: no loop mount here (root is needed)"
        continue
    fi
    mounts+=("$work/$fs")
    save_on "$work/$fs" "$fs on a loop device"
    umount "$work/$fs"
    rm -f "$work/$fs.img"
done
