#!/usr/bin/python3
"""Sends events of another service to the audio daemon, as that service.

Usage: send_event.py SERVICE EVENT [TYPE:VALUE ...]

The script takes the bus name SERVICE (failing when another process holds
it) and broadcasts one signal EVENT from it, the way the service's own
library does: path "/default", interface SERVICE. Each parameter is typed:
"i:9" a 32-bit integer, "t:20000" an unsigned 64-bit one, "s:text" a
string, "b:1" a boolean. The bus is the one DBUS_SYSTEM_BUS_ADDRESS names.
"""
import sys

import dbus
import dbus.lowlevel

TYPES = {
    "i": lambda text: dbus.Int32(int(text)),
    "t": lambda text: dbus.UInt64(int(text)),
    "s": dbus.String,
    "b": lambda text: dbus.Boolean(text not in ("0", "false")),
}


def parameter(arg):
    kind, sep, text = arg.partition(":")
    if not sep or kind not in TYPES:
        raise ValueError("parameter %r is not TYPE:VALUE" % arg)
    return TYPES[kind](text)


def main(args):
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    service, event = args[0], args[1]
    try:
        values = [parameter(arg) for arg in args[2:]]
    except ValueError as error:
        print(error, file=sys.stderr)
        return 2
    bus = dbus.SystemBus()
    reply = bus.request_name(service, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("%s is held by another process" % service, file=sys.stderr)
        return 1
    message = dbus.lowlevel.SignalMessage("/default", service, event)
    for value in values:
        message.append(value)
    bus.send_message(message)
    bus.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
