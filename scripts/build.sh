#!/usr/bin/env bash
# Configures and builds one flavour: plain, asan (address and undefined behaviour) or tsan; the
# whole tree, or only the targets named after it (and what they need).
# usage: scripts/build.sh plain|asan|tsan [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-plain}
shift || true
# AddressSanitizer's own advice is -O1: a third quicker to build here than -O2.
optimise=-O2
case "$flavour" in
    plain) sanitize="" ;;
    asan) sanitize="address,undefined" optimise=-O1 ;;
    tsan) sanitize="thread" ;;
    *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
esac
dir=build/$flavour
# Ninja builds the targets named on its command line side by side; make, one after the other. A
# folder that make configured once is configured afresh.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
benches=ON
[ -n "$sanitize" ] && benches=OFF
# Line tables only: enough for a sanitizer's report and a backtrace, and a quicker build.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimise -g1 -DNDEBUG" -DTINGLAN_SANITIZE="$sanitize" \
    -DTINGLAN_BENCHES=$benches -DTINGLAN_WERROR=ON >/dev/null
if [ $# -gt 0 ]; then
    targets=("$@")
elif [ "$flavour" = tsan ]; then
    # Only the threaded tests run under ThreadSanitizer: build just those.
    read -r -a targets <<<"$(ctest --test-dir "$dir" -N -L threads | awk '/Test +#/ {print $3}' | tr '\n' ' ')"
else
    targets=(all)
fi
# TINGLAN_BUILD_JOBS holds a build to fewer jobs on a machine that builds several trees at once.
cmake --build "$dir" -j "${TINGLAN_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"
