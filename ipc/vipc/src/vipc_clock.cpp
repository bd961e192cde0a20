/* The clock of the library's time limits (ujo_vipc_clock.h). */
#include "ujo_vipc_clock.h"

#include <errno.h>
#include <sys/epoll.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "vipc_internal.h"

namespace {

// Supplies the current time and the bounded waits behind the library's time limits, through a
// replaceable table of functions. Calls that read the clock or wait on it copy the installed table
// under g_clockLock, then call through the copy. One table here follows CLOCK_MONOTONIC and is
// installed at start; the other's time is the counter g_skippedMs, which moves forward only when
// its waits time out or a look-again is asked for. An absolute limit taken from one clock means
// nothing to the other.
int64_t monotonicNowMs(void *) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int plainWait(void *, int epfd, struct epoll_event *events, int max, int timeoutMs) {
    return epoll_wait(epfd, events, max, timeoutMs);
}

struct timespec monotonicAt(int64_t ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000;
    return t;
}

int plainCondWait(void *, pthread_cond_t *cond, pthread_mutex_t *mutex, int64_t untilMs) {
    const struct timespec until = monotonicAt(untilMs);
    return pthread_cond_timedwait(cond, mutex, &until);
}

int64_t plainLookAgainMs(void *, int64_t untilMs) {
    const int64_t left = untilMs - monotonicNowMs(nullptr);
    return left > 0 ? left : 0;
}

const ujoVipc_clock_t kMonotonic = {nullptr, monotonicNowMs, plainWait, plainCondWait, plainLookAgainMs};

std::mutex g_clockLock;
ujoVipc_clock_t g_clock = kMonotonic;

std::atomic<int64_t> g_skippedMs{0};

int64_t skippingNowMs(void *) { return g_skippedMs.load(); }

int skippingWait(void *, int epfd, struct epoll_event *events, int max, int timeoutMs) {
    // A negative timeout still blocks until a descriptor is ready; any other only polls. With
    // nothing ready, a timeout of 250 returns 0 at once and puts the clock 250 ms ahead.
    int n = epoll_wait(epfd, events, max, timeoutMs < 0 ? -1 : 0);
    if (n == 0 && timeoutMs > 0) g_skippedMs += timeoutMs;
    return n;
}

/* Not skipped: it lasts its real time, which the clock then counts. */
int skippingCondWait(void *, pthread_cond_t *cond, pthread_mutex_t *mutex, int64_t untilMs) {
    const int64_t left = untilMs - g_skippedMs.load();
    // The condition counts on the monotonic clock, so the remainder is carried over to it: at 400
    // skipped, a limit of 1000 waits 600 real ms.
    const int rc = plainCondWait(nullptr, cond, mutex, monotonicNowMs(nullptr) + (left > 0 ? left : 0));
    // Other threads may have moved the counter past the limit meanwhile; it must not be set back.
    if (rc == ETIMEDOUT && g_skippedMs.load() < untilMs) g_skippedMs = untilMs;
    return rc;
}

/* Not skipped either: the waiter sleeps what is left, which the clock counts
 * at once (it runs ahead when the waiter is woken sooner). */
int64_t skippingLookAgainMs(void *, int64_t untilMs) {
    const int64_t left = untilMs - g_skippedMs.load();
    if (left <= 0) return 0;
    g_skippedMs += left;
    return left;
}

ujoVipc_clock_t current() {
    std::lock_guard<std::mutex> lock(g_clockLock);
    // Returned by value so that the lock is free again before a wait begins, which could otherwise
    // hold up every other caller.
    return g_clock;
}

}  // namespace

extern "C" void ujoVipc_setClock(const ujoVipc_clock_t *clock) {
    std::lock_guard<std::mutex> lock(g_clockLock);
    // A null table, or one lacking any of the four functions, brings back the monotonic clock; the
    // context may be null.
    g_clock = clock && clock->nowMs && clock->wait && clock->condWait && clock->lookAgainMs ? *clock : kMonotonic;
}

extern "C" ujoVipc_clock_t ujoVipc_skippingClock(void) {
    // The counter is shared, so this also restarts a skipping clock already installed.
    g_skippedMs = 0;
    return ujoVipc_clock_t{nullptr, skippingNowMs, skippingWait, skippingCondWait, skippingLookAgainMs};
}

extern "C" int64_t ujoVipc_clockNowMs(void) {
    ujoVipc_clock_t clock = current();
    return clock.nowMs(clock.context);
}

extern "C" int64_t ujoVipc_clockLookAgainMs(int64_t untilMs) {
    ujoVipc_clock_t clock = current();
    return clock.lookAgainMs(clock.context, untilMs);
}

int vipcClockCondWait(pthread_cond_t *cond, pthread_mutex_t *mutex, int64_t untilMs) {
    ujoVipc_clock_t clock = current();
    return clock.condWait(clock.context, cond, mutex, untilMs);
}

int vipcClockWait(int epfd, struct epoll_event *events, int max, int timeoutMs) {
    ujoVipc_clock_t clock = current();
    return clock.wait(clock.context, epfd, events, max, timeoutMs);
}
