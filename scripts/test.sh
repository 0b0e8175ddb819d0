#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the main suite (unit,
# interop, Qt Quick and end-to-end tests), the Windows bridge under Wine (label "wine") and the
# fuzz targets for a short, bounded time. scripts/test-windows.sh runs the Wine part alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

# The fuzz targets need clang's libFuzzer; only they and what they link are built with it.
ZELMOR_BUILD_DIR="$root/build-fuzz" ZELMOR_BUILD_TARGET=zelmor_fuzz_targets "$root/scripts/build.sh" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELMOR_BUILD_CLIENT=OFF -DZELMOR_BUILD_TESTS=OFF -DZELMOR_BUILD_FUZZ=ON

# The Windows bridge and its test programs, cross-built with MinGW-w64. OpenSSL, nghttp2 and
# GoogleTest for Windows come from the cache that the script fills once per machine.
"$root/scripts/build-windows.sh"

status=0
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" || status=1
ctest --test-dir "$root/build-fuzz" --output-on-failure -j"$jobs" || status=1
exit $status
