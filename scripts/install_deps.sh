#!/usr/bin/env bash
# Installs the Debian packages that building, running or testing needs, and only those missing.
# usage: scripts/install_deps.sh run|test
set -euo pipefail

build=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libx11-dev libxcb1-dev libasound2-dev)
run=(libasound2-plugins fonts-wqy-microhei)
test=(clang-format git xvfb xauth xdotool pulseaudio pulseaudio-utils alsa-utils sox libsox-fmt-alsa stress-ng)

wanted=("${build[@]}" "${run[@]}")
[ "${1:-run}" = test ] && wanted+=("${test[@]}")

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
