#!/usr/bin/env bash
# The Windows bridge under Wine, a command of its own beside scripts/test.sh: installs what is
# missing, cross-builds zelmor-desktop-bridge.exe and its test programs (scripts/build-windows.sh,
# which builds OpenSSL, nghttp2 and GoogleTest for Windows once into its cache), builds the Linux
# program test that drives the .exe, and runs the Wine tests (the CTest label "wine").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
"$root/scripts/build-windows.sh"
ZELMOR_BUILD_TARGET=zelmor_bridge_program_tests "$root/scripts/build.sh"
ctest --test-dir "${ZELMOR_BUILD_DIR:-$root/build}" -L wine --output-on-failure -j"$(nproc)"
