// A stand-in manager library for the host's tests: it reports its init
// status at once, and like the real manager it ends its process itself
// (status 1) when its 120 s start-up timer runs out on the OS layer's clock.
// The real manager's threads must be stopped by a deinit before the process
// exits; a manager still started at exit ends the process with status 3.
#include <unistd.h>

#include <cstdlib>

#include "blemesh_osal.h"

namespace {

blemeshOsal_timer_t timer{};
bool started = false;
constexpr int kExitWhileStarted = 3;

void expire(void *) {
    started = false;
    std::exit(1);
}

void checkStoppedAtExit() {
    if (started) _exit(kExitWhileStarted);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int mesh_mgr_if_start(void) {
    if (blemeshOsal_timeTimerCreate(&timer, 0, 0, expire, nullptr) != 0) return 1;
    if (blemeshOsal_timeTimerStart(&timer, 120000) != 0) return 1;
    static const bool registered = std::atexit(checkStoppedAtExit) == 0;
    started = registered;
    return 0;
}

__attribute__((visibility("default"))) int mesh_mgr_if_init(void (*status)(int), void *callbacks) {
    if (!status || !callbacks) return 1;
    status(0);
    return 0;
}

__attribute__((visibility("default"))) int mesh_mgr_if_deinit(void) {
    blemeshOsal_timeTimerDelete(&timer);
    started = false;
    return 0;
}

}  // extern "C"
