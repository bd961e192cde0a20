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
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "clock_control.h"
#include "port/port_path.h"
#include "ujo_osal.h"

namespace {

constexpr const char *kDefaultLibrary = "libujo_powercore.so";
constexpr const char *kDefaultControl = "/run/power_host.ctl";
constexpr const char *kConfigDevicePath = "/system/lib/libujo_power_config.so";

using MainFn = int (*)();
using StopFn = void (*)();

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
        if (!port::hosts::serveClockControl(control)) {
            std::fprintf(stderr, "power_host: cannot serve the control socket %s\n", control.c_str());
            return 1;
        }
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
