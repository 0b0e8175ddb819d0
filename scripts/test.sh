#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the main suite (unit,
# interop, Qt Quick and end-to-end tests), the Windows bridge under Wine (label "wine") and the
# fuzz targets for a short, bounded time. scripts/test-windows.sh runs the Wine part alone.
#
# The main suite waits on peers, timers and child processes much of its time, so it runs in the
# background while the fuzz build and the Windows build compile beside it at the lowest priority;
# the Wine tests and the fuzz runs need those builds and come after. The background suite's
# output goes to build/test-main.log, printed whole when it ends. Fails if any phase fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

main_log=$root/build/test-main.log
echo "test: the main suite runs in the background (output when it ends: $main_log)"
started=$SECONDS
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" -LE '^wine$' >"$main_log" 2>&1 &
main_tests=$!
# Stops the background suite when this script ends early (a failed step, Ctrl-C).
trap 'kill "$main_tests" 2>/dev/null || true' EXIT

status=0
# The fuzz targets need clang's libFuzzer; only they and what they link are built with it.
fuzz_built=1
ZELMOR_BUILD_DIR="$root/build-fuzz" ZELMOR_BUILD_TARGET=zelmor_fuzz_targets \
  nice -n 19 "$root/scripts/build.sh" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELMOR_BUILD_CLIENT=OFF -DZELMOR_BUILD_TESTS=OFF -DZELMOR_BUILD_FUZZ=ON || fuzz_built=0
# The Windows bridge and its test programs, cross-built with MinGW-w64. OpenSSL, nghttp2 and
# GoogleTest for Windows come from the cache that the script fills once per machine.
nice -n 19 "$root/scripts/build-windows.sh" || status=1
[ "$fuzz_built" = 1 ] || status=1
echo "test: the fuzz and Windows builds took $((SECONDS - started)) s"

main_status=0
wait "$main_tests" || main_status=$?
trap - EXIT
echo "test: the main suite ended (ctest exit status $main_status); its output:"
cat "$main_log"
[ "$main_status" = 0 ] || status=1

ctest --test-dir "$root/build" --output-on-failure -j"$jobs" -L '^wine$' || status=1
if [ "$fuzz_built" = 1 ]; then
  ctest --test-dir "$root/build-fuzz" --output-on-failure -j"$jobs" || status=1
fi
echo "test: the test phase took $((SECONDS - started)) s"
exit $status
