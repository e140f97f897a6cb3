#!/usr/bin/env bash
# Starts the simulator process (when built) and the station connected to it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "$1" && pwd)"; shift || true
# The installation folder is the working directory: the station finds its "files" tree there.
cd "$ROOT/data"
SIM_PID=""
cleanup() { if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; fi; }
trap cleanup EXIT
if [ -x "$BUILD/apps/station-sim" ]; then
  RUNTIME="${XDG_RUNTIME_DIR:-/tmp}/station-sim-$(id -u)"
  mkdir -p "$RUNTIME"
  # Per-demo names: two demos at once keep their own simulator.
  export STATION_VIRTUAL_PORTS="$RUNTIME/virtual_ports.$$.json"
  SIM_CONTROL="$RUNTIME/control.$$.sock"
  "$BUILD/apps/station-sim" --ports-file "$STATION_VIRTUAL_PORTS" --control-socket "$SIM_CONTROL" &
  SIM_PID=$!
  echo "Simulator control: $BUILD/apps/station-sim ctl $SIM_CONTROL help" >&2
  for _ in $(seq 50); do [ -f "$STATION_VIRTUAL_PORTS" ] && break; sleep 0.1; done
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting under xvfb-run (set DISPLAY to see the window)." >&2
  xvfb-run -a -s "-screen 0 1280x720x24" "$BUILD/apps/station" "$@"
else
  "$BUILD/apps/station" "$@"
fi
