// The Wi-Fi daemon's thin layer over POSIX threads: every long-lived worker
// derives from Thread, state is guarded by Mutex and waited for on
// ThreadEvent. A failing primitive raises SyscallException (or, while
// another exception propagates, is written to standard error), so code above
// never tests return codes. Every time-out is on the daemon's clock.
#ifndef WLANCORE_THREAD_H
#define WLANCORE_THREAD_H

#include <pthread.h>
#include <time.h>

#include <atomic>

namespace wlan {

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void lock();
    void unlock();
    // True when taken, false when another holder has it.
    bool try_lock();
    pthread_mutex_t *native() { return &mutex_; }

private:
    pthread_mutex_t mutex_;
};

// Holds a Mutex for its own lifetime.
class MutexLock {
public:
    explicit MutexLock(Mutex &mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() { mutex_.unlock(); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

private:
    Mutex &mutex_;
};

// A condition on a Mutex the caller holds while waiting. Wake-ups without a
// signal are possible: callers re-test their condition.
class ThreadEvent {
public:
    explicit ThreadEvent(Mutex &mutex);
    ~ThreadEvent();
    ThreadEvent(const ThreadEvent &) = delete;
    ThreadEvent &operator=(const ThreadEvent &) = delete;

    void wait();
    // Until signalled (true) or the absolute deadline on the daemon's clock
    // has passed (false).
    bool wait(const timespec *deadline);
    bool wait(long milliseconds);
    void notify();
    void notifyAll();

private:
    bool waitOnManualClock(const timespec *deadline);

    Mutex &mutex_;
    pthread_condattr_t ca_;
    pthread_cond_t condition_;
    // Signals sent, for waits on a manual clock.
    std::atomic<unsigned> signals_{0};
};

// A worker thread. A subclass whose `run` reads its own members stops and
// joins the thread in its own destructor (`stopAndJoin`), before they go.
// A body may delete its own object; the thread then ends when `run` returns,
// and the body must not touch the object after the delete.
class Thread {
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Raises SyscallException "pthread_create" on failure and
    // InternalException when already started.
    void start();
    bool is_running() const;
    // Asks the body to end: clears the running flag the body's loop tests.
    void cancel();
    // -1 once the body ended by letting an exception escape, else 0.
    int status() const;
    pthread_t id() const;

    static void join(const pthread_t &id);
    void testcancel() {}
    void yield();
    void exit();
    void sleep(unsigned seconds) { sleepCurrent(seconds); }
    void nanosleep(unsigned seconds, long nanoseconds) { nanosleepCurrent(seconds, nanoseconds); }
    static void sleepCurrent(unsigned seconds);
    static void nanosleepCurrent(unsigned seconds, long nanoseconds);
    static pthread_t current_id();
    static void *thread_process(void *self);
    static void thread_cleanup_process(void *self);

protected:
    virtual void run() = 0;
    // Cancels and joins the thread unless called on it; the id is 0 after.
    void stopAndJoin();

private:
    int status_ = 0;
    bool running_ = false;
    pthread_t id_ = 0;
    pthread_attr_t attr_;
    bool exiting_ = false;
    // A stop asked for before the body began, so that it still holds.
    bool stopRequested_ = false;
    mutable Mutex mutex_;
};

// result = now on the daemon's clock + delay.
void reltime_to_abs(const timespec *delay, timespec *result);
void msectime_to_ts(unsigned ms, timespec *result);
// result = x - y; 1 when the difference is negative, else 0.
int timespec_subtract(const timespec *x, const timespec *y, timespec *result);

}  // namespace wlan

#endif
