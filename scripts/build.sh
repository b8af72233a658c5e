#!/usr/bin/env bash
# Configures and builds Quillon into build/ (or $QUILLON_BUILD_DIR): every
# target, or only the targets named on the command line.
#
# QUILLON_SANITIZE=1 builds with the address and undefined-behaviour
# sanitizers (the CMake option QUILLON_SANITIZE); give such a build a folder of
# its own, say QUILLON_BUILD_DIR=build-sanitize.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLON_BUILD_DIR:-$top/build}
case "${QUILLON_SANITIZE:-0}" in
  0 | OFF | off | "") sanitize=OFF ;;
  *) sanitize=ON ;;
esac
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLON_SANITIZE="$sanitize" >/dev/null
if [ "$#" -gt 0 ]; then
  cmake --build "$build" -j "$(nproc)" --target "$@"
else
  cmake --build "$build" -j "$(nproc)"
fi
