#!/usr/bin/env bash
# A full-monitor MP4 recording with sound through the program's own road (the main page's
# launcher, then the recording panel's start and stop), beside `ffmpeg -f x11grab -f pulse` at
# the same size, rate and encoder settings, in one desktop session (Xvfb 1920x1080, openbox,
# a PulseAudio null sink), on all cores and pinned to the given processors (taskset's list,
# by default 0,1):
#   bench/recording_road.sh [build-dir] [seconds] [cores]
# LV_BENCH_PROGRAMS lists the programs to record with (default: the build's lumivane), so that
# two builds compare in the same run on the same load.
# The screen changes every frame (ffplay showing testsrc2 full-screen) and a tone plays into
# the null sink. Each file is read back with ffprobe: frames written, frames per second over
# the picture's span, ticks missed (gaps over 1.5 ticks), frames doubled (closer than 10 ms),
# frames equal to the one before (framemd5; the player's own dropped frames count here too),
# the sound's length, and the recorder's processor time (user + system) per recorded second:
# for the program, every process of its tree (the program, its web, network and other helper
# processes, also those that end meanwhile) from the start to the file written, for ffmpeg its
# own; the preview window's first 3 s after that are printed apart. The load average is printed
# before and after.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
secs="${2:-10}"
cores="${3:-0,1}"
programs="${LV_BENCH_PROGRAMS:-$build/lumivane}"
exec "$here/../tests/desktop/session" --no-tray -- bash -c '
  set -u
  here="$1"; secs="$2"; programs="$3"; pinned="$4"
  out="$(mktemp -d)"
  drive() { node --experimental-websocket --no-warnings "$here/../tests/desktop/drive.mjs" "$port" "=lumivane://localhost/" "$1"; }
  # The processor time of a process and all its descendants, in clock ticks: each one'"'"'s own
  # (user + system) and what its ended children left (waited-for children'"'"'s cutime + cstime).
  cpu_of() {
    python3 - "$1" <<"PY"
import os, sys
stats = {}
for d in os.listdir("/proc"):
    if d.isdigit():
        try:
            f = open(f"/proc/{d}/stat").read()
        except OSError:
            continue
        rest = f[f.rindex(")") + 2:].split()
        stats[int(d)] = (int(rest[1]), sum(int(v) for v in rest[11:15]))
tree, grew = {int(sys.argv[1])}, True
while grew:
    grew = False
    for pid, (ppid, _) in stats.items():
        if ppid in tree and pid not in tree:
            tree.add(pid); grew = True
print(sum(stats[p][1] for p in tree if p in stats))
PY
  }
  ticks=$(getconf CLK_TCK)
  echo "load average before: $(cut -d" " -f1-3 /proc/loadavg)"
  ffplay -loglevel quiet -fs -an -f lavfi "testsrc2=s=1920x1080:r=30" >/dev/null 2>&1 &
  player=$!
  ffmpeg -v error -re -f lavfi -i "sine=frequency=440:duration=100000" -f s16le -ar 48000 -ac 2 - 2>/dev/null |
    pacat --raw --rate=48000 --channels=2 --format=s16le &
  tone=$!
  # The player is on the screen once a window covers the root.
  for _ in $(seq 1 200); do xdotool search --onlyvisible --class ffplay >/dev/null 2>&1 && break; sleep 0.1; done
  all=$(nproc)
  run=0
  for cores in all "$pinned"; do
    if [ "$cores" = all ]; then pin=""; n=$all; else pin="taskset -c $cores"; n=$(taskset -c "$cores" nproc); fi
    # The program picks libx264 veryfast with four processors or more, superfast below.
    preset=$([ "$n" -ge 4 ] && echo veryfast || echo superfast)
    for program in $programs; do
      run=$((run + 1))
      port=$((20000 + RANDOM % 20000))
      home="$out/home-$run"; mkdir -p "$home"
      HOME="$home" WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:$port $pin "$program" >/dev/null 2>&1 &
      app=$!
      for _ in $(seq 1 240); do [ "$(drive 1 2>/dev/null)" = 1 ] && break; sleep 0.25; done
      drive "window.lumivane.invoke(\"start_capture_from_main\", {kind: \"video_fullscreen\", monitorIndex: 0})" >/dev/null
      log="$home/.local/state/Lumivane/logs/Lumivane.log"
      for _ in $(seq 1 240); do grep -q "video-fullscreen\] monitor 0" "$log" 2>/dev/null && break; sleep 0.25; done
      c0=$(cpu_of $app)
      file=$(drive "window.lumivane.invoke(\"start_recording\", {format: \"mp4\", audio: true})" 2>&1 |
        python3 -c "import json,sys; t=sys.stdin.read(); print(json.loads(t) if t.startswith(chr(34)) else \"-\")")
      sleep "$secs"
      drive "window.lumivane.invoke(\"stop_recording\")" >/dev/null
      # The road ends when the file is written and its preview asked for (the log says so; read
      # every 20 ms), or when the program says it no longer records (a failed recording). What
      # the preview window then does (loading, playing the file) is counted apart.
      for i in $(seq 1 6000); do
        grep -q "window preview_window created" "$log" 2>/dev/null && break
        if [ $((i % 50)) = 0 ]; then
          s=$(drive "window.lumivane.invoke(\"get_recording_status\")")
          case "$s" in *recording*|*finalizing*) ;; *) break;; esac
        fi
        sleep 0.02
      done
      c1=$(cpu_of $app)
      sleep 3
      c2=$(cpu_of $app)
      kill $app; wait $app 2>/dev/null || true
      echo "$cores $(basename "$program")#$run $file $(( (c1 - c0) * 1000 / ticks ))" >> "$out/runs"
      echo "$cores $(basename "$program")#$run preview, its first 3 s: $(( (c2 - c1) * 1000 / ticks )) ms" >> "$out/after"
    done
    # ffmpeg with the settings the program gives libx264: ABR at w x h x 30 x 0.12 bits a
    # second, GOP 2 s, no B-frames, its threads, BT.709 limited-range 4:2:0; AAC 128 kbit/s.
    peer="$out/ffmpeg-$cores.mp4"
    /usr/bin/time -f "%U %S" -o "$out/time-$cores" $pin ffmpeg -v error -y -thread_queue_size 512 -f x11grab \
      -framerate 30 -video_size 1920x1080 -i "$DISPLAY" -thread_queue_size 512 -f pulse -i lv_null.monitor \
      -t "$secs" -c:v libx264 -preset $preset -b:v 7464960 -g 60 -bf 0 -pix_fmt yuv420p -colorspace bt709 \
      -color_primaries bt709 -color_trc bt709 -color_range tv -c:a aac -b:a 128k -ar 48000 -ac 2 \
      -movflags +faststart "$peer" </dev/null
    read -r u s < "$out/time-$cores"
    echo "$cores ffmpeg $peer $(python3 -c "print(int(($u + $s) * 1000))")" >> "$out/runs"
  done
  kill $player $tone 2>/dev/null || true
  echo "load average after: $(cut -d" " -f1-3 /proc/loadavg)"
  echo "runs (cores, recorder, file, processor ms):"; cat "$out/runs"; cat "$out/after"
  python3 - "$out/runs" <<"PY"
import subprocess, sys
def probe(f, sel, entries):
    return subprocess.run(["ffprobe", "-v", "error", "-select_streams", sel, "-show_entries", entries, "-of", "csv=p=0", f],
                          capture_output=True, text=True).stdout.split()
heads = ["cores", "recorder", "frames", "span s", "fps", "missed", "doubled", "same", "sound s", "cpu ms/s"]
widths = [7, 14, 6, 7, 6, 6, 7, 5, 7, 8]
print(" ".join(h.rjust(w) for h, w in zip(heads, widths)))
for line in open(sys.argv[1]):
    cores, who, f, cpu_ms = line.split()
    if f == "-":
        print(f"{cores:>7} {who:>14} the recording did not start"); continue
    t = sorted(float(x.strip(",")) for x in probe(f, "v:0", "frame=pts_time") if x.strip(",") not in ("", "N/A"))
    if len(t) < 2:
        print(f"{cores:>7} {who:>14} no frames"); continue
    span = t[-1] - t[0] + 1 / 30
    missed = sum(max(0, round((b - a) * 30) - 1) for a, b in zip(t, t[1:]) if b - a > 1.5 / 30)
    doubled = sum(1 for a, b in zip(t, t[1:]) if b - a < 0.010)
    md5 = [l.split(",")[-1].strip() for l in subprocess.run(
        ["ffmpeg", "-v", "error", "-i", f, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-"],
        capture_output=True, text=True).stdout.splitlines() if l and not l.startswith("#")]
    same = sum(1 for a, b in zip(md5, md5[1:]) if a == b)
    sound = probe(f, "a:0", "stream=duration") or ["-"]
    print(f"{cores:>7} {who:>14} {len(t):>6} {span:>7.2f} {len(t) / span:>6.2f} {missed:>6} {doubled:>7} {same:>5} "
          f"{sound[0]:>7} {int(cpu_ms) / span:>8.0f}")
PY
  rm -rf "$out"
' bench "$here" "$secs" "$programs" "$cores"
