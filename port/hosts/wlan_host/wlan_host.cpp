// wlan_host: the Wi-Fi hardware-abstraction host. Loads the Wi-Fi daemon
// library, serves its queries and commands on a socket under the device
// root and relays its events to subscribers.
//   wlan_host [--library <path>] [--socket <path>]
// Asks the daemon to start Wi-Fi once loaded.
// Ends when the library ends the process (its teardown on SIGTERM, or a
// daemon failure, with status 0, so the service manager starts it again).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "port/port_fs.h"
#include "port/wlanhost/protocol.h"

namespace {

using namespace port::wlanhost;

constexpr const char *kDefaultLibrary = "libujohal_wlan.so";
constexpr size_t kQueryBuffer = 8192;
constexpr int kBacklog = 16;
constexpr int kStartCode = 117;

// The library's entry points, as it exports them.
using EventHandler = int32_t (*)(int type, const char *payload, unsigned int length);
struct Library {
    int32_t (*init)(EventHandler);
    int32_t (*deInit)();
    int32_t (*get)(int, char *, size_t, char **, size_t *);
    int32_t (*set)(int, const char *);
    int32_t (*freeBuf)(int, char *);
};
Library lib;

std::mutex subscribersLock;
std::vector<int> subscribers;
int stopPipe[2] = {-1, -1};

int32_t relayEvent(int type, const char *payload, unsigned int length) {
    Frame event;
    event.value = type;
    event.hasText = payload != nullptr;
    if (payload) event.text.assign(payload, length);
    std::lock_guard<std::mutex> hold(subscribersLock);
    for (auto it = subscribers.begin(); it != subscribers.end();) {
        if (writeFrame(*it, event)) {
            ++it;
        } else {
            // A gone subscriber is dropped; the serving loop closes it.
            shutdown(*it, SHUT_RDWR);
            it = subscribers.erase(it);
        }
    }
    return 0;
}

template <typename T>
bool resolve(void *handle, const char *name, T &out) {
    out = reinterpret_cast<T>(dlsym(handle, name));
    if (!out) fprintf(stderr, "wlan_host: %s missing: %s\n", name, dlerror());
    return out != nullptr;
}

bool load(const char *path) {
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "wlan_host: cannot load %s: %s\n", path, dlerror());
        return false;
    }
    return resolve(handle, "wifidInit", lib.init) && resolve(handle, "wifidDeInit", lib.deInit) &&
           resolve(handle, "wifidGet", lib.get) && resolve(handle, "wifidSet", lib.set) &&
           resolve(handle, "wifidFreeBuf", lib.freeBuf);
}

bool takesInput(int code) { return code == 5 || code == 9 || code == 10; }
bool textIntoBuffer(int code) { return (code >= 0 && code <= 4) || code == 12; }

Frame query(const Request &request) {
    std::vector<char> buf(kQueryBuffer, '\0');
    if (request.hasText) memcpy(buf.data(), request.text.data(), std::min(request.text.size(), buf.size() - 1));
    char *input = takesInput(request.code) && !request.hasText ? nullptr : buf.data();
    char *out = nullptr;
    size_t outLen = 0;
    Frame reply;
    reply.value = lib.get(request.code, input, buf.size(), &out, &outLen);
    if (out) {
        reply.hasText = true;
        reply.text.assign(out, outLen > 0 ? strnlen(out, outLen - 1) : 0);
        lib.freeBuf(request.code, out);
    } else if (reply.value == 0 && textIntoBuffer(request.code)) {
        reply.hasText = true;
        reply.text = buf.data();
    } else if (request.code == 14 || request.code == 15) {
        reply.hasText = reply.value == 0;
        if (reply.hasText) reply.text = std::to_string(static_cast<signed char>(buf[0]));
    } else if (request.code == 16) {
        uint32_t speed;
        memcpy(&speed, buf.data(), sizeof speed);
        reply.hasText = true;
        reply.text = std::to_string(speed);
    }
    return reply;
}

// Serves one request of a client; false when the client is done.
bool serve(int fd) {
    Request request;
    if (!readRequest(fd, request)) return false;
    if (request.op == kSubscribe) {
        std::lock_guard<std::mutex> hold(subscribersLock);
        Frame reply;
        if (!writeFrame(fd, reply)) return false;
        subscribers.push_back(fd);
        return true;
    }
    if (request.op == kQuery) return writeFrame(fd, query(request));
    Frame reply;
    reply.value = lib.set(request.code, request.hasText ? request.text.c_str() : nullptr);
    return writeFrame(fd, reply);
}

bool isSubscriber(int fd) {
    std::lock_guard<std::mutex> hold(subscribersLock);
    return std::find(subscribers.begin(), subscribers.end(), fd) != subscribers.end();
}

void dropClient(int fd) {
    {
        std::lock_guard<std::mutex> hold(subscribersLock);
        subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), fd), subscribers.end());
    }
    close(fd);
}

int listenOn(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        fprintf(stderr, "wlan_host: socket path too long: %s\n", path.c_str());
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!folder.empty()) port::makeFolders(folder, 0755);
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, kBacklog) != 0) {
        fprintf(stderr, "wlan_host: cannot serve %s: %s\n", path.c_str(), strerror(errno));
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

void onStop(int) {
    const char byte = 1;
    if (write(stopPipe[1], &byte, 1) < 0) {
    }
}

void serveUntilStopped(int listener) {
    std::vector<int> clients;
    for (;;) {
        std::vector<pollfd> fds{{stopPipe[0], POLLIN, 0}, {listener, POLLIN, 0}};
        for (int fd : clients) {
            // A subscriber only ever sends its one request; its end shows as
            // POLLHUP or a readable end of file.
            fds.push_back({fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) clients.push_back(client);
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const int fd = fds[i].fd;
            bool keep;
            if (isSubscriber(fd)) {
                char byte;
                keep = read(fd, &byte, 1) > 0;
            } else {
                keep = serve(fd);
            }
            if (!keep) {
                dropClient(fd);
                clients.erase(std::remove(clients.begin(), clients.end(), fd), clients.end());
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    const char *library = kDefaultLibrary;
    std::string path;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 < argc && strcmp(argv[i], "--library") == 0) {
            library = argv[i + 1];
        } else if (i + 1 < argc && strcmp(argv[i], "--socket") == 0) {
            path = argv[i + 1];
        } else {
            fprintf(stderr, "usage: wlan_host [--library <path>] [--socket <path>]\n");
            return 2;
        }
    }
    if (path.empty()) path = socketPath();
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(stopPipe, O_CLOEXEC) != 0 || !load(library)) return 1;
    struct sigaction stop{};
    stop.sa_handler = onStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    const int listener = listenOn(path);
    if (listener < 0) return 1;
    if (lib.init(relayEvent) != 0) {
        fprintf(stderr, "wlan_host: the daemon did not start\n");
        return 1;
    }
    // A host brings Wi-Fi up as soon as the daemon runs.
    if (lib.set(kStartCode, nullptr) != 0) fprintf(stderr, "wlan_host: the start request failed\n");
    printf("ready\n");
    fflush(stdout);
    serveUntilStopped(listener);
    close(listener);
    unlink(path.c_str());
    // The library's teardown ends the process itself once its threads stop.
    const int32_t status = lib.deInit();
    return status == 0 ? 0 : 1;
}
