#!/usr/bin/env bash
# Prints how many jobs the build, the tests and clang-tidy run at once:
# QUILLON_JOBS when set (a whole number from 1), else the number of cores.
set -euo pipefail
jobs=${QUILLON_JOBS:-}
if [ -z "$jobs" ]; then
  nproc
  exit 0
fi
case $jobs in
  *[!0-9]* | 0*)
    echo "QUILLON_JOBS must be a whole number from 1, not '$jobs'" >&2
    exit 2
    ;;
esac
echo "$jobs"
