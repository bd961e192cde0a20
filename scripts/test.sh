#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through CTest.
# Extra arguments go to ctest (for example: -R Vipc).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "$(id -u)" = 0 ]; then
  ujo_install_packages
  ujo_prepare_user
  build=${UJO_BUILD_DIR:-$UJO_VAR/build-test}
  mkdir -p "$build" "$UJO_VAR/ccache"
  chown -R "$UJO_USER" "$build" "$UJO_VAR/ccache"
  log="${build%/}.log"  # beside the build folder, which the build may empty
  ujo_as_user env UJO_BUILD_DIR="$build" UJO_JOBS="${UJO_JOBS:-}" CCACHE_DIR="$UJO_VAR/ccache" \
    bash "$UJO_SRC/scripts/test.sh" "$@" 2>&1 | tee "$log"
  # The few tests that check how the libraries treat root run as root.
  if [ -n "$(ctest --test-dir "$build" -N -L root "$@" | grep -E '^ +Test +#')" ]; then
    ctest --test-dir "$build" -L root --output-on-failure --timeout 300 "$@" 2>&1 | tee -a "$log"
  fi
  # One closing line for both runs.
  awk '/tests passed, [0-9]+ tests? failed out of/ { failed += $4; total += $NF }
       END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$log"
  exit 0
fi

ujo_install_packages
build=${UJO_BUILD_DIR:-$UJO_SRC/build}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
ujo_fresh_build_dir "$build"
cmake -S "$UJO_SRC" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUJO_SANITIZE=ON
cmake --build "$build" -j "${UJO_JOBS:-$(nproc)}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" -LE root -j "${UJO_JOBS:-$(nproc)}" --output-on-failure --timeout 300 "$@"
