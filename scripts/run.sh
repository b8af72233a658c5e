#!/usr/bin/env bash
# Fresh Debian 12 machine: installs what is needed, builds, stages the program
# folder and starts the tray program quillon from it.
#
# From a terminal quillon runs in the foreground until you stop it (Ctrl+C, or
# `kill <pid>`), which ends it the way the end of a desktop session does:
# listeners stopped, accounts saved, stores closed. Run without a terminal (CI,
# a pipe) it is stopped the same way after QUILLON_RUN_SECONDS (default 15).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build=${QUILLON_BUILD_DIR:-$top/build}
program="$build/stage/quillon"

# No display: Qt draws into memory instead.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
# The single-instance lock lives in the user's runtime folder; make a private
# one when the login session gave none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quillon-run.XXXXXX")
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
cmd=("$program" "$@")
interactive=1
if [ ! -t 0 ]; then
  interactive=0
  seconds=${QUILLON_RUN_SECONDS:-15}
  # The time limit sits next to quillon, so that the stop reaches quillon itself.
  cmd=(timeout -s TERM -k 30 "$seconds" "${cmd[@]}")
fi
# A second start finds the running one on the session bus; start a bus of its
# own when there is none.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "$XDG_RUNTIME_DIR/bus" ]; then
  cmd=(dbus-run-session -- "${cmd[@]}")
fi

if [ "$interactive" -eq 1 ]; then
  echo "Starting quillon; stop it with Ctrl+C."
  "${cmd[@]}" || true
  exit 0
fi
echo "Starting quillon for ${seconds} s (no terminal); it is then stopped with SIGTERM."
status=0
"${cmd[@]}" || status=$?
# 124: the time limit stopped it, which is what was asked for.
if [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; then exit "$status"; fi
