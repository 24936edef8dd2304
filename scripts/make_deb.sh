#!/usr/bin/env bash
# Builds the Debian package build/tinglan-recorder_<version>_<arch>.deb from the install rules
# (CPack's DEB generator), in a release build of the program alone (build/deb).
# usage: scripts/make_deb.sh          then: sudo apt-get install ./build/tinglan-recorder_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh package
dir=build/deb
# Installing must not build the tests and benches first: the package holds only the program.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTINGLAN_SANITIZE= \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tinglan-recorder
(cd "$dir" && cpack -G DEB -B "$PWD/../cpack" >/dev/null)
mv build/cpack/tinglan-recorder_*.deb build/
rm -rf build/cpack
ls build/tinglan-recorder_*.deb
