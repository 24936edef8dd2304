#!/usr/bin/env bash
# Installs the Debian packages that building, running or testing needs, and only those missing.
# usage: scripts/install_deps.sh run|package|test|bench   (bench: what the tests need, and the
#                                                        peers bench/recording_cpu_bench.sh measures)
#        scripts/install_deps.sh list run    (prints that list; the Debian package depends on it)
set -euo pipefail

build=(cmake g++ make ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libx11-dev libxcb1-dev libasound2-dev libpulse-dev libsndfile1-dev libsoxr-dev)
# What the program needs beside the libraries it links: the ALSA plugins that reach a sound
# server, a Chinese font and Qt's own texts in Chinese.
run=(libasound2-plugins fonts-wqy-microhei qt6-translations-l10n)
# What scripts/make_deb.sh needs: dpkg-shlibdeps, and file, with which CPack finds the binaries.
package=(dpkg-dev file)
test=(clang-format git xvfb xauth xdotool openbox icewm pulseaudio pulseaudio-utils alsa-utils sox libsox-fmt-alsa flac opus-tools mpg123 stress-ng
      appstream desktop-file-utils lintian e2fsprogs dbus-daemon pipewire pipewire-pulse wireplumber
      python3-dbusmock)
# The desktop's simple recorder, with the sound server's source for its media framework and a
# session bus to run on outside a desktop; file systems that share extents between files, for the
# save bench (and the test of a copy that shares them, which is skipped without); ffmpeg, one of
# the programs the long-take bench reads an RF64 save back with; lame, the peer of the MP3 save in
# bench/encode_bench. Never needed by the tests.
bench=(gnome-sound-recorder gstreamer1.0-pulseaudio dbus linux-perf strace xfsprogs btrfs-progs ffmpeg lame)

if [ "${1:-}" = list ]; then
    declare -n listed="${2:?which list}"
    echo "${listed[*]}"
    exit 0
fi

wanted=("${build[@]}" "${run[@]}")
case "${1:-run}" in
    run) ;;
    package) wanted+=("${package[@]}") ;;
    test) wanted+=("${package[@]}" "${test[@]}") ;;
    bench) wanted+=("${package[@]}" "${test[@]}" "${bench[@]}") ;;
    *) echo "unknown package list: $1" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
