#!/usr/bin/env bash
# The device's main job: builds the daemons of scripts/daemons.list (release
# build, log kept beside the build folder), starts them in that order under a
# fresh temporary PORT_ROOT with a private system bus, prints each one's
# readiness, and runs until interrupted (SIGINT or SIGTERM), then stops them
# in reverse order. A daemon that does not come up, or ends on its own, stops
# the others and makes the exit status non-zero.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

readonly READY_SECONDS=${UJO_READY_SECONDS:-10}
readonly STOP_SECONDS=5

if [ "$(id -u)" = 0 ]; then
  ujo_reexec_as_user run.sh "${UJO_BUILD_DIR:-$UJO_VAR/build-release}" "$@"
fi

build=${UJO_BUILD_DIR:-$UJO_SRC/build-release}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
registry="$UJO_SRC/scripts/daemons.list"

names=() targets=() readies=() commands=()
while read -r name target ready command; do
  case "$name" in '' | '#'*) continue ;; esac
  names+=("$name") targets+=("$target") readies+=("$ready") commands+=("$command")
done <"$registry"

# Build what runs; on failure the log's tail says why.
ujo_release_build "$build" "-DUJO_BUILD_TESTS=OFF -DUJO_BUILD_BENCH=OFF" "${targets[@]}"

# From here on every step is checked where it matters; an interrupted wait
# or a daemon's exit status must not end the script before it stops the rest.
set +e
run=$(mktemp -d "${TMPDIR:-/tmp}/ujorun.XXXXXX")
export PORT_ROOT="$run/root"
mkdir -p "$PORT_ROOT/dev/vipc" "$run/logs"
pids=()

stop_all() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null
    for ((t = 0; t < STOP_SECONDS * 10; t++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null
      echo "${names[i]}: killed, it did not stop within ${STOP_SECONDS} s"
    fi
    wait "$pid" 2>/dev/null
    local code=$?
    if [ "$code" -gt 128 ]; then echo "${names[i]}: stopped (by signal $((code - 128)))"; else echo "${names[i]}: stopped (exit $code)"; fi
  done
  if [ -n "${busPid:-}" ]; then
    kill -TERM "$busPid" 2>/dev/null
    wait "$busPid" 2>/dev/null
  fi
  echo "logs kept in $run/logs"
  rm -rf "$PORT_ROOT" "$run/bus"
}

is_ready() {  # READY LOG
  case "$1" in
    socket:*) [ -S "$PORT_ROOT${1#socket:}" ] ;;
    line:*) grep -qxF -- "${1#line:}" "$2" ;;
    none) true ;;
    *) echo "unknown readiness \"$1\" in $registry" >&2; return 2 ;;
  esac
}

# A private system bus for the daemons and their clients.
mkdir -p "$run/bus"
sed -e "s|@SOCKET@|$run/bus/socket|" -e "s|@USER@|$(id -un)|" "$UJO_SRC/port/testbus/system-bus.conf.in" \
  >"$run/bus/system-bus.conf"
exec 3< <(exec dbus-daemon --config-file="$run/bus/system-bus.conf" --nofork --nopidfile --print-address=1 \
  2>"$run/logs/dbus-daemon.log")
busPid=$!
if ! read -r -t "$READY_SECONDS" address <&3; then
  echo "system bus: not ready" >&2
  stop_all
  exit 1
fi
export DBUS_SYSTEM_BUS_ADDRESS=$address
echo "system bus: ready ($address)"

stopping=
trap 'stopping=1' INT TERM
for i in "${!names[@]}"; do
  log="$run/logs/${names[i]}.log"
  # shellcheck disable=SC2086  # the command's arguments split on blanks
  setsid $build/${commands[i]} >"$log" 2>&1 </dev/null &
  pids[i]=$!
  ready=
  for ((t = 0; t < READY_SECONDS * 20; t++)); do
    if is_ready "${readies[i]}" "$log"; then ready=1; break; fi
    kill -0 "${pids[i]}" 2>/dev/null || break
    [ -z "$stopping" ] || break
    sleep 0.05
  done
  if [ -z "$ready" ]; then
    echo "${names[i]}: NOT READY (pid ${pids[i]}); the end of its log:"
    tail -n 20 "$log"
    stop_all
    exit 1
  fi
  echo "${names[i]}: ready (pid ${pids[i]}, log $log)"
done

echo "running under PORT_ROOT=$PORT_ROOT; stop with Ctrl-C or SIGTERM"
status=0
while [ -z "$stopping" ]; do
  wait -n "${pids[@]}" 2>/dev/null
  [ -z "$stopping" ] || break
  for i in "${!pids[@]}"; do
    if ! kill -0 "${pids[i]}" 2>/dev/null; then
      wait "${pids[i]}" 2>/dev/null
      echo "${names[i]}: ended on its own (exit $?); the end of its log:"
      tail -n 20 "$run/logs/${names[i]}.log"
      pids[i]=
      status=1
      stopping=1
    fi
  done
done
echo "stopping"
stop_all
exit "$status"
