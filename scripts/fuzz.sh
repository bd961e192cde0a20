#!/usr/bin/env bash
# Builds every fuzz target as a libFuzzer program with Debian's clang and
# AddressSanitizer and UndefinedBehaviorSanitizer, runs each for a bounded
# time (UJO_FUZZ_SECONDS, default 10) in parallel through CTest, and prints
# a closing "fuzz: N passed, N failed" line.
# The build goes to /var/tmp/ujo/build-fuzz, or beside the calling test
# build, or to $UJO_FUZZ_BUILD_DIR; extra
# arguments go to ctest (for example: -R ravixconf).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=${UJO_FUZZ_SECONDS:-10}

# The build folder: $UJO_FUZZ_BUILD_DIR, else beside the test build that
# called it (so runs for different trees never share one), else the default.
fuzz_build_dir() {
  if [ -n "${UJO_FUZZ_BUILD_DIR:-}" ]; then
    echo "$UJO_FUZZ_BUILD_DIR"
  elif [ -n "${UJO_BUILD_DIR:-}" ]; then
    echo "${UJO_BUILD_DIR%/}-fuzz"
  else
    echo "$UJO_VAR/build-fuzz"
  fi
}
jobs=${UJO_JOBS:-6}

if [ "$(id -u)" = 0 ]; then
  ujo_install_packages
  ujo_prepare_user
  build=$(fuzz_build_dir)
  mkdir -p "$build" "$UJO_VAR/ccache"
  chown -R "$UJO_USER" "$build" "$UJO_VAR/ccache"
  log="${build%/}.log"
  set +e
  ujo_as_user env UJO_FUZZ_BUILD_DIR="$build" UJO_FUZZ_SECONDS="$seconds" UJO_JOBS="$jobs" \
    CCACHE_DIR="$UJO_VAR/ccache" bash "$UJO_SRC/scripts/fuzz.sh" "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  exit "$status"
fi

ujo_install_packages
build=$(fuzz_build_dir)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
ujo_fresh_build_dir "$build"
# Coverage for the libraries too, not only for the targets themselves. Warnings
# are the test build's to judge (gcc): clang's own are not made errors here.
cmake -S "$UJO_SRC" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DUJO_FUZZ=ON -DUJO_SANITIZE=ON -DUJO_WERROR=OFF -DUJO_BUILD_TESTS=OFF -DUJO_BUILD_BENCH=OFF \
  -DUJO_FUZZ_SECONDS="$seconds" >/dev/null

# Only the fuzz targets are built: CTest names them "fuzz.<target>".
mapfile -t targets < <(ctest --test-dir "$build" -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: fuzz\.//p')
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets found" >&2
  echo "fuzz: 0 passed, 0 failed"
  exit 1
fi
if ! cmake --build "$build" -j "$jobs" --target "${targets[@]}"; then
  echo "fuzz: 0 passed, ${#targets[@]} failed"
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export PORT_LOG_LEVEL=${PORT_LOG_LEVEL:-9}
out=$(mktemp)
ctest --test-dir "$build" -L fuzz -j "$jobs" --output-on-failure --timeout $((seconds * 3 + 120)) "$@" 2>&1 | tee "$out"
awk '/tests passed, [0-9]+ tests? failed out of/ { failed = $4; total = $NF }
     END { printf "fuzz: %d passed, %d failed\n", total - failed, failed; exit failed > 0 }' "$out"
status=$?
rm -f "$out"
exit "$status"
