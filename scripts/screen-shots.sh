#!/usr/bin/env bash
# Screenshots of the screens (home, servers, accounts, smart connect, subscriptions, account
# details, bot, the welcome prompt, notifications, products, settings, support, privacy,
# licences, login) in Persian and English, dark and light, under a virtual X server:
#   scripts/screen-shots.sh [out-dir] [name...]   (default /tmp/zelmor-shots, every screen)
# Each shot is a fresh client (scripts/screenshot.sh's snapshot program) in a throwaway profile,
# so nobody is signed in: notifications and products show their signed-out states there, and
# with content (notifications-content-*.png, products-content-*.png) from their screen test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_BUILD_DIR:-$root/build}
out=${1:-/tmp/zelmor-shots}
shift || true

# A pasted profile the subscriptions and account details shots show (a documentation address).
profile='vless://0a1b2c3d-1111-2222-3333-444455556666@203.0.113.7:443?security=reality&sni=a.test&pbk=AbCdEf&type=tcp#DE%201'
# name|route|extra options; a fresh profile shows the welcome unless --onboarded.
shots=(
  "home|/|--onboarded" "servers|/servers|--onboarded" "accounts|/accounts|--onboarded"
  "smart|/smart|--onboarded" "subscriptions|/subscriptions|--onboarded --add $profile"
  "account-details|/accounts/{added}|--onboarded --add $profile" "bot|/bot|--onboarded"
  "welcome|/|" "notifications|/notifications|--onboarded" "products|/products|--onboarded"
  "more|/more|--onboarded" "support|/support|--onboarded" "privacy|/privacy|--onboarded"
  "licenses|/licenses|--onboarded" "login|/login|--onboarded"
)
wanted=" $* "

ZELMOR_BUILD_TARGET=zelmor_client_snapshot "$root/scripts/build.sh" >/dev/null
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
for shot in "${shots[@]}"; do
  IFS='|' read -r name route extra <<<"$shot"
  if [ $# -gt 0 ] && [[ $wanted != *" $name "* ]]; then continue; fi
  read -ra extra_args <<<"$extra"
  for language in fa en; do
    for theme in dark light; do
      rm -rf "${home:?}"/*
      XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home \
        xvfb-run -a -s "-screen 0 1280x900x24" \
        "$build/app/zelmor_client_snapshot" --out "$out/$name-$language-$theme.png" \
        --language "$language" --theme "$theme" --route "$route" --settle-ms 1200 \
        "${extra_args[@]}" >/dev/null
      echo "$out/$name-$language-$theme.png"
    done
  done
done

# The notifications and products screens with content, inside the shell: their screen test over
# a scripted service writes them.
if [ $# -eq 0 ]; then
  ZELMOR_BUILD_TARGET=zelmor_inbox_screen_tests "$root/scripts/build.sh" >/dev/null
  ZELMOR_SHOT_DIR=$out xvfb-run -a -s "-screen 0 1280x900x24" \
    "$build/tests/client/zelmor_inbox_screen_tests" --gtest_filter='ScreenShots.*' >/dev/null
  ls "$out"/*-content-*.png
fi
