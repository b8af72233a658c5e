#!/usr/bin/env bash
# Fresh Debian 12 machine: installs what is needed, builds the program as users
# run it (without the tests, the benchmarks and the main-thread checks that
# abort on a breach) in build-run/ (or $QUILLON_BUILD_DIR): quillon, its
# registry tool, the program folder and the setup folder; then starts the tray
# program quillon from the program folder (scripts/start.sh). QUILLON_JOBS
# sets how many compile at once. scripts/test.sh builds the tests in build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLON_BUILD_DIR:-$top/build-run}
"$top/scripts/jobs.sh" >/dev/null
"$top/scripts/install-deps.sh"
targets=(quillon quillon-reg stage setup_folder)
# Through sudo, the user who called it builds (when the checkout and any
# earlier build are theirs), so that start.sh can run quillon as that user:
# as root quillon scores without the resident scorer.
user=${SUDO_USER:-}
if [ "$(id -u)" = 0 ] && [ -n "$user" ] && [ "$user" != root ] &&
   user_home=$(getent passwd "$user" | cut -d: -f6) && [ -d "$user_home" ] &&
   runuser -u "$user" -- test -w "$top" &&
   [ -z "$(find "$build" ! -user "$user" -print -quit 2>/dev/null)" ]; then
  keep=()
  for name in QUILLON_SANITIZE QUILLON_JOBS; do
    [ -n "${!name:-}" ] && keep+=("$name=${!name}")
  done
  runuser -u "$user" -- env -i HOME="$user_home" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/bin:/usr/bin:/bin "${keep[@]}" QUILLON_BUILD_DIR="$build" QUILLON_TESTS=0 \
    "$top/scripts/build.sh" "${targets[@]}"
else
  QUILLON_BUILD_DIR="$build" QUILLON_TESTS=0 "$top/scripts/build.sh" "${targets[@]}"
fi
QUILLON_BUILD_DIR="$build" exec "$top/scripts/start.sh" "$@"
