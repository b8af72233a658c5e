#!/usr/bin/env bash
# Fresh Debian 12 machine: installs what is needed, builds the program, its
# registry tool and the program folder (not the tests: scripts/test.sh builds
# those), and starts the tray program quillon from the program folder
# (scripts/start.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLON_BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh"
# Through sudo, the user who called it builds (when the checkout and any
# earlier build are theirs), so that start.sh can run quillon as that user:
# as root quillon scores without the resident scorer.
user=${SUDO_USER:-}
if [ "$(id -u)" = 0 ] && [ -n "$user" ] && [ "$user" != root ] &&
   user_home=$(getent passwd "$user" | cut -d: -f6) && [ -d "$user_home" ] &&
   runuser -u "$user" -- test -w "$top" &&
   [ -z "$(find "$build" ! -user "$user" -print -quit 2>/dev/null)" ]; then
  keep=()
  for name in QUILLON_BUILD_DIR QUILLON_SANITIZE; do
    [ -n "${!name:-}" ] && keep+=("$name=${!name}")
  done
  runuser -u "$user" -- env -i HOME="$user_home" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/bin:/usr/bin:/bin "${keep[@]}" "$top/scripts/build.sh" quillon quillon-reg stage
else
  "$top/scripts/build.sh" quillon quillon-reg stage
fi
exec "$top/scripts/start.sh" "$@"
