/*
 * Lets a client on a Unix socket move the osal's virtual clock by sending text lines.
 * serveClockControl opens the listening socket on the caller's thread, so a failure is reported at
 * once, and then leaves accepting to a detached thread. Every client gets a detached thread of its
 * own that reads a line, advances the clock and replies before it reads the next.
 */
#include "clock_control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "port/port_path.h"
#include "ujo_osal.h"

namespace port {
namespace hosts {
namespace {

constexpr size_t kMaxLine = 64;
constexpr int kBacklog = 4;

bool readLine(int fd, std::string &line) {
    line.clear();
    char c;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        // An overlong line ends the connection, as does end of input.
        if (line.size() >= kMaxLine) return false;
        line += c;
    }
}

void serveClient(int fd) {
    std::string line;
    while (readLine(fd, line)) {
        char *end = nullptr;
        const char *reply = "error\n";
        if (line.rfind("advance ", 0) == 0) {
            // The end pointer has to reach the line's end after at least one digit: "advance 50"
            // passes, "advance 5x" is an error.
            const unsigned long long ms = std::strtoull(line.c_str() + 8, &end, 10);
            if (end && *end == 0 && end != line.c_str() + 8 && ujoOsal_virtualTimeAdvance(ms) == 0) reply = "ok\n";
        }
        if (write(fd, reply, std::strlen(reply)) < 0) break;
    }
    close(fd);
}

void serveControl(int listenFd) {
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::thread(serveClient, fd).detach();
    }
}

int openControl(const std::string &devicePath) {
    const std::string path = port::path(devicePath);
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Removes a socket file left by an earlier run, which would make bind fail.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, kBacklog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool serveClockControl(const std::string &devicePath) {
    const int fd = openControl(devicePath);
    if (fd < 0) return false;
    std::thread(serveControl, fd).detach();
    return true;
}

}  // namespace hosts
}  // namespace port
