// netsvc_host: the network service host. Loads the network service core and
// runs its ujoNetSvc_main on the main thread until SIGTERM or SIGINT.
//   netsvc_host [--library <path>] [--control <device path>] [core options...]
// With virtual time on (UJO_OSAL_VIRTUAL_TIME=1) the host serves a control
// socket (default "/run/netsvc_host.ctl" under the device root) where a
// test moves the service's clock: each line "advance <ms>" is answered
// "ok" once the timers due in that span have run, anything else "error".
#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "port/port_path.h"
#include "ujo_osal.h"

namespace {

constexpr const char *kDefaultLibrary = "libujo_netcore.so";
constexpr const char *kDefaultControl = "/run/netsvc_host.ctl";
constexpr size_t kMaxLine = 64;

using MainFn = int (*)(int, char **);
using StopFn = void (*)();

bool readLine(int fd, std::string &line) {
    line.clear();
    char c;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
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
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char **argv) {
    std::string library = kDefaultLibrary;
    std::string control = kDefaultControl;
    std::vector<char *> coreArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            library = argv[++i];
        } else if (std::strcmp(argv[i], "--control") == 0 && i + 1 < argc) {
            control = argv[++i];
        } else {
            coreArgs.push_back(argv[i]);
        }
    }
    coreArgs.push_back(nullptr);

    // The signals are taken by a thread of ours, never in a handler: the
    // core's stop call is an ordinary function.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "netsvc_host: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    auto mainFn = reinterpret_cast<MainFn>(dlsym(handle, "ujoNetSvc_main"));
    auto stopFn = reinterpret_cast<StopFn>(dlsym(handle, "ujoNetSvc_requestStop"));
    if (!mainFn || !stopFn) {
        std::fprintf(stderr, "netsvc_host: %s lacks its entry points\n", library.c_str());
        return 1;
    }
    if (ujoOsal_virtualTimeIsEnabled()) {
        const int fd = openControl(control);
        if (fd < 0) {
            std::fprintf(stderr, "netsvc_host: cannot serve the control socket %s\n", control.c_str());
            return 1;
        }
        std::thread(serveControl, fd).detach();
    }
    std::thread([stopSignals, stopFn] {
        int signalNumber = 0;
        sigwait(&stopSignals, &signalNumber);
        stopFn();
    }).detach();
    const int rc = mainFn(static_cast<int>(coreArgs.size() - 1), coreArgs.data());
    std::fflush(stdout);
    // The core's threads are gone; the signal thread may still wait.
    _exit(rc == 0 ? 0 : 1);
}
