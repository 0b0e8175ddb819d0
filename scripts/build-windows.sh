#!/usr/bin/env bash
# Cross-builds zelmor-desktop-bridge.exe (the engine inside it) and the bridge's Windows tests
# with Debian's MinGW-w64 into build-windows/. Run scripts/install-deps.sh first.
#
# The libraries that Debian ships no Windows build of (OpenSSL, nghttp2, GoogleTest) are built
# once from Debian's own sources and kept in a cache folder outside the build tree, which later
# runs and every checkout on the machine reuse:
#   ZELMOR_WINDOWS_CACHE   the cache folder (default ~/.cache/zelmor/windows)
#   ZELMOR_BUILD_DIR       the build folder (default build-windows/)
#   ZELMOR_BUILD_TARGET    one target to build instead of the bridge and its tests
# Extra arguments go to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELMOR_BUILD_DIR:-$root/build-windows}
cache=${ZELMOR_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zelmor/windows}
host=x86_64-w64-mingw32
jobs=$(nproc)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
prefix=$cache/prefix
downloads=$cache/downloads
mkdir -p "$prefix" "$downloads"
# One builder of the cache at a time (CI and a developer may run this together).
exec 9>"$cache/.lock"
flock 9

say() { echo "build-windows: $*" >&2; }

# Fetches a Debian source package's upstream tarball (and its Debian changes when the suite has
# them) into the downloads folder. apt verifies both against the signed archive index. The
# security suite can lack the .dsc of the newest version while its tarball is there, which makes
# apt-get fail although the tarball, all that is needed, arrived.
fetch_source() {
  local package=$1
  if ! compgen -G "$downloads/${package}_*.orig.tar.*" >/dev/null; then
    say "fetching the $package sources from Debian's source archive"
    (cd "$downloads" && apt-get source --download-only "$package" >/dev/null 2>&1) || true
  fi
  local tarball
  tarball=$(ls "$downloads/${package}"_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | sort -V | tail -1)
  if [ -z "$tarball" ]; then
    say "no $package source in Debian's source archive: run scripts/install-deps.sh (it adds the deb-src entries)"
    exit 1
  fi
  echo "$tarball"
}

# Unpacks a source package into a fresh folder: through dpkg-source (Debian's patches applied)
# when its .dsc arrived, else the upstream tarball as it is.
unpack_source() {
  local tarball=$1 into=$2
  local version dsc
  version=$(basename "$tarball" | sed -E 's/^[^_]+_(.*)\.orig\.tar\..*$/\1/')
  dsc=$(ls "$(dirname "$tarball")"/*_"$version"-*.dsc 2>/dev/null | sort -V | tail -1 || true)
  rm -rf "$into"
  if [ -n "$dsc" ] && command -v dpkg-source >/dev/null; then
    dpkg-source --no-check -x "$dsc" "$into" >/dev/null
  else
    mkdir -p "$into"
    tar -xf "$tarball" -C "$into" --strip-components=1
  fi
}

# OpenSSL: the libraries only (no programs, tests or documentation), static. The bridge runs
# elevated on Windows, where a folder OpenSSL names at build time can be one that any user may
# create: so OpenSSL loads no configuration file by itself and nothing as a module, engine or
# DLL, and never reads those folders. The folders it still reports (OpenSSL_version) are the
# usual Windows ones, below Program Files, which only administrators can change. Configure
# would take the Windows path in --openssldir for a relative one on this Linux host and put it
# below the prefix, so they are given to make, where the compiler gets them as they are.
#
# Left out is what neither the engine nor the bridge use: TLS below 1.2 (the engine's floor),
# DTLS, the legacy provider and the old or regional ciphers and digests, DSA and binary curves,
# CMS, CMP, OCSP, CT, SRP, timestamps and the console password prompt. Kept is everything
# TLS 1.2 and 1.3 offer by default (AES-GCM and CBC, ChaCha20-Poly1305, ECDHE and DHE, RSA,
# RSA-PSS, ECDSA and Ed25519 certificates), X25519, HKDF, HMAC and the SHA digests that REALITY,
# the VLESS id and the QUIC sniffer use. A cached build made with other options is rebuilt.
openssl_options=(mingw64 no-shared no-tests no-module no-engine no-dso no-autoload-config
  no-legacy no-tls1 no-tls1_1 no-dtls no-srtp no-nextprotoneg no-ssl-trace
  no-aria no-bf no-blake2 no-camellia no-cast no-des no-idea no-md4 no-mdc2 no-ocb no-rc2
  no-rc4 no-rc5 no-rmd160 no-scrypt no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4 no-whirlpool
  no-dsa no-ec2m no-gost no-cms no-cmp no-ct no-ocsp no-rfc3779 no-srp no-ts no-comp
  no-ui-console)
openssl_folders=("OPENSSLDIR=C:/Program Files/Common Files/SSL"
  "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3"
  "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules")
openssl_recorded="${openssl_options[*]} ${openssl_folders[*]}"
if [ ! -f "$prefix/lib/libssl.a" ] || [ "$(cat "$prefix/openssl.options" 2>/dev/null)" != "$openssl_recorded" ]; then
  started=$SECONDS
  tarball=$(fetch_source openssl)
  work=$cache/work/openssl
  unpack_source "$tarball" "$work"
  say "building OpenSSL $(basename "$tarball") for Windows (several minutes, once)"
  (
    cd "$work"
    nice ./Configure "${openssl_options[@]}" --cross-compile-prefix=$host- \
      CC=gcc-posix CXX=g++-posix --prefix="$prefix" --libdir=lib \
      >"$cache/work/openssl-configure.log" 2>&1
    nice make -j"$jobs" "${openssl_folders[@]}" build_libs >"$cache/work/openssl-build.log" 2>&1
    # A build with other options may have left headers of what this one leaves out.
    rm -rf "$prefix/include/openssl" "$prefix/lib/libssl.a" "$prefix/lib/libcrypto.a"
    make "${openssl_folders[@]}" install_dev >"$cache/work/openssl-install.log" 2>&1
  ) || { say "OpenSSL build failed; see $cache/work/openssl-*.log"; exit 1; }
  echo "$openssl_recorded" >"$prefix/openssl.options"
  rm -rf "$work"
  say "OpenSSL built in $((SECONDS - started)) s"
fi

# Builds and installs a CMake project into the prefix for Windows: cmake_library <name> <source
# folder> [CMake options...].
cmake_library() {
  local name=$1 source=$2
  shift 2
  local work=$cache/work/$name-build started=$SECONDS
  say "building $name for Windows (once)"
  rm -rf "$work"
  (
    nice cmake -S "$source" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DZELMOR_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
    nice cmake --build "$work" -j"$jobs" --target install
  ) >"$cache/work/$name-build.log" 2>&1 || { say "$name build failed; see $cache/work/$name-build.log"; exit 1; }
  rm -rf "$work"
  say "$name built in $((SECONDS - started)) s"
}

# nghttp2: the library only, static, with Debian's patches. Its clock reads GetTickCount64 on
# Windows: with MinGW's clock_gettime found as well, Debian's backported nghttp2_time.c calls a
# fallback it has not defined. A cached build made with other options is rebuilt.
nghttp2_options=(-DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF
  -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=0)
if [ ! -f "$prefix/lib/libnghttp2.a" ] || [ "$(cat "$prefix/nghttp2.options" 2>/dev/null)" != "${nghttp2_options[*]}" ]; then
  tarball=$(fetch_source nghttp2)
  unpack_source "$tarball" "$cache/work/nghttp2"
  cmake_library nghttp2 "$cache/work/nghttp2" "${nghttp2_options[@]}"
  echo "${nghttp2_options[*]}" >"$prefix/nghttp2.options"
  rm -rf "$cache/work/nghttp2"
fi

# GoogleTest from the sources Debian installs in /usr/src/googletest.
if [ ! -f "$prefix/lib/libgtest.a" ]; then
  cmake_library googletest /usr/src/googletest -DBUILD_GMOCK=OFF
fi

# Boost and nlohmann-json are header-only for the bridge: the cross build sees just those two
# trees, never the system include folder as a whole (glibc's headers would be picked up).
mkdir -p "$prefix/include"
for tree in boost nlohmann; do
  ln -sfn "/usr/include/$tree" "$prefix/include/$tree"
done

# The build runs a generator under Wine; a prefix of the build's own keeps it away from the
# user's Wine setup, and -all keeps Wine's diagnostics out of the build's output.
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all
mkdir -p "$build"
(
  flock 8
  [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
) 8>"$build/wine-prefix.lock"

exec 9>&-
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DZELMOR_WINDOWS_PREFIX="$prefix" -DZELMOR_BUILD_CLIENT=OFF "$@" >/dev/null
targets=(${ZELMOR_BUILD_TARGET:-zelmor-desktop-bridge zelmor_bridge_tests zelmor_windows_platform_tests})
nice cmake --build "$build" -j"$jobs" --target "${targets[@]}"
