#!/bin/sh
# Prints what an IPP Everywhere printer (ippeveprinter, colour and duplex)
# advertises, as ipptool reads it with get-printer-attributes. Everything
# runs in a network namespace of its own (only loopback) with its own /run,
# a private D-Bus daemon and an avahi daemon for the printer's DNS-SD
# registration, so nothing leaves this machine. Needs root.
# Usage: ipp_printer_attributes.sh WORK_FOLDER
set -eu
work=$1
if [ "${IPP_PRINTER_INSIDE:-}" != 1 ]; then
    IPP_PRINTER_INSIDE=1 exec unshare --net --mount "$0" "$work"
fi
port=8631
ip link set lo up
mount -t tmpfs tmpfs /run
mkdir -p "$work/spool"
cat > "$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[publish]
publish-hinfo=no
publish-workstation=no
CONF
dbus-daemon --session --address="unix:path=$work/bus" --fork --print-address=1 --print-pid=1 > "$work/dbus.txt"
DBUS_SYSTEM_BUS_ADDRESS=$(sed -n 1p "$work/dbus.txt")
export DBUS_SYSTEM_BUS_ADDRESS
dbus_pid=$(sed -n 2p "$work/dbus.txt")
avahi-daemon --no-drop-root --no-chroot --no-proc-title -f "$work/avahi.conf" > "$work/avahi.log" 2>&1 &
avahi_pid=$!
# The printer registers itself with avahi as it starts, and gives up (an
# assertion in avahi's client) when the daemon is not serving yet: wait
# until avahi answers that it runs (state 2).
tries=0
until dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState \
        2>/dev/null | grep -q "int32 2"; do
    tries=$((tries + 1))
    if [ "$tries" -ge 300 ] || ! kill -0 "$avahi_pid" 2>/dev/null; then
        kill "$avahi_pid" "$dbus_pid" 2>/dev/null || true
        echo "avahi-daemon did not start"; cat "$work/avahi.log"; exit 1
    fi
    sleep 0.1
done
ippeveprinter -2 -s 10,10 -p "$port" -n localhost -d "$work/spool" -f application/pdf,image/jpeg "Loopback Printer" \
    > "$work/printer.log" 2>&1 &
printer_pid=$!
status=1
tries=0
while [ "$tries" -lt 300 ]; do
    if ipptool -tv "ipp://localhost:$port/ipp/print" get-printer-attributes.test > "$work/attributes.txt" 2>&1; then
        status=0
        break
    fi
    tries=$((tries + 1))
    sleep 0.1
done
kill "$printer_pid" "$avahi_pid" "$dbus_pid" 2>/dev/null || true
wait "$printer_pid" "$avahi_pid" 2>/dev/null || true
cat "$work/attributes.txt"
[ "$status" = 0 ] || { cat "$work/printer.log" "$work/avahi.log"; exit 1; }
