#!/usr/bin/env bash
# Screenshots of the screens (home, servers, accounts, smart connect, notifications, products,
# settings, support, privacy, licences, login) in Persian and English, dark and light, under a
# virtual X server:
#   scripts/screen-shots.sh [out-dir] [route...]   (default /tmp/zelmor-shots, every screen)
# Each shot is a fresh client (scripts/screenshot.sh's snapshot program) in a throwaway profile,
# so nobody is signed in: notifications and products show their signed-out states there, and
# with content (notifications-content-*.png, products-content-*.png) from their screen test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_BUILD_DIR:-$root/build}
out=${1:-/tmp/zelmor-shots}
shift || true
routes=(/ /servers /accounts /smart /notifications /products)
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
# The notifications and products screens with content, inside the shell: their screen test over
# a scripted service writes them.
ZELMOR_BUILD_TARGET=zelmor_inbox_screen_tests "$root/scripts/build.sh" >/dev/null
ZELMOR_SHOT_DIR=$out xvfb-run -a -s "-screen 0 1280x900x24" \
  "$build/tests/client/zelmor_inbox_screen_tests" --gtest_filter='ScreenShots.*' >/dev/null
ls "$out"/*-content-*.png
