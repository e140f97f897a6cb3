#!/usr/bin/env bash
# Starts the simulator process (when built) and the station connected to it. Each demo has its own
# runtime folder (ports file, control socket, virtual display), so two demos never share them.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "$1" && pwd)"; shift || true
# The installation folder is the working directory: the station finds its "files" tree there.
cd "$ROOT/data"

RUNTIME="$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/station-demo.XXXXXX")"
SIM_PID=""
XVFB_PID=""
cleanup() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$RUNTIME"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -x "$BUILD/apps/station-sim" ]; then
  export STATION_VIRTUAL_PORTS="$RUNTIME/virtual_ports.json"
  SOCK="$RUNTIME/sim.sock"
  "$BUILD/apps/station-sim" --dmx --ports-file "$STATION_VIRTUAL_PORTS" --control-socket "$SOCK" </dev/null \
    >"$RUNTIME/sim.log" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 50); do [ -f "$STATION_VIRTUAL_PORTS" ] && break; sleep 0.1; done
  echo "Simulator running (log: $RUNTIME/sim.log). Drive it from another terminal, for example:" >&2
  echo "  $BUILD/apps/station-sim ctl $SOCK illuminance 1000" >&2
  echo "  $BUILD/apps/station-sim ctl $SOCK help" >&2
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  # No screen: a virtual one of our own, so its number can be told for screenshots or a VNC viewer.
  N=99
  while [ -e "/tmp/.X11-unix/X$N" ] || [ -e "/tmp/.X$N-lock" ]; do N=$((N + 1)); done
  Xvfb ":$N" -screen 0 1280x720x24 -nolisten tcp >"$RUNTIME/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$N" ] && break; sleep 0.1; done
  export DISPLAY=":$N"
  echo "No display found: the window runs on the virtual display $DISPLAY (1280 x 720)." >&2
  echo "  screenshot:  DISPLAY=$DISPLAY import -window root station.png" >&2
  echo "  live view:   DISPLAY=$DISPLAY x11vnc -localhost -forever  (Debian package x11vnc), then a VNC viewer on localhost:5900" >&2
  echo "  stop:        Ctrl-C here, or close the window" >&2
fi

"$BUILD/apps/station" "$@"
