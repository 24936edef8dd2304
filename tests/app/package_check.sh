#!/usr/bin/env bash
# The Debian package as a user meets it: scripts/make_deb.sh builds it, lintian finds no error,
# apt-get installs it into this very system, the program starts from its menu entry, and apt-get
# removes it again, leaving none of its files behind.
# Needs root (it installs into the system), and runs one at a time on this machine: other test
# runs may be installing the same package. Exit code 77: skipped, and the reason is printed.
# usage: tests/app/package_check.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "installing the package into the system needs root (CI runs as root)"
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: the program is started from its menu entry on one"

# One test run at a time installs the package, whichever worktree it comes from.
exec {lock}>/var/lock/tinglan-recorder-package-test.lock
flock -w 1200 "$lock" || fail "another run held the package test's lock for 20 minutes"
if dpkg-query -W -f='${Status}' tinglan-recorder 2>/dev/null | grep -q 'install ok installed'; then
    skip "tinglan-recorder is installed on this system already; the test would replace and remove it"
fi

# At the lowest priority: the suite's real-time tests run beside this build.
nice -n 19 "$source_dir/scripts/make_deb.sh" >/dev/null
version=$(sed -n 's/^project(tinglan-recorder VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
deb=$source_dir/build/tinglan-recorder_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "make_deb.sh made no $deb"

nice -n 19 lintian --fail-on error "$deb" || fail "lintian reports errors"
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libasound2 $("$source_dir/scripts/install_deps.sh" list run); do
    [[ ", $depends," == *", $package"[\ ,]* ]] || fail "the package does not depend on $package: $depends"
done

installed=0
program=
remove() {
    [ -n "$program" ] && kill "$program" 2>/dev/null || true
    if [ "$installed" -eq 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq \
            -o DPkg::Lock::Timeout=600 tinglan-recorder >/dev/null || true
    fi
}
trap remove EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "$deb" >/dev/null
installed=1
files=$(dpkg-query -L tinglan-recorder | while read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done)
for f in /usr/bin/tinglan-recorder /usr/share/applications/tinglan-recorder.desktop \
         /usr/share/icons/hicolor/scalable/apps/tinglan-recorder.svg \
         /usr/share/icons/hicolor/48x48/apps/tinglan-recorder.png; do
    grep -qx "$f" <<<"$files" || fail "the package did not install $f"
done
ls /usr/share/metainfo/*.metainfo.xml | xargs grep -l '<launchable type="desktop-id">tinglan-recorder.desktop' \
    >/dev/null || fail "no metainfo for the desktop entry"

# From the menu entry, as a launcher starts it: its Exec line, found on the PATH.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/tinglan-recorder.desktop)
$exec_line &
program=$!
window=$(timeout 30 xdotool search --sync --pid "$program" --name '汀岚音频录音软件' | head -1) ||
    fail "the program started from its menu entry showed no window"
[ "$(readlink "/proc/$program/exe")" = /usr/bin/tinglan-recorder ] || fail "not the installed program"
# The window closes on the key's press, with nothing to lose: xdotool may then find it gone when it
# sends the release.
xdotool key --window "$window" Escape 2>/dev/null || true
status=0
wait "$program" || status=$?
program=
[ "$status" -eq 0 ] || fail "the installed program ended with $status"

DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq -o DPkg::Lock::Timeout=600 \
    tinglan-recorder >/dev/null
installed=0
left=$(while read -r f; do if [ -e "$f" ]; then echo "$f"; fi; done <<<"$files")
[ -z "$left" ] || fail "left behind after removal: $left"
! dpkg-query -W -f='${Status}' tinglan-recorder 2>/dev/null | grep -q 'installed' ||
    fail "still installed after removal"
echo "package: built, lintian clean, installed, started from its menu entry, removed"
