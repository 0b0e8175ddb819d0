#!/usr/bin/env bash
# Probe benchmark: wall time and peak memory of one `zelmor-desktop-bridge --probe` run over five
# profiles against a local v2ray VLESS server, beside the same five measurements made with
# v2ray itself as the client (five SOCKS inbounds, one VLESS outbound each, five curl requests).
#
#   bench/probe/run-probe-bench.sh [<build-dir>] [<rounds>]
#
# Needs root (two network namespaces joined by a veth pair: the probe binds to the physical
# interface, which is the client namespace's veth) and the Debian packages v2ray, openssl, curl,
# iproute2 and time, and zelmor_probe_check_server (built with -DZELMOR_BUILD_BENCH=ON).
# Everything it creates is removed on exit. The check host of proof kind 1 (www.google.com) is
# mapped by the server's v2ray to that check server inside the server namespace; nothing leaves
# the machine.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
rounds=${2:-5}
bridge="$build/bridge/zelmor-desktop-bridge"
checks="$build/bench/probe/zelmor_probe_check_server"
[ -x "$bridge" ] || { echo "no bridge at $bridge (build zelmor-desktop-bridge first)" >&2; exit 2; }
[ -x "$checks" ] || { echo "no $checks (configure with -DZELMOR_BUILD_BENCH=ON)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for network namespaces" >&2; exit 2; }
for tool in v2ray openssl curl ip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

tag="zb$$"
ns_a="$tag-a"
ns_b="$tag-b"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$ns_a" 2>/dev/null || true
  ip netns del "$ns_b" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

client_ip=10.201.0.1
server_ip=10.201.0.2
ip netns add "$ns_a"
ip netns add "$ns_b"
ip link add "${tag}a" type veth peer name "${tag}b"
ip link set "${tag}a" netns "$ns_a"
ip link set "${tag}b" netns "$ns_b"
ip -n "$ns_a" addr add "$client_ip/24" dev "${tag}a"
ip -n "$ns_b" addr add "$server_ip/24" dev "${tag}b"
for ns in "$ns_a" "$ns_b"; do ip -n "$ns" link set lo up; done
ip -n "$ns_a" link set "${tag}a" up
ip -n "$ns_b" link set "${tag}b" up
ip -n "$ns_a" route add default via "$server_ip" dev "${tag}a"

"$root/tools/testpeers/make-test-pki.sh" "$work/pki" localhost "$server_ip" www.google.com >/dev/null

ip netns exec "$ns_b" "$checks" "$server_ip" "$work/pki/chain.pem" "$work/pki/server.key" \
  >"$work/checks.log" 2>&1 &
pids+=($!)

user=b831381d-6324-4d53-ad4f-8cda48b30811
port=8443
cat > "$work/server.json" <<JSON
{"log": {"loglevel": "warning"},
 "dns": {"hosts": {"www.google.com": "$server_ip"}},
 "inbounds": [{"listen": "$server_ip", "port": $port, "protocol": "vless",
   "settings": {"clients": [{"id": "$user"}], "decryption": "none"},
   "streamSettings": {"network": "tcp", "security": "tls", "tlsSettings": {"certificates": [
     {"certificateFile": "$work/pki/chain.pem", "keyFile": "$work/pki/server.key"}]}}}],
 "outbounds": [{"tag": "drop", "protocol": "blackhole"},
   {"tag": "direct", "protocol": "freedom", "settings": {"domainStrategy": "UseIP"}}],
 "routing": {"domainStrategy": "IPOnDemand",
   "rules": [{"type": "field", "ip": ["$server_ip/32"], "outboundTag": "direct"}]}}
JSON
ip netns exec "$ns_b" v2ray -config "$work/server.json" >"$work/server.log" 2>&1 &
pids+=($!)

wait_port() {  # namespace address port
  for _ in $(seq 1 100); do
    ip netns exec "$1" bash -c "exec 3<>/dev/tcp/$2/$3" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "port $2:$3 did not open" >&2
  return 1
}
wait_port "$ns_b" "$server_ip" 443
wait_port "$ns_b" "$server_ip" "$port"

link="vless://$user@$server_ip:$port?encryption=none&type=tcp&security=tls&sni=localhost"
printf '{"payloads":["%s#1","%s#2","%s#3","%s#4","%s#5"],"proof_kind":1}' \
  "$link" "$link" "$link" "$link" "$link" > "$work/probe.json"

# v2ray as the client: SOCKS inbounds 1081..1085, each routed to its own VLESS outbound.
inbounds=""
outbounds=""
rules=""
for i in 1 2 3 4 5; do
  inbounds+="${inbounds:+,}{\"tag\":\"in$i\",\"listen\":\"127.0.0.1\",\"port\":$((1080 + i)),\"protocol\":\"socks\",\"settings\":{\"udp\":false}}"
  outbounds+="${outbounds:+,}{\"tag\":\"out$i\",\"protocol\":\"vless\",\"settings\":{\"vnext\":[{\"address\":\"$server_ip\",\"port\":$port,\"users\":[{\"id\":\"$user\",\"encryption\":\"none\"}]}]},\"streamSettings\":{\"network\":\"tcp\",\"security\":\"tls\",\"tlsSettings\":{\"serverName\":\"localhost\"}}}"
  rules+="${rules:+,}{\"type\":\"field\",\"inboundTag\":[\"in$i\"],\"outboundTag\":\"out$i\"}"
done
printf '{"log":{"loglevel":"warning"},"inbounds":[%s],"outbounds":[%s],"routing":{"rules":[%s]}}' \
  "$inbounds" "$outbounds" "$rules" > "$work/client.json"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
peak_kib() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }

echo "round  bridge_ms  bridge_peak_kib  delays                        v2ray_ms  v2ray_peak_kib"
for round in $(seq 1 "$rounds"); do
  start=$(now_ms)
  ip netns exec "$ns_a" /usr/bin/time -v -o "$work/bridge.time" \
    env SSL_CERT_FILE="$work/pki/ca.pem" "$bridge" --probe < "$work/probe.json" > "$work/probe.out"
  bridge_ms=$(( $(now_ms) - start ))

  start=$(now_ms)
  ip netns exec "$ns_a" /usr/bin/time -v -o "$work/v2ray.time" \
    env SSL_CERT_FILE="$work/pki/ca.pem" v2ray -config "$work/client.json" >"$work/client.log" 2>&1 &
  client=$!
  for i in 1 2 3 4 5; do wait_port "$ns_a" 127.0.0.1 $((1080 + i)); done
  curls=()
  for i in 1 2 3 4 5; do
    ip netns exec "$ns_a" curl -sS --max-time 8 --cacert "$work/pki/ca.pem" \
      --socks5-hostname "127.0.0.1:$((1080 + i))" -o /dev/null https://www.google.com/robots.txt &
    curls+=($!)
  done
  for pid in "${curls[@]}"; do wait "$pid"; done
  v2ray_ms=$(( $(now_ms) - start ))
  # Stop v2ray itself (the child of time), so that time still writes its report.
  kill -TERM $(pgrep -P "$client") 2>/dev/null || true
  wait "$client" 2>/dev/null || true

  printf '%5s  %9s  %15s  %-28s  %8s  %14s\n' "$round" "$bridge_ms" \
    "$(peak_kib "$work/bridge.time")" "$(tr -d '\n' < "$work/probe.out")" "$v2ray_ms" \
    "$(peak_kib "$work/v2ray.time")"
done
