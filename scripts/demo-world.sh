#!/usr/bin/env bash
# Runs the demo client inside a small world of its own, so that connecting really carries
# traffic and a full tunnel never touches this machine's own routes. Not yet run end to end:
# scripts/run-demo.sh stays the checked demo until the home screen has its connect control.
#
#   namespace zelmor-demo-client   the client window (on this machine's display), the local dev
#                                  service on https://localhost/, and, once connected, the bridge
#                                  and its tunnel adapter; the only way out is a veth pair into
#   namespace zelmor-demo-net      "the internet": Debian's v2ray serving three VLESS+TLS servers
#                                  (192.0.2.11-13:443, the dev service's subscription nodes),
#                                  DNS-over-HTTPS responders on 1.1.1.1 and 8.8.8.8, and web
#                                  servers on 203.0.113.80 that also answer the client's internet
#                                  checks (/generate_204) and the bridge's probe (/success.txt).
#
# Certificates: a throwaway authority (tools/testpeers/make-test-pki.sh) signs the servers of the
# demo internet; its certificate is appended to the dev service's CA file, which the demo client
# trusts (ZELMOR_DEV_CA_FILE), and handed to the bridge through SSL_CERT_FILE.
#
# Clean-up: on exit, Ctrl+C or TERM the script stops every program it started and deletes both
# namespaces (with them the veth pair, the tunnel adapter and every route inside) and its
# working directory. After a crash of the script itself (SIGKILL, power loss) the next run
# deletes the namespaces it finds first; by hand: `ip netns del zelmor-demo-client; ip netns del
# zelmor-demo-net; rm -rf /etc/netns/zelmor-demo-client`. Nothing outside the namespaces is
# changed, so this machine's network is never affected.
#
# Needs root (namespaces, port 443). The window shows on $DISPLAY.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_DEMO_BUILD_DIR:-$root/build-demo}
ca="$build/dev-service/ca.pem"
client_ns=zelmor-demo-client
net_ns=zelmor-demo-net
uuid=6a1c4a7e-3a2b-4c1d-9e8f-7a6b5c4d3e2f
servers=(192.0.2.11 192.0.2.12 192.0.2.13)
server_names=(Frankfurt Amsterdam Helsinki)
web=203.0.113.80

"$root/scripts/install-deps.sh"

# The CA file is named at build time; the dev service writes a fresh one at every start.
cmake -S "$root" -B "$build" -G Ninja -DZELMOR_BUILD_TESTS=OFF \
  -DZELMOR_ENV_NAME=development \
  -DZELMOR_API_BASE=https://localhost/api/app/v1/ \
  -DZELMOR_AUTH_CALLBACK=https://localhost/auth/callback \
  -DZELMOR_BOT_USERNAME=halzelmorbot \
  -DZELMOR_ALLOWED_HOSTS=localhost,t.me \
  -DZELMOR_DEV_CA_FILE="$ca" >/dev/null
cmake --build "$build" --target zelmor_client zelmor-desktop-bridge zelmor-dev-service -j"$(nproc)"
"$build/bridge/zelmor-desktop-bridge" --version

work=$(mktemp -d /tmp/zelmor-demo-world-XXXXXX)
pids=()
remove_world() {
  ip netns del "$client_ns" 2>/dev/null || true
  ip netns del "$net_ns" 2>/dev/null || true
  rm -rf "/etc/netns/$client_ns"
}
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Programs the client started inside the namespace (the bridge) end with it; anything left
  # there is ended before the namespace goes.
  for pid in $(ip netns pids "$client_ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
  remove_world
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
in_client() { ip netns exec "$client_ns" "$@"; }
in_net() { ip netns exec "$net_ns" "$@"; }

# A crashed earlier run may have left its namespaces.
remove_world
ip netns add "$client_ns"
ip netns add "$net_ns"
ip -n "$client_ns" link add zdemo-c type veth peer name zdemo-n netns "$net_ns"
ip -n "$client_ns" link set lo up
ip -n "$net_ns" link set lo up
ip -n "$client_ns" addr add 10.201.0.1/24 dev zdemo-c
ip -n "$net_ns" addr add 10.201.0.2/24 dev zdemo-n
ip -n "$client_ns" link set zdemo-c up
ip -n "$net_ns" link set zdemo-n up
ip -n "$client_ns" route add default via 10.201.0.2
for address in 1.1.1.1 8.8.8.8 "${servers[@]}" "$web"; do
  ip -n "$net_ns" addr add "$address/32" dev lo
done
# Programs started with `ip netns exec` in the client namespace resolve through 1.1.1.1, which
# the tunnel answers over DNS-over-HTTPS once connected.
mkdir -p "/etc/netns/$client_ns"
printf 'nameserver 1.1.1.1\noptions timeout:3 attempts:2\n' >"/etc/netns/$client_ns/resolv.conf"

"$root/tools/testpeers/make-test-pki.sh" "$work/pki" vpn.zelmor-demo.net www.gstatic.com \
  cp.cloudflare.com shop.zelmor-demo.com detectportal.firefox.com 1.1.1.1 8.8.8.8 "$web" >/dev/null

# One v2ray process, one VLESS+TLS inbound per demo server. It relays only into the demo
# internet, resolving the probe's check name to the web servers itself.
inbounds=""
for address in "${servers[@]}"; do
  inbounds+="${inbounds:+,}{\"listen\":\"$address\",\"port\":443,\"protocol\":\"vless\",
    \"settings\":{\"clients\":[{\"id\":\"$uuid\"}],\"decryption\":\"none\"},
    \"streamSettings\":{\"network\":\"tcp\",\"security\":\"tls\",\"tlsSettings\":{\"certificates\":
      [{\"certificateFile\":\"$work/pki/chain.pem\",\"keyFile\":\"$work/pki/server.key\"}]}}}"
done
cat >"$work/v2ray.json" <<EOF
{"log":{"loglevel":"warning"},
 "dns":{"hosts":{"detectportal.firefox.com":"$web"}},
 "inbounds":[$inbounds],
 "outbounds":[{"tag":"drop","protocol":"blackhole"},
              {"tag":"direct","protocol":"freedom","settings":{"domainStrategy":"UseIP"}}],
 "routing":{"domainStrategy":"IPOnDemand","rules":[{"type":"field",
   "ip":["1.1.1.1/32","8.8.8.8/32","$web/32"],"outboundTag":"direct"}]}}
EOF
in_net v2ray -config "$work/v2ray.json" >"$work/v2ray.log" 2>&1 &
pids+=($!)
in_net python3 "$root/tests/e2e/internet_peers.py" --cert "$work/pki/chain.pem" \
  --key "$work/pki/server.key" --doh 1.1.1.1 --doh 8.8.8.8 --web "$web" \
  --name "www.gstatic.com=$web" --name "cp.cloudflare.com=$web" \
  --name "shop.zelmor-demo.com=$web" >"$work/peers.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/peers.log" && break; sleep 0.1; done
grep -q ready "$work/peers.log" || { echo "the demo internet did not start" >&2; exit 1; }

nodes=()
for i in "${!servers[@]}"; do
  nodes+=(--node "vless://$uuid@${servers[$i]}:443?encryption=none&security=tls&type=tcp&sni=vpn.zelmor-demo.net#${server_names[$i]}")
done
mkdir -p "$(dirname "$ca")"
rm -f "$ca"
in_client "$build/tools/dev_service/zelmor-dev-service" --port 443 --ca-out "$ca" "${nodes[@]}" &
pids+=($!)
# The service writes its CA once it listens; give it up to five seconds.
for _ in $(seq 50); do [ -s "$ca" ] && break; sleep 0.1; done
[ -s "$ca" ] || { echo "the dev service did not start" >&2; exit 1; }
# The demo client trusts every certificate in this file: the service's and the demo internet's.
cat "$work/pki/ca.pem" >>"$ca"

echo "demo world up: client namespace $client_ns, internet namespace $net_ns"
# The client window; the world goes away when it closes. The bridge it launches inherits
# SSL_CERT_FILE and so trusts the demo servers.
in_client env SSL_CERT_FILE="$work/pki/ca.pem" "$build/app/zelmor_client" &
pids+=($!)
wait "${pids[-1]}"
