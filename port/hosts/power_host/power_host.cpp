// power_host: the power service host. Loads the power manager core and runs
// its power_service_main on the main thread until SIGTERM or SIGINT.
//   power_host [--library <path>] [--control <device path>] [--config-library <path>]
// --config-library puts that build of the configuration library where the
// device image keeps it ("/system/lib/libujo_power_config.so" under the
// device root) when nothing is there yet.
// With virtual time on (UJO_OSAL_VIRTUAL_TIME=1) the host serves a control
// socket (default "/run/power_host.ctl" under the device root): each line
// "advance <ms>" moves the core's clock and is answered "ok" once the
// timers due in that span have run, anything else "error".
#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "port/port_path.h"
#include "ujo_osal.h"

namespace {

constexpr const char *kDefaultLibrary = "libujo_powercore.so";
constexpr const char *kDefaultControl = "/run/power_host.ctl";
constexpr const char *kConfigDevicePath = "/system/lib/libujo_power_config.so";
constexpr size_t kMaxLine = 64;
constexpr int kBacklog = 4;

using MainFn = int (*)();
using StopFn = void (*)();

void serveClient(int fd) {
    std::string line;
    char c;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || line.size() > kMaxLine) break;
        if (c != '\n') {
            line += c;
            continue;
        }
        const char *reply = "error\n";
        char *end = nullptr;
        if (line.compare(0, 8, "advance ") == 0) {
            const unsigned long long ms = std::strtoull(line.c_str() + 8, &end, 10);
            if (end && *end == 0 && end != line.c_str() + 8 && ujoOsal_virtualTimeAdvance(ms) == 0) reply = "ok\n";
        }
        line.clear();
        if (write(fd, reply, std::strlen(reply)) < 0) break;
    }
    close(fd);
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
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, kBacklog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool installConfig(const std::string &built) {
    const std::string target = port::path(kConfigDevicePath);
    if (access(target.c_str(), F_OK) == 0) return true;
    mkdir(port::path("/system").c_str(), 0755);
    mkdir(port::path("/system/lib").c_str(), 0755);
    return symlink(built.c_str(), target.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string library = kDefaultLibrary;
    std::string control = kDefaultControl;
    std::string configLibrary;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            library = argv[++i];
        } else if (std::strcmp(argv[i], "--control") == 0 && i + 1 < argc) {
            control = argv[++i];
        } else if (std::strcmp(argv[i], "--config-library") == 0 && i + 1 < argc) {
            configLibrary = argv[++i];
        } else {
            std::fprintf(stderr, "usage: power_host [--library <path>] [--control <device path>] "
                                 "[--config-library <path>]\n");
            return 2;
        }
    }
    // Signals are taken by a thread of ours: the core's stop call is an
    // ordinary function, not safe in a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!configLibrary.empty() && !installConfig(configLibrary)) {
        std::fprintf(stderr, "power_host: cannot install %s\n", configLibrary.c_str());
        return 1;
    }
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "power_host: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    auto mainFn = reinterpret_cast<MainFn>(dlsym(handle, "power_service_main"));
    auto stopFn = reinterpret_cast<StopFn>(dlsym(handle, "power_service_stop"));
    if (!mainFn || !stopFn) {
        std::fprintf(stderr, "power_host: %s lacks its entry points\n", library.c_str());
        return 1;
    }
    if (ujoOsal_virtualTimeIsEnabled()) {
        const int fd = openControl(control);
        if (fd < 0) {
            std::fprintf(stderr, "power_host: cannot serve the control socket %s\n", control.c_str());
            return 1;
        }
        std::thread([fd] {
            for (;;) {
                const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) std::thread(serveClient, client).detach();
                else if (errno != EINTR) return;
            }
        }).detach();
    }
    std::thread([stopSignals, stopFn] {
        int signalNumber = 0;
        sigwait(&stopSignals, &signalNumber);
        stopFn();
    }).detach();
    const int rc = mainFn();
    std::fflush(stdout);
    _exit(rc == 0 ? 0 : 1);
}
