#!/usr/bin/env bash
# Builds the benchmarks (release) and runs every one under bench/, then the
# socket-IPC benchmark pair (a service and its synchronous and asynchronous
# clients in separate processes). Each measures against its named floor in
# the same run and prints its target lines in one form:
#   <what>: ours <x> <unit>, peer <y> <unit>; ratio <r> (target <= <t>) met
#   <what>: <x> <unit> (target <= <t>) MISSED
# The run ends with a table of every such line and the number of MISSED
# ones. Exits non-zero when a benchmark failed (it could not run, or its two
# sides' results differ), not when a target was missed.
# Arguments go to the benchmark pair: [COUNT [SIZE]] (default 10000 calls of
# 1000 bytes).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "$(id -u)" = 0 ]; then
  ujo_reexec_as_user bench.sh "${UJO_BUILD_DIR:-$UJO_VAR/build-bench}" "$@"
fi

# A folder this user may write: the first of the candidates that exists and
# is writable, or can be made.
writable_folder() {
  local folder
  for folder in "$@"; do
    if [ -d "$folder" ] && [ -w "$folder" ]; then echo "$folder"; return; fi
    if [ ! -e "$folder" ] && mkdir -p "$folder" 2>/dev/null; then echo "$folder"; return; fi
  done
  return 1
}

# Started as an ordinary user: the build goes inside the checkout when it
# may be written, else beside the test build, else into a temporary folder
# of this user (a fresh machine may have no $UJO_VAR yet, or one made by
# root that this user may not add to).
user_var="${TMPDIR:-/tmp}/ujo-$(id -un)"
if [ -z "${UJO_BUILD_DIR:-}" ]; then
  if [ -w "$UJO_SRC" ]; then
    UJO_BUILD_DIR=$UJO_SRC/build-bench
  else
    UJO_BUILD_DIR=$(writable_folder "$UJO_VAR/build-bench" "$user_var/build-bench") || {
      echo "bench.sh: no folder to build in" >&2
      exit 1
    }
  fi
fi
build=$UJO_BUILD_DIR
mkdir -p "$build"
if [ -z "${HOME:-}" ] || [ ! -w "${HOME:-/nonexistent}" ]; then
  HOME=$(writable_folder "$UJO_VAR/home" "$user_var/home") || HOME=$build
  export HOME
fi
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
if ! mkdir -p "$CCACHE_DIR" 2>/dev/null || [ ! -w "$CCACHE_DIR" ]; then
  export CCACHE_DIR=$build.ccache
fi

# Every benchmark program (a target named *_bench) of the folders listed in
# bench/CMakeLists.txt.
mapfile -t folders < <(sed -n 's/^add_subdirectory(\([A-Za-z0-9_]*\))$/\1/p' "$UJO_SRC/bench/CMakeLists.txt")
benches=()
declare -A bench_dir
for folder in "${folders[@]}"; do
  for name in $(sed -n 's/^ *add_executable(\([A-Za-z0-9_]*_bench\)[ )].*/\1/p' "$UJO_SRC/bench/$folder/CMakeLists.txt"); do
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
# The benchmarks run from a folder of their own: the caller's may be one
# this user cannot read.
cd "$out" || exit 1
failed=()
run_one() {  # NAME COMMAND...
  local name=$1
  shift
  echo "== $name"
  if [ ! -x "$1" ]; then
    echo "FAILED: $1 was not built"
    failed+=("$name")
    return
  fi
  "$@" 2>&1 | tee "$out/$name.txt"
  [ "${PIPESTATUS[0]}" = 0 ] || failed+=("$name")
}
for name in "${benches[@]}"; do run_one "$name" "$build/bench/${bench_dir[$name]}/${name}_bench"; done
run_one vipc-benchmark "$build/ipc/vipc_exerciser/vipc-benchmark" "$@"

echo
echo "== targets"
printf '%-14s %-72s %14s %-10s %s\n' benchmark line "figure" target verdict
for name in "${benches[@]}" vipc-benchmark; do
  [ -f "$out/$name.txt" ] || continue
  awk -v bench="$name" '
    match($0, / \(target (<=|>=) [^)]*\) (met|MISSED)$/) {
      head = substr($0, 1, RSTART - 1)
      tail = substr($0, RSTART + 2, RLENGTH - 2)          # target ... ) verdict
      verdict = tail; sub(/.*\) /, "", verdict)
      target = tail; sub(/^target /, "", target); sub(/\).*/, "", target)
      # <what>: ours ..., peer ...; ratio R   or   <what>: <figure>
      at = index(head, ": ours ")
      if (at == 0) { rest = head; at = 0; while ((i = index(rest, ": ")) > 0) { at += i + 1; rest = substr(rest, i + 2) }; at -= 1 }
      what = substr(head, 1, at - 1)
      figure = substr(head, at + 2)
      if (index(figure, "; ratio ") > 0) { sub(/.*; ratio /, "", figure); figure = "ratio " figure }
      if (length(what) > 72) what = substr(what, 1, 69) "..."
      printf "%-14s %-72s %14s %-10s %s\n", bench, what, figure, target, verdict
    }' "$out/$name.txt"
done | tee "$out/targets.txt"
missed=$(grep -c ' MISSED$' "$out/targets.txt")
echo "MISSED: $missed of $(wc -l <"$out/targets.txt") target lines"
# Why a missed line cannot meet its target here, as its benchmark says.
for name in "${benches[@]}"; do
  [ -f "$out/$name.txt" ] || continue
  awk -v bench="$name" '/ MISSED$/ { if ((getline next_line) > 0 && next_line ~ /^  why: /) print "  " bench ": " substr(next_line, 8) }' "$out/$name.txt"
done
# The socket-IPC pair reports rates without a floor of its own.
grep -h 'Average speed' "$out/vipc-benchmark.txt" 2>/dev/null | sed 's/^/vipc-benchmark: /'
if [ ${#failed[@]} -gt 0 ]; then
  echo "benchmarks that failed: ${failed[*]}"
  exit 1
fi
exit 0
