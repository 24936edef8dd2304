#!/usr/bin/env bash
# ./run.sh as a new user meets it, in a fresh copy of the source tree: it builds the program and
# nothing else, says one line per step, keeps the build's output in build/run.log, and, with no
# display, ends with what the program needs and exit code 1. Then a build that fails: the log is
# shown. The packages are all present here (the test command installed them).
# usage: tests/app/run_script_check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work/tree"
fail() { echo "FAIL: $*" >&2; exit 1; }

# What a clone holds: the tracked files and any new ones not ignored, no build folder.
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$work/tree")
else
    (cd "$source_dir" && tar --exclude=./build -cf - .) | (cd "$work/tree" && tar -xf -)
fi
tree=$work/tree

# At the lowest priority: the suite's real-time tests run beside this build.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM nice -n 19 "$tree/run.sh" >"$work/out" 2>"$work/err" ||
    status=$?
cat "$work/out" "$work/err"
[ "$status" -eq 1 ] || fail "run.sh without a display ended with $status, not 1"
[ "$(wc -l <"$work/out")" -eq 3 ] || fail "not one line per step on stdout"
grep -qx "Debian packages (scripts/install_deps.sh run) ... done" "$work/out" || fail "no packages step"
grep -qx "building tinglan-recorder in build/plain ... done" "$work/out" || fail "no build step"
grep -q "needs a graphical desktop" "$work/err" || fail "no word of the display"
[ -x "$tree/build/plain/app/tinglan-recorder" ] || fail "the program was not built"
built_tests=$(find "$tree/build/plain/tests" "$tree/build/plain/bench" -type f -executable -name 'tst_*' \
                  -o -type f -executable -name '*_bench' 2>/dev/null | wc -l)
[ "$built_tests" -eq 0 ] || fail "$built_tests tests or benches were built too"
grep -q "Building CXX object" "$tree/build/run.log" || fail "the build's output is not in build/run.log"
! grep -q "Building CXX object" "$work/out" "$work/err" || fail "the build's output was shown"

# A build that fails shows its log, and run.sh stops there.
printf 'this is not C++\n' >>"$tree/app/main.cpp"
status=0
env -u DISPLAY nice -n 19 "$tree/run.sh" >"$work/out" 2>"$work/err" || status=$?
cat "$work/out"
[ "$status" -ne 0 ] || fail "run.sh went on after a failed build"
grep -qx "building tinglan-recorder in build/plain ... failed" "$work/out" || fail "no failed step"
grep -q "main.cpp.*error" "$work/err" || fail "the compiler's error was not shown"
! grep -q "starting" "$work/out" || fail "run.sh started the program after a failed build"
rm -rf "$work"
echo "run.sh: quiet, the program alone, the log on failure"
