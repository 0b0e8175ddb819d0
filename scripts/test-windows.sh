#!/usr/bin/env bash
# The Windows bridge under Wine, a command of its own beside scripts/test.sh: installs what is
# missing, cross-builds zelmor-desktop-bridge.exe and its test programs (scripts/build-windows.sh,
# which builds OpenSSL, nghttp2 and GoogleTest for Windows once into its cache), builds the Linux
# test programs that drive the .exe, and runs the Wine tests (the CTest label "wine"), which
# scripts/test.sh runs with all the others.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
"$root/scripts/build-windows.sh"
for target in zelmor_bridge_program_tests zelmor_wine_probe_tests; do
  ZELMOR_BUILD_TARGET=$target "$root/scripts/build.sh"
done
ctest --test-dir "${ZELMOR_BUILD_DIR:-$root/build}" -L wine --output-on-failure -j"$(nproc)"
