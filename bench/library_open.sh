#!/usr/bin/env bash
# The library window of the real program over large libraries, in one desktop session
# (1920x1080, openbox): for each size, a library of that many entries is written with
# `sqlite3` into the program's own database (every entry with its image and thumbnail file,
# hard links of one PNG and one JPEG), the program is started, and `open_archive` is called
# from the main page. Reported per size:
#   - open to first cards: from the call to the first frame in which the library page shows
#     cards whose thumbnails have loaded (milliseconds, both on the pages' wall clock);
#   - the cards drawn and the entries the page holds then;
#   - memory of the program's process tree (RSS and PSS, MB) before the window opens, at the
#     first cards, and after scrolling the list down ten screens;
#   - the longest answer of a main-thread command (get_recording_status, sampled every 50 ms)
#     over the first 10 s after the call, with the thumbnails of half the entries still being
#     made in the background (their rows have none yet).
#   bench/library_open.sh [build-dir] [sizes...]       (default sizes: 10000 100000)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
shift || true
sizes="${*:-10000 100000}"
for tool in sqlite3 convert node xdotool; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
drive="$here/../tests/desktop/drive.mjs"
for n in $sizes; do
  "$here/../tests/desktop/session" -- bash -c '
    set -u
    build="$1"; n="$2"; drive="$3"
    port=$((20000 + RANDOM % 20000))
    js() { node --experimental-websocket "$drive" "$port" "$1" "$2" 2>/dev/null; }
    tree() { local all=$1 p; for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do all="$all $(tree "$p")"; done; echo "$all"; }
    field() { awk -v k="$2:" "\$1 == k { print \$2 }" "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
    memory() {  # RSS and PSS of the whole tree, MB
      local rss=0 pss=0 p
      for p in $(tree $app); do
        [ -r "/proc/$p/smaps_rollup" ] || continue
        rss=$((rss + $(field $p Rss))); pss=$((pss + $(field $p Pss)))
      done
      printf "RSS %7.1f MB  PSS %7.1f MB" "$(echo "$rss/1024" | bc -l)" "$(echo "$pss/1024" | bc -l)"
    }
    wait_js() {  # wait_js <page> <expression> <tenths>: until the expression is true
      local i
      for ((i = 0; i < $3; i++)); do [ "$(js "$1" "$2")" = true ] && return 0; sleep 0.1; done
      return 1
    }
    start_app() {
      WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:$port "$build/lumivane" >/dev/null 2>&1 &
      app=$!
      wait_js "=lumivane://localhost/" "window.lumivane !== undefined" 300 || { echo "no main page"; exit 1; }
    }

    # A first start writes the schema; the library is then filled while the program is away.
    start_app
    kill $app; wait $app 2>/dev/null || true
    data="$HOME/.local/share/Lumivane"
    db="$data/DB/index.db"
    pics="$HOME/Pictures/Lumivane/Images/2026-12"
    thumbs="$data/Thumbnails"
    mkdir -p "$pics" "$thumbs"
    convert -size 320x200 gradient:"#3b82f6"-"#14b8a6" "$pics/.one.png"
    convert -size 320x240 gradient:"#f97316"-"#fbbf24" -quality 80 "$thumbs/.one.jpg"
    now=$(date +%s%3N)
    python3 - "$n" "$now" "$pics" "$thumbs" > /tmp/lv-bench-rows.sql <<"PY"
import sys, uuid
n, now, pics, thumbs = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
apps = ["mousepad", "chromium", "xterm", "xcalc", "code", "gimp"]
print("BEGIN;")
for i in range(n):
    u = str(uuid.UUID(int=i + 1, version=4))
    thumb = f"'\''{thumbs}/{u}.jpg'\''" if i % 2 == 0 else "NULL"
    print(f"INSERT INTO captures (uuid, media_type, created_at, archive_path, thumb_path, file_size, width, height,"
          f" capture_kind, source_app, source_title, ocr_status) VALUES ('\''{u}'\'', '\''image'\'', {now - i * 60000},"
          f" '\''{pics}/{u}.png'\'', {thumb}, 4000, 320, 200, '\''window'\'', '\''{apps[i % len(apps)]}'\'', '\''Entry {i}'\'', '\''done'\'');")
print("COMMIT;")
PY
    sqlite3 "$db" < /tmp/lv-bench-rows.sql
    # Every entry its image; every other one its thumbnail (the rest the program makes again).
    sqlite3 "$db" "SELECT uuid, thumb_path IS NOT NULL FROM captures" | python3 -c "
import os, shutil, sys
pics, thumbs = sys.argv[1], sys.argv[2]
# A file holds at most 65,000 links on ext4: a fresh copy for every 50,000.
def source(folder, ext, k):
    p = folder + \"/.one-\" + str(k // 50000) + \".\" + ext
    if not os.path.exists(p): shutil.copyfile(folder + \"/.one.\" + ext, p)
    return p
for k, line in enumerate(sys.stdin):
    u, has = line.strip().split(\"|\")
    os.link(source(pics, \"png\", k), pics + \"/\" + u + \".png\")
    if has == \"1\": os.link(source(thumbs, \"jpg\", k), thumbs + \"/\" + u + \".jpg\")
" "$pics" "$thumbs"

    start_app
    sleep 3
    echo "== $n entries"
    echo "before the window:   $(memory)"
    # Main-thread answers while the window opens and the thumbnails are made, sampled inside
    # the main page (a second inspector client beside the one below would hold up both).
    js "=lumivane://localhost/" "(() => { window.__worst = -1; const end = performance.now() + 10000; const tick = async () => { if (performance.now() > end) { window.__done = true; return; } const t = performance.now(); await window.lumivane.invoke(\"get_recording_status\"); window.__worst = Math.max(window.__worst, Math.round(performance.now() - t)); setTimeout(tick, 50); }; tick(); return true; })()" >/dev/null
    # The instant of the call on the clock of the page (the wall clock in milliseconds), as the
    # instant of the first cards below is.
    t0=$(js "=lumivane://localhost/" "(() => { const t = Math.round(performance.timeOrigin + performance.now()); return window.lumivane.invoke(\"open_archive\").then(() => t); })()")
    [ -n "$t0" ] || { echo "open_archive did not answer"; exit 1; }
    first=""
    for ((i = 0; i < 600; i++)); do
      [ -z "$first" ] || break
      first=$(js "mode=archive" "new Promise((done) => { const look = () => { const imgs = [...document.querySelectorAll(\".ar-card img.ar-thumb-img\")]; if (imgs.some((im) => im.complete && im.naturalWidth > 0)) done(Math.round(performance.timeOrigin + performance.now())); else requestAnimationFrame(look); }; look(); })" || true)
      [ -n "$first" ] && [ "$first" != null ] || { first=""; sleep 0.1; }
    done
    [ -n "$first" ] || { echo "no cards within 60 s"; exit 1; }
    echo "open to first cards: $((first - t0)) ms"
    echo "drawn / held:        $(js "mode=archive" "[document.querySelectorAll(\".ar-card\").length, document.querySelector(\".ar-count span\")?.textContent]")"
    echo "at first cards:      $(memory)"
    for ((k = 0; k < 10; k++)); do
      js "mode=archive" "(() => { const l = document.querySelector(\".ar-list\"); l.scrollTop += l.clientHeight; return true; })()" >/dev/null
      sleep 0.3
    done
    sleep 1
    echo "after 10 screens:    $(memory)  (cards drawn $(js "mode=archive" "document.querySelectorAll(\".ar-card\").length"))"
    wait_js "=lumivane://localhost/" "window.__done === true" 200 || true
    echo "longest main-thread answer in the first 10 s: $(js "=lumivane://localhost/" "window.__worst") ms"
    kill $app; wait $app 2>/dev/null || true
  ' _ "$build" "$n" "$drive"
done
