/* Kernel uevents as the platform's uevent facility hands them out.
 *
 * The stand-in's uevent socket is a Unix datagram socket at
 * port::path("/run/uevent/socket"); each datagram is one uevent in the
 * kernel's form: "action@devpath" followed by NUL-terminated "KEY=value"
 * strings. Tests (any process) inject uevents by sending datagrams there
 * (`uevent_port_inject` from this process).
 *
 * Native handlers are called, one uevent at a time, on the facility's own
 * dispatch thread, which runs while at least one handler is registered. A
 * handler must not add or remove handlers. `uevent_remove_native_handler`
 * returns once no call of that handler is running.
 *
 * Not-ready mode: while the file port::path("/run/uevent/notready")
 * exists, `uevent_init` fails and `uevent_get_fd` answers -1, as on a
 * device whose uevent socket is not up yet. */
#ifndef PORT_UEVENT_H
#define PORT_UEVENT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*uevent_native_handler)(void *data, const char *msg, int msg_len);

/* Opens the uevent socket: 1 on success, 0 when it is not available. */
int uevent_init(void);
/* The socket's descriptor, or -1 before a successful uevent_init. */
int uevent_get_fd(void);
/* Reads the next uevent into `buffer` (NUL-terminated within `length`);
 * its length, or 0 on failure. For users that poll the descriptor
 * themselves instead of registering a handler. */
int uevent_next_event(char *buffer, int length);
/* 0 on success, -1 when the socket is not open or the handler is null. */
int uevent_add_native_handler(uevent_native_handler handler, void *handler_data);
int uevent_remove_native_handler(uevent_native_handler handler);

/* Sends one uevent of `length` bytes to the socket: 0 or -1. */
int uevent_port_inject(const char *msg, int length);

#ifdef __cplusplus
}
#endif

#endif
