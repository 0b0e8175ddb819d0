# The demo world, shared by scripts/run-demo.sh (the window on this display) and
# scripts/demo-connect-shots.sh (the window under Xvfb, driven to "Connected"). Sourced, not run.
#
#   namespace zelmor-demo-client   the client window (on the display), the local dev service on
#                                  https://localhost/, and, once connected, the bridge and its
#                                  tunnel adapter; the only way out is a veth pair into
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
# Clean-up (demo_world_down, which the callers run on exit, Ctrl+C and TERM): every program the
# world started ends, both namespaces are deleted (with them the veth pair, the tunnel adapter
# and every route inside) and so is the working directory. After a crash of the script itself
# (SIGKILL, power loss) the next run ends what still runs in the namespaces and deletes them
# first; by hand: `ip netns pids` of each, then `ip netns del zelmor-demo-client;
# ip netns del zelmor-demo-net; rm -rf /etc/netns/zelmor-demo-client`. Nothing outside the
# namespaces is changed, so this machine's network is never affected.
#
# Needs root (namespaces, port 443).

demo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
demo_build=${ZELMOR_DEMO_BUILD_DIR:-$demo_root/build-demo}
demo_ca="$demo_build/dev-service/ca.pem"
demo_client_ns=zelmor-demo-client
demo_net_ns=zelmor-demo-net
demo_uuid=6a1c4a7e-3a2b-4c1d-9e8f-7a6b5c4d3e2f
demo_servers=(192.0.2.11 192.0.2.12 192.0.2.13)
demo_server_names=(Frankfurt Amsterdam Helsinki)
demo_web=203.0.113.80
# The client side of the veth pair: what the demo internet sees from a program that bypasses
# the tunnel.
demo_client_address=10.201.0.1
demo_pids=()
demo_work=""

# Builds the demo client (which trusts the dev service's CA file), the bridge and the dev
# service into $demo_build; extra arguments are more targets.
demo_build_client() {
  # The CA file is named at build time; the dev service writes a fresh one at every start.
  # ccache may reuse the objects of the main build (scripts/build.sh sets the same).
  export CCACHE_BASEDIR="$demo_root" CCACHE_NOHASHDIR=1
  cmake -S "$demo_root" -B "$demo_build" -G Ninja -DZELMOR_BUILD_TESTS=OFF \
    -DZELMOR_ENV_NAME=development \
    -DZELMOR_API_BASE=https://localhost/api/app/v1/ \
    -DZELMOR_AUTH_CALLBACK=https://localhost/auth/callback \
    -DZELMOR_BOT_USERNAME=halzelmorbot \
    -DZELMOR_ALLOWED_HOSTS=localhost,t.me \
    -DZELMOR_DEV_CA_FILE="$demo_ca" >/dev/null
  cmake --build "$demo_build" --target zelmor_client zelmor-desktop-bridge zelmor-dev-service \
    "$@" -j"$(nproc)"
  "$demo_build/bridge/zelmor-desktop-bridge" --version
}

in_demo_client() { ip netns exec "$demo_client_ns" "$@"; }
in_demo_net() { ip netns exec "$demo_net_ns" "$@"; }

# Whatever still runs in a namespace ends before the namespace goes: the recorded ids are those
# of the shells that started each program, programs the client started (the bridge) end with it,
# and after a crash of the script its programs are still running there.
demo_remove_namespaces() {
  for namespace in "$demo_client_ns" "$demo_net_ns"; do
    for pid in $(ip netns pids "$namespace" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$namespace" 2>/dev/null || true
  done
  rm -rf "/etc/netns/$demo_client_ns"
}

demo_world_down() {
  for pid in "${demo_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${demo_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  demo_remove_namespaces
  [ -z "$demo_work" ] || rm -rf "$demo_work"
}

# Makes the namespaces, the demo internet and the dev service. Afterwards $demo_work holds
# v2ray.log (with v2ray's access log), peers.log and service.log (whose "pairing code:" line is
# the code to sign in with), and $demo_work/pki/ca.pem is the demo internet's authority.
demo_world_up() {
  demo_work=$(mktemp -d /tmp/zelmor-demo-world-XXXXXX)
  # A crashed earlier run may have left its namespaces.
  demo_remove_namespaces
  ip netns add "$demo_client_ns"
  ip netns add "$demo_net_ns"
  ip -n "$demo_client_ns" link add zdemo-c type veth peer name zdemo-n netns "$demo_net_ns"
  ip -n "$demo_client_ns" link set lo up
  ip -n "$demo_net_ns" link set lo up
  ip -n "$demo_client_ns" addr add "$demo_client_address/24" dev zdemo-c
  ip -n "$demo_net_ns" addr add 10.201.0.2/24 dev zdemo-n
  ip -n "$demo_client_ns" link set zdemo-c up
  ip -n "$demo_net_ns" link set zdemo-n up
  ip -n "$demo_client_ns" route add default via 10.201.0.2
  for address in 1.1.1.1 8.8.8.8 "${demo_servers[@]}" "$demo_web"; do
    ip -n "$demo_net_ns" addr add "$address/32" dev lo
  done
  # Programs started with `ip netns exec` in the client namespace resolve through 1.1.1.1, which
  # the tunnel answers over DNS-over-HTTPS once connected.
  mkdir -p "/etc/netns/$demo_client_ns"
  printf 'nameserver 1.1.1.1\noptions timeout:3 attempts:2\n' >"/etc/netns/$demo_client_ns/resolv.conf"

  "$demo_root/tools/testpeers/make-test-pki.sh" "$demo_work/pki" vpn.zelmor-demo.net \
    www.gstatic.com cp.cloudflare.com shop.zelmor-demo.com detectportal.firefox.com 1.1.1.1 \
    8.8.8.8 "$demo_web" >/dev/null

  # One v2ray process, one VLESS+TLS inbound per demo server. It relays only into the demo
  # internet, resolving the probe's check name to the web servers itself; its access log shows
  # every connection a client made through it.
  local inbounds="" address
  for address in "${demo_servers[@]}"; do
    inbounds+="${inbounds:+,}{\"listen\":\"$address\",\"port\":443,\"protocol\":\"vless\",
      \"settings\":{\"clients\":[{\"id\":\"$demo_uuid\"}],\"decryption\":\"none\"},
      \"streamSettings\":{\"network\":\"tcp\",\"security\":\"tls\",\"tlsSettings\":{\"certificates\":
        [{\"certificateFile\":\"$demo_work/pki/chain.pem\",\"keyFile\":\"$demo_work/pki/server.key\"}]}}}"
  done
  cat >"$demo_work/v2ray.json" <<JSON
{"log":{"loglevel":"warning","access":"$demo_work/v2ray-access.log"},
 "dns":{"hosts":{"detectportal.firefox.com":"$demo_web"}},
 "inbounds":[$inbounds],
 "outbounds":[{"tag":"drop","protocol":"blackhole"},
              {"tag":"direct","protocol":"freedom","settings":{"domainStrategy":"UseIP"}}],
 "routing":{"domainStrategy":"IPOnDemand","rules":[{"type":"field",
   "ip":["1.1.1.1/32","8.8.8.8/32","$demo_web/32"],"outboundTag":"direct"}]}}
JSON
  in_demo_net v2ray -config "$demo_work/v2ray.json" >"$demo_work/v2ray.log" 2>&1 &
  demo_pids+=($!)
  in_demo_net python3 "$demo_root/tests/e2e/internet_peers.py" --cert "$demo_work/pki/chain.pem" \
    --key "$demo_work/pki/server.key" --doh 1.1.1.1 --doh 8.8.8.8 --web "$demo_web" \
    --name "www.gstatic.com=$demo_web" --name "cp.cloudflare.com=$demo_web" \
    --name "shop.zelmor-demo.com=$demo_web" >"$demo_work/peers.log" 2>&1 &
  demo_pids+=($!)
  for _ in $(seq 100); do grep -q ready "$demo_work/peers.log" && break; sleep 0.1; done
  grep -q ready "$demo_work/peers.log" || { echo "the demo internet did not start" >&2; return 1; }

  local nodes=() i
  for i in "${!demo_servers[@]}"; do
    nodes+=(--node "vless://$demo_uuid@${demo_servers[$i]}:443?encryption=none&security=tls&type=tcp&sni=vpn.zelmor-demo.net#${demo_server_names[$i]}")
  done
  mkdir -p "$(dirname "$demo_ca")"
  rm -f "$demo_ca"
  in_demo_client "$demo_build/tools/dev_service/zelmor-dev-service" --port 443 --ca-out "$demo_ca" \
    "${nodes[@]}" >"$demo_work/service.log" 2>&1 &
  demo_pids+=($!)
  # The service writes its CA once it listens; give it up to five seconds.
  for _ in $(seq 50); do [ -s "$demo_ca" ] && break; sleep 0.1; done
  [ -s "$demo_ca" ] || { echo "the dev service did not start" >&2; return 1; }
  # The demo client trusts every certificate in this file: the service's and the demo internet's.
  cat "$demo_work/pki/ca.pem" >>"$demo_ca"
}

# The pairing code the dev service printed last.
demo_pairing_code() {
  sed -n 's/^pairing code: //p' "$demo_work/service.log" | tail -1
}
