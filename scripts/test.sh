#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the main suite (unit,
# interop, Qt Quick and end-to-end tests) and the fuzz targets for a short, bounded time. The
# Windows bridge under Wine is scripts/test-windows.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

# The fuzz targets need clang's libFuzzer; only they and what they link are built with it.
ZELMOR_BUILD_DIR="$root/build-fuzz" ZELMOR_BUILD_TARGET=zelmor_fuzz_targets "$root/scripts/build.sh" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELMOR_BUILD_CLIENT=OFF -DZELMOR_BUILD_TESTS=OFF -DZELMOR_BUILD_FUZZ=ON

status=0
# The Wine tests (label "wine") belong to scripts/test-windows.sh.
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" -LE wine || status=1
ctest --test-dir "$root/build-fuzz" --output-on-failure -j"$jobs" || status=1
exit $status
