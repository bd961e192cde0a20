#!/usr/bin/env bash
# Installs what is missing, builds everything once with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors) and
# libFuzzer's coverage, and runs every test through CTest. Extra arguments go
# to ctest (for example: -R Vipc).
#
# As root: builds, runs the tests and the fuzz programs (each for
# UJO_FUZZ_SECONDS, as scripts/fuzz.sh runs them) together as the
# unprivileged test user, so that the fuzz programs fill the cores the
# tests' tail leaves idle, then the tests labelled "root" as root, and always
# ends with one line "tests: N passed, N failed" (a failed build counts as a
# failure; the fuzz programs' own count is printed as "fuzz: N passed, N
# failed"). Each phase's time is printed and kept in the log as
# "phase: NAME N s". Exits non-zero when anything failed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# ctest's summary line "NN% tests passed, F tests failed out of T" of a log,
# as "passed failed" (0 0 when there is none).
ctest_counts() {
  awk '/tests passed, [0-9]+ tests? failed out of/ { failed += $4; total += $NF }
       END { printf "%d %d\n", total - failed, failed }' "$1"
}

# The fuzz programs' results in a ctest log, as "fuzz: N passed, N failed".
fuzz_counts() {
  awk '/Test +#[0-9]+: fuzz\./ { if (/ Passed /) passed++; else failed++ }
       END { printf "fuzz: %d passed, %d failed\n", passed, failed }' "$1"
}

run_as_root() {
  local start phaseStart
  start=$(date +%s)
  local build=${UJO_BUILD_DIR:-$UJO_VAR/build-test}
  local log="${build%/}.log"  # beside the build folder, which the build may empty
  mkdir -p "$(dirname "$log")"
  : >"$log"
  local passed=0 failed=0 p f

  phaseStart=$(date +%s)
  ujo_install_packages 2>&1 | tee -a "$log"
  [ "${PIPESTATUS[0]}" = 0 ] || { echo "tests: 0 passed, 1 failed"; exit 1; }
  ujo_prepare_user
  mkdir -p "$build" "$UJO_VAR/ccache"
  chown -R "$UJO_USER" "$build" "$UJO_VAR/ccache"
  ujo_phase "$log" packages "$phaseStart"
  set +e  # every step runs and is counted, whatever the one before did

  # The build, then the tests as the test user.
  phaseStart=$(date +%s)
  if ! ujo_as_user env UJO_BUILD_DIR="$build" UJO_JOBS="${UJO_JOBS:-}" CCACHE_DIR="$UJO_VAR/ccache" UJO_USE_CCACHE="${UJO_USE_CCACHE:-}" \
      UJO_BUILD_ONLY=1 bash "$UJO_SRC/scripts/test.sh" 2>&1 | tee -a "$log"; then
    echo "build: failed (log: $log)" | tee -a "$log"
    ujo_phase "$log" build "$phaseStart"
    echo "tests: 0 passed, 1 failed"
    exit 1
  fi
  ujo_phase "$log" build "$phaseStart"

  # The tests labelled "root" (the few that check how the libraries treat
  # root; the ones that capture loopback traffic share a lock) run as root
  # beside the test user's tests, from a folder of their own that only names
  # the build's tests: two CTest runs in one build folder would write the
  # same records there.
  phaseStart=$(date +%s)
  ujo_fresh_test_tmp
  local unitLog="$log.unit" rootLog="$log.root" rootDir="${build%/}-root"
  mkdir -p "$rootDir"
  printf 'subdirs("%s")\n' "$build" >"$rootDir/CTestTestfile.cmake"
  (
    ctest --test-dir "$rootDir" -L '^root$' -j "${UJO_JOBS:-$(nproc)}" --output-on-failure --timeout 300 "$@" \
      >"$rootLog" 2>&1
    echo "$? $(date +%s)" >"$rootLog.status"
  ) &
  local rootPid=$!
  trap 'kill "$rootPid" 2>/dev/null' INT TERM
  ujo_as_user env UJO_BUILD_DIR="$build" UJO_JOBS="${UJO_JOBS:-}" CCACHE_DIR="$UJO_VAR/ccache" \
    UJO_TEST_JOBS="${UJO_TEST_JOBS:-}" UJO_TESTS_ONLY=1 UJO_WITH_FUZZ=1 bash "$UJO_SRC/scripts/test.sh" "$@" 2>&1 | tee "$unitLog"
  local unitStatus=${PIPESTATUS[0]}
  read -r p f < <(ctest_counts "$unitLog")
  passed=$((passed + p)); failed=$((failed + f))
  # ctest failing without a count (no tests, a broken test file) is a failure.
  if [ "$unitStatus" != 0 ] && [ "$f" = 0 ]; then failed=$((failed + 1)); fi
  fuzz_counts "$unitLog" | tee -a "$log"
  cat "$unitLog" >>"$log"
  ujo_phase "$log" "tests and fuzz" "$phaseStart"

  wait "$rootPid"
  trap - INT TERM
  local rootStatus=1 rootEnd
  read -r rootStatus rootEnd <"$rootLog.status" 2>/dev/null
  tee -a "$log" <"$rootLog"
  read -r p f < <(ctest_counts "$rootLog")
  passed=$((passed + p)); failed=$((failed + f))
  if [ "$rootStatus" != 0 ] && [ "$f" = 0 ] && ! grep -q "No tests were found" "$rootLog"; then
    failed=$((failed + 1))
  fi
  echo "phase: root tests $((${rootEnd:-$(date +%s)} - phaseStart)) s" | tee -a "$log"

  rm -f "$unitLog" "$rootLog" "$rootLog.status"
  ujo_end_test_tmp "$log"
  ujo_phase "$log" total "$start"
  echo "tests: $passed passed, $failed failed" | tee -a "$log"
  [ "$failed" = 0 ]
}

if [ "$(id -u)" = 0 ]; then
  run_as_root "$@"
  exit $?
fi

build=${UJO_BUILD_DIR:-$UJO_SRC/build}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
if [ -z "${UJO_TESTS_ONLY:-}" ]; then
  ujo_install_packages
  ujo_test_configure "$build"
  ujo_ccache_choose
  cmake --build "$build" -j "${UJO_JOBS:-$(nproc)}"
fi
[ -z "${UJO_BUILD_ONLY:-}" ] || exit 0
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The root tests run as root; the fuzz programs with the tests when asked
# (as root does), else through scripts/fuzz.sh.
exclude='^(root|fuzz)$'
[ -z "${UJO_WITH_FUZZ:-}" ] || exclude='^root$'
# Twice as many tests as cores: a test spends about half its time waiting
# (for its child processes, sockets and bounded waits: the suite's CPU time
# is about half the sum of its tests' run times), which at half as many
# again as cores left a fifth of the cores idle; the tests' verdicts hold at
# twice the cores with every core busy (scripts/stress.sh).
jobs=${UJO_TEST_JOBS:-$(( ${UJO_JOBS:-$(nproc)} * 2 ))}
ctest --test-dir "$build" -LE "$exclude" -j "$jobs" --output-on-failure --timeout 300 "$@"
