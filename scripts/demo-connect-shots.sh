#!/usr/bin/env bash
# Connects in the demo window, the way a user does, on a virtual X server: starts the demo world
# (scripts/lib/demo-world.bash), opens the client at the bot page, signs in with the pairing code
# the dev service printed, adds the service's account (its servers are the demo world's v2ray
# servers), picks a server, presses connect and waits for "Connected". Then checks that a
# program of the client machine reaches the demo web server through the tunnel (v2ray's access
# log shows the connection and the server sees v2ray's address, not the client's), disconnects,
# and removes the world.
#
#   scripts/demo-connect-shots.sh [out-dir]     (default /tmp/zelmor-demo-shots)
#
# Writes one screenshot per step; before-connect.png and connected.png are the two that matter.
# Needs root (namespaces, port 443), Xvfb, xdotool and scrot (scripts/install-deps.sh). Clicks
# use the English layout at the window's default size. Not part of the test run (the test
# command drives the same path without a window: zelmor_connection_e2e_tests).
set -euo pipefail
source "$(dirname "$0")/lib/demo-world.bash"
out=${1:-/tmp/zelmor-demo-shots}
demo_build_client zelmor_client_snapshot >/dev/null

display_file=$(mktemp)
cleanup() {
  demo_world_down
  rm -f "$display_file"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
demo_world_up
mkdir -p "$out" "$demo_work/home/config" "$demo_work/home/data" "$demo_work/home/run"
chmod 700 "$demo_work/home/run"

# A display of its own; Xvfb writes the number it took.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
demo_pids+=($!)
for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$display_file")"

in_demo_client env SSL_CERT_FILE="$demo_work/pki/ca.pem" DISPLAY="$DISPLAY" \
  XDG_CONFIG_HOME="$demo_work/home/config" XDG_DATA_HOME="$demo_work/home/data" \
  XDG_RUNTIME_DIR="$demo_work/home/run" \
  "$demo_build/app/zelmor_client_snapshot" --route /bot --language en --settle-ms 900000 \
  >"$demo_work/client.out" 2>&1 &
demo_pids+=($!)
shot() { scrot -o "$out/$1.png"; }
# The window is up once it has drawn the page: a black screen compresses to a few kilobytes.
timeout 60 xdotool search --sync --name Zelmor >/dev/null
for _ in $(seq 120); do
  scrot -o "$demo_work/probe.png"
  [ "$(stat -c %s "$demo_work/probe.png")" -gt 40000 ] && break
  sleep 0.5
done
sleep 2
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-0.8}"; }
# Waits up to $2 seconds for a line matching $1 in file $3.
wait_for() {
  for _ in $(seq $(($2 * 10))); do grep -q "$1" "$3" && return 0; sleep 0.1; done
  echo "timed out waiting for \"$1\" in $3" >&2
  return 1
}

# A fresh installation greets with the welcome prompt: "Connect HalZelmor" stays on the bot page.
shot 0-welcome
click 744 447
# Sign in with the pairing code, on the bot page.
shot 1-bot-page
click 480 322                          # "Have a connection code? Enter it"
click 684 461 0.5                      # the code field
xdotool type --delay 40 "$(demo_pairing_code)"
click 684 523                          # "Show accounts with code"
click 709 436                          # "Continue"
wait_for "auth/pairing/redeem -> 200" 20 "$demo_work/service.log"
wait_for "GET /api/app/v1/accounts -> 200" 20 "$demo_work/service.log"
sleep 2
shot 2-signed-in

# Link "Gold 50 GB" only: the other two accounts are unchecked, then "Add selected accounts".
click 362 353                          # "Pay as you go"
click 362 439                          # "Fleet, 500 servers"
click 684 510 2
wait_for "GET /sub/" 20 "$demo_work/service.log"
sleep 2
shot 3-accounts

# Pick the second server on the servers page; the window goes back home.
click 83 188 2                         # the rail's "Servers"
shot 4-servers
click 500 339 2                        # "Amsterdam"
shot before-connect

# Connect. The "Connected" label shows for two seconds once the tunnel is verified, and the
# verification's requests (to the check servers at 203.0.113.80:443) come out of v2ray.
: >"$demo_work/v2ray-access.log"
click 685 245 0
wait_for "203.0.113.80:443" 60 "$demo_work/v2ray-access.log"
sleep 0.8
shot connected
sleep 3
shot connected-later

# A program of the client machine reaches the demo web server through the tunnel: v2ray
# relayed it, and the server saw v2ray's side, not the client's own address.
reply=$(in_demo_client curl -sS --max-time 20 "http://$demo_web/")
echo "web server: $reply"
case "$reply" in
  *"from $demo_client_address "*) echo "the request bypassed the tunnel" >&2; exit 1 ;;
  "hello over http from "*) ;;
  *) echo "no answer through the tunnel" >&2; exit 1 ;;
esac
wait_for "accepted tcp:$demo_web:80" 10 "$demo_work/v2ray-access.log"
ip -n "$demo_client_ns" route | grep -q "dev Zelmor" || { echo "no tunnel routes" >&2; exit 1; }

# Disconnect: the tunnel's routes go.
click 685 245 0
for _ in $(seq 100); do ip -n "$demo_client_ns" route | grep -q "dev Zelmor" || break; sleep 0.2; done
sleep 1
shot disconnected
if ip -n "$demo_client_ns" route | grep -q "dev Zelmor"; then
  echo "the tunnel's routes stayed after disconnect" >&2
  exit 1
fi
echo "connected in the window and carried traffic; screenshots in $out"
echo "  before: $out/before-connect.png"
echo "  after:  $out/connected.png"
