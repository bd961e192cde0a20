// netsvc_host: the network service host. Loads the network service core and
// runs its ujoNetSvc_main on the main thread until SIGTERM or SIGINT.
//   netsvc_host [--library <path>] [--control <device path>] [core options...]
// With virtual time on (UJO_OSAL_VIRTUAL_TIME=1) the host serves a control
// socket (default "/run/netsvc_host.ctl" under the device root) where a
// test moves the service's clock: each line "advance <ms>" is answered
// "ok" once the timers due in that span have run, anything else "error".
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "clock_control.h"
#include "ujo_osal.h"

namespace {

constexpr const char *kDefaultLibrary = "libujo_netcore.so";
constexpr const char *kDefaultControl = "/run/netsvc_host.ctl";

using MainFn = int (*)(int, char **);
using StopFn = void (*)();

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
        if (!port::hosts::serveClockControl(control)) {
            std::fprintf(stderr, "netsvc_host: cannot serve the control socket %s\n", control.c_str());
            return 1;
        }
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
