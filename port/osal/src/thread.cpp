// Named POSIX threads and the clock's delay.
#include "clock.h"

#include "ujo_osal.h"

#include <pthread.h>

#include <cstring>
#include <new>
#include <string>

extern "C" const uint32_t prio_config[16] = {0};

struct ujoThread_s {
    pthread_t thread{};
    ujoThread_entry_t entry = nullptr;
    void *argument = nullptr;
    std::string name;
    bool joined = false;
};

namespace {

// Below this the default stack is used: platform callers pass sizes meant
// for a smaller machine.
constexpr size_t kMinStack = 64 * 1024;
constexpr size_t kMaxThreadName = 15;

void *threadMain(void *raw) {
    auto *t = static_cast<ujoThread_s *>(raw);
    if (!t->name.empty()) pthread_setname_np(pthread_self(), t->name.c_str());
    t->entry(t->argument);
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
    delete thread;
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
