// A time-ordered list of jobs run on the one thread that calls `execute`;
// TimerManager is a thread running such a service. Callbacks run without the
// service's lock, so they may register, unregister and query other jobs (not
// unregister their own: `Unregister` waits for a running callback).
#ifndef WLANCORE_TIMER_SERVICE_H
#define WLANCORE_TIMER_SERVICE_H

#include <stdint.h>
#include <time.h>

#include <list>

#include "wlancore/Thread.h"

namespace wlan {

class TimerService {
public:
    typedef void (*Callback)(void *);
    static constexpr uint32_t kMagic = 0xDEADBEEF;

    struct TimerJob {
        uint32_t id = 0;
        int remaining = 0;  // -1 unlimited
        timespec expiry = {0, 0};
        timespec interval = {0, 0};
        Callback callback = nullptr;
        int argument = 0;
        uint32_t magic = kMagic;
    };

    TimerService();
    virtual ~TimerService();
    TimerService(const TimerService &) = delete;
    TimerService &operator=(const TimerService &) = delete;

    uint32_t Register(const timespec *delay, Callback callback, int argument, int count);
    uint32_t Register(unsigned delayMs, Callback callback, int argument, int count);
    uint32_t RegisterAbs(const timespec *expiry, Callback callback, int argument, const timespec *interval, int count);
    uint32_t RegisterAbs(const timespec *expiry, Callback callback, int argument, unsigned intervalMs, int count);
    void Unregister(unsigned id);
    bool Registered(unsigned id);
    void execute();
    void stop_async();

protected:
    // Inserts by expiry, after jobs of equal expiry; true when it became the
    // earliest job. The mutex is held.
    bool __RegisterAbs(TimerJob *job);
    // For tests of the loop's own checks: the pending jobs, mutex held.
    std::list<TimerJob *> &pendingLocked() { return pending_; }
    Mutex &mutex() { return mutex_; }
    // For tests of id wrap-around: the last id handed out.
    void seedLastId(uint32_t id) {
        MutexLock hold(mutex_);
        lastId_ = id;
    }

private:
    void clearLocked();

    Mutex mutex_;
    ThreadEvent jobDone_;
    ThreadEvent schedule_;
    int runCounter_ = 0;
    std::list<TimerJob *> pending_;
    uint32_t executingId_ = 0;
    uint32_t lastId_ = 0;
};

class TimerManager : public Thread, public TimerService {
public:
    TimerManager() = default;
    ~TimerManager() override;
    static void default_callback(void *);

protected:
    void run() override;
};

}  // namespace wlan

#endif
