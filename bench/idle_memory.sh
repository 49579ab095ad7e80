#!/usr/bin/env bash
# Memory of the program's process tree (Lumivane and its WebKit children) in one desktop
# session (1920x1080, openbox): at idle after start, then after a scripted series of region
# captures (Ctrl+Alt+C, a dragged region, Ctrl+C to copy it, through xdotool), and idle again.
#   bench/idle_memory.sh [build-dir] [captures]
# Prints per process and in total: RSS, USS (private clean + dirty) and PSS from
# /proc/PID/smaps_rollup, and whether a GL stack (libLLVM, Mesa's drivers, libEGL/libGL) is
# mapped, read from /proc/PID/maps.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
captures="${2:-100}"
exec "$here/../tests/desktop/session" -- bash -c '
  set -u
  build="$1"; captures="$2"
  "$build/lumivane" >/dev/null 2>&1 &
  app=$!
  xdotool search --sync --onlyvisible --name "^Lumivane$" >/dev/null
  tree() {  # the program and every descendant
    local all=$1 p
    for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do all="$all $(tree "$p")"; done
    echo "$all"
  }
  field() { awk -v k="$2:" "\$1 == k { print \$2 }" "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
  report() {
    echo "== $1"
    printf "%-22s %8s %9s %9s %9s  %s\n" process pid "RSS MB" "USS MB" "PSS MB" "GL stack mapped"
    local t_rss=0 t_uss=0 t_pss=0 p
    for p in $(tree $app); do
      [ -r "/proc/$p/smaps_rollup" ] || continue
      local rss=$(field $p Rss) pss=$(field $p Pss)
      local uss=$(( $(field $p Private_Clean) + $(field $p Private_Dirty) ))
      local gl=$(grep -oE "libLLVM[^ ]*|libgallium[^ ]*|[a-z0-9_]*_dri\.so|libEGL[^ /]*|libGLX?[^ /]*\.so[^ ]*" "/proc/$p/maps" 2>/dev/null | sort -u | tr "\n" " ")
      printf "%-22s %8s %9.1f %9.1f %9.1f  %s\n" "$(cat /proc/$p/comm)" $p $(echo "$rss/1024; $uss/1024; $pss/1024" | bc -l) "${gl:-none}"
      t_rss=$((t_rss + rss)); t_uss=$((t_uss + uss)); t_pss=$((t_pss + pss))
    done
    printf "%-22s %8s %9.1f %9.1f %9.1f\n" total "" $(echo "$t_rss/1024; $t_uss/1024; $t_pss/1024" | bc -l)
  }
  covered() { xwininfo -root -children 2>/dev/null | grep -q "1920x1080+0+0 "; }
  wait_for() {  # wait_for <want 0|1> <tenths>
    local i
    for ((i = 0; i < $2; i++)); do
      if covered; then [ "$1" = 1 ] && return 0; else [ "$1" = 0 ] && return 0; fi
      sleep 0.1
    done
    return 1
  }
  sleep 8
  report "idle after start"
  done_n=0
  for ((k = 0; k < captures; k++)); do
    xdotool key ctrl+alt+c
    if ! wait_for 1 100; then echo "capture $k: no overlay"; continue; fi
    sleep 0.4  # the page draws the snapshot before it takes a drag
    x=$((100 + k % 7 * 40)); y=$((100 + k % 5 * 30))
    xdotool mousemove $x $y mousedown 1 mousemove $((x + 300)) $((y + 200)) mousemove $((x + 500)) $((y + 300)) mouseup 1
    sleep 0.2
    xdotool key ctrl+c
    if wait_for 0 100; then done_n=$((done_n + 1)); else xdotool key Escape; wait_for 0 50 || true; fi
    sleep 0.2
    if [ $(( (k + 1) % 25 )) = 0 ]; then report "after $((k + 1)) captures"; fi
  done
  echo "captures completed: $done_n of $captures"
  sleep 8
  report "idle 8 s after the captures"
  sleep 30
  report "idle 38 s after the captures"
  kill $app; wait $app 2>/dev/null || true
' bench "$build" "$captures"
