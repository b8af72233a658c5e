#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every translation unit
# of the tree in build/compile_commands.json (or $QUILLON_BUILD_DIR), in
# parallel, and fails when any check reports. Sources the build generates (Qt's
# moc, anything under the build folder) are left out. Files named on the
# command line: only those. QUILLON_JOBS sets how many run at once (the
# number of cores by default); QUILLON_TIDY_JOBS, when set, for clang-tidy alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd -P)
build=${QUILLON_BUILD_DIR:-$top/build}
build=$(cd "$build" 2>/dev/null && pwd -P) || {
  echo "tidy.sh: no build folder $build (scripts/build.sh makes one)" >&2
  exit 2
}
db=$build/compile_commands.json
if [ ! -f "$db" ]; then
  echo "tidy.sh: no $db (scripts/build.sh makes one)" >&2
  exit 2
fi
jobs=${QUILLON_TIDY_JOBS:-$("$top/scripts/jobs.sh")}

# The tree's own translation units, each once, as absolute paths.
units=$(python3 - "$top" "$build" "$db" "$@" <<'EOF'
import json, os, sys
top, build, db, wanted = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
wanted = {os.path.realpath(w) for w in wanted}
seen = set()
for entry in json.load(open(db)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if path in seen or not path.startswith(top + "/") or path.startswith(build + "/"):
        continue
    if wanted and path not in wanted:
        continue
    seen.add(path)
    print(path)
missing = wanted - seen
for path in sorted(missing):
    print("tidy.sh: not a translation unit of the tree in the build: " + path, file=sys.stderr)
sys.exit(1 if missing else 0)
EOF
)
count=$(printf '%s\n' "$units" | grep -c . || true)
if [ "$count" -eq 0 ]; then
  echo "tidy.sh: no translation units in $db" >&2
  exit 2
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# One log per unit, shown after the run so that the reports do not interleave;
# a unit's log is kept only when clang-tidy failed on it.
tidy_one() {
  local log
  log=$3/$(printf '%s' "${1#"$4"/}" | tr / _).log
  if clang-tidy -p "$2" --quiet "$1" >"$log" 2>&1; then
    rm -f "$log"
  fi
}
export -f tidy_one
start=$SECONDS
printf '%s\n' "$units" | xargs -d '\n' -P "$jobs" -I{} bash -c 'tidy_one "$@"' _ {} "$build" "$out" "$top"
failed=$(find "$out" -name '*.log' | sort)
if [ -n "$failed" ]; then
  # Drop clang's tallies of warnings it generated (mostly in system headers).
  while IFS= read -r log; do
    grep -Ev '^[0-9]+ (warning|error)s? (and [0-9]+ (warning|error)s? )?generated\.$' "$log" || true
  done <<<"$failed"
  echo "tidy.sh: clang-tidy reports in $(printf '%s\n' "$failed" | wc -l) of $count units" \
    "($((SECONDS - start)) s, $jobs at once)" >&2
  exit 1
fi
echo "tidy.sh: $count units clean ($((SECONDS - start)) s, $jobs at once)"
