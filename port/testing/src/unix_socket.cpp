/*
 * Probes a Unix socket by connecting to it and closing the connection at once, so a listener sees
 * a short-lived peer. The waiting form repeats that probe until it succeeds or the limit runs out.
 */
#include "port/testing/unix_socket.h"

#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace port {
namespace testing {

bool unixSocketAccepts(const std::string &path, int type) {
    sockaddr_un address{};
    // The path must leave room for its terminating null, which the copy below includes.
    if (path.size() >= sizeof address.sun_path) return false;
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool taken = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return taken;
}

bool waitForUnixSocket(const std::string &path, int type, std::chrono::milliseconds limit) {
    return eventually([&] { return unixSocketAccepts(path, type); }, limit);
}

}  // namespace testing
}  // namespace port
