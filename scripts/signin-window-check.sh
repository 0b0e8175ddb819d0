#!/usr/bin/env bash
# Signs in IN THE WINDOW with a pairing code, the way a user does: starts the local dev service and
# the demo client on a virtual X server at the bot screen, opens the connection-code card, types the
# code the service printed, confirms, and checks that the service redeemed it. Screenshots of the
# window before and after go to $out (default build-demo/signin-check/).
#   scripts/signin-window-check.sh [out-dir]
# Needs root (the dev service listens on port 443 of the loopback address), xdotool and scrot
# (scripts/install-deps.sh). Clicks use the English layout at the window's default size. Not part
# of the test run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_DEMO_BUILD_DIR:-$root/build-demo}
out=${1:-$build/signin-check}
ca="$build/dev-service/ca.pem"

cmake -S "$root" -B "$build" -G Ninja \
  -DZELMOR_ENV_NAME=development \
  -DZELMOR_API_BASE=https://localhost/api/app/v1/ \
  -DZELMOR_AUTH_CALLBACK=https://localhost/auth/callback \
  -DZELMOR_BOT_USERNAME=halzelmorbot \
  -DZELMOR_ALLOWED_HOSTS=localhost,t.me \
  -DZELMOR_DEV_CA_FILE="$ca" >/dev/null
cmake --build "$build" --target zelmor_client_snapshot zelmor-dev-service >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out" "$(dirname "$ca")" "$work/config" "$work/data" "$work/run"
chmod 700 "$work/run"

rm -f "$ca"
"$build/tools/dev_service/zelmor-dev-service" --port 443 --ca-out "$ca" >"$work/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$ca" ] && break; sleep 0.1; done
[ -s "$ca" ] || { echo "the dev service did not start" >&2; cat "$work/service.log" >&2; exit 1; }
code=$(sed -n 's/^pairing code: //p' "$work/service.log" | tail -1)

# A display of its own; Xvfb writes the number it took.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"

XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run \
  "$build/app/zelmor_client_snapshot" --route /bot --language en --settle-ms 120000 \
  >/dev/null 2>&1 &
pids+=($!)
timeout 20 xdotool search --sync --name Zelmor >/dev/null
sleep 2

click() { xdotool mousemove "$1" "$2" click 1; sleep 0.6; }
scrot -o "$out/1-bot-screen.png"
click 360 266                       # "Have a connection code? Enter it"
click 590 405                       # the code field
xdotool type --delay 40 "$code"
scrot -o "$out/2-code-typed.png"
click 590 468                       # "Show accounts with code"
scrot -o "$out/3-confirmation.png"
click 715 436                       # "Continue"

redeemed=no
for _ in $(seq 100); do
  if grep -q "POST /api/app/v1/auth/pairing/redeem -> 200" "$work/service.log"; then
    redeemed=yes
    break
  fi
  sleep 0.1
done
sleep 1
scrot -o "$out/4-signed-in.png"
echo "screenshots in $out"
[ "$redeemed" = yes ] || { echo "the pairing code was not redeemed" >&2; exit 1; }
echo "signed in with the pairing code"
