#!/usr/bin/env bash
# The whole test suite on a machine with every core busy: builds as the test
# command does (into the same build folder, so a current build is reused),
# then runs every test UJO_STRESS_ROUNDS times (default 3) with ctest at
# twice the cores while stress-ng keeps each core loaded. A test whose
# verdict depends on the machine's speed shows up here. Prints each failure
# with its round and ends with one line "stress: N passed, N failed"; exits
# non-zero when anything failed. Extra arguments go to ctest (-R Timer).
#
# As root: builds and runs the tests as the unprivileged test user, and the
# tests labelled "root" as root, as scripts/test.sh does.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

rounds=${UJO_STRESS_ROUNDS:-3}
cores=$(nproc)
jobs=$((2 * cores))
asRoot=
[ "$(id -u)" = 0 ] && asRoot=1

if [ -n "$asRoot" ]; then
  ujo_install_packages
  ujo_prepare_user
  build=${UJO_BUILD_DIR:-$UJO_VAR/build-test}
  mkdir -p "$build" "$UJO_VAR/ccache"
  chown -R "$UJO_USER" "$build" "$UJO_VAR/ccache"
  as_tester() { ujo_as_user env UJO_BUILD_DIR="$build" CCACHE_DIR="$UJO_VAR/ccache" "$@"; }
else
  build=${UJO_BUILD_DIR:-$UJO_SRC/build}
  as_tester() { env UJO_BUILD_DIR="$build" "$@"; }
fi
# Beside the build folder, which the build may empty (as the test command's).
log="${build%/}.stress.log"

# The build, exactly as the test command makes it.
if ! as_tester UJO_JOBS="${UJO_JOBS:-}" UJO_BUILD_ONLY=1 bash "$UJO_SRC/scripts/test.sh" >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "stress: build failed (log: $log)"
  echo "stress: 0 passed, 1 failed"
  exit 1
fi

stressPid=
watchPid=
stop_load() {
  if [ -n "$watchPid" ]; then
    pkill -P "$watchPid" 2>/dev/null
    kill "$watchPid" 2>/dev/null
    wait "$watchPid" 2>/dev/null
    watchPid=
  fi
  if [ -n "$stressPid" ]; then
    kill "$stressPid" 2>/dev/null
    wait "$stressPid" 2>/dev/null
    stressPid=
  fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM
stress-ng --cpu "$cores" --cpu-method all --timeout 0 --quiet &
stressPid=$!

# A test that hangs is otherwise only a time-out in the log: each test
# program of the build still running after UJO_STRESS_HANG_S seconds
# (default 120) has every thread's stack written once, beside the log.
hangs="${build%/}.stress-hangs"
hangAfter=${UJO_STRESS_HANG_S:-120}
rm -rf "$hangs"
mkdir -p "$hangs"
dump_stacks() {
  local pid=$1 exe=$2 out
  out="$hangs/$(basename "$exe")-$pid.txt"
  [ -e "$out" ] && return
  { tr '\0' ' ' <"/proc/$pid/cmdline"; echo; } >"$out" 2>/dev/null
  timeout 60 gdb -p "$pid" -batch -nx -ex "thread apply all bt" >>"$out" 2>&1
}
watch_hangs() {
  local task pid exe age programs
  programs=$(realpath "$build")
  while sleep 10; do
    for task in /proc/[0-9]*; do
      pid=${task#/proc/}
      exe=$(readlink "$task/exe" 2>/dev/null) || continue
      [ "${exe#"$programs"/}" != "$exe" ] || continue
      age=$(ps -o etimes= -p "$pid" 2>/dev/null) || continue
      [ "${age// /}" -ge "$hangAfter" ] && dump_stacks "$pid" "$exe"
    done
  done
}
watch_hangs &
watchPid=$!

# "P F" from ctest's summary line of one run's output; "0 1" when there is
# none (ctest could not run), so that a broken run counts as a failure.
summary_counts() {
  awk '/tests passed, [0-9]+ tests? failed out of/ { failed = $4; total = $NF; seen = 1 }
       END { if (seen) printf "%d %d\n", total - failed, failed; else print "0 1" }' "$1"
}

# Each failed test of one run's output as "NAME (WHY)".
failed_tests() {
  sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\)$/\1/p' "$1"
}

# One ctest run of the round; its failures are printed and counted. With
# `maybeNone` a run that finds no tests counts nothing (a tree without root
# tests); otherwise it is a failure.
passed=0 failed=0
run_ctest() {
  local round=$1 maybeNone=$2 out p f
  shift 2
  out=$(mktemp "${TMPDIR:-/tmp}/ujostress.XXXXXX")
  chmod 0644 "$out"
  "$@" >"$out" 2>&1
  read -r p f < <(summary_counts "$out")
  if [ -n "$maybeNone" ] && grep -q "No tests were found" "$out"; then p=0 f=0; fi
  passed=$((passed + p)); failed=$((failed + f))
  failed_tests "$out" | sed "s/^/round $round: failed /"
  if [ "$f" != 0 ] && ! grep -q "The following tests FAILED:" "$out"; then
    echo "round $round: ctest did not run (log: $log)"
  fi
  cat "$out" >>"$log"
  rm -f "$out"
}

set +e
for ((round = 1; round <= rounds; round++)); do
  echo "stress: round $round of $rounds, $jobs jobs, $cores cores loaded"
  run_ctest "$round" "" as_tester UJO_JOBS="$jobs" UJO_TESTS_ONLY=1 bash "$UJO_SRC/scripts/test.sh" "$@"
  if [ -n "$asRoot" ]; then
    # As the test command runs them: without the test build's folder in the
    # environment, and leaving ctest's records to the test user again.
    run_ctest "$round" 1 env -u UJO_BUILD_DIR ctest --test-dir "$build" -L root -j "$jobs" --output-on-failure \
      --timeout 300 "$@"
    chown -R "$UJO_USER" "$build/Testing"
  fi
done
stop_load

stacks=$(find "$hangs" -name '*.txt' | wc -l)
[ "$stacks" = 0 ] || echo "stress: stacks of $stacks long-running test programs in $hangs"
echo "stress: $passed passed, $failed failed" | tee -a "$log"
[ "$failed" = 0 ]
