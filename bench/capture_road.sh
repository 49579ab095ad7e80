#!/usr/bin/env bash
# Shortcut to overlay, side by side in one desktop session (1920x1080, openbox): to the overlay
# on screen, to its first paint, and to the first frame that shows this capture's frozen screen
# (a window of the bench's own changes colour every 10 ms beside; a first frame that is black,
# live or an older capture's is counted):
#   bench/capture_road.sh [build-dir] [warm-runs]
# Lumivane: the first capture right after start ("cold"), then warm ones. flameshot (Debian's
# package, installed only for this comparison: apt-get install flameshot) the same way,
# from "flameshot gui" to its window on screen, when it is installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${2:-15}"
exec "$here/../tests/desktop/session" --no-tray -- bash -c '
  set -u
  build="$1"; runs="$2"
  lat="$build/bench/overlay_latency"
  "$build/lumivane" >/dev/null 2>&1 &
  app=$!
  # Cold: as soon as the program has its main window.
  xdotool search --sync --onlyvisible --name "^Lumivane$" >/dev/null
  echo "== lumivane, first capture after start"
  "$lat" shortcut 1
  echo "== lumivane, warm ($runs runs)"
  "$lat" shortcut "$runs"
  kill $app; wait $app 2>/dev/null || true
  if command -v flameshot >/dev/null; then
    flameshot >/dev/null 2>&1 &
    fs=$!
    sleep 3
    echo "== flameshot gui, warm daemon ($runs runs)"
    "$lat" command "$runs" "flameshot gui"
    kill $fs; wait $fs 2>/dev/null || true
  else
    echo "== flameshot not installed: apt-get install flameshot for the comparison"
  fi
' bench "$build" "$runs"
