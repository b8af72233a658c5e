#!/usr/bin/env bash
# The build script's two kinds of build, configured in folders of this test's
# own: the program as users run it (QUILLON_TESTS=0, as scripts/run.sh builds
# it) compiles no unit with the main-thread checks and its cache says they are
# off; a build with the tests compiles every unit with them and its cache says
# they are on, also in a folder that was a program-only build before. The
# test build this runs in must be such a build too. And QUILLON_JOBS, the jobs
# of the build, the tests and clang-tidy: a whole number from 1, or the number
# of cores when unset.
#
# Usage: build_options_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
test_build=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# jobs.sh: what it prints for a value, or that it refuses it.
while IFS='|' read -r value expected; do
  if [ "$value" = unset ]; then
    got=$(env -u QUILLON_JOBS "$source_dir/scripts/jobs.sh" 2>&1) && rc=0 || rc=$?
  else
    got=$(QUILLON_JOBS=$value "$source_dir/scripts/jobs.sh" 2>&1) && rc=0 || rc=$?
  fi
  case $expected in
    refused)
      if ! { [ "$rc" -ne 0 ] && [[ $got == *"QUILLON_JOBS must be a whole number"* ]]; }; then
        fail "QUILLON_JOBS='$value' was not refused: $got"
      fi
      ;;
    *)
      if ! { [ "$rc" -eq 0 ] && [ "$got" = "$expected" ]; }; then
        fail "QUILLON_JOBS='$value' gave '$got' (exit $rc), not $expected"
      fi
      ;;
  esac
done <<TABLE
unset|$(nproc)
|$(nproc)
3|3
12|12
0|refused
03|refused
-2|refused
two|refused
3 |refused
2x|refused
TABLE

# A refused job count stops the build before anything is configured.
if QUILLON_JOBS=many QUILLON_BUILD_DIR="$work/refused" "$source_dir/scripts/build.sh" \
     >"$work/refused.log" 2>&1; then
  fail "build.sh went on with QUILLON_JOBS=many"
fi
[ ! -e "$work/refused" ] || fail "build.sh configured a folder with QUILLON_JOBS=many"

cache_value() { sed -n "s/^$2:BOOL=//p" "$1/CMakeCache.txt"; }
# How many of the folder's compiled units have the checks, and how many there are.
units_with_checks() {
  python3 - "$1/compile_commands.json" <<'PY'
import json, sys
units = json.load(open(sys.argv[1]))
with_checks = sum(1 for u in units
                  if "-DQUILLON_THREAD_CHECKS" in u.get("command", " ".join(u.get("arguments", []))))
print(with_checks, len(units))
PY
}
# Configures (no compiling: the target only runs CMake again) as build.sh does.
configure() {
  QUILLON_TESTS=$2 QUILLON_JOBS=1 QUILLON_BUILD_DIR=$1 "$source_dir/scripts/build.sh" \
    rebuild_cache >"$1.log" 2>&1 || {
    fail "build.sh with QUILLON_TESTS=$2 failed:"
    cat "$1.log" >&2
    return 1
  }
}

folder=$work/program
if configure "$folder" 0; then
  [ "$(cache_value "$folder" QUILLON_THREAD_CHECKS)" = OFF ] ||
    fail "the program's cache says QUILLON_THREAD_CHECKS=$(cache_value "$folder" QUILLON_THREAD_CHECKS)"
  [ "$(cache_value "$folder" QUILLON_BUILD_TESTS)" = OFF ] || fail "the program's build has the tests"
  read -r checked total < <(units_with_checks "$folder")
  if ! { [ "$total" -gt 0 ] && [ "$checked" -eq 0 ]; }; then
    fail "$checked of the program's $total units are compiled with the checks"
  fi
  # The same folder made a test build.
  if configure "$folder" 1; then
    [ "$(cache_value "$folder" QUILLON_THREAD_CHECKS)" = ON ] ||
      fail "a test build's cache says QUILLON_THREAD_CHECKS=$(cache_value "$folder" QUILLON_THREAD_CHECKS)"
    read -r checked total < <(units_with_checks "$folder")
    [ "$checked" -eq "$total" ] || fail "only $checked of a test build's $total units have the checks"
  fi
fi

[ "$(cache_value "$test_build" QUILLON_THREAD_CHECKS)" = ON ] ||
  fail "this test build's cache says QUILLON_THREAD_CHECKS=$(cache_value "$test_build" QUILLON_THREAD_CHECKS)"
read -r checked total < <(units_with_checks "$test_build")
[ "$checked" -eq "$total" ] || fail "only $checked of this test build's $total units have the checks"

[ "$failures" -eq 0 ] || exit 1
echo "build options: as stated"
