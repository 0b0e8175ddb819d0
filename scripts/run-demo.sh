#!/usr/bin/env bash
# The demo: installs what is missing, builds the demo client, bridge and dev service, and runs the
# client inside a small world of its own, so that connecting really carries traffic and a full
# tunnel never touches this machine's own routes. What the world holds and how it is cleaned up
# (also after a crash) is written at the head of scripts/lib/demo-world.bash.
#
# Sign in on the bot page with the pairing code this script prints, add the account, pick a
# server and connect. Needs root (namespaces, port 443). The window shows on $DISPLAY.
set -euo pipefail
source "$(dirname "$0")/lib/demo-world.bash"

"$demo_root/scripts/install-deps.sh"
demo_build_client

trap demo_world_down EXIT
trap 'exit 130' INT TERM
demo_world_up

echo "demo world up: client namespace $demo_client_ns, internet namespace $demo_net_ns"
echo "pairing code: $(demo_pairing_code)"
# The client window; the world goes away when it closes. The bridge it launches inherits
# SSL_CERT_FILE and so trusts the demo servers.
in_demo_client env SSL_CERT_FILE="$demo_work/pki/ca.pem" "$demo_build/app/zelmor_client" &
demo_pids+=($!)
wait "${demo_pids[-1]}"
