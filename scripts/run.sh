#!/usr/bin/env bash
# Fresh Debian 12 machine: installs what is needed, builds, and runs Quillon.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build=${QUILLON_BUILD_DIR:-$top/build}
# The tray program is not there yet; show the product's settings as they stand.
"$build/platform/quillon-reg" export 'HKEY_CURRENT_USER\Software\Farlake\Quillon' ||
    echo "Quillon has no settings yet."
