#!/usr/bin/env bash
# Fresh Debian 12 machine: installs what is needed, checks the format and the
# layering (scripts/check.sh), builds, and runs every test. QUILLON_SANITIZE=1
# builds and tests with the sanitizers (see scripts/build.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
# The format and the layering first: they need no build.
"$top/scripts/check.sh"
"$top/scripts/build.sh"
build=${QUILLON_BUILD_DIR:-$top/build}
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
