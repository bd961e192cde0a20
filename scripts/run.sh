#!/usr/bin/env bash
# The device's main job: builds the daemons of scripts/daemons.list (release
# build, log kept beside the build folder), installs the device's defaults
# (device/rootfs) into a fresh temporary PORT_ROOT, starts a private system
# bus and then every daemon in the list's order, prints each one's readiness
# with how to talk to it, and runs until interrupted (SIGINT or SIGTERM),
# then stops them in reverse order and says how each ended. A daemon that
# does not come up, or ends on its own, is reported with the end of its log,
# the others are stopped and the exit status is non-zero.
#
# Environment:
#   UJO_ONLY=name,name    only these daemons, with the ones they need
#   UJO_BUILT_DIR=folder  run from a build folder that is built already (the
#                         test build, say): nothing is built
#   UJO_BUILD_DIR=folder  where the release build goes
#   UJO_READY_SECONDS=N   how long each daemon may take to come up (10)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

readonly READY_SECONDS=${UJO_READY_SECONDS:-10}
# A daemon may take a while to stop: talkd waits out the retry delay of a
# metrics upload it has begun (up to 10 s). The stop waits for the daemon
# to end, at most this long.
readonly STOP_SECONDS=15

if [ "$(id -u)" = 0 ]; then
  ujo_reexec_as_user run.sh "${UJO_BUILT_DIR:-${UJO_BUILD_DIR:-$UJO_VAR/build-release}}" "$@"
fi

build=${UJO_BUILT_DIR:-${UJO_BUILD_DIR:-$UJO_SRC/build-release}}
build=${build%/}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}
registry="$UJO_SRC/scripts/daemons.list"
device="$UJO_SRC/device"

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

# The registry: NAME | TARGETS | NEEDS | READY | STOP | COMMAND | TALK
all_names=()
declare -A targets_of needs_of ready_of stop_of command_of talk_of
while IFS= read -r line; do
  case "$(trim "$line")" in '' | '#'*) continue ;; esac
  IFS='|' read -r name targets needs ready stop command talk <<<"$line"
  name=$(trim "$name")
  if [ -z "$name" ] || [ -z "$(trim "$command")" ]; then
    echo "$registry: a line without a name or command: $line" >&2
    exit 2
  fi
  all_names+=("$name")
  targets_of[$name]=$(trim "$targets") needs_of[$name]=$(trim "$needs") ready_of[$name]=$(trim "$ready")
  stop_of[$name]=$(trim "$stop") command_of[$name]=$(trim "$command") talk_of[$name]=$(trim "$talk")
done <"$registry"

# The daemons to start, in the list's order: all, or UJO_ONLY's and what
# they need.
declare -A wanted
want() {
  local name=$1 need
  [ -n "${command_of[$name]:-}" ] || { echo "UJO_ONLY: no daemon \"$name\" in $registry" >&2; exit 2; }
  [ -z "${wanted[$name]:-}" ] || return 0
  wanted[$name]=1
  for need in ${needs_of[$name]//,/ }; do [ "$need" = - ] || want "$need"; done
}
if [ -n "${UJO_ONLY:-}" ]; then
  for name in ${UJO_ONLY//,/ }; do want "$name"; done
else
  for name in "${all_names[@]}"; do wanted[$name]=1; done
fi
names=()
for name in "${all_names[@]}"; do [ -z "${wanted[$name]:-}" ] || names+=("$name"); done

# A command or talk line with the run's folders filled in.
expand() { local s=${1//\$BUILD/$build}; s=${s//\$PORT_ROOT/$PORT_ROOT}; printf '%s' "${s//\$RUN/$run}"; }

# Build what runs (on failure the log's tail says why), or check that the
# given build has it.
if [ -z "${UJO_BUILT_DIR:-}" ]; then
  declare -A seen
  build_targets=()
  for name in "${names[@]}"; do
    for target in ${targets_of[$name]}; do
      [ "$target" != - ] || continue  # a daemon the build does not make
      [ -n "${seen[$target]:-}" ] || build_targets+=("$target")
      seen[$target]=1
    done
  done
  ujo_release_build "$build" "-DUJO_BUILD_TESTS=OFF -DUJO_BUILD_BENCH=OFF" "${build_targets[@]}"
else
  PORT_ROOT=/nonexistent run=/nonexistent
  for name in "${names[@]}"; do
    read -r program _ <<<"$(expand "${command_of[$name]}")"
    if [ ! -x "$program" ]; then
      echo "$name: $program is not built in $build" >&2
      exit 1
    fi
  done
fi

# From here on every step is checked where it matters; an interrupted wait
# or a daemon's exit status must not end the script before it stops the rest.
set +e
run=$(mktemp -d "${TMPDIR:-/tmp}/ujorun.XXXXXX")
export PORT_ROOT="$run/root"
mkdir -p "$PORT_ROOT/dev/vipc" "$run/logs" "$run/input"
pids=() inputs=() status=0 stopping=
# Readiness may be a log line of level info: the daemons log at least that.
if ! [ "${PORT_LOG_LEVEL:-}" -le 2 ] 2>/dev/null; then export PORT_LOG_LEVEL=2; fi

# The device's defaults, and what is made from them rather than kept: the
# microphones' stand-in recording and the front end's filter-bank prototype.
install_defaults() {
  cp -R "$device/rootfs/." "$PORT_ROOT/" &&
    mkdir -p "$PORT_ROOT/data/glowctl" "$PORT_ROOT/data/metrics" "$PORT_ROOT/data/misc/blemesh" \
      "$PORT_ROOT/vendor/etc/audio-algorithms" &&
    sox -q -n -r 16000 -c 6 -b 32 -e signed-integer "$PORT_ROOT/vendor/etc/audio-algorithms/mics.wav" \
      synth 2 sine 440 sine 660 sine 880 sine 1100 pinknoise pinknoise gain -12 &&
    python3 "$device/filter_bank_prototype.py" >"$PORT_ROOT/vendor/etc/audio-algorithms/asr_fb.txt" &&
    ln -sfn /proc "$PORT_ROOT/proc" && ln -sfn /sys "$PORT_ROOT/sys"
}
if ! install_defaults 2>"$run/logs/install.log"; then
  echo "the device's defaults could not be installed:" >&2
  cat "$run/logs/install.log" >&2
  exit 1
fi

# How a stopped daemon ended, as "exit N" or "by signal N"; non-zero when
# that is not a clean stop (exit 0, or the SIGTERM it was stopped with).
ended() {  # STATUS STOPPED_WITH_TERM
  if [ "$1" -gt 128 ]; then
    echo "by signal $(($1 - 128))"
    [ "$2" = 1 ] && [ "$1" = $((128 + 15)) ]
  else
    echo "exit $1"
    [ "$1" = 0 ]
  fi
}

# Waits until daemon PID ends, at most STOP_SECONDS: its exit status, or
# 255 when the time ran out (it is still running then).
await_stop() {  # PID
  local sleeper ended code
  # One that ended already: its status as kept (wait -n waits only for one
  # still to end).
  if ! kill -0 "$1" 2>/dev/null; then
    wait "$1" 2>/dev/null
    return
  fi
  sleep "$STOP_SECONDS" &
  sleeper=$!
  # The first of the two to end; a signal to this script only interrupts
  # the wait (no process named, a status above 128).
  while :; do
    ended=
    wait -n -p ended "$1" "$sleeper" 2>/dev/null
    code=$?
    [ -z "$ended" ] && [ "$code" -gt 128 ] || break
  done
  if [ "$ended" = "$sleeper" ]; then return 255; fi
  kill "$sleeper" 2>/dev/null
  wait "$sleeper" 2>/dev/null
  return "$code"
}

stop_all() {
  local i pid name how code term
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]} name=${names[i]}
    [ -n "$pid" ] || continue
    term=1
    case "${stop_of[$name]}" in
      stdin:*) term=0; printf '%s\n' "${stop_of[$name]#stdin:}" >&"${inputs[i]}" ;;
      *) kill -TERM "$pid" 2>/dev/null ;;
    esac
    await_stop "$pid"
    code=$?
    if [ "$code" = 255 ] && kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null
      echo "$name: killed, it did not stop within ${STOP_SECONDS} s"
      status=1
      wait "$pid" 2>/dev/null
      code=$?
    fi
    how=$(ended "$code" "$term") || status=1
    echo "$name: stopped ($how)"
  done
  if [ -n "${busPid:-}" ]; then
    kill -TERM "$busPid" 2>/dev/null
    wait "$busPid" 2>/dev/null
  fi
  echo "logs kept in $run/logs"
  rm -rf "$PORT_ROOT" "$run/bus" "$run/input"
}

# Whether a daemon is up: a socket under PORT_ROOT, a line it printed, a
# log line ending in a text, a bus name it owns, a system property (under
# PORT_ROOT) holding a value.
is_ready() {  # READY LOG
  case "$1" in
    socket:*) [ -S "$PORT_ROOT${1#socket:}" ] ;;
    line:*) grep -qxF -- "${1#line:}" "$2" 2>/dev/null ;;
    log:*) awk -v text="${1#log:}" 'substr($0, length($0) - length(text) + 1) == text { found = 1; exit }
                                    END { exit !found }' "$2" 2>/dev/null ;;
    dbus:*) busctl --system call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
              NameHasOwner s "${1#dbus:}" 2>/dev/null | grep -qx 'b true' ;;
    property:*=*)
      local property=${1#property:}
      [ "$(cat -- "$PORT_ROOT/data/property/${property%%=*}" 2>/dev/null)" = "${property#*=}" ] ;;
    none) true ;;
    *) echo "unknown readiness \"$1\" in $registry" >&2; return 2 ;;
  esac
}

trap 'stopping=1' INT TERM

# A private system bus for the daemons and their clients, in a session of
# its own: a Ctrl-C at the terminal reaches this script alone, and the bus
# stays up until every daemon is stopped (its clients end when it goes).
mkdir -p "$run/bus"
sed -e "s|@SOCKET@|$run/bus/socket|" -e "s|@USER@|$(id -un)|" "$UJO_SRC/port/testbus/system-bus.conf.in" \
  >"$run/bus/system-bus.conf"
exec 3< <(exec setsid dbus-daemon --config-file="$run/bus/system-bus.conf" --nofork --nopidfile --print-address=1 \
  2>"$run/logs/dbus-daemon.log")
busPid=$!
if ! read -r -t "$READY_SECONDS" address <&3; then
  echo "system bus: not ready" >&2
  stop_all
  exit 1
fi
export DBUS_SYSTEM_BUS_ADDRESS=$address
echo "system bus: ready ($address)"

# The device is registered before any daemon starts, with an access token
# made for this run: the test cloud answers requests carrying it only.
if [ -n "${wanted[testcloud]:-}" ]; then
  qzplite="$build/port/qzplite/ujo-qzplite"
  token=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
  if ! { "$qzplite" register device-account Echo && "$qzplite" token "$token"; } >"$run/logs/qzplite.log" 2>&1; then
    echo "the device could not be registered:" >&2
    cat "$run/logs/qzplite.log" >&2
    stop_all
    exit 1
  fi
  echo "device: registered ($qzplite state)"
fi

# Each daemon runs in a process group of its own (a Ctrl-C reaches this
# script alone, which stops them in order), in this script's session. Its
# standard input is a FIFO of its own, held open here: a daemon that reads
# commands gets its startup lines (device/input/NAME) and, by hand, more
# (echo ... > FIFO); one that stops at the end of its input runs on.
for i in "${!names[@]}"; do
  [ -z "$stopping" ] || break
  name=${names[i]}
  log="$run/logs/$name.log" input="$run/input/$name"
  mkfifo "$input" && exec {fd}<>"$input"
  inputs[i]=$fd
  if [ -f "$device/input/$name" ]; then
    while IFS= read -r line; do expand "$line"; echo; done <"$device/input/$name" >&"$fd"
  fi
  set -m
  # shellcheck disable=SC2046  # the command's arguments split on blanks
  $(expand "${command_of[$name]}") <&"$fd" >"$log" 2>&1 &
  pids[i]=$!
  set +m
  ready=
  for ((t = 0; t < READY_SECONDS * 20; t++)); do
    if is_ready "${ready_of[$name]}" "$log"; then ready=1; break; fi
    kill -0 "${pids[i]}" 2>/dev/null || break
    [ -z "$stopping" ] || break
    sleep 0.05
  done
  [ -z "$stopping" ] || break
  if [ -z "$ready" ]; then
    if kill -0 "${pids[i]}" 2>/dev/null; then
      echo "$name: NOT READY within ${READY_SECONDS} s (pid ${pids[i]}); the end of its log:"
    else
      wait "${pids[i]}" 2>/dev/null
      code=$?
      echo "$name: ended before it was ready ($(ended "$code" 0)); the end of its log:"
      pids[i]=
    fi
    tail -n 20 "$log"
    stop_all
    exit 1
  fi
  talk=$(expand "${talk_of[$name]}")
  echo "$name: ready (pid ${pids[i]}, log $log)${talk:+; $talk}"
done

if [ -z "$stopping" ]; then
  echo "running under PORT_ROOT=$PORT_ROOT; stop with Ctrl-C or SIGTERM"
  echo "to talk to them from another shell:"
  echo "  export PORT_ROOT=$PORT_ROOT DBUS_SYSTEM_BUS_ADDRESS=$address"
fi
while [ -z "$stopping" ]; do
  live=()
  for pid in "${pids[@]}"; do [ -z "$pid" ] || live+=("$pid"); done
  wait -n "${live[@]}" 2>/dev/null
  [ -z "$stopping" ] || break
  for i in "${!pids[@]}"; do
    [ -n "${pids[i]}" ] || continue
    if ! kill -0 "${pids[i]}" 2>/dev/null; then
      wait "${pids[i]}" 2>/dev/null
      code=$?
      echo "${names[i]}: ended on its own ($(ended "$code" 0)); the end of its log:"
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
