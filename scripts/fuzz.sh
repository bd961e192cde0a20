#!/usr/bin/env bash
# Runs every fuzz target as a libFuzzer program (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) for a bounded time (UJO_FUZZ_SECONDS, default
# 5), in parallel through CTest, and prints a closing
# "fuzz: N passed, N failed" line.
# The programs come from the test build (scripts/test.sh), whose objects
# carry libFuzzer's coverage: the build given by UJO_BUILD_DIR (or
# $UJO_FUZZ_BUILD_DIR), else /var/tmp/ujo/build-test; only the fuzz targets
# are built when the folder is not built yet. Extra arguments go to ctest
# (for example: -R ravixconf).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=${UJO_FUZZ_SECONDS:-5}
build=${UJO_FUZZ_BUILD_DIR:-${UJO_BUILD_DIR:-$UJO_VAR/build-test}}
jobs=${UJO_JOBS:-$(nproc)}

if [ "$(id -u)" = 0 ]; then
  ujo_install_packages
  ujo_prepare_user
  mkdir -p "$build" "$UJO_VAR/ccache"
  [ "$(stat -c %U "$build")" = "$UJO_USER" ] || chown -R "$UJO_USER" "$build"
  chown "$UJO_USER" "$UJO_VAR/ccache"
  set +e
  ujo_as_user env UJO_FUZZ_BUILD_DIR="$build" UJO_FUZZ_SECONDS="$seconds" UJO_JOBS="$jobs" \
    CCACHE_DIR="$UJO_VAR/ccache" bash "$UJO_SRC/scripts/fuzz.sh" "$@"
  exit $?
fi

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
# A folder the test command configured is used as it is (its fuzz time
# included); any other is configured as the test build.
cache="$build/CMakeCache.txt"
if ! { [ -f "$cache" ] && grep -qx "UJO_FUZZ:BOOL=ON" "$cache" &&
       grep -qx "UJO_FUZZ_SECONDS:STRING=$seconds" "$cache" &&
       grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$UJO_SRC" "$cache"; }; then
  ujo_install_packages
  ujo_test_configure "$build" >/dev/null
fi

# CTest names them "fuzz.<target>"; building them is a no-op after the test
# command's build.
mapfile -t targets < <(ctest --test-dir "$build" -N -L '^fuzz$' | sed -n 's/^ *Test *#[0-9]*: fuzz\.//p')
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets found" >&2
  echo "fuzz: 0 passed, 0 failed"
  exit 1
fi
ujo_ccache_choose
if ! cmake --build "$build" -j "$jobs" --target "${targets[@]}"; then
  echo "fuzz: 0 passed, ${#targets[@]} failed"
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export PORT_LOG_LEVEL=${PORT_LOG_LEVEL:-9}
out=$(mktemp)
trap 'rm -f "$out"' EXIT  # also when a failed run ends the script early
ctest --test-dir "$build" -L '^fuzz$' -j "$jobs" --output-on-failure --timeout $((seconds * 3 + 120)) "$@" 2>&1 | tee "$out"
awk '/tests passed, [0-9]+ tests? failed out of/ { failed = $4; total = $NF }
     END { printf "fuzz: %d passed, %d failed\n", total - failed, failed; exit failed > 0 }' "$out"
status=$?
exit "$status"
