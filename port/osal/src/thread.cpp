// Named POSIX threads and the clock's delay.
#include "clock.h"

#include "ujo_osal.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

extern "C" const uint32_t prio_config[16] = {0};

// Owned by the handle and by the thread until it has read its entry: a
// handle deleted at once after creation leaves the record to the thread.
struct ujoThread_s {
    pthread_t thread{};
    ujoThread_entry_t entry = nullptr;
    void *argument = nullptr;
    std::string name;
    bool joined = false;
    std::atomic<int> owners{2};
};

namespace {

// Below this the default stack is used: platform callers pass sizes meant
// for a smaller machine.
constexpr size_t kMinStack = 64 * 1024;
constexpr size_t kMaxThreadName = 15;

void release(ujoThread_s *t) {
    if (t->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete t;
}

void *threadMain(void *raw) {
    auto *t = static_cast<ujoThread_s *>(raw);
    if (!t->name.empty()) pthread_setname_np(pthread_self(), t->name.c_str());
    const ujoThread_entry_t entry = t->entry;
    void *const argument = t->argument;
    release(t);
    entry(argument);
    return nullptr;
}

}  // namespace

extern "C" int ujoThread_new(ujoThread_entry_t entry, void *argument, const char *name, uint32_t,
                             uint32_t stack_size, uint32_t, ujoThread_t *thread) {
    if (!entry || !thread) return UJO_OSAL_NULL;
    auto *t = new (std::nothrow) ujoThread_s();
    if (!t) return UJO_OSAL_NO_MEMORY;
    t->entry = entry;
    t->argument = argument;
    if (name) t->name.assign(name, strnlen(name, kMaxThreadName));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_size >= kMinStack) pthread_attr_setstacksize(&attr, stack_size);
    const int rc = pthread_create(&t->thread, &attr, threadMain, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete t;
        return UJO_OSAL_FAIL;
    }
    *thread = t;
    return UJO_OSAL_OK;
}

extern "C" int ujoThread_join(ujoThread_t thread) {
    if (!thread) return UJO_OSAL_NULL;
    if (thread->joined) return UJO_OSAL_INVALID;
    if (pthread_equal(thread->thread, pthread_self())) return UJO_OSAL_INVALID;
    if (pthread_join(thread->thread, nullptr) != 0) return UJO_OSAL_FAIL;
    thread->joined = true;
    return UJO_OSAL_OK;
}

extern "C" int ujoThread_delete(ujoThread_t thread) {
    if (!thread) return UJO_OSAL_NULL;
    if (!thread->joined) pthread_detach(thread->thread);
    release(thread);
    return UJO_OSAL_OK;
}

extern "C" void ujoThread_exit(int) { pthread_exit(nullptr); }

extern "C" int ujoThread_delay(uint32_t ms) {
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mutex);
    ujo_osal::waitUntil(lock, cv, ujo_osal::deadlineAfterMs(ms), [] { return false; });
    return UJO_OSAL_OK;
}
