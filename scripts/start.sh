#!/usr/bin/env bash
# Starts the built tray program build-run/stage/quillon (or the one in
# $QUILLON_BUILD_DIR; scripts/run.sh builds it) and, once it is up, says where
# it keeps its settings, data and session logs. quillon itself says which
# accounts listen where, and how to open its window from the tray.
#
# From a terminal quillon runs in the foreground until you stop it (Ctrl+C, or
# `kill <pid>`), which ends it the way the end of a desktop session does. Run
# without a terminal (CI, a pipe) it is stopped the same way after
# QUILLON_RUN_SECONDS (default 15).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLON_BUILD_DIR:-$top/build-run}
program="$build/stage/quillon"
if [ ! -x "$program" ]; then
  echo "start.sh: $program is not built; scripts/run.sh builds it" >&2
  exit 1
fi
uid=$(id -u)

# As root quillon never starts the resident scorer (spamd will not scan as
# root): every message then costs a whole run of the scoring script, seconds
# each. Started through sudo, quillon runs as the user who called sudo, with
# that user's own environment, when that user can use the program folder.
if [ "$uid" = 0 ]; then
  user=${SUDO_USER:-}
  why=
  if [ -z "$user" ] || [ "$user" = root ]; then
    why="no ordinary user called sudo; log in as one and start it from there"
  elif ! user_home=$(getent passwd "$user" | cut -d: -f6) || [ ! -d "$user_home" ]; then
    why="$user has no home folder"
  elif [ -n "$(find "$build/stage" ! -user "$user" -print -quit 2>/dev/null)" ]; then
    why="$build/stage is not all $user's (built as root); remove $build and run the command again"
  else
    echo "start.sh: started through sudo: quillon runs as $user, with the resident scorer."
    keep=()
    for name in DISPLAY XAUTHORITY WAYLAND_DISPLAY TERM LANG LC_ALL QT_QPA_PLATFORM \
                QUILLON_BUILD_DIR QUILLON_RUN_SECONDS; do
      [ -n "${!name:-}" ] && keep+=("$name=${!name}")
    done
    exec runuser -u "$user" -- env -i HOME="$user_home" USER="$user" LOGNAME="$user" \
      SHELL="$(getent passwd "$user" | cut -d: -f7)" PATH=/usr/local/bin:/usr/bin:/bin \
      "${keep[@]}" bash "$top/scripts/start.sh" "$@"
  fi
  echo "start.sh: quillon runs as root, without the resident scorer (every message is" \
    "scored by a whole run of the scoring script, seconds each): $why." >&2
fi
home=${HOME:-$(getent passwd "$uid" | cut -d: -f6)}

# No display: Qt draws into memory instead.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi

# Without a login session's runtime folder, the one quillon itself falls back
# to: the login manager's /run/user/<uid> when it is a private folder of ours,
# else one stable folder of our own. Every start then finds the same
# single-instance lock and the same bus.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  login=/run/user/$uid
  if [ -d "$login" ] && [ ! -L "$login" ] && [ -O "$login" ] &&
     [ -z "$(find "$login" -maxdepth 0 -perm /077)" ]; then
    XDG_RUNTIME_DIR=$login
  else
    XDG_RUNTIME_DIR=$home/.local/state/Farlake/runtime
    mkdir -p "$(dirname "$XDG_RUNTIME_DIR")"
    [ -d "$XDG_RUNTIME_DIR" ] || mkdir -m 700 "$XDG_RUNTIME_DIR"
  fi
  export XDG_RUNTIME_DIR
fi

bus=${DBUS_SESSION_BUS_ADDRESS:-unix:path=$XDG_RUNTIME_DIR/bus}
ask_bus() {
  dbus-send --bus="$bus" --dest=org.freedesktop.DBus --type=method_call --print-reply \
    /org/freedesktop/DBus "$@" 2>/dev/null
}
window_up() {
  ask_bus org.freedesktop.DBus.NameHasOwner string:org.farlake.Window.TFarlakeQuillonMainForm |
    grep -q 'boolean true'
}

helpers=()
cleanup() {
  local pid
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A second start finds the running one on the session bus. Without one, a bus
# in the runtime folder for as long as this start runs; a start made meanwhile,
# by this command or by hand, finds it there.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && ! ask_bus org.freedesktop.DBus.GetId >/dev/null; then
  dbus-daemon --session --address="$bus" --nofork --nopidfile 2>/dev/null &
  helpers+=("$!")
  for _ in $(seq 100); do
    ask_bus org.freedesktop.DBus.GetId >/dev/null && break
    sleep 0.05
  done
fi

if window_up; then
  echo "quillon already runs; this start brings its window to the front and ends."
  "$program" "$@"
  exit $?
fi

registry=${QUILLON_REGISTRY_DIR:-}
if [ -z "$registry" ]; then
  config=${XDG_CONFIG_HOME:-}
  [ "${config:0:1}" = / ] || config=$home/.config
  registry=$config/Farlake/registry
fi
data=${XDG_DATA_HOME:-}
[ "${data:0:1}" = / ] || data=$home/.local/share
data=$data/Farlake/Quillon
# Says so once the main window is on the bus.
(
  for _ in $(seq 1200); do
    if window_up; then
      echo "quillon is up."
      echo "  settings:     $registry ($build/platform/quillon-reg reads and writes them)"
      echo "  data:         $data (quarantine, delivery log, white and black list)"
      echo "  session logs: $build/stage/Log (while session logging, FLQNELP, is on)"
      exit 0
    fi
    sleep 0.1
  done
) &
helpers+=("$!")

cmd=("$program" "$@")
if [ -t 0 ]; then
  echo "Starting quillon; stop it with Ctrl+C."
  "${cmd[@]}" || true
  exit 0
fi
seconds=${QUILLON_RUN_SECONDS:-15}
echo "Starting quillon for ${seconds} s (no terminal); it is then stopped with SIGTERM."
status=0
# The time limit sits next to quillon, so that the stop reaches quillon itself;
# quillon waits up to 60 s for a POP3 session to end before it stops anyway.
timeout -s TERM -k 90 "$seconds" "${cmd[@]}" || status=$?
# 124: the time limit stopped it, which is what was asked for.
if [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; then exit "$status"; fi
