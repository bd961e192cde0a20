#pragma once

#include <chrono>
#include <thread>

#include "port/port_cpu_pause.h"

namespace port {

// Watches `ready()` awake before a caller sleeps: `spins` pauses first, then
// yielding the core until `window` has passed. A hand-over that comes back
// within it costs neither side a trip through the kernel to sleep and wake.
// Returns the last look.
template <typename Ready>
bool watchBriefly(Ready ready, std::chrono::microseconds window, int spins) {
    for (int spin = 0; spin < spins; ++spin) {
        if (ready()) return true;
        cpuPause();
    }
    const auto end = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
        if (ready()) return true;
    }
    return ready();
}

}  // namespace port
