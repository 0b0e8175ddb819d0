#!/usr/bin/env bash
# Screenshots of the main screens (home, servers, accounts, smart connect), the subscriptions,
# account details and bot screens and the welcome prompt, in Persian and English, dark and light,
# under a virtual X server:
#   scripts/screen-shots.sh [out-dir]        (default /tmp/zelmor-shots)
# Each shot is a fresh client (scripts/screenshot.sh's snapshot program) in a throwaway profile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_BUILD_DIR:-$root/build}
out=${1:-/tmp/zelmor-shots}

ZELMOR_BUILD_TARGET=zelmor_client_snapshot "$root/scripts/build.sh" >/dev/null
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A pasted profile the subscriptions and account details shots show (a documentation address).
profile='vless://0a1b2c3d-1111-2222-3333-444455556666@203.0.113.7:443?security=reality&sni=a.test&pbk=AbCdEf&type=tcp#DE%201'
# name|route|extra options; a fresh profile shows the welcome unless --onboarded.
shots=(
  "home|/|--onboarded" "servers|/servers|--onboarded" "accounts|/accounts|--onboarded"
  "smart|/smart|--onboarded" "subscriptions|/subscriptions|--onboarded --add $profile"
  "account-details|/accounts/{added}|--onboarded --add $profile" "bot|/bot|--onboarded"
  "welcome|/|"
)
for shot in "${shots[@]}"; do
  IFS='|' read -r name route extra <<<"$shot"
  read -ra extra_args <<<"$extra"
  for language in fa en; do
    for theme in dark light; do
      rm -rf "${home:?}"/*
      XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home \
        xvfb-run -a -s "-screen 0 1280x900x24" \
        "$build/app/zelmor_client_snapshot" --out "$out/$name-$language-$theme.png" \
        --language "$language" --theme "$theme" --route "$route" --settle-ms 1200 "${extra_args[@]}" >/dev/null
      echo "$out/$name-$language-$theme.png"
    done
  done
done
