#!/usr/bin/env bash
# Runs a command that starts Windows programs under Wine, in a Wine prefix of the Windows build's
# own (created once, quietly), with Wine's diagnostics off so that they never reach a test's view
# of standard error.
#
# Usage: run_under_wine.sh <Windows build folder> <program> [arguments...]
# Exits 77 (CTest's skip) when the Windows build has not been made: scripts/build-windows.sh
# makes it, and scripts/test.sh runs that before the tests.
set -euo pipefail
build=${1:?usage: run_under_wine.sh <Windows build folder> <program> [arguments...]}
shift
if [ ! -f "$build/bridge/zelmor-desktop-bridge.exe" ]; then
  echo "no Windows build in $build: run scripts/build-windows.sh" >&2
  exit 77
fi
if ! command -v wine >/dev/null 2>&1; then
  echo "wine is not installed: run scripts/install-deps.sh" >&2
  exit 1
fi
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all
# The first start makes the prefix (tens of seconds); tests started in parallel wait for it.
# Then one Wine server stays up for the whole run, with Wine's own services, until a minute after
# its last program ends: a program started into a running server takes about two seconds,
# against seven to ten when each start brings the server and services up and down again (the
# program test starts the .exe some forty times).
(
  flock 9
  # The server outlives this block: it must not hold the lock, nor the test's standard streams,
  # which it would keep open until it ends, a minute after the last program, while CTest waits
  # for them to close. It answers 2 when a server of the prefix is up already, which is as good.
  [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1 9>&-
  wineserver --persistent=60 </dev/null >/dev/null 2>&1 9>&- || true
  # Wine's services start with the first program of a new server and inherit its standard
  # streams; started here, they hold none of the test's, which CTest would otherwise wait on
  # until the server ends.
  wineboot </dev/null >/dev/null 2>&1 9>&-
) 9>"$build/wine-prefix.lock"
exec "$@"
