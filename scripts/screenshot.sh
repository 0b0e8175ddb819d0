#!/usr/bin/env bash
# Starts the client under a virtual X server and writes its window as a PNG.
#   scripts/screenshot.sh [out.png] [fa|en] [route]
# e.g. scripts/screenshot.sh /tmp/zelmor.png fa /settings
# Builds zelmor_client_snapshot into $ZELMOR_BUILD_DIR (default build/) first. Preferences and
# secrets go to a throwaway directory, never to the user's own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_BUILD_DIR:-$root/build}
out=${1:-$build/screenshots/zelmor-${2:-fa}.png}
language=${2:-fa}
route=${3:-/}

[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target zelmor_client_snapshot >/dev/null
mkdir -p "$(dirname "$out")"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/app/zelmor_client_snapshot" --out "$out" --language "$language" --route "$route" \
  >/dev/null
echo "$out"
