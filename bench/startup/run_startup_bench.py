#!/usr/bin/env python3
"""Start-up time of the station: process start to main window shown (splash gone).

Each round makes a fresh installation folder (a copy of data/files) and a fresh, empty per-user
folder (XDG_DATA_HOME and HOME point into a temporary folder, so nothing touches the real
~/.local/share or ~/Documents), then starts the station twice with --measure-startup:
  first  - empty per-user folder: the whole installation tree is copied;
  second - the same folder again: only missing files and add_file.txt.
The station prints "startup_ms <n>" (from the start of its main()) when the window is shown and
quits; this script takes the wall time from launching the process to that line.

Usage (a release build; an X server as on the touch PC, or offscreen Qt):
  xvfb-run -a -s "-screen 0 1280x720x24" python3 bench/startup/run_startup_bench.py build/release/apps/station
  QT_QPA_PLATFORM=offscreen python3 bench/startup/run_startup_bench.py build/release/apps/station --rounds 5
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def start_once(station, install, env, timeout):
    t0 = time.perf_counter()
    p = subprocess.Popen([station, "--measure-startup"], cwd=install, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    internal = None
    try:
        for line in p.stdout:
            if line.startswith("startup_ms "):
                wall = (time.perf_counter() - t0) * 1000.0
                internal = int(line.split()[1])
                break
        else:
            raise RuntimeError("the station ended without showing its window (exit %s)" % p.wait())
        p.wait(timeout=timeout)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    return wall, internal


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("station", help="path of the station program")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=20.0)
    args = ap.parse_args()
    station = os.path.abspath(args.station)
    if not os.environ.get("DISPLAY") and not os.environ.get("QT_QPA_PLATFORM"):
        print("no DISPLAY: using QT_QPA_PLATFORM=offscreen", file=sys.stderr)
        os.environ["QT_QPA_PLATFORM"] = "offscreen"

    results = {"first": [], "second": []}
    for r in range(args.rounds):
        with tempfile.TemporaryDirectory(prefix="station_startup_") as tmp:
            install = os.path.join(tmp, "install")
            shutil.copytree(os.path.join(ROOT, "data", "files"), os.path.join(install, "files"))
            home = os.path.join(tmp, "home")
            os.makedirs(os.path.join(home, "Documents"))
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"))
            env.pop("STATION_VIRTUAL_PORTS", None)
            for kind in ("first", "second"):
                wall, internal = start_once(station, install, env, args.timeout)
                results[kind].append((wall, internal))
                print("round %d %-6s wall %7.1f ms  (main() to shown %d ms)" % (r + 1, kind, wall, internal))

    for kind, target in (("first", 1500), ("second", 800)):
        walls = [w for w, _ in results[kind]]
        print("%-6s start: median %.0f ms, min %.0f, max %.0f (target < %d ms)"
              % (kind, statistics.median(walls), min(walls), max(walls), target))


if __name__ == "__main__":
    main()
