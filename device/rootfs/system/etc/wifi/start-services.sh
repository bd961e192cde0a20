#!/bin/sh
# Starts the Wi-Fi services of the table given. This device runs as one
# unprivileged user: the supplicant's files belong to that user's ids rather
# than the platform's system and Wi-Fi ids (the settings' defaults).
set -e
printf %s "$(id -u)" >"$PORT_ROOT/data/property/ujo.wifi.system_id"
printf %s "$(id -g)" >"$PORT_ROOT/data/property/ujo.wifi.wifi_id"
exec ujo-initd "$1"
