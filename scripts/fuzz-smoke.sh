#!/usr/bin/env bash
# Runs each built fuzz target for a short time from its seed corpus: fuzz-smoke.sh <build-dir>
# Targets run side by side, JOBS at a time (each is single-threaded), so the stage's wall time
# does not grow by the full smoke time with every new target.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$1"; shift
SECONDS_EACH="${FUZZ_SECONDS:-15}"
PARALLEL="${JOBS:-$(nproc)}"
LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT

run_one() {
  local bin="$1" t work rc
  t=$(basename "$bin")
  work=$(mktemp -d)
  if [ -d "$ROOT/fuzz/corpus/$t" ]; then cp -r "$ROOT/fuzz/corpus/$t/." "$work/"; fi
  rc=0
  "$bin" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    "$work" > "$LOGS/$t.log" 2>&1 || rc=$?
  rm -rf "$work"
  echo "$rc" > "$LOGS/$t.rc"
}
export -f run_one
export ROOT SECONDS_EACH LOGS

find "$BUILD/fuzz" -type f -name 'fuzz_*' -perm -u+x | sort > "$LOGS/targets"
xargs -P "$PARALLEL" -I{} bash -c 'run_one "$@"' _ {} < "$LOGS/targets"

failed=0
while read -r bin; do
  t=$(basename "$bin")
  rc=$(cat "$LOGS/$t.rc" 2>/dev/null || echo 1)
  echo "-- $t (${SECONDS_EACH}s): exit $rc"
  if [ "$rc" != 0 ]; then
    cat "$LOGS/$t.log"
    failed=1
  else
    tail -5 "$LOGS/$t.log"
  fi
done < "$LOGS/targets"
exit "$failed"
