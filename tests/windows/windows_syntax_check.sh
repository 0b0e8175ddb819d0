#!/usr/bin/env bash
# Compile-checks every *_windows.cpp of the repository with the MinGW-w64 cross compiler
# (-fsyntax-only), so Windows code that cannot be built here is at least known to compile.
# Files are found when the test runs, so new Windows files are covered without registering them.
#
# Each file is checked with its own directory, the repository root and its top-level component's
# src/ and include/ folders on the include path. A file that needs more names them in a comment
# line, paths relative to the repository root:
#   // windows-check-include: engine/src engine/include
# Keep such files to Windows headers, the standard library and small headers of ours: the Linux
# system headers (Boost, OpenSSL, Qt) are not visible to the cross compiler.
#
# A file that the Windows build (scripts/build-windows.sh) compiled, with everything it includes
# unchanged since, is not compiled again: that build compiled it with the same warnings as errors
# and more. The rest compile side by side, one per core.
#
# Usage: windows_syntax_check.sh <repository root> [<Windows build folder>]. Fails when the
# compiler is missing.
set -uo pipefail
root=${1:?usage: windows_syntax_check.sh <repository root> [<Windows build folder>]}
windows_build=${2:-}
compiler=${ZELMOR_MINGW_CXX:-x86_64-w64-mingw32-g++}

if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "windows check: $compiler not found (install g++-mingw-w64-x86-64)" >&2
  exit 1
fi

mapfile -d '' files < <(find "$root" \
  \( -path "$root/.git" -o -path "$root/build*" -o -path "$root/third_party" \
     -o -name node_modules \) -prune -o -type f -name '*_windows.cpp' -print0 | sort -z)

if [ ${#files[@]} -eq 0 ]; then
  echo "windows check: no *_windows.cpp files under $root" >&2
  exit 1
fi

# The files whose object in the Windows build is up to date: ninja names every source's object,
# and its dry run lists the objects it would compile again (a source or a header changed). A
# build whose CMake files changed since shows only its own regeneration: then nothing counts.
declare -A built=()
if [ -n "$windows_build" ] && [ -f "$windows_build/build.ninja" ] && command -v ninja >/dev/null; then
  declare -A object_of=()
  for file in "${files[@]}"; do
    object=$(ninja -C "$windows_build" -t query "$file" 2>/dev/null | sed -n '/^  outputs:/{n;s/^ *//p;q}')
    [ -n "$object" ] && object_of[$file]=$object
  done
  if [ ${#object_of[@]} -gt 0 ]; then
    stale=$(ninja -C "$windows_build" -n "${object_of[@]}" 2>/dev/null) || stale=unknown
    grep -q 'Re-running CMake' <<<"$stale" && stale=unknown
    for file in "${!object_of[@]}"; do
      [ "$stale" != unknown ] && [ -f "$windows_build/${object_of[$file]}" ] &&
        ! grep -qF " ${object_of[$file]}" <<<"$stale" && built[$file]=1
    done
  fi
fi

check() {
  local file=$1 relative component dir
  # The file's own directory, the repository root (for "core/storage/x.hpp" style includes) and
  # the src/ and include/ folders of its top-level component (engine/src, engine/include).
  relative=${file#"$root"/}
  component=$root/${relative%%/*}
  local includes=(-I "$(dirname "$file")" -I "$root")
  for dir in "$component/src" "$component/include"; do
    [ -d "$dir" ] && includes+=(-I "$dir")
  done
  while read -r dir; do
    [ -n "$dir" ] && includes+=(-I "$root/$dir")
  done < <(sed -n 's|^[[:space:]]*//[[:space:]]*windows-check-include:[[:space:]]*||p' "$file" | tr ' ' '\n')
  "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror "${includes[@]}" "$file"
}

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)
index=0
for file in "${files[@]}"; do
  index=$((index + 1))
  [ -n "${built[$file]:-}" ] && continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n
  done
  (check "$file" >"$workdir/$index.out" 2>&1; echo $? >"$workdir/$index.rc") &
done
wait

failed=0
index=0
for file in "${files[@]}"; do
  index=$((index + 1))
  if [ -n "${built[$file]:-}" ]; then
    echo "built   ${file#"$root"/} (by the Windows build in $windows_build)"
  elif [ "$(cat "$workdir/$index.rc")" = 0 ]; then
    cat "$workdir/$index.out"
    echo "ok      ${file#"$root"/}"
  else
    cat "$workdir/$index.out"
    echo "FAILED  ${file#"$root"/}"
    failed=1
  fi
done
exit $failed
