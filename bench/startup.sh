#!/usr/bin/env bash
# Start-up, from the X server's side, in one desktop session (1920x1080, openbox), warm disk
# cache: launch → main window mapped and → its page drawn, and the resident memory of the
# whole process tree at rest, 10 s after the map (LV_RSS_AT, ms) (bench/startup_probe.cpp).
#   bench/startup.sh [build-dir] [runs] [other-lumivane...]
# Runs, turn about, a bare GTK + WebKitGTK window with a small page in a web context set up
# as the program's (the baseline: what any web-view window costs on this machine), the build's lumivane and each further lumivane
# binary given (an older build, for before/after), `runs` times each after one warm-up
# start, all with the same settings (onboarding done). Prints min/median of each figure and
# its ratio to the baseline's.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${1:-}" != --in-session ]; then
  build="$(cd "${1:-$here/../build}" && pwd)"
  runs="${2:-15}"
  shift $(($# > 2 ? 2 : $#))
  others=()
  for b in "$@"; do others+=("$(realpath "$b")"); done
  exec "$here/../tests/desktop/session" -- "$0" --in-session "$build" "$runs" "${others[@]}"
fi

build="$2"; runs="$3"; shift 3
# The memory at rest: after the deferred page windows are built (LV_RSS_AT ms after the map).
rss_at="${LV_RSS_AT:-10000}"
probe="$build/bench/startup_probe"
names=(baseline "lumivane ($build)")
cmds=("$build/bench/startup_baseline" "$build/lumivane")
titles=(startup-baseline Lumivane)
for b in "$@"; do names+=("lumivane ($b)"); cmds+=("$b"); titles+=(Lumivane); done
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# Warm-up: disk cache and settings file; then the onboarding counts as done.
for i in "${!cmds[@]}"; do
  "$probe" --name "${titles[$i]}" --settle 1500 -- "${cmds[$i]}" >/dev/null || true
  sleep 1
done
conf="$HOME/.config/Lumivane/settings.json"
if [ -f "$conf" ]; then
  python3 - "$conf" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
s["onboarding_completed"] = True
json.dump(s, open(sys.argv[1], "w"), indent=2)
EOF
fi

for ((r = 0; r < runs; r++)); do
  for i in "${!cmds[@]}"; do
    line="$("$probe" --name "${titles[$i]}" --settle 5000 --rss-at "$rss_at" -- "${cmds[$i]}" || true)"
    echo "$line" >>"$out/$i"
    echo "run $r ${names[$i]}: $line"
    sleep 1
  done
done

python3 - "$out" "${names[@]}" <<'EOF'
import os, statistics, sys
out, names = sys.argv[1], sys.argv[2:]
KEYS = ("mapped", "rendered", "settled", "rss")

def figures(i):
    rows = {k: [] for k in KEYS}
    for line in open(os.path.join(out, str(i))):
        for kv in line.split():
            k, _, v = kv.partition("=")
            if k in rows and v not in ("", "-") and float(v) >= 0:
                rows[k].append(float(v))
    return {k: (min(v), statistics.median(v), len(v)) if v else None for k, v in rows.items()}

base = figures(0)
print()
print("launch → ... in ms, and rss (MB) of the process tree at rest;")
print("min/median (ratio to the baseline's min/median)")
print(f"{'program':<40}" + "".join(f"{k:>28}" for k in KEYS))
for i, n in enumerate(names):
    f = figures(i)
    cells = []
    for k in KEYS:
        if not f[k]:
            cells.append("-")
            continue
        lo, med, cnt = f[k]
        b = base[k]
        ratio = f" ({lo / b[0]:.2f}/{med / b[1]:.2f}x)" if i and b else ""
        cells.append(f"{lo:.0f}/{med:.0f}{ratio} n={cnt}")
    print(f"{n[-40:]:<40}" + "".join(f"{c:>28}" for c in cells))
EOF
