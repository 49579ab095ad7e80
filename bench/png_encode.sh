#!/usr/bin/env bash
# PNG encoding on real screens, with every core and pinned to 2 (taskset):
#   bench/png_encode.sh [build-dir] [image folders...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
shift || true
bench="$build/bench/png_bench"
echo "== all cores"
"$bench" "$@"
echo "== 2 cores (taskset -c 0,1)"
taskset -c 0,1 "$bench" "$@"
