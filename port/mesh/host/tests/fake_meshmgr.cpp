// A stand-in manager library for the host's tests: it reports its init
// status at once, and like the real manager it ends its process itself
// (status 1) when its 120 s start-up timer runs out on the OS layer's clock.
#include <cstdlib>

#include "blemesh_osal.h"

namespace {

blemeshOsal_timer_t timer{};

void expire(void *) { std::exit(1); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int mesh_mgr_if_start(void) {
    if (blemeshOsal_timeTimerCreate(&timer, 0, 0, expire, nullptr) != 0) return 1;
    return blemeshOsal_timeTimerStart(&timer, 120000) == 0 ? 0 : 1;
}

__attribute__((visibility("default"))) int mesh_mgr_if_init(void (*status)(int), void *callbacks) {
    if (!status || !callbacks) return 1;
    status(0);
    return 0;
}

__attribute__((visibility("default"))) int mesh_mgr_if_deinit(void) {
    blemeshOsal_timeTimerDelete(&timer);
    return 0;
}

}  // extern "C"
