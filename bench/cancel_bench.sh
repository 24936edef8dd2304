#!/usr/bin/env bash
# 取消 during a WAV save onto a slow disk: an ext4 on a loop device whose writes the block layer
# holds to 10 MB/s (cgroup v2's io.max on the root's children, or v1's blkio throttle at the root,
# which also holds the kernel's own writeback), then bench/cancel_bench on it. Needs root (the loop
# device, its mount and the throttle); everything is undone at the end.
# usage: bench/cancel_bench.sh [BUILD_DIR] [bytes per second]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
rate=${2:-10000000}

work=$(mktemp -d /tmp/tinglan-cancel.XXXXXX)
device=
throttle=
group=
cleanup() {
    [ -n "$throttle" ] && echo "$throttle" >"$throttle_file" 2>/dev/null || true
    if [ -n "$group" ]; then
        echo $$ >/sys/fs/cgroup/cgroup.procs 2>/dev/null || true
        rmdir "$group" 2>/dev/null || true
    fi
    umount "$work/slow" 2>/dev/null || true
    [ -n "$device" ] && losetup -d "$device" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
truncate -s 2G "$work/disk.img"
mkfs.ext4 -q -F "$work/disk.img"
device=$(losetup -f --show "$work/disk.img")
mkdir "$work/slow"
mount "$device" "$work/slow"
numbers="$(( 0x$(stat -c %t "$device") )):$(( 0x$(stat -c %T "$device") ))"
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
    # v2: the writeback of a cgroup's pages is held with it; this shell and its children move into
    # a cgroup of their own.
    group=/sys/fs/cgroup/tinglan-cancel-$$
    mkdir "$group"
    echo "+io" >/sys/fs/cgroup/cgroup.subtree_control 2>/dev/null || true
    echo "$numbers wbps=$rate" >"$group/io.max"
    echo $$ >"$group/cgroup.procs"
    throttle_file=/dev/null
else
    throttle_file=/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
    echo "$numbers $rate" >"$throttle_file"
    throttle="$numbers 0"
fi
echo "== $device ($numbers) held to $rate bytes a second: $(dd if=/dev/zero of="$work/slow/probe" \
    bs=1M count=20 conv=fsync 2>&1 | tail -1)"
rm -f "$work/slow/probe"
"$build/bench/cancel_bench" "$work/slow" /tmp
