#!/usr/bin/env bash
# The tree configures in the builds other than the test build: the main
# job's (no tests, no benchmarks), and one with either left out, since the
# benchmarks use test support libraries. A setting made on a test program
# outside what only a test build does fails these, not the main job on a
# fresh machine.
#   configure_options_test.sh CASE   CASE: notests_nobench, nobench, notests
# Configures only, as the main job does (release, Ninja), into a temporary
# folder; fails on a non-zero exit or any CMake error in the output.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

case "${1:-}" in
  notests_nobench) options=(-DUJO_BUILD_TESTS=OFF -DUJO_BUILD_BENCH=OFF) ;;
  nobench) options=(-DUJO_BUILD_TESTS=ON -DUJO_BUILD_BENCH=OFF) ;;
  notests) options=(-DUJO_BUILD_TESTS=OFF -DUJO_BUILD_BENCH=ON) ;;
  *) echo "usage: $0 notests_nobench|nobench|notests" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/configure.log"

status=0
cmake -S "$UJO_SRC" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}" >"$log" 2>&1 || status=$?
errors=$(grep -c 'CMake Error' "$log" || true)
if [ "$status" != 0 ] || [ "$errors" != 0 ]; then
  echo "FAIL configure ${options[*]}: exit $status, $errors CMake errors"
  grep -A4 'CMake Error' "$log" | head -n 60
  [ "$errors" != 0 ] || tail -n 20 "$log"
  exit 1
fi
echo "configure ${options[*]}: no CMake errors"
