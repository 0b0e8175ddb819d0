#!/usr/bin/env bash
# Frame times of the servers screen with 500 servers while its list scrolls, under a virtual X
# server, for Qt Quick's default renderer (OpenGL; Mesa's software rasteriser under Xvfb) and its
# software scene graph:
#   bench/client/servers_scroll_bench.sh
# Builds zelmor_servers_scroll_bench in $ZELMOR_BUILD_DIR (default build/) with the benchmarks on.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZELMOR_BUILD_DIR:-$root/build}
ZELMOR_BUILD_TARGET=zelmor_servers_scroll_bench "$root/scripts/build.sh" -DZELMOR_BUILD_BENCH=ON \
  >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
for backend in opengl software; do
  extra=()
  [ "$backend" = software ] && extra=(QT_QUICK_BACKEND=software)
  echo "== $backend scene graph"
  env XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home" \
    "${extra[@]}" xvfb-run -a -s "-screen 0 1280x900x24" \
    "$build/bench/client/zelmor_servers_scroll_bench" 2>/dev/null
done
