# Shared set-up of the test and run commands: packages, the unprivileged
# user the IPC libraries require, and a source tree that user can read.
set -euo pipefail

UJO_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
UJO_USER=${UJO_USER:-ujotest}
UJO_VAR=${UJO_VAR:-/var/tmp/ujo}

ujo_install_packages() {
  local missing=()
  while read -r pkg; do
    pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] || continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done < "$UJO_SRC/scripts/packages.txt"
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" != 0 ]; then
      echo "missing packages (install them as root): ${missing[*]}" >&2
      exit 1
    fi
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
  fi
}

# As root: make sure the test user exists and can read the sources; when the
# checkout sits where that user cannot reach, work from a copy.
ujo_prepare_user() {
  id -u "$UJO_USER" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$UJO_USER"
  mkdir -p "$UJO_VAR"
  chmod 0755 "$UJO_VAR"
  mkdir -p "$UJO_VAR/home"
  chown "$UJO_USER" "$UJO_VAR/home"
  if ! runuser -u "$UJO_USER" -- test -r "$UJO_SRC/CMakeLists.txt"; then
    local stage="$UJO_VAR/src"
    rm -rf "$stage"; mkdir -p "$stage"
    (cd "$UJO_SRC" && tar --exclude=./build --exclude=./.git -cf - .) | (cd "$stage" && tar xf -)
    chown -R "$UJO_USER" "$stage"
    UJO_SRC=$stage
  fi
}

ujo_as_user() {
  runuser -u "$UJO_USER" -- env HOME="$UJO_VAR/home" PATH="$PATH" CI="${CI:-}" TMPDIR="${TMPDIR:-/tmp}" "$@"
}

# As root: a fresh folder for the temporary files of the test phases, set as
# their TMPDIR (temporary roots, scripts' and fuzzers' files go there), so a
# run leaves nothing in /tmp; ujo_end_test_tmp LOG removes it again and says
# in LOG what the tests left there.
ujo_fresh_test_tmp() {
  UJO_TEST_TMP="$UJO_VAR/tmp"
  rm -rf "$UJO_TEST_TMP"
  mkdir -p "$UJO_TEST_TMP"
  chmod 1777 "$UJO_TEST_TMP"
  export TMPDIR="$UJO_TEST_TMP"
}

ujo_end_test_tmp() {
  local left
  left=$(find "$UJO_TEST_TMP" -mindepth 1 -maxdepth 1 | wc -l)
  echo "temporary files left by the tests: $left" | tee -a "$1"
  # Each with a few of the paths inside it, which tell the test that left it.
  local entry
  find "$UJO_TEST_TMP" -mindepth 1 -maxdepth 1 -print | head -n 20 | while read -r entry; do
    echo "  ${entry##*/}: $(cd "$entry" 2>/dev/null && find . -mindepth 1 | head -n 6 | tr '\n' ' ')"
  done | tee -a "$1"
  rm -rf "$UJO_TEST_TMP"
  unset TMPDIR
}

# A build folder configured from another checkout, or with another C++
# compiler, cannot be reused.  ujo_fresh_build_dir BUILD [COMPILER]
# The cache keeps the compiler as it was given (a name given on the command
# line stays that name), or as CMake found it (a path).
ujo_fresh_build_dir() {
  local build=$1 compiler=${2:-} cache="$1/CMakeCache.txt" kept
  [ -f "$cache" ] || return 0
  kept=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
  if ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$UJO_SRC" "$cache" ||
     { [ -n "$compiler" ] && [ "$kept" != "$compiler" ] && [ "$kept" != "$(command -v "$compiler")" ]; }; then
    rm -rf "${build:?}"/* "${build:?}"/.ninja_*
  fi
}

# The test build: one clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors) whose objects also carry
# libFuzzer's coverage, so the same objects make the test programs and the
# fuzz programs. Line tables only: enough for the sanitizers' stack traces,
# with far smaller objects and links. lld links.
#   ujo_test_configure BUILD [CMAKE OPTION...]
ujo_test_configure() {
  local build=$1
  shift
  ujo_fresh_build_dir "$build" clang++
  cmake -S "$UJO_SRC" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DUJO_LINKER=lld \
    -DUJO_SANITIZE=ON -DUJO_FUZZ=ON -DUJO_FUZZ_SECONDS="${UJO_FUZZ_SECONDS:-5}" "$@"
}

# Whether this run's compiles go through ccache (UJO_USE_CCACHE=1 or 0 says;
# by default not in CI, whose every run starts from a fresh clone and an
# empty cache: storing the objects there costs about a twentieth of the
# build, and no later run reads them). Decided by ccache's own switch in the
# environment, not by the build folder: the compiler's launcher is part of
# every compile command, so a folder configured without it would be built
# anew by the next run that wants the cache (a stress run after a CI run).
ujo_ccache_choose() {
  local wanted=${UJO_USE_CCACHE:-}
  [ -n "$wanted" ] || { [ "${CI:-}" = true ] && wanted=0 || wanted=1; }
  if [ "$wanted" = 0 ]; then export CCACHE_DISABLE=1; else unset CCACHE_DISABLE; fi
}

# Seconds since START (date +%s), as one line "phase: NAME N s" on standard
# output and in LOG.  ujo_phase LOG NAME START
ujo_phase() {
  echo "phase: $2 $(($(date +%s) - $3)) s" | tee -a "$1"
}

# As root: prepares the packages, the test user and the build folder BUILD
# (default under $UJO_VAR), then runs SCRIPT again as the test user in this
# very process (setpriv, not runuser: a SIGTERM sent to it reaches the
# script, which runuser would kill after two seconds). The IPC libraries
# refuse root.  ujo_reexec_as_user SCRIPT BUILD [ARG...]
ujo_reexec_as_user() {
  local script=$1 build=$2
  shift 2
  ujo_install_packages
  ujo_prepare_user
  mkdir -p "$build" "$UJO_VAR/ccache"
  chown -R "$UJO_USER" "$build" "$UJO_VAR/ccache"
  # The build log beside the build folder: the test user may not create
  # files in the var folder root made.
  touch "${build%/}.log"
  chown "$UJO_USER" "${build%/}.log"
  exec setpriv --reuid="$UJO_USER" --regid="$UJO_USER" --init-groups \
    env HOME="$UJO_VAR/home" PATH="$PATH" UJO_BUILD_DIR="$build" CCACHE_DIR="$UJO_VAR/ccache" \
    UJO_READY_SECONDS="${UJO_READY_SECONDS:-}" UJO_JOBS="${UJO_JOBS:-}" bash "$UJO_SRC/scripts/$script" "$@"
}

# A release build of TARGETs into BUILD, its log kept beside it; on failure
# the end of the log is shown and the script ends.
#   ujo_release_build BUILD "CMAKE OPTIONS" TARGET...
ujo_release_build() {
  local build=$1 options=$2
  shift 2
  local log="${build%/}.log"
  if ! : >>"$log"; then
    echo "cannot write the build log $log" >&2
    exit 1
  fi
  ujo_fresh_build_dir "$build"
  echo "building $* in $build (log: $log)"
  # shellcheck disable=SC2086  # the options split on blanks
  if ! { cmake -S "$UJO_SRC" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release $options &&
         cmake --build "$build" -j "${UJO_JOBS:-$(nproc)}" --target "$@"; } >"$log" 2>&1; then
    echo "build failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}
