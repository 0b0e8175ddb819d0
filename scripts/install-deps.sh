#!/usr/bin/env bash
# Installs every system package the product, its tests and its benchmarks need on Debian 12.
# Safe to run again: apt skips what is already installed and npm reuses its cache.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config clang clang-format git ccache
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix dpkg-dev
  # bridge and engine
  libboost1.81-dev libssl-dev libnghttp2-dev nlohmann-json3-dev
  # client
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n libqt6svg6
  qml6-module-qtquick qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-shapes qml6-module-qtquick-dialogs
  qml6-module-qttest qml6-module-qt5compat-graphicaleffects qml6-module-qt-labs-platform
  qcoro-qt6-dev qtkeychain-qt6-dev libzxing-dev qt6-image-formats-plugins libgl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  v2ray iproute2 iptables curl openssl xvfb xauth procps time python3
  xdotool scrot
  # the Windows bridge's tests run its .exe under Wine (the wine package puts `wine` on PATH)
  wine wine64
  nodejs
)

export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# The Windows build compiles OpenSSL from Debian's source archive (there is no Windows binary
# package): a deb-src twin of the machine's own Debian entries lets `apt-get source` fetch it.
debian_sources=/etc/apt/sources.list.d/debian.sources
source_entries=/etc/apt/sources.list.d/zelmor-deb-src.sources
need_update=0
if [ -f "$debian_sources" ] && [ ! -f "$source_entries" ] &&
  ! grep -q '^Types:.*deb-src' "$debian_sources"; then
  sed 's/^Types: deb$/Types: deb-src/' "$debian_sources" | "${sudo_cmd[@]}" tee "$source_entries" >/dev/null
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm comes with the nodejs package on machines set up from the upstream Node.js builds;
# Debian's separate npm package conflicts with those, so it is only added where it is missing.
if ! command -v npm >/dev/null 2>&1; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
fi

# The Persian interface font ships with the client; it comes from the npm registry.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$here/third_party/fonts/node_modules/vazirmatn/package.json" ]; then
  mkdir -p "$here/third_party/fonts"
  (cd "$here/third_party/fonts" && npm install --no-audit --no-fund --silent vazirmatn@33 >/dev/null)
fi
