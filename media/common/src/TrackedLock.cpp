#include "media/common/TrackedLock.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "media/common/Logger.h"

namespace Media {
namespace Common {

namespace {

// Bumped in a forked child, whose one thread has a new id but keeps the
// parent thread's cached one.
std::atomic<unsigned> forks{0};
const int kForkHandler = pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });

}  // namespace

// Every tracked lock records its holder: the id is asked of the kernel once
// per thread (and again after a fork), not at every lock.
int currentThreadId() {
    (void)kForkHandler;
    thread_local unsigned cachedFor = ~0u;
    thread_local int cached = 0;
    const unsigned generation = forks.load(std::memory_order_relaxed);
    if (cachedFor != generation) {
        cached = static_cast<int>(syscall(SYS_gettid));
        cachedFor = generation;
    }
    return cached;
}

void logBlockedBy(const char *tag, const char *operation, const char *mutexName, const char *holderTag,
                  const char *holderFn, int holderTid) {
    log(LOG_WARN, LogEntry(tag, operation)
                      .add("blockedBy", mutexName)
                      .add("heldBy", holderTag)
                      .add("fn", holderFn)
                      .add("tid", holderTid));
}

template class BasicTrackedMutex<std::timed_mutex>;
template class BasicTrackedMutex<std::recursive_timed_mutex>;

}  // namespace Common
}  // namespace Media
