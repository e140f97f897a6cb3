#!/usr/bin/env bash
# Runs each built fuzz target for a short time from its seed corpus: fuzz-smoke.sh <build-dir>
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$1"; shift
SECONDS_EACH="${FUZZ_SECONDS:-15}"
for bin in $(find "$BUILD/fuzz" -type f -name 'fuzz_*' -perm -u+x | sort); do
  t=$(basename "$bin")
  corpus_src="$ROOT/fuzz/corpus/$t"
  work=$(mktemp -d)
  if [ -d "$corpus_src" ]; then cp -r "$corpus_src/." "$work/"; fi
  echo "-- $t (${SECONDS_EACH}s)"
  "$bin" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$work" 2>&1 | tail -5
  rm -rf "$work"
done
