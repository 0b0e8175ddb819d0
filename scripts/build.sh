#!/usr/bin/env bash
# Configures and builds the whole product (client, bridge, engine, tools and tests) into build/.
# Extra arguments go to CMake, e.g. scripts/build.sh -DZELMOR_BUILD_BENCH=ON; ZELMOR_BUILD_TARGET
# names one target to build instead of everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_BUILD_DIR:-$root/build}
# Let ccache reuse objects between checkouts in different folders (CI builds a fresh clone).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" ${ZELMOR_BUILD_TARGET:+--target "$ZELMOR_BUILD_TARGET"}
