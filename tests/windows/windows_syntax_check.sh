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
# Usage: windows_syntax_check.sh <repository root>. Fails when the compiler is missing.
set -uo pipefail
root=${1:?usage: windows_syntax_check.sh <repository root>}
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

failed=0
for file in "${files[@]}"; do
  # The file's own directory, the repository root (for "core/storage/x.hpp" style includes) and
  # the src/ and include/ folders of its top-level component (engine/src, engine/include).
  relative=${file#"$root"/}
  component=$root/${relative%%/*}
  includes=(-I "$(dirname "$file")" -I "$root")
  for dir in "$component/src" "$component/include"; do
    [ -d "$dir" ] && includes+=(-I "$dir")
  done
  while read -r dir; do
    [ -n "$dir" ] && includes+=(-I "$root/$dir")
  done < <(sed -n 's|^[[:space:]]*//[[:space:]]*windows-check-include:[[:space:]]*||p' "$file" | tr ' ' '\n')
  if "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
       "${includes[@]}" "$file"; then
    echo "ok      ${file#"$root"/}"
  else
    echo "FAILED  ${file#"$root"/}"
    failed=1
  fi
done
exit $failed
