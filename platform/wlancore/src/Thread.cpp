#include "wlancore/Thread.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>

#include "Log.h"
#include "wlancore/Clock.h"
#include "wlancore/Exception.h"

namespace wlan {
namespace {

constexpr long kNsPerSecond = 1000000000L;
constexpr long kNsPerMs = 1000000L;
// How often a wait on a manual clock looks at it.
constexpr long kManualPollNs = kNsPerMs;

bool propagating() { return std::uncaught_exceptions() > 0; }

void reportOnly(const char *call, int error) { fprintf(stderr, "%s%s\n", call, strerror(error)); }

// A failed call raises, unless an exception is already on its way, when it
// is only written out.
void failureRule(int error, const char *call) {
    if (error == 0) return;
    if (propagating()) {
        reportOnly(call, error);
        return;
    }
    throw SyscallException(call, error);
}

// For destructors, which cannot raise: a failure with nothing propagating
// leaves the process in a state it cannot trust.
void fatalUnlessPropagating(int error, const char *call) {
    reportOnly(call, error);
    if (!propagating()) abort();
}

bool validDeadline(const timespec *deadline) {
    return deadline && deadline->tv_nsec >= 0 && deadline->tv_nsec < kNsPerSecond;
}

bool reached(const timespec &now, const timespec &deadline) {
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

timespec realSliceFromNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_nsec += kManualPollNs;
    if (ts.tv_nsec >= kNsPerSecond) {
        ts.tv_sec += 1;
        ts.tv_nsec -= kNsPerSecond;
    }
    return ts;
}

// The object whose body deleted it on this thread: its entry must not touch
// it again.
thread_local Thread *selfDeleted = nullptr;

void *forgetSelf() {
    selfDeleted = nullptr;
    return nullptr;
}

}  // namespace

Mutex::Mutex() { failureRule(pthread_mutex_init(&mutex_, nullptr), "pthread_mutex_init(&mutex_, NULL)"); }

Mutex::~Mutex() {
    const int error = pthread_mutex_destroy(&mutex_);
    if (error != 0) fatalUnlessPropagating(error, "pthread_mutex_destroy(&mutex_)");
}

void Mutex::lock() { failureRule(pthread_mutex_lock(&mutex_), "pthread_mutex_lock(&mutex_)"); }

void Mutex::unlock() { failureRule(pthread_mutex_unlock(&mutex_), "pthread_mutex_unlock(&mutex_)"); }

bool Mutex::try_lock() {
    const int error = pthread_mutex_trylock(&mutex_);
    if (error == 0) return true;
    if (error == EBUSY) return false;
    throw SyscallException("pthread_mutex_trylock", error);
}

ThreadEvent::ThreadEvent(Mutex &mutex) : mutex_(mutex) {
    failureRule(pthread_condattr_init(&ca_), "pthread_condattr_init(&ca_)");
    failureRule(pthread_condattr_setclock(&ca_, CLOCK_MONOTONIC), "pthread_condattr_setclock( &ca_, CLOCK_MONOTONIC)");
    failureRule(pthread_cond_init(&condition_, &ca_), "pthread_cond_init(&condition_, &ca_)");
}

ThreadEvent::~ThreadEvent() {
    const int error = pthread_cond_destroy(&condition_);
    pthread_condattr_destroy(&ca_);
    if (error == 0 || error == EBUSY || propagating()) return;
    fatalUnlessPropagating(error, "pthread_cond_destroy");
}

void ThreadEvent::wait() {
    const int error = pthread_cond_wait(&condition_, mutex_.native());
    if (error == EINVAL) throw SyscallException("pthread_cond_wait", error);
}

bool ThreadEvent::wait(const timespec *deadline) {
    if (!validDeadline(deadline)) throw SyscallException("pthread_cond_timedwait", EINVAL);
    if (!realClock()) return waitOnManualClock(deadline);
    const int error = pthread_cond_timedwait(&condition_, mutex_.native(), deadline);
    if (error == EINVAL) throw SyscallException("pthread_cond_timedwait", error);
    return error != ETIMEDOUT;
}

bool ThreadEvent::waitOnManualClock(const timespec *deadline) {
    const ClockWait marked(timespecToNs(*deadline));
    // A signal that meets a slice's own time-out is taken by it without
    // waking it: the count of signals tells it was sent.
    const unsigned signalsBefore = signals_.load();
    for (;;) {
        if (reached(clockNow(), *deadline)) return false;
        const timespec slice = realSliceFromNow();
        const int error = pthread_cond_timedwait(&condition_, mutex_.native(), &slice);
        if (error == EINVAL) throw SyscallException("pthread_cond_timedwait", error);
        if (error != ETIMEDOUT || signals_.load() != signalsBefore) return true;
    }
}

bool ThreadEvent::wait(long milliseconds) {
    timespec deadline = clockNow();
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (milliseconds % 1000) * kNsPerMs;
    if (deadline.tv_nsec >= kNsPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNsPerSecond;
    }
    return wait(&deadline);
}

void ThreadEvent::notify() {
    ++signals_;
    failureRule(pthread_cond_signal(&condition_), "pthread_cond_signal(&condition_)");
}

void ThreadEvent::notifyAll() {
    ++signals_;
    failureRule(pthread_cond_broadcast(&condition_), "pthread_cond_broadcast(&condition_)");
}

Thread::Thread() { failureRule(pthread_attr_init(&attr_), "pthread_attr_init(&attr_)"); }

Thread::~Thread() {
    bool own;
    {
        MutexLock hold(mutex_);
        own = id_ != 0 && pthread_equal(id_, pthread_self());
    }
    if (own) {
        // The body deletes its own object: nobody is left to join the
        // thread, and its entry must not look at the object once run returns.
        pthread_detach(id_);
        running_ = false;
        exiting_ = true;
        selfDeleted = this;
    } else {
        if (is_running()) cancel();
        join(id_);
    }
    pthread_attr_destroy(&attr_);
}

void Thread::start() {
    MutexLock hold(mutex_);
    if (id_ != 0) throw InternalException("Thread::start: thread already started");
    stopRequested_ = false;
    const int error = pthread_create(&id_, &attr_, &Thread::thread_process, this);
    if (error != 0) {
        id_ = 0;
        throw SyscallException("pthread_create", error);
    }
}

bool Thread::is_running() const {
    MutexLock hold(mutex_);
    return running_;
}

void Thread::cancel() {
    MutexLock hold(mutex_);
    if (id_ == 0 || status_ != 0) return;
    running_ = false;
    stopRequested_ = true;
}

int Thread::status() const {
    MutexLock hold(mutex_);
    return status_;
}

pthread_t Thread::id() const {
    MutexLock hold(mutex_);
    return id_;
}

void Thread::stopAndJoin() {
    pthread_t id;
    {
        MutexLock hold(mutex_);
        id = id_;
    }
    if (id == 0 || pthread_equal(id, pthread_self())) return;
    cancel();
    join(id);
    MutexLock hold(mutex_);
    id_ = 0;
}

void Thread::join(const pthread_t &id) {
    if (id == 0 || pthread_equal(id, pthread_self())) return;
    pthread_join(id, nullptr);
}

void Thread::yield() { sched_yield(); }

void Thread::exit() { pthread_exit(nullptr); }

void Thread::sleepCurrent(unsigned seconds) { nanosleepCurrent(seconds, 0); }

void Thread::nanosleepCurrent(unsigned seconds, long nanoseconds) {
    sched_yield();
    const timespec length = {time_t(seconds), nanoseconds};
    if (realClock()) {
        ::nanosleep(&length, nullptr);
        return;
    }
    timespec deadline;
    reltime_to_abs(&length, &deadline);
    const ClockWait marked(timespecToNs(deadline));
    const timespec slice = {0, kManualPollNs};
    while (!reached(clockNow(), deadline)) ::nanosleep(&slice, nullptr);
}

pthread_t Thread::current_id() { return pthread_self(); }

void *Thread::thread_process(void *self) {
    Thread *thread = static_cast<Thread *>(self);
    {
        MutexLock hold(thread->mutex_);
        // A stop asked for before the body began holds.
        thread->running_ = !thread->stopRequested_;
    }
    bool failed = false;
    try {
        thread->run();
    } catch (const std::exception &error) {
        if (selfDeleted == thread) return forgetSelf();
        WLAN_LOG(kLogError, "%s: %s(%d): %s", "wifi_thread", "static void* Thread::thread_process(void*)", __LINE__,
                 error.what());
        failed = true;
    } catch (...) {
        if (selfDeleted == thread) return forgetSelf();
        WLAN_LOG(kLogError, "%s: %s(%d): %s", "wifi_thread", "static void* Thread::thread_process(void*)", __LINE__,
                 "unknown error");
        failed = true;
    }
    if (selfDeleted == thread) return forgetSelf();
    MutexLock hold(thread->mutex_);
    thread->running_ = false;
    if (failed) thread->status_ = -1;
    return nullptr;
}

void Thread::thread_cleanup_process(void *self) {
    if (!self) return;
    delete static_cast<Thread *>(self);
}

void reltime_to_abs(const timespec *delay, timespec *result) {
    const timespec now = clockNow();
    long nanoseconds = now.tv_nsec + delay->tv_nsec;
    result->tv_sec = now.tv_sec + delay->tv_sec + nanoseconds / kNsPerSecond;
    result->tv_nsec = nanoseconds % kNsPerSecond;
}

void msectime_to_ts(unsigned ms, timespec *result) {
    result->tv_sec = time_t(ms / 1000);
    result->tv_nsec = long(ms % 1000) * kNsPerMs;
}

int timespec_subtract(const timespec *x, const timespec *y, timespec *result) {
    timespec ys = *y;
    if (x->tv_nsec < ys.tv_nsec) {
        const long seconds = (ys.tv_nsec - x->tv_nsec) / kNsPerSecond + 1;
        ys.tv_nsec -= kNsPerSecond * seconds;
        ys.tv_sec += seconds;
    }
    if (x->tv_nsec - ys.tv_nsec > kNsPerSecond) {
        const long seconds = (x->tv_nsec - ys.tv_nsec) / kNsPerSecond;
        ys.tv_nsec += kNsPerSecond * seconds;
        ys.tv_sec -= seconds;
    }
    result->tv_sec = x->tv_sec - ys.tv_sec;
    result->tv_nsec = x->tv_nsec - ys.tv_nsec;
    return x->tv_sec < ys.tv_sec ? 1 : 0;
}

}  // namespace wlan
