#!/usr/bin/env bash
# The screen copy's ratio to XShmGetImage into a kept image, on Xvfb screens of 1920x1080
# and 3840x2160 (min and median of each).   bench/screen_copy.sh [build-dir] [rounds] [starts]
# Then, for `starts` fresh processes (default 0: none), the first three copies after a start,
# 300 ms apart and back to back.
set -euo pipefail
build="${1:-build}"
rounds="${2:-40}"
starts="${3:-0}"
for size in 1920x1080 3840x2160; do
  xvfb-run -a -s "-screen 0 ${size}x24 +extension MIT-SHM" "$build/bench/screen_copy_bench" "$rounds"
done
for ((i = 0; i < starts; ++i)); do
  for pause in 300 0; do
    xvfb-run -a -s "-screen 0 1920x1080x24 +extension MIT-SHM" "$build/bench/screen_copy_bench" --start "$pause"
  done
done
