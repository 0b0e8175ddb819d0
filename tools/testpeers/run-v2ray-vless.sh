#!/usr/bin/env bash
# Runs Debian's v2ray as a VLESS server on loopback for manual checks and benchmarks, until
# interrupted. The server relays only to 127.0.0.0/8 and ::1; everything else is dropped.
#
#   run-v2ray-vless.sh <port> <raw|ws> [<pki-dir>]
#
# With <pki-dir> (made by make-test-pki.sh) it serves TLS with chain.pem and server.key;
# without, plain. WebSocket uses the path /ws. Prints the share link before starting.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 <port> <raw|ws> [<pki-dir>]" >&2
  exit 2
fi
port=$1
transport=$2
pki=${3:-}
id=${ZELMOR_TEST_VLESS_ID:-b831381d-6324-4d53-ad4f-8cda48b30811}
[[ "$port" =~ ^[0-9]+$ ]] || { echo "$0: port must be a number" >&2; exit 2; }

case "$transport" in
  raw) network='"tcp"'; extra='' ; link_type="tcp" ;;
  ws) network='"ws"'; extra=',"wsSettings":{"path":"/ws"}'; link_type="ws&path=/ws" ;;
  *) echo "$0: transport must be raw or ws" >&2; exit 2 ;;
esac
if [ -n "$pki" ]; then
  pki=$(cd "$pki" && pwd)
  alpn=''
  [ "$transport" = ws ] && alpn=',"alpn":["http/1.1"]'
  security="\"tls\",\"tlsSettings\":{\"certificates\":[{\"certificateFile\":\"$pki/chain.pem\",\"keyFile\":\"$pki/server.key\"}]$alpn}"
  link_security="tls&sni=localhost"
else
  security='"none"'
  link_security="none"
fi

dir=$(mktemp -d)
server=""
# Whatever ends this script ends the server and removes its configuration.
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf -- "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cat >"$dir/server.json" <<JSON
{"log": {"loglevel": "warning"},
 "inbounds": [{"listen": "127.0.0.1", "port": $port, "protocol": "vless",
   "settings": {"clients": [{"id": "$id"}], "decryption": "none"},
   "streamSettings": {"network": $network$extra, "security": $security}}],
 "outbounds": [{"tag": "drop", "protocol": "blackhole"}, {"tag": "direct", "protocol": "freedom"}],
 "routing": {"domainStrategy": "AsIs",
   "rules": [{"type": "field", "ip": ["127.0.0.0/8", "::1/128"], "outboundTag": "direct"}]}}
JSON
echo "vless://$id@127.0.0.1:$port?encryption=none&type=$link_type&security=$link_security#v2ray-test-peer"
v2ray -config "$dir/server.json" &
server=$!
wait "$server"
