// Mutexes and counting semaphores; timed waits follow the osal clock.
#include "clock.h"

#include "ujo_osal.h"

#include "port/port_watch.h"

#include <atomic>
#include <new>

namespace {

// A post that comes within this window of a wait reaches the waiter without
// either side going through the kernel to sleep and wake: a hand-over to
// another thread and back usually completes well inside it.
constexpr std::chrono::microseconds kWatchWindow{50};
// Pauses between looks before the watch starts yielding the core.
constexpr int kWatchSpins = 200;

}  // namespace

struct ujoMutex_s {
    std::mutex mutex;
};

// The count changes only under the mutex; a waiter may look at it without
// the lock while it watches, but takes from it only under the lock, so a
// post has let go of the semaphore once its waiter returns.
struct ujoSem_s {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<uint32_t> count{0};
    uint32_t sleepers = 0;  // waiters inside cv.wait, counted under the mutex
};

extern "C" int ujoMutex_new(int attributes, ujoMutex_t *mutex) {
    if (!mutex) return UJO_OSAL_NULL;
    if (attributes != 0) return UJO_OSAL_INVALID;
    *mutex = new (std::nothrow) ujoMutex_s();
    return *mutex ? UJO_OSAL_OK : UJO_OSAL_NO_MEMORY;
}

extern "C" int ujoMutex_acquire(ujoMutex_t mutex) {
    if (!mutex) return UJO_OSAL_NULL;
    mutex->mutex.lock();
    return UJO_OSAL_OK;
}

extern "C" int ujoMutex_release(ujoMutex_t mutex) {
    if (!mutex) return UJO_OSAL_NULL;
    mutex->mutex.unlock();
    return UJO_OSAL_OK;
}

extern "C" int ujoMutex_delete(ujoMutex_t mutex) {
    if (!mutex) return UJO_OSAL_NULL;
    delete mutex;
    return UJO_OSAL_OK;
}

extern "C" int ujoSem_new(uint32_t initial, ujoSem_t *sem) {
    if (!sem) return UJO_OSAL_NULL;
    *sem = new (std::nothrow) ujoSem_s();
    if (!*sem) return UJO_OSAL_NO_MEMORY;
    (*sem)->count.store(initial, std::memory_order_relaxed);
    return UJO_OSAL_OK;
}

extern "C" int ujoSem_post(ujoSem_t sem) {
    if (!sem) return UJO_OSAL_NULL;
    std::lock_guard<std::mutex> lock(sem->mutex);
    sem->count.fetch_add(1, std::memory_order_release);
    // A waiter counts itself a sleeper under this mutex before it sleeps, and
    // looks at the count under it first: none can miss this post.
    if (sem->sleepers) sem->cv.notify_one();
    return UJO_OSAL_OK;
}

extern "C" int ujoSem_wait(ujoSem_t sem) {
    if (!sem) return UJO_OSAL_NULL;
    port::watchBriefly([&] { return sem->count.load(std::memory_order_acquire) > 0; }, kWatchWindow, kWatchSpins);
    std::unique_lock<std::mutex> lock(sem->mutex);
    if (sem->count.load(std::memory_order_relaxed) == 0) {
        ++sem->sleepers;
        sem->cv.wait(lock, [&] { return sem->count.load(std::memory_order_relaxed) > 0; });
        --sem->sleepers;
    }
    sem->count.fetch_sub(1, std::memory_order_relaxed);
    return UJO_OSAL_OK;
}

extern "C" int ujoSem_waitTimeout(ujoSem_t sem, uint32_t timeout_ms) {
    if (!sem) return UJO_OSAL_NULL;
    const uint64_t deadline = ujo_osal::deadlineAfterMs(timeout_ms);
    std::unique_lock<std::mutex> lock(sem->mutex);
    ++sem->sleepers;
    const bool posted =
        ujo_osal::waitUntil(lock, sem->cv, deadline, [&] { return sem->count.load(std::memory_order_relaxed) > 0; });
    --sem->sleepers;
    if (!posted) return UJO_OSAL_TIMEOUT;
    sem->count.fetch_sub(1, std::memory_order_relaxed);
    return UJO_OSAL_OK;
}

extern "C" int ujoSem_delete(ujoSem_t sem) {
    if (!sem) return UJO_OSAL_NULL;
    delete sem;
    return UJO_OSAL_OK;
}
