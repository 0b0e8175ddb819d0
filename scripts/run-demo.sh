#!/usr/bin/env bash
# Installs what is missing, builds the demo client (the demo environment: the local dev service
# at https://localhost/), starts the dev service, runs the client and stops the service when the
# client exits. Port 443 needs root, which the demo runs as.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_DEMO_BUILD_DIR:-$root/build-demo}
ca="$build/dev-service/ca.pem"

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

mkdir -p "$(dirname "$ca")"
rm -f "$ca"
"$build/tools/dev_service/zelmor-dev-service" --port 443 --ca-out "$ca" &
service=$!
trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true' EXIT

# The service writes its CA once it listens; give it up to five seconds.
for _ in $(seq 50); do
  [ -s "$ca" ] && break
  kill -0 "$service" 2>/dev/null || { echo "the dev service did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$ca" ] || { echo "the dev service wrote no CA" >&2; exit 1; }

# The client window; the service stops when it closes.
"$build/app/zelmor_client"
