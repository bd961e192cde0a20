#include "port/uevent.h"

#include "port/port_fs.h"
#include "port/port_path.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char *kDir = "/run/uevent";
constexpr const char *kNotReady = "/run/uevent/notready";
constexpr size_t kMaxUevent = 8192;

struct Handler {
    uevent_native_handler function;
    void *data;
};

struct Facility {
    std::mutex lock;       // socket, handler list, thread
    std::mutex callLock;   // held while handlers run
    int fd = -1;
    int stopFd = -1;
    std::vector<Handler> handlers;
    std::thread dispatch;
};

Facility &facility() {
    static Facility *const f = new Facility;  // lives as long as the process
    return *f;
}

std::string socketPath() {
    return port::path(kDir) + "/socket";
}

bool notReady() {
    struct stat st {};
    return ::stat(port::path(kNotReady).c_str(), &st) == 0;
}

bool fillAddress(sockaddr_un *address) {
    const std::string path = socketPath();
    if (path.size() >= sizeof address->sun_path) return false;
    address->sun_family = AF_UNIX;
    std::strncpy(address->sun_path, path.c_str(), sizeof address->sun_path - 1);
    return true;
}

void dispatchLoop(int fd, int stopFd) {
    std::vector<char> buffer(kMaxUevent + 1);
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const ssize_t got = ::recv(fd, buffer.data(), kMaxUevent, MSG_DONTWAIT);
        if (got <= 0) continue;
        Facility &f = facility();
        std::vector<Handler> handlers;
        {
            std::lock_guard<std::mutex> lock(f.lock);
            handlers = f.handlers;
        }
        std::lock_guard<std::mutex> calling(f.callLock);
        for (const Handler &h : handlers) h.function(h.data, buffer.data(), static_cast<int>(got));
    }
}

}  // namespace

extern "C" {

int uevent_init(void) {
    if (notReady()) return 0;
    Facility &f = facility();
    std::lock_guard<std::mutex> lock(f.lock);
    if (f.fd >= 0) return 1;
    if (!port::makeFolders(port::path(kDir), 0755)) return 0;
    sockaddr_un address{};
    if (!fillAddress(&address)) return 0;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    ::unlink(address.sun_path);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    f.fd = fd;
    return 1;
}

int uevent_get_fd(void) {
    if (notReady()) return -1;
    Facility &f = facility();
    std::lock_guard<std::mutex> lock(f.lock);
    return f.fd;
}

int uevent_next_event(char *buffer, int length) {
    const int fd = uevent_get_fd();
    if (fd < 0 || buffer == nullptr || length < 2) return 0;
    const ssize_t got = ::recv(fd, buffer, static_cast<size_t>(length - 1), 0);
    if (got <= 0) return 0;
    buffer[got] = '\0';
    return static_cast<int>(got);
}

int uevent_add_native_handler(uevent_native_handler handler, void *handler_data) {
    Facility &f = facility();
    std::lock_guard<std::mutex> lock(f.lock);
    if (handler == nullptr || f.fd < 0) return -1;
    f.handlers.push_back({handler, handler_data});
    if (!f.dispatch.joinable()) {
        f.stopFd = ::eventfd(0, EFD_CLOEXEC);
        if (f.stopFd < 0) {
            f.handlers.pop_back();
            return -1;
        }
        f.dispatch = std::thread(dispatchLoop, f.fd, f.stopFd);
    }
    return 0;
}

int uevent_remove_native_handler(uevent_native_handler handler) {
    Facility &f = facility();
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(f.lock);
        for (auto it = f.handlers.begin(); it != f.handlers.end();) {
            it = it->function == handler ? f.handlers.erase(it) : it + 1;
        }
        if (f.handlers.empty() && f.dispatch.joinable()) {
            const uint64_t one = 1;
            (void)!::write(f.stopFd, &one, sizeof one);
            ending = std::move(f.dispatch);
        }
    }
    if (ending.joinable()) {
        ending.join();
        std::lock_guard<std::mutex> lock(f.lock);
        ::close(f.stopFd);
        f.stopFd = -1;
    }
    // A call already under way finishes before the handler counts as gone.
    std::lock_guard<std::mutex> calling(f.callLock);
    return 0;
}

int uevent_port_inject(const char *msg, int length) {
    if (msg == nullptr || length <= 0) return -1;
    sockaddr_un address{};
    if (!fillAddress(&address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const ssize_t sent = ::sendto(fd, msg, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr *>(&address),
                                  sizeof address);
    ::close(fd);
    return sent == length ? 0 : -1;
}

}  // extern "C"
