#!/usr/bin/env bash
# A scrolling capture end to end on a real program: the 400-line GTK 3 text view (600x400),
# from the click in the scroll picker to the saved PNG, beside the number of frames grabbed
# and the image's size, in one desktop session (1920x1080, openbox):
#   bench/scroll_road.sh [build-dir] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${2:-3}"
exec "$here/../tests/desktop/session" --no-tray -- bash -c '
  set -u
  here="$1"; build="$2"; runs="$3"
  shots="$HOME/Pictures/Screenshots"
  logs="$HOME/.local/state/Lumivane/logs"
  "$build/lumivane" >/dev/null 2>&1 &
  app=$!
  xdotool search --sync --onlyvisible --name "^Lumivane$" >/dev/null
  /usr/bin/python3 "$here/../tests/desktop/subjects/gtk_text_view.py" "GTK text view" "$HOME/ref.png" 400 &
  subject=$!
  id=$(xdotool search --sync --onlyvisible --name "^GTK text view$" | head -1)
  for i in $(seq 1 "$runs"); do
    before=$(find "$shots" -name "*.png" 2>/dev/null | wc -l)
    xdotool windowactivate --sync "$id"
    xdotool mousemove --window "$id" 300 200
    xdotool key ctrl+alt+l
    # The picker is on screen once a full-screen window of ours covers the pointer.
    for _ in $(seq 1 500); do
      under=$(xdotool getmouselocation --shell | sed -n "s/^WINDOW=//p")
      [ "$under" != "$id" ] && xdotool getwindowname "$under" 2>/dev/null | grep -qv "GTK text view" && break
      sleep 0.02
    done
    sleep 0.5  # the picker asks what is under the pointer before a click can choose it
    t0=$(date +%s%N)
    xdotool click 1
    while [ "$(find "$shots" -name "*.png" 2>/dev/null | wc -l)" -le "$before" ]; do sleep 0.01; done
    t1=$(date +%s%N)
    verdict=$(grep -h "verdict:" "$logs"/* 2>/dev/null | tail -1 | sed "s/.*verdict: //")
    echo "run $i: click to saved PNG $(( (t1 - t0) / 1000000 )) ms; $verdict"
    sleep 1
  done
  kill $subject $app; wait 2>/dev/null || true
' bench "$here" "$build" "$runs"
