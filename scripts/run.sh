#!/usr/bin/env bash
# Sets up, builds and starts the station (with the simulated instruments when built).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DSTATION_BUILD_TESTS=OFF -DSTATION_BUILD_BENCH=OFF
exec "$ROOT/scripts/start-demo.sh" "$ROOT/build/release" "$@"
