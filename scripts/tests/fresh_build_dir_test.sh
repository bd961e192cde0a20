#!/usr/bin/env bash
# The test command keeps a build folder configured from this checkout with
# the same compiler (however the cache names it), and empties one
# configured from another checkout or with another compiler.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# case: the cache's compiler line, the checkout it names, whether it is kept
check() {
  local name=$1 compilerLine=$2 home=$3 expect=$4 build="$work/build"
  rm -rf "$build"; mkdir -p "$build"
  printf '%s\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$compilerLine" "$home" >"$build/CMakeCache.txt"
  touch "$build/object.o" "$build/.ninja_log"
  ujo_fresh_build_dir "$build" clang++
  local got=emptied
  [ -f "$build/object.o" ] && [ -f "$build/.ninja_log" ] && got=kept
  if [ "$got" != "$expect" ]; then
    echo "FAIL $name: $got, expected $expect"
    failed=1
  fi
}

clangPath=$(command -v clang++ || echo /usr/bin/clang++)
check "compiler as given" "CMAKE_CXX_COMPILER:UNINITIALIZED=clang++" "$UJO_SRC" kept
check "compiler as found" "CMAKE_CXX_COMPILER:FILEPATH=$clangPath" "$UJO_SRC" kept
check "another compiler" "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/g++" "$UJO_SRC" emptied
check "another compiler by name" "CMAKE_CXX_COMPILER:UNINITIALIZED=g++" "$UJO_SRC" emptied
check "another checkout" "CMAKE_CXX_COMPILER:UNINITIALIZED=clang++" "$work/other" emptied

[ "$failed" = 0 ] && echo "fresh build folder: all cases passed"
exit "$failed"
