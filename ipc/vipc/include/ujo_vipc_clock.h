/* The clock the socket IPC's own time limits count on: how long a connect
 * waits for its service to appear (20 s for a blocking connect, or the
 * environment's UJO_VIPC_BLOCKING_CONNECT_MS; the configured time for an
 * asynchronous one), how long a call waits for
 * its answer (3 s) and how long a timed lock waits for its holder. A
 * connect that must look again now and then (the service's backlog full,
 * or its folder not watchable) and a lock held by another thread do so as
 * waiters of their own (lookAgainMs).
 *
 * By default it is the monotonic clock, and a wait is a plain epoll_wait.
 * A test puts another clock in place to check a time limit without
 * spending it: the skipping clock ends a wait that nothing wakes at once
 * and moves its time on by the whole wait, so a connect to a service that
 * never comes gives up at once, 20 s later on that clock (a call's wait for
 * its answer is not skipped: it lasts its real time); the manual clock
 * (C++, below) stands still until the test moves it, so a connect waits
 * exactly as long as the test wants. The clock is the process's: set it
 * before the connects it is for and put the default back after them,
 * never while a connect waits. */
#ifndef UJO_VIPC_CLOCK_H
#define UJO_VIPC_CLOCK_H

#include "ujo_vipc_export.h"

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct epoll_event;

typedef struct ujoVipc_clock {
    void *context;
    /* The time on this clock, in milliseconds. */
    int64_t (*nowMs)(void *context);
    /* epoll_wait(epfd, events, max, timeoutMs) on this clock: the events
     * ready (as many as epoll_wait returns), 0 when timeoutMs passed on
     * this clock, -1 with errno on error. A negative timeoutMs waits for
     * an event however long it takes. */
    int (*wait)(void *context, int epfd, struct epoll_event *events, int max, int timeoutMs);
    /* pthread_cond_timedwait on a condition of the monotonic clock until
     * this clock reads untilMs: 0 when woken (or, as with any condition
     * wait, spuriously: the caller looks at what it waits for again),
     * ETIMEDOUT once this clock reached untilMs, another error number on
     * error. */
    int (*condWait)(void *context, pthread_cond_t *cond, pthread_mutex_t *mutex, int64_t untilMs);
    /* How many milliseconds of real time a waiter of its own (a future, a
     * poll) sleeps before it looks at this clock again, when it waits
     * until this clock reads untilMs. */
    int64_t (*lookAgainMs)(void *context, int64_t untilMs);
} ujoVipc_clock_t;

/* Puts `clock` in place (copied); null puts the monotonic clock back. */
UJO_VIPC_EXPORT void ujoVipc_setClock(const ujoVipc_clock_t *clock);

/* The skipping clock: its time starts at 0 and moves only when a wait with
 * nothing ready ends, by that wait's whole time. Each call gives a new one
 * at 0 (it is meant for ujoVipc_setClock). */
UJO_VIPC_EXPORT ujoVipc_clock_t ujoVipc_skippingClock(void);

/* The time on the clock in place, in milliseconds. */
UJO_VIPC_EXPORT int64_t ujoVipc_clockNowMs(void);

/* The clock in place's lookAgainMs: how long a waiter that waits until the
 * clock reads untilMs sleeps, in real milliseconds, before it looks again. */
UJO_VIPC_EXPORT int64_t ujoVipc_clockLookAgainMs(int64_t untilMs);

#ifdef __cplusplus
}

#include <errno.h>
#include <sys/epoll.h>
#include <time.h>

#include <atomic>

namespace ujo_vipc {
/* The skipping clock in place for the owner's lifetime (a test's), the
 * monotonic clock again after it. */
class SkippingClock {
public:
    SkippingClock() {
        const ujoVipc_clock_t clock = ujoVipc_skippingClock();
        ujoVipc_setClock(&clock);
    }
    ~SkippingClock() { ujoVipc_setClock(nullptr); }
    SkippingClock(const SkippingClock &) = delete;
    SkippingClock &operator=(const SkippingClock &) = delete;
    int64_t nowMs() const { return ujoVipc_clockNowMs(); }
};

/* A clock that stands still until its owner moves it, in place for the
 * owner's lifetime: a connect waiting for its service lasts until the
 * service comes or advance() takes the clock past the connect's limit. It
 * looks at the clock every millisecond of real time.
 *
 * A library thread may have taken this clock just before it was replaced and
 * use it a moment later, so what it reads is kept for the process's life
 * (a few words per clock a test makes) and reads as run out once the owner
 * is gone: a wait still on it ends. */
class ManualClock {
public:
    ManualClock() : mState(keptState()) {
        const ujoVipc_clock_t clock = {mState, &nowOf, &waitOn, &condWaitOn, &lookAgainOf};
        ujoVipc_setClock(&clock);
    }
    ~ManualClock() {
        mState->retired = true;
        ujoVipc_setClock(nullptr);
    }
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    int64_t nowMs() const { return mState->nowMs.load(); }
    void advance(int64_t ms) { mState->nowMs += ms; }
    /* How many waits on this clock are in progress. */
    int waiting() const { return mState->waiting.load(); }
    /* How many times waiters of their own looked at the clock (lookAgainMs). */
    long looks() const { return mState->looks.load(); }
    /* How many condition waits on this clock have begun. */
    long condWaits() const { return mState->condWaits.load(); }

private:
    struct State {
        std::atomic<int64_t> nowMs{0};
        std::atomic<int> waiting{0};
        std::atomic<long> looks{0};
        std::atomic<long> condWaits{0};
        std::atomic<bool> retired{false};
        State *next = nullptr;
    };
    /* Never freed, and reachable from a list that is never destroyed either. */
    static State *keptState() {
        static std::atomic<State *> kept{nullptr};
        State *state = new State;
        state->next = kept.load();
        while (!kept.compare_exchange_weak(state->next, state)) {
        }
        return state;
    }
    static constexpr int64_t kRunOutMs = INT64_MAX / 2;
    static int64_t read(const State *state) { return state->retired ? kRunOutMs : state->nowMs.load(); }
    static int64_t nowOf(void *context) { return read(static_cast<State *>(context)); }
    static int64_t lookAgainOf(void *context, int64_t) {
        ++static_cast<State *>(context)->looks;
        return 1;
    }
    static int waitOn(void *context, int epfd, struct epoll_event *events, int max, int timeoutMs) {
        State *state = static_cast<State *>(context);
        const int64_t deadline = read(state) + timeoutMs;
        ++state->waiting;
        int n = 0;
        while ((n = epoll_wait(epfd, events, max, 1)) == 0) {
            if (timeoutMs >= 0 && read(state) >= deadline) break;
        }
        --state->waiting;
        return n;
    }
    /* One millisecond of real time at most, then back to the caller, which
     * looks at what it waits for again. A signal that meets one of these
     * short waits timing out can be lost (glibc's condition variables lose
     * it now and then, oftener on a busy machine), and a wait that counted
     * on the signal would last until the clock moved. */
    static int condWaitOn(void *context, pthread_cond_t *cond, pthread_mutex_t *mutex, int64_t untilMs) {
        State *state = static_cast<State *>(context);
        ++state->condWaits;
        if (read(state) >= untilMs) return ETIMEDOUT;
        ++state->waiting;
        struct timespec slice;
        clock_gettime(CLOCK_MONOTONIC, &slice);
        slice.tv_nsec += 1000000;
        if (slice.tv_nsec >= 1000000000) {
            slice.tv_sec += 1;
            slice.tv_nsec -= 1000000000;
        }
        int rc = pthread_cond_timedwait(cond, mutex, &slice);
        --state->waiting;
        if (rc == ETIMEDOUT) rc = read(state) >= untilMs ? ETIMEDOUT : 0;
        return rc;
    }
    State *const mState;
};
}  // namespace ujo_vipc
#endif

#endif
