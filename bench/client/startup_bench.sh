#!/usr/bin/env bash
# Client start-up benchmark: time from process start to the first frame on screen, and resident
# memory once the first frame is drawn, over several runs under one virtual X server.
#   bench/client/startup_bench.sh [runs]
# Uses zelmor_client_snapshot (the client's own start-up plus a report) from $ZELMOR_BUILD_DIR
# (default build/). Prints each run and the medians, for Qt Quick's default renderer (OpenGL; under
# Xvfb that is Mesa's software rasteriser, which alone holds some 80 MB) and for its software
# scene graph (QT_QUICK_BACKEND=software).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZELMOR_BUILD_DIR:-$root/build}
runs=${1:-7}

[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target zelmor_client_snapshot >/dev/null

home=$(mktemp -d)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$home"' EXIT
sleep 1

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for backend in default software; do
frames=()
walls=()
rss=()
echo "renderer: $backend"
for i in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  report=$(DISPLAY=$display XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
    XDG_RUNTIME_DIR=$home QT_QUICK_BACKEND=$([ "$backend" = software ] && echo software) \
    "$build/app/zelmor_client_snapshot" --settle-ms 300 2>/dev/null)
  frame_ns=$(sed -n 's/^first_frame_epoch_ns=//p' <<<"$report")
  in_process=$(sed -n 's/^first_frame_ms=//p' <<<"$report")
  kb=$(sed -n 's/^rss_kb=//p' <<<"$report")
  wall=$(((frame_ns - start) / 1000000))
  echo "run $i: exec to first frame ${wall} ms (main to first frame ${in_process} ms), rss ${kb} kB"
  frames+=("$in_process")
  walls+=("$wall")
  rss+=("$kb")
done

echo "median ($backend): exec to first frame $(median "${walls[@]}") ms," \
  "main to first frame $(median "${frames[@]}") ms, rss $(median "${rss[@]}") kB"
done
