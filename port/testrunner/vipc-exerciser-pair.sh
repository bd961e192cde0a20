#!/usr/bin/env bash
# Runs a service program of an exerciser library in one process and one or
# more client programs after it in others, all under one fresh socket root.
#
#   vipc-exerciser-pair [--socket NAME] [--service-may-exit] RUNNER LIBRARY \
#       [RUNNER-OPTIONS] SERVICE-PROGRAM [ARG...] \
#       -- [RUNNER-OPTIONS] CLIENT-PROGRAM [ARG...] [-- ...more clients]
#
# --socket NAME: wait until the service's socket "<root>/dev/vipc/NAME/ss"
#   exists before the first client starts (else wait one second).
# --service-may-exit: the service ending by itself is not a failure.
# --linger S: leave the service up to S more seconds after the last client
#   (for output it prints after the clients are gone); with --grep it ends
#   as soon as the output matches.
# --grep REGEX: also fail unless the output (of all processes) matches.
# --proxy: first start the library's run_service_mgr (the connection proxy,
#   uuid 32) in a process of its own; the service and clients then need
#   the runner's --proxy option to go through it.
# The exit status is that of the first client that failed, or 1 when the
# service ended early; 0 otherwise. The service is ended with SIGQUIT.
set -u

socket=""
may_exit=0
linger=0
pattern=""
proxy=0
passed=()
while [ $# -gt 0 ]; do
  case "$1" in
    --socket) socket=$2; passed+=("$1" "$2"); shift 2 ;;
    --service-may-exit) may_exit=1; passed+=("$1"); shift ;;
    --linger) linger=$2; passed+=("$1" "$2"); shift 2 ;;
    --grep) pattern=$2; shift 2 ;;
    --proxy) proxy=1; passed+=("$1"); shift ;;
    *) break ;;
  esac
done
if [ -n "$pattern" ]; then
  log=$(mktemp /tmp/vxlogXXXXXX)
  VX_PAIR_LOG=$log VX_PAIR_PATTERN=$pattern bash "$0" "${passed[@]}" "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  if [ $rc -eq 0 ] && ! grep -qE -- "$pattern" "$log"; then
    echo "vipc-exerciser-pair: no output line matched: $pattern" >&2
    rc=1
  fi
  rm -f "$log"
  exit $rc
fi
if [ $# -lt 3 ]; then
  sed -n '2,20p' "$0" >&2
  exit 2
fi
runner=$1 library=$2
shift 2

# Split the rest into the service command and the client commands.
stages=()
current=()
for a in "$@"; do
  if [ "$a" = "--" ]; then
    stages+=("$(printf '%q ' "${current[@]}")")
    current=()
  else
    current+=("$a")
  fi
done
stages+=("$(printf '%q ' "${current[@]}")")

# Runner options come before the library; everything after them is the
# program. Fills CMD.
command_of() {
  local -a words opts
  eval "words=($1)"
  opts=()
  while [ ${#words[@]} -gt 0 ] && [[ ${words[0]} == --* ]]; do
    case "${words[0]}" in
      --expect|--pool) opts+=("${words[0]}" "${words[1]}"); words=("${words[@]:2}") ;;
      *) opts+=("${words[0]}"); words=("${words[@]:1}") ;;
    esac
  done
  CMD=("$runner" "${opts[@]}" "$library" "${words[@]}")
}

root=$(mktemp -d /tmp/vxXXXXXX)
export PORT_ROOT=$root
mkdir -p "$root/dev/vipc"
service_pid=""
proxy_pid=""
end_process() {
  local pid=$1
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -QUIT -- "-$pid" 2>/dev/null || kill -QUIT "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
}
cleanup() {
  end_process "$service_pid"
  end_process "$proxy_pid"
  rm -rf "$root"
}
trap cleanup EXIT

wait_socket() {
  local name=$1 pid=$2
  for _ in $(seq 1 600); do
    [ -S "$root/dev/vipc/$name/ss" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "vipc-exerciser-pair: socket $name did not appear" >&2
  return 1
}

if [ $proxy -eq 1 ]; then
  setsid "$runner" "$library" run_service_mgr &
  proxy_pid=$!
  wait_socket 32 "$proxy_pid" || exit 1
fi

# The service runs in a process group of its own so that everything it
# forks ends with it.
command_of "${stages[0]}"
setsid "${CMD[@]}" &
service_pid=$!

if [ -n "$socket" ]; then
  wait_socket "$socket" "$service_pid" || exit 1
else
  sleep 1
fi

status=0
for ((s = 1; s < ${#stages[@]}; s++)); do
  command_of "${stages[$s]}"
  "${CMD[@]}"
  rc=$?
  if [ $rc -ne 0 ] && [ $status -eq 0 ]; then
    echo "vipc-exerciser-pair: client ${s} ended with status $rc" >&2
    status=$rc
  fi
done

if [ "$linger" != 0 ]; then
  if [ -n "${VX_PAIR_PATTERN:-}" ]; then
    end=$((SECONDS + linger))
    until grep -qE -- "$VX_PAIR_PATTERN" "$VX_PAIR_LOG" 2>/dev/null || [ $SECONDS -ge $end ]; do
      sleep 0.05
    done
  else
    sleep "$linger"
  fi
fi
if [ $may_exit -eq 0 ] && ! kill -0 "$service_pid" 2>/dev/null; then
  wait "$service_pid"
  echo "vipc-exerciser-pair: the service ended early with status $?" >&2
  service_pid=""
  [ $status -eq 0 ] && status=1
fi
if [ $proxy -eq 1 ] && ! kill -0 "$proxy_pid" 2>/dev/null; then
  echo "vipc-exerciser-pair: the proxy ended early" >&2
  proxy_pid=""
  [ $status -eq 0 ] && status=1
fi
exit $status
