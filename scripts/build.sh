#!/usr/bin/env bash
# Configures and builds Quillon into build/ (or $QUILLON_BUILD_DIR): every
# target, or only the targets named on the command line. QUILLON_JOBS sets how
# many compile at once (the number of cores by default).
#
# QUILLON_SANITIZE=1 builds with the address and undefined-behaviour
# sanitizers (the CMake option QUILLON_SANITIZE); give such a build a folder of
# its own, say QUILLON_BUILD_DIR=build-sanitize.
#
# QUILLON_TESTS=0 builds without the tests and the benchmarks, and so without
# the main-thread checks that abort on a breach: the program as users run it
# (scripts/run.sh builds so, in build-run/). QUILLON_TESTS=1 builds them, and
# the checks with them; unset, the folder keeps what it was configured with
# (the tests, for a new one).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLON_BUILD_DIR:-$top/build}
jobs=$("$top/scripts/jobs.sh")
case "${QUILLON_SANITIZE:-0}" in
  0 | OFF | off | "") sanitize=OFF ;;
  *) sanitize=ON ;;
esac
options=(-DQUILLON_SANITIZE="$sanitize")
case "${QUILLON_TESTS:-}" in
  "") ;;
  0 | OFF | off)
    options+=(-DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF -DQUILLON_THREAD_CHECKS=OFF)
    ;;
  *) options+=(-DQUILLON_BUILD_TESTS=ON -DQUILLON_BUILD_BENCH=ON) ;;
esac
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
if [ "$#" -gt 0 ]; then
  cmake --build "$build" -j "$jobs" --target "$@"
else
  cmake --build "$build" -j "$jobs"
fi
