#!/usr/bin/env bash
# Shortcut to complete PNG on disk for an instant full-screen save, side by side in one
# desktop session (1920x1080, openbox):
#   bench/save_road.sh [build-dir] [runs]
# Lumivane set to instant save, started once, then the full-screen shortcut (Ctrl+Alt+A);
# scrot (Debian's package; scripts/setup installs it) from its start to its file, when it
# is installed. Prints each side's figures and the ratio of the medians and minima.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${2:-15}"
exec "$here/../tests/desktop/session" --no-tray -- bash -c '
  set -u
  build="$1"; runs="$2"
  lat="$build/bench/save_latency"
  out="$(mktemp -d)"
  mkdir -p "$HOME/.config/Lumivane" "$out/lumivane" "$out/scrot"
  printf "{\"edit_mode\": \"instant_save\", \"save_folder\": \"%s\", \"sound_enabled\": false}\n" \
    "$out/lumivane" > "$HOME/.config/Lumivane/settings.json"
  "$build/lumivane" >/dev/null 2>&1 &
  app=$!
  xdotool search --sync --onlyvisible --name "^Lumivane$" >/dev/null
  sleep 2
  echo "== lumivane, full-screen shortcut to its saved file ($runs runs)"
  "$lat" shortcut "$runs" "$out/lumivane" | tee "$out/lumivane.txt"
  kill $app; wait $app 2>/dev/null || true
  if command -v scrot >/dev/null; then
    echo "== scrot, start to its file ($runs runs)"
    "$lat" command "$runs" "$out/scrot" scrot %f | tee "$out/scrot.txt"
    python3 - "$out/lumivane.txt" "$out/scrot.txt" <<PY
import re, sys
def figures(path):
    m = re.search(r"median ([0-9.]+) ms, min ([0-9.]+)", open(path).read())
    return (float(m.group(1)), float(m.group(2))) if m else None
a, b = figures(sys.argv[1]), figures(sys.argv[2])
if a and b:
    print("lumivane / scrot: median %.2f, min %.2f" % (a[0] / b[0], a[1] / b[1]))
PY
  else
    echo "== scrot not installed (scripts/setup installs it): no comparison"
  fi
  rm -rf "$out"
' bench "$build" "$runs"
