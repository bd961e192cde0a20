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
  runuser -u "$UJO_USER" -- env HOME="$UJO_VAR/home" PATH="$PATH" CI="${CI:-}" "$@"
}

# A build folder configured from another checkout cannot be reused.
ujo_fresh_build_dir() {
  local build=$1 cache="$1/CMakeCache.txt"
  if [ -f "$cache" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$UJO_SRC" "$cache"; then
    rm -rf "${build:?}"/*
  fi
}
