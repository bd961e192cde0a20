// Mutexes and counting semaphores; timed waits follow the osal clock.
#include "clock.h"

#include "ujo_osal.h"

#include <new>

struct ujoMutex_s {
    std::mutex mutex;
};

struct ujoSem_s {
    std::mutex mutex;
    std::condition_variable cv;
    uint32_t count = 0;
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
    (*sem)->count = initial;
    return UJO_OSAL_OK;
}

extern "C" int ujoSem_post(ujoSem_t sem) {
    if (!sem) return UJO_OSAL_NULL;
    std::lock_guard<std::mutex> lock(sem->mutex);
    ++sem->count;
    sem->cv.notify_one();
    return UJO_OSAL_OK;
}

extern "C" int ujoSem_wait(ujoSem_t sem) {
    if (!sem) return UJO_OSAL_NULL;
    std::unique_lock<std::mutex> lock(sem->mutex);
    sem->cv.wait(lock, [&] { return sem->count > 0; });
    --sem->count;
    return UJO_OSAL_OK;
}

extern "C" int ujoSem_waitTimeout(ujoSem_t sem, uint32_t timeout_ms) {
    if (!sem) return UJO_OSAL_NULL;
    const uint64_t deadline = ujo_osal::deadlineAfterMs(timeout_ms);
    std::unique_lock<std::mutex> lock(sem->mutex);
    if (!ujo_osal::waitUntil(lock, sem->cv, deadline, [&] { return sem->count > 0; })) return UJO_OSAL_TIMEOUT;
    --sem->count;
    return UJO_OSAL_OK;
}

extern "C" int ujoSem_delete(ujoSem_t sem) {
    if (!sem) return UJO_OSAL_NULL;
    delete sem;
    return UJO_OSAL_OK;
}
