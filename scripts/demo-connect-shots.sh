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

trap demo_world_down EXIT
trap 'exit 130' INT TERM
demo_world_up
demo_display_up
mkdir -p "$out"
demo_steps_dir=$out
shot() { demo_shot "$out/$1.png"; }
click() { demo_click "$@"; }
wait_for() { demo_wait_for "$@"; }

# A fresh installation: the welcome prompt, the pairing code on the bot page, then "Gold 50 GB"
# alone is linked.
demo_sign_in_window "$demo_work/home" acc_gold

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
