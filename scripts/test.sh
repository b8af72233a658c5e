#!/usr/bin/env bash
# Fresh Debian 12 machine: installs what is needed, checks the format and the
# layering (scripts/check.sh), builds, runs clang-tidy over the tree
# (scripts/tidy.sh, which needs the build's compile database), and runs every
# test. QUILLON_SANITIZE=1 builds and tests with the sanitizers (see
# scripts/build.sh). QUILLON_JOBS sets how many jobs the build, clang-tidy and
# the tests each run at once (the number of cores by default).
#
# Needs no root: the tests start their own servers (Dovecot among them) as the
# user who runs them; only installing the packages asks for sudo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$("$top/scripts/jobs.sh")
"$top/scripts/install-deps.sh"
# The format and the layering first: they need no build. clang-tidy once the
# build has written its compile database.
QUILLON_CHECK_TIDY=0 "$top/scripts/check.sh"
QUILLON_TESTS=1 "$top/scripts/build.sh"
"$top/scripts/tidy.sh"
build=${QUILLON_BUILD_DIR:-$top/build}
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
