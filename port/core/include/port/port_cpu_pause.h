#pragma once

#include <atomic>

namespace port {

// One turn of a spin-wait on memory another core is about to change: on x86
// the pause instruction, which spares the sibling hardware thread the
// waiter's pipeline and stops the loop from flooding the core with loads;
// elsewhere a compiler barrier, so the loop still reads afresh each turn.
inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace port
