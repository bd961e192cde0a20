#!/usr/bin/env bash
# Builds the benchmarks (release) and runs every one under bench/, then the
# socket-IPC benchmark pair (a service and its synchronous and asynchronous
# clients in separate processes). Each measures against its named floor in
# the same run; the closing summary repeats their ratio and target lines
# (and the pair's call rates).
# Arguments go to the benchmark pair: [COUNT [SIZE]] (default 10000 calls of
# 1000 bytes).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "$(id -u)" = 0 ]; then
  ujo_reexec_as_user bench.sh "${UJO_BUILD_DIR:-$UJO_VAR/build-bench}" "$@"
fi

build=${UJO_BUILD_DIR:-$UJO_SRC/build-bench}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
# Every benchmark program (a target named *_bench) of the folders listed in
# bench/CMakeLists.txt.
mapfile -t folders < <(sed -n 's/^add_subdirectory(\([A-Za-z0-9_]*\))$/\1/p' "$UJO_SRC/bench/CMakeLists.txt")
benches=()
declare -A bench_dir
for folder in "${folders[@]}"; do
  for name in $(sed -n 's/^add_executable(\([A-Za-z0-9_]*_bench\)[ )].*/\1/p' "$UJO_SRC/bench/$folder/CMakeLists.txt"); do
    benches+=("${name%_bench}")
    bench_dir[${name%_bench}]=$folder
  done
done
targets=()
for name in "${benches[@]}"; do targets+=("${name}_bench"); done
targets+=(vipc-exerciser ujo_vipc_tests)

# Tests stay configured: some benchmarks use the tests' support libraries
# (loopback servers, fixtures); only the named targets are built.
ujo_release_build "$build" "-DUJO_BUILD_TESTS=ON -DUJO_BUILD_BENCH=ON" "${targets[@]}"

set +e
out=$(mktemp -d "${TMPDIR:-/tmp}/ujobench.XXXXXX")
trap 'rm -rf "$out"' EXIT
failed=()
run_one() {  # NAME COMMAND...
  local name=$1
  shift
  echo "== $name"
  "$@" 2>&1 | tee "$out/$name.txt"
  [ "${PIPESTATUS[0]}" = 0 ] || failed+=("$name")
}
for name in "${benches[@]}"; do run_one "$name" "$build/bench/${bench_dir[$name]}/${name}_bench"; done
run_one vipc-benchmark "$build/ipc/vipc_exerciser/vipc-benchmark" "$@"

echo
echo "== ratios"
for name in "${benches[@]}" vipc-benchmark; do
  grep -iE '\bratios?\b|target|Average speed' "$out/$name.txt" | sed "s/^/$name: /"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "benchmarks that failed: ${failed[*]}"
  exit 1
fi
