#!/usr/bin/env bash
# Checks the shape of the tree, without building: every tracked C and C++ file
# is formatted as .clang-format says (clang-format -i mends a file), and no
# layer includes one above it (scripts/check-layers.py), and the README's unit
# index names every unit folder and no other (scripts/check-units.py). When a
# build has left its compile database (build/compile_commands.json, or
# $QUILLON_BUILD_DIR's), also runs clang-tidy over the tree (scripts/tidy.sh);
# QUILLON_CHECK_TIDY=0 leaves that out.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror
else
  find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
    xargs -0 clang-format --dry-run -Werror
fi
python3 "$top/scripts/check-layers.py"
python3 "$top/scripts/check-units.py"
build=${QUILLON_BUILD_DIR:-$top/build}
if [ "${QUILLON_CHECK_TIDY:-1}" != 0 ] && [ -f "$build/compile_commands.json" ]; then
  "$top/scripts/tidy.sh"
fi
