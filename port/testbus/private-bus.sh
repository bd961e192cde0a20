#!/usr/bin/env bash
# Runs a command (default: a shell) against a private system bus of its own:
# a dbus-daemon on a socket in a temp folder, with the policy of
# system-bus.conf.in for the calling user. DBUS_SYSTEM_BUS_ADDRESS points the
# command and its children (busctl, dbus-send, dbus-monitor, our daemons) at it.
#   port/testbus/private-bus.sh busctl --system list
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/privbus.XXXXXX")
user=$(id -un)
sed -e "s|@SOCKET@|$dir/bus|" -e "s|@USER@|$user|" "$here/system-bus.conf.in" > "$dir/system-bus.conf"
exec 3< <(exec dbus-daemon --config-file="$dir/system-bus.conf" --nofork --nopidfile --print-address=1)
daemon=$!
read -r address <&3
trap 'kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; rm -rf "$dir"' EXIT
export DBUS_SYSTEM_BUS_ADDRESS=$address
echo "private system bus: $address" >&2
if [ $# -eq 0 ]; then set -- "${SHELL:-/bin/bash}"; fi
"$@"
