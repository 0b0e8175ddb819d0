#!/usr/bin/env bash
# Creates a throwaway certificate authority and one server certificate for the given names.
#
#   make-test-pki.sh <output-dir> <name> [<name>...]
#
# Names that parse as IPv4/IPv6 addresses become IP subject alternative names, the rest DNS
# names; the first name is also the subject's common name. Writes, into <output-dir>:
#   ca.pem ca.key          the authority (P-256, valid one day)
#   server.pem server.key  the server's leaf, signed by the authority
#   chain.pem              leaf followed by the authority, for servers that want a chain
# Keys are created with mode 0600. Nothing outside <output-dir> is touched.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 <output-dir> <name> [<name>...]" >&2
  exit 2
fi
out=$1
shift
mkdir -p -- "$out"
umask 077

san=""
for name in "$@"; do
  case "$name" in
    *[!0-9A-Za-z.:_-]*|"") echo "$0: refusing name with unexpected characters" >&2; exit 2 ;;
  esac
  if [[ "$name" =~ ^[0-9.]+$ || "$name" == *:* ]]; then
    san+="${san:+,}IP:$name"
  else
    san+="${san:+,}DNS:$name"
  fi
done

openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:P-256 \
  -keyout "$out/ca.key" -out "$out/ca.pem" -days 1 -subj "/CN=Zelmor Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null

openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:P-256 \
  -keyout "$out/server.key" -out "$out/server.csr" -subj "/CN=$1" 2>/dev/null

extensions="$out/server.ext"
cat >"$extensions" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT
openssl x509 -req -in "$out/server.csr" -CA "$out/ca.pem" -CAkey "$out/ca.key" \
  -CAcreateserial -out "$out/server.pem" -days 1 -extfile "$extensions" 2>/dev/null
cat "$out/server.pem" "$out/ca.pem" >"$out/chain.pem"
rm -f -- "$out/server.csr" "$extensions" "$out/ca.srl"
chmod 0644 "$out/ca.pem" "$out/server.pem" "$out/chain.pem"
