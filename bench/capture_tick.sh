#!/usr/bin/env bash
# One recording capture tick of the whole screen, MIT-SHM against GetImage, on Xvfb screens of
# 1920x1080 and 3840x2160.   bench/capture_tick.sh [build-dir] [rounds]
# Each screen is an Xvfb of its own whose pid the bench gets, to add the server's processor
# time to its own.
set -euo pipefail
build="${1:-build}"
rounds="${2:-60}"
for size in 1920x1080 3840x2160; do
  exec {dfd}<> <(:)
  Xvfb -displayfd "$dfd" -screen 0 "${size}x24" -nolisten tcp +extension RANDR +extension MIT-SHM \
    >/dev/null 2>&1 &
  xvfb=$!
  read -r -t 10 disp <&"$dfd" || { echo "Xvfb did not start" >&2; kill "$xvfb"; exit 1; }
  exec {dfd}<&-
  status=0
  DISPLAY=":$disp" LV_XSERVER_PID="$xvfb" "$build/bench/capture_tick_bench" "$rounds" || status=$?
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null || true
  [ "$status" = 0 ] || exit "$status"
done
