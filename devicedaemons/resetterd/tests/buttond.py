#!/usr/bin/python3
"""The button daemon "com.zephan.buttond" on the system bus.

Each argument "NAME[:STATE]" becomes one "button" signal with the button
name and, when given, the state as a 32-bit integer; "-" sends a signal
without parameters.
"""
import sys

import dbus
import dbus.lowlevel

SERVICE = "com.zephan.buttond"


def main(args):
    bus = dbus.SystemBus()
    if bus.request_name(SERVICE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        return 1
    for arg in args:
        message = dbus.lowlevel.SignalMessage("/default", SERVICE, "button")
        if arg != "-":
            name, _, state = arg.partition(":")
            message.append(dbus.String(name))
            if state:
                message.append(dbus.Int32(int(state)))
        bus.send_message(message)
    bus.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
