#!/usr/bin/env bash
# The device's main job from outside, on an existing build (the test build):
#   mainjob_test.sh BUILD smoke   every daemon ready, one real interaction
#                                 with each kind, then SIGINT stops them all
#                                 in reverse order, exit 0, nothing left
#   mainjob_test.sh BUILD kill    a daemon killed mid-run is reported and the
#                                 rest stopped with a non-zero status
# Waits are bounded (UJO_TEST_TIME_SCALE stretches them); a failure prints
# what the main job said.
set -uo pipefail
build=$(cd "$1" && pwd)
case_name=$2
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scale=${UJO_TEST_TIME_SCALE:-1}
work=$(mktemp -d "${TMPDIR:-/tmp}/mainjobtest.XXXXXX")
out="$work/out"
job=
trap 'finish' EXIT

finish() {
  if [ -n "$job" ] && kill -0 "$job" 2>/dev/null; then
    kill -TERM "$job" 2>/dev/null
    wait "$job" 2>/dev/null
  fi
  rm -rf "$work"
}

fail() {
  echo "FAILED: $*"
  echo "--- the main job said:"
  cat "$out"
  exit 1
}

# Waits until COMMAND succeeds, at most SECONDS (scaled).
eventually() {  # SECONDS COMMAND...
  local limit=$(($1 * scale * 10)) t
  shift
  for ((t = 0; t < limit; t++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

said() { grep -qxF -- "$1" "$out"; }
said_like() { grep -qE -- "$1" "$out"; }

# The main job in a session of its own, so that what is left of it shows,
# with SIGINT as a terminal's Ctrl-C gives it (a background job of a script
# starts with SIGINT ignored, which its trap could not undo).
start_job() {  # ENV...
  # Its run folder (kept for a user when it stops) goes in the test's own.
  env "$@" TMPDIR="$work" UJO_BUILT_DIR="$build" UJO_READY_SECONDS=$((30 * scale)) python3 -c '
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' bash "$src/scripts/run.sh" >"$out" 2>&1 </dev/null &
  job=$!
}

# The exit status of the job once it ended, at most SECONDS.
job_status() {  # SECONDS
  eventually "$1" bash -c "! kill -0 $job 2>/dev/null" || fail "the main job did not end"
  wait "$job"
  local code=$?
  job=
  return "$code"
}

left_in_session() { pgrep -s "$1" >/dev/null; }

in_order() {  # LINE... : each said after the one before
  local at=0 line n
  for line in "$@"; do
    n=$(grep -nxF -- "$line" "$out" | head -n 1 | cut -d: -f1)
    [ -n "$n" ] && [ "$n" -gt "$at" ] || return 1
    at=$n
  done
}

registry_names() { sed -n 's/^\([A-Za-z0-9_]*\)[[:space:]]*|.*/\1/p' "$src/scripts/daemons.list"; }

smoke() {
  mapfile -t names < <(registry_names)
  [ "${#names[@]}" -ge 15 ] || fail "the registry lists ${#names[@]} daemons"
  start_job
  eventually 300 said_like '^running under PORT_ROOT=' ||
    fail "not every daemon came up"
  local name
  for name in "${names[@]}"; do said_like "^$name: ready \\(pid [0-9]+, log " || fail "$name: no ready line"; done
  export PORT_ROOT DBUS_SYSTEM_BUS_ADDRESS
  PORT_ROOT=$(sed -n 's/^running under PORT_ROOT=\([^;]*\);.*/\1/p' "$out")
  DBUS_SYSTEM_BUS_ADDRESS=$(sed -n 's/^system bus: ready (\(.*\))$/\1/p' "$out")
  local run=${PORT_ROOT%/root}

  # glowctl: an animation asked for with glowcmd reaches the LED stand-in
  # (its recording, shown by ledview): "notification" fills the ring ffc000.
  [ "$("$build/port/led/glowcmd" start notification)" = "start 0" ] || fail "glowcmd start"
  ring_shows_notification() {
    "$build/port/led/ledview" | tail -n 1 | grep -q $'\x1b\\[38;2;255;192;0m'
  }
  eventually 20 ring_shows_notification || fail "the ring never showed the notification"

  # A D-Bus property of glowctl, read with busctl.
  [[ "$(busctl --system call com.corvane.ledd /default com.corvane.ledd getBeamDirectionInt)" =~ ^ui\ 0\ -?[0-9]+$ ]] ||
    fail "glowctl's BeamDirection over D-Bus"

  # talkd over the socket IPC: the host program's adapter connects, and its
  # create reaches the stand-in client as "initialize".
  coproc host { "$build/port/hosts/talk_host/talk_host" "$build/comms/adapter/libtalkadapter.so" 2>"$work/talk_host.log"; }
  local line got=
  read -r -t $((20 * scale)) line <&"${host[0]}" && [ "$line" = ready ] || fail "talk_host not ready: $line"
  echo create >&"${host[1]}"
  while read -r -t $((20 * scale)) line <&"${host[0]}"; do
    if [[ "$line" == result$'\t'create$'\t'* ]]; then got=${line##*$'\t'}; break; fi
  done
  [ "$got" = 0 ] || fail "talk_host create: ${got:-no result}"
  eventually 20 grep -qx initialize "$PORT_ROOT/data/talkclient/calls" || fail "talkd's client was not initialised"
  exec {host[1]}>&-
  wait "$host_PID" 2>/dev/null

  # The registration state topicd holds, read with qzpcli.
  [ "$("$build/cloudlink/qzp_tests/qzpcli" state)" = "state: 0" ] || fail "qzpcli state"

  # The power manager core in power_host answers the top resource type over
  # socket-IPC service 3.
  [ "$("$build/platform/middleware/power/client/pwrcli" top)" = 6 ] || fail "pwrcli top against power_host"

  # lurexd answers a SystemInfo analysis over socket-IPC service 14.
  # (Read whole first: grep -q leaving early would end lurexq by SIGPIPE.)
  local analysis
  analysis=$("$build/platform/middleware/lurex/service/lurexq" analyze 2) || fail "lurexq analyze 2 against lurexd"
  grep -q '^SystemInfoAnalyzer SYSTEM_INFO ' <<<"$analysis" || fail "lurexq analyze 2 against lurexd: $analysis"

  # vantord, initialised against the test cloud: its "Initialized" read with busctl.
  [ "$(busctl --system call com.corvane.vantor /default com.corvane.vantor getInitializedInt)" = "ui 0 1" ] ||
    fail "vantord's Initialized over D-Bus"

  # A mesh node answers the mesh host: a Generic OnOff Get to node 0x0010
  # comes back as its status through the manager.
  echo "send 0x0010 0x1000 0x8201 7" >"$run/input/meshhost"
  eventually 60 grep -q '^model-status 1 [0-9]* 0x00008204 0x0010 ' "$run/logs/meshhost.log" ||
    fail "node 0x0010 did not answer the mesh host"

  # asp_host reports its running ASR pipeline's formats on the bus.
  [[ "$(busctl --system call com.zephan.mzsp /default com.zephan.mzsp getMZSP_CMD_GET_ASR_AUDIO_FORMATStr)" == \
     'us 0 "{\"input\":{\"sample_rate\":16000,\"sample_size_in_bits\":32,\"channel_count\":6}'* ]] ||
    fail "asp_host's ASR pipeline format"

  # wlan_host's daemon brought Wi-Fi up on the real supplicant in the Wi-Fi
  # namespace, and answers a state query over the host's socket.
  eventually 60 grep -q 'Initialization complete' "$run/logs/wlan_host.log" ||
    fail "wlan_host's daemon did not finish its start-up"
  [[ "$("$build/port/hosts/wlan_host/wlanctl" get 7)" =~ ^(NA|READY|L2CONNECTED)$ ]] ||
    fail "wlanctl's state query of wlan_host"

  # netsvc serves the Wi-Fi command line over its socket IPC: the current
  # connection, or that there is none.
  local conn
  conn=$(UJO_WLAN_LIBRARY="$build/platform/tools/wificli/libujo_wlan.so" \
    "$build/port/hosts/ujo_shell/ujo" mw wifi_cli get_conn_info 2>&1)
  [[ "$conn" == *"calling ujoWifiMgr_getConnectionInfo..."* &&
     ( "$conn" == *"Connection Info"* || "$conn" == *"wifi is not connected."* ) ]] ||
    fail "ujo mw wifi_cli get_conn_info against netsvc: $conn"

  # loadwatchd's first metrics, over this machine's /proc.
  local watcher
  watcher=$(sed -n 's/^loadwatchd: ready (pid \([0-9]*\),.*/\1/p' "$out")
  local metrics="$PORT_ROOT/data/metrics/qmet.jsonl"
  # Any record of its among the others (jq 1.6's -e with select answers
  # for the file's last record only).
  eventually 240 bash -c "jq -n -e 'any(inputs; .pid == $watcher)' '$metrics' >/dev/null 2>&1" || {
    # What there is instead: loadwatchd's last lines, and whether the
    # metrics file reads as JSON at all.
    echo "--- loadwatchd's log ends:"
    tail -n 15 "$run/logs/loadwatchd.log"
    echo "--- the metrics file ($(wc -l <"$metrics" 2>/dev/null || echo no) lines) reads as:"
    jq -c '[.pid, .program, .source]' "$metrics" 2>&1 | tail -n 15
    fail "no metrics from loadwatchd"
  }

  # Ctrl-C: everything stops in reverse order, exit 0, nothing left.
  local sid=$job
  kill -INT "$job"
  job_status 120 || fail "the main job ended with status $?"
  local reversed=() i
  for ((i = ${#names[@]} - 1; i >= 0; i--)); do
    said_like "^${names[i]}: stopped \\((exit 0|by signal 15)\\)$" || fail "${names[i]}: no clean stop"
    reversed+=("$(grep -E "^${names[i]}: stopped " "$out")")
  done
  in_order stopping "${reversed[@]}" || fail "not stopped in reverse order"
  ! left_in_session "$sid" || fail "processes left: $(pgrep -a -s "$sid")"

  # talkd's metrics went to the ingestion stand-in (its last batch as it
  # stopped), each batch taken at the first attempt.
  grep -qE '^REQUEST [0-9]+ /events gzip application/json$' "$run/logs/ingest.log" ||
    fail "talkd's metrics did not reach the ingestion stand-in"
  ! grep -q 'Retrying in' "$run/logs/talkd.log" || fail "talkd retried a metrics upload: $(grep 'Retrying in' "$run/logs/talkd.log")"
}

kill_one() {
  # meshlamp1 needs the radio: UJO_ONLY starts meshair before it.
  start_job UJO_ONLY=meshlamp1,shmd
  eventually 120 said_like '^running under PORT_ROOT=' || fail "the subset did not come up"
  in_order "$(grep '^shmd: ready' "$out")" "$(grep '^meshair: ready' "$out")" "$(grep '^meshlamp1: ready' "$out")" ||
    fail "the subset did not start in the registry's order"
  ! said_like '^(vipc_proxyd|glowctl|meshhost): ' || fail "more than the subset started"
  local sid=$job pid
  pid=$(sed -n 's/^meshlamp1: ready (pid \([0-9]*\),.*/\1/p' "$out")
  kill -KILL "$pid"
  job_status 60 && fail "the main job ended with status 0"
  said "meshlamp1: ended on its own (by signal 9); the end of its log:" || fail "the death was not reported"
  in_order "meshlamp1: ended on its own (by signal 9); the end of its log:" stopping "meshair: stopped (exit 0)" \
    "shmd: stopped (exit 0)" || fail "the rest were not stopped in order"
  ! left_in_session "$sid" || fail "processes left: $(pgrep -a -s "$sid")"
}

case "$case_name" in
  smoke) smoke ;;
  kill) kill_one ;;
  *) echo "usage: mainjob_test.sh BUILD smoke|kill" >&2; exit 2 ;;
esac
echo "passed"
