#!/usr/bin/env bash
# Screenshots of the screens (home, servers, accounts, smart connect, settings, support,
# privacy, licences, login) in Persian and English, dark and light, under a virtual X server:
#   scripts/screen-shots.sh [out-dir] [route...]   (default /tmp/zelmor-shots, every screen)
# Each shot is a fresh client (scripts/screenshot.sh's snapshot program) in a throwaway profile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_BUILD_DIR:-$root/build}
out=${1:-/tmp/zelmor-shots}
shift || true
routes=(/ /servers /accounts /smart)
routes+=(/more /support /privacy /licenses /login)
if [ $# -gt 0 ]; then routes=("$@"); fi

ZELMOR_BUILD_TARGET=zelmor_client_snapshot "$root/scripts/build.sh" >/dev/null
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
for route in "${routes[@]}"; do
  name=${route#/}
  name=${name:-home}
  for language in fa en; do
    for theme in dark light; do
      rm -rf "${home:?}"/*
      XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home \
        xvfb-run -a -s "-screen 0 1280x900x24" \
        "$build/app/zelmor_client_snapshot" --out "$out/$name-$language-$theme.png" \
        --language "$language" --theme "$theme" --route "$route" --settle-ms 1200 >/dev/null
      echo "$out/$name-$language-$theme.png"
    done
  done
done
