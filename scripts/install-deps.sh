#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Quillon needs.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
packages=(
  # build
  cmake ninja-build g++ pkg-config clang-format clang-tidy
  # the clang build and the fuzzers (libFuzzer and the sanitizers' runtimes)
  clang libclang-rt-14-dev
  # libraries
  libsqlite3-dev libsystemd-dev libgmime-3.0-dev libpugixml-dev libcrypto++-dev
  zlib1g-dev libcurl4-openssl-dev libc-ares-dev libssl-dev qt6-base-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 python3 curl openssl
  # real peers of the end-to-end tests and the scoring program
  dovecot-core dovecot-pop3d spamassassin spamd dnsmasq-base dbus-daemon xvfb
  # a real mail client that retrieves with TOP, for the listener's end-to-end tests
  fetchmail
  # the scoring benchmark's direct road (spamc beside spamd)
  spamc
  # reads our XDG autostart entry the way a desktop does
  libglib2.0-bin
  # a system tray on the tests' X server (Xvfb), and what asks that server for its windows
  trayer libxcb1-dev
  # opens web pages and help in the user's browser
  xdg-utils
)
$SUDO apt-get update -qq
# Services of these packages (dovecot) must not start system-wide: tests start their own.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
