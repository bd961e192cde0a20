#!/usr/bin/env bash
# The device's main job on its embedded defaults. For now that is the
# socket-IPC benchmark: a service and a client in two processes.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "$(id -u)" = 0 ]; then
  ujo_install_packages
  ujo_prepare_user
  build=${UJO_BUILD_DIR:-$UJO_VAR/build-release}
  mkdir -p "$build" "$UJO_VAR/ccache"
  chown -R "$UJO_USER" "$build" "$UJO_VAR/ccache"
  exec runuser -u "$UJO_USER" -- env HOME="$UJO_VAR/home" PATH="$PATH" UJO_BUILD_DIR="$build" \
    CCACHE_DIR="$UJO_VAR/ccache" bash "$UJO_SRC/scripts/run.sh" "$@"
fi

build=${UJO_BUILD_DIR:-$UJO_SRC/build-release}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
ujo_fresh_build_dir "$build"
cmake -S "$UJO_SRC" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUJO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
exec "$build/ipc/vipc_exerciser/vipc-benchmark" "$@"
