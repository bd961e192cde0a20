// The engine's lock: a timed mutex that remembers which thread, class and
// function last took it, and that logs once a second while a caller waits.
#ifndef OXAD_TRACKEDLOCK_H
#define OXAD_TRACKEDLOCK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "oxad/Log.h"
#include "oxaengine_export.h"

namespace Oxad {

template <typename Mutex>
struct MutexWrapper {
    Mutex mutex;
    // The last tracked acquirer; never cleared on release.
    std::atomic<int32_t> holderTid{0};
    std::atomic<const char *> holderClass{nullptr};
    std::atomic<const char *> holderFunction{nullptr};
};

using TrackedMutex = MutexWrapper<std::timed_mutex>;
using RecursiveTrackedMutex = MutexWrapper<std::recursive_timed_mutex>;

// The kernel id of the calling thread.
OXA_EXPORT int32_t currentTid();

constexpr std::chrono::seconds kTrackedLockRetry{1};

// Blocks until `m` is held, logging at level 2 after every second spent
// waiting, then records the caller as holder. Names are static strings.
template <typename Mutex>
std::unique_lock<Mutex> TrackedLock(MutexWrapper<Mutex> &m, const char *className, const char *function,
                                    const char *mutexName = "mMutex") {
    std::unique_lock<Mutex> lock(m.mutex, std::try_to_lock);
    while (!lock.owns_lock() && !lock.try_lock_for(kTrackedLockRetry)) {
        const char *holderClass = m.holderClass.load(std::memory_order_relaxed);
        const char *holderFunction = m.holderFunction.load(std::memory_order_relaxed);
        OXAD_LOG(kLogWarning, "%s:%s:blocked,mutex=%s,func=%s:%s,tid=%d", className, function, mutexName,
                 holderClass ? holderClass : "(null)", holderFunction ? holderFunction : "(null)",
                 int(m.holderTid.load(std::memory_order_relaxed)));
    }
    // Diagnostics only: the mutex itself orders these for the next holder.
    m.holderTid.store(currentTid(), std::memory_order_relaxed);
    m.holderClass.store(className, std::memory_order_relaxed);
    m.holderFunction.store(function, std::memory_order_relaxed);
    return lock;
}

}  // namespace Oxad

#endif
