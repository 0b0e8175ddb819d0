#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the client against the local demo
# environment.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/build/bridge/zelmor-desktop-bridge" --version
