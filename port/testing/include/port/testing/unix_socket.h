// Whether a program beside a test serves on a Unix socket yet. Its socket
// file appears at bind, a moment before it listens, so only a connection
// that is taken tells that it is ready.
#ifndef PORT_TESTING_UNIX_SOCKET_H
#define PORT_TESTING_UNIX_SOCKET_H

#include <sys/socket.h>

#include <chrono>
#include <string>

#include "port/testing/eventually.h"

namespace port {
namespace testing {

// Whether a connection of `type` to the socket at `path` is taken now.
bool unixSocketAccepts(const std::string &path, int type = SOCK_SEQPACKET);

// Whether one is taken within `limit` (scaled).
bool waitForUnixSocket(const std::string &path, int type = SOCK_SEQPACKET,
                       std::chrono::milliseconds limit = kDefaultWait);

}  // namespace testing
}  // namespace port

#endif
