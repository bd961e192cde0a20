/* The supplicant's control interface, as the Wi-Fi daemon reaches it.
 *
 * The daemon names the supplicant's control socket by the address
 * "@android:wpa_<interface>" (an abstract socket on the device). Here that
 * address is read in one place as the socket file
 * port::path("/dev/socket/wpa_<interface>"), the path the supplicant is
 * started with (`-g`). Connections are Debian's supplicant control client;
 * their own reply sockets are bound in the same folder, so nothing is left
 * outside the device tree.
 *
 * Requests pass one seam: a hook a test installs may answer a command itself
 * (say with -2, the time-out, which the real client only reports after ten
 * seconds) before it reaches the supplicant. */
#ifndef PORT_WPA_WPA_PORT_H
#define PORT_WPA_WPA_PORT_H

#include <stddef.h>

#include <functional>
#include <optional>
#include <string>

namespace port {
namespace wpa {

/* The address format the daemon applies to the interface name. */
constexpr const char *kAddressFormat = "@android:wpa_%s";
/* The device folder that holds the supplicant's control sockets. */
constexpr const char *kSocketFolder = "/dev/socket";

/* Results of request() and recv(), as the supplicant's client gives them. */
constexpr int kOk = 0;
constexpr int kError = -1;
constexpr int kTimedOut = -2;

/* The host socket path for a control address, or "" when the address is not
 * "@android:wpa_" followed by an interface name (1 to 15 characters, none of
 * them '/', not "." or ".."). */
std::string socketPath(const std::string &address);

/* One connection to the supplicant. */
struct Connection;

/* Opens a connection to the supplicant at `address`; null (errno set) when
 * the address is bad or nothing answers there. */
Connection *open(const char *address);
/* Closes and frees a connection (null is ignored). */
void close(Connection *connection);
/* Makes the connection a monitor that receives notifications: 0, -1 on
 * failure, -2 when the supplicant did not answer. */
int attach(Connection *connection);
int detach(Connection *connection);
/* Sends `command` (`length` bytes) and waits for its reply: `*replyLength`
 * holds the size of `reply` on entry and the reply's length on return.
 * 0, -1 on failure, -2 when the supplicant did not answer in time. */
int request(Connection *connection, const char *command, size_t length, char *reply, size_t *replyLength);
/* The next notification on a monitor connection (it blocks when none is
 * waiting): 0 with `*length` set, or -1. */
int recv(Connection *connection, char *reply, size_t *length);
/* 1 when a notification is waiting, 0 when none, -1 on failure. */
int pending(Connection *connection);
/* The connection's socket, to wait on; -1 for null. */
int fd(Connection *connection);

/* A request hook: returns the result it gives the command (setting
 * `reply`), or nothing to let the command through to the supplicant. */
using RequestHook = std::function<std::optional<int>(const std::string &command, std::string &reply)>;
/* Installs `hook` for every connection of the process (empty removes it). */
void setRequestHook(RequestHook hook);

}  // namespace wpa
}  // namespace port

#endif
