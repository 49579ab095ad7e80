#!/usr/bin/env bash
# A scrolling capture end to end on a real program: the 400-line GTK 3 text view (600x400),
# from the click in the scroll picker to the saved PNG, with the time spent waiting (for the
# window to be active, and for it to draw each step), beside the number of frames the
# capture kept and the image's size (the log's verdict). Each run has its own desktop
# session (1920x1080, openbox), the program and a fresh text view at its top:
#   bench/scroll_road.sh [build-dir] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${2:-3}"
for i in $(seq 1 "$runs"); do
  "$here/../tests/desktop/session" --no-tray -- bash -c '
    set -u
    here="$1"; build="$2"; i="$3"
    shots="$HOME/Pictures/Screenshots"
    logs="$HOME/.local/state/Lumivane/logs"
    picker="Select a window to scroll-capture"
    fail() { echo "run $i: $*" >&2; exit 1; }
    starts() { grep -h "\[scroll\] start hwnd" "$logs"/* 2>/dev/null | wc -l; }
    "$build/lumivane" >/dev/null 2>&1 &
    timeout 120 xdotool search --sync --onlyvisible --name "^Lumivane$" >/dev/null || fail "no main window"
    /usr/bin/python3 "$here/../tests/desktop/subjects/gtk_text_view.py" "GTK text view" "$HOME/ref.png" 400 &
    id=$(timeout 120 xdotool search --sync --onlyvisible --name "^GTK text view$" | head -1)
    [ -n "$id" ] || fail "no text view"
    t0=
    for try in 1 2 3 4 5; do
      xdotool windowactivate --sync "$id"
      xdotool mousemove --window "$id" 300 200
      xdotool key ctrl+alt+l
      # The picker shows and holds the keyboard; its page then asks for the window under the
      # pointer, which a click needs: a click before the answer only closes the picker, and
      # it is tried again (the time is that of the click that starts the capture).
      # (A closed picker may stay mapped off the screen: the one shown is the one focused.)
      shown=
      for _ in $(seq 1 3000); do
        [ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" = "$picker" ] && shown=1 && break
        sleep 0.02
      done
      [ -n "$shown" ] || fail "no scroll picker with the keyboard"
      sleep 1
      had=$(starts)
      t0=$(date +%s%N)
      xdotool click 1
      for _ in $(seq 1 1000); do [ "$(starts)" -gt "$had" ] && break 2; sleep 0.01; done
      echo "run $i: the click closed the picker before it knew the window; again" >&2
      t0=
    done
    [ -n "$t0" ] || fail "no capture started"
    for _ in $(seq 1 30000); do
      [ -n "$(find "$shots" -name "*.png" 2>/dev/null)" ] && break
      sleep 0.01
    done
    t1=$(date +%s%N)
    [ -n "$(find "$shots" -name "*.png" 2>/dev/null)" ] || fail "no PNG saved"
    verdict=$(grep -h "verdict:" "$logs"/* 2>/dev/null | tail -1 | sed "s/.*verdict: //")
    # The waits of the run: before the first frame (the picker gone, the window active) and
    # after each step (for the window to draw it).
    before=$(grep -h "활성화 대기" "$logs"/* 2>/dev/null | tail -1 | sed "s/.*활성화 대기 \([0-9]*\)ms.*/\1/")
    steps=$(grep -h "수집 끝:" "$logs"/* 2>/dev/null | tail -1 | sed "s/.* 대기 \([0-9]*\)ms.*/\1/")
    total=$(( (t1 - t0) / 1000000 ))
    waited=$(( ${before:-0} + ${steps:-0} ))
    echo "run $i: click to saved PNG $total ms, waiting $waited ms ($(( waited * 100 / (total > 0 ? total : 1) )) %); $verdict"
  ' bench "$here" "$build" "$i"
done
