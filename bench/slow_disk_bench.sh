#!/usr/bin/env bash
# The journal on a disk slower than the sound for a while: a small ext4 image on a loop device,
# frozen mid-take while the recorder records the sound server in real time, then thawed. Prints,
# each second, what waits for the disk and the resident memory, and whether the journal was kept.
# Needs root (the loop mount and the freeze); run it inside unshare --pid --fork --mount-proc.
# usage: bench/slow_disk_bench.sh [BUILD_DIR] [seconds frozen, 30 unless told]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-30}
source "$root/tests/desktop_session.sh" tinglan-slow-disk-bench
disk=$(mktemp -d /tmp/tinglan-slow-disk.XXXXXX)
truncate -s 256M "$disk/disk.img"
mkfs.ext4 -q -F "$disk/disk.img"
mkdir "$disk/mount"
mount -o loop "$disk/disk.img" "$disk/mount"
status=0
"$build/bench/capture_bench" stall "$seconds" "$disk/mount" || status=$?
umount "$disk/mount"
rm -rf "$disk"
exit $status
