#include "wlancore/TimerService.h"

#include <exception>
#include <memory>

#include "Log.h"
#include "wlancore/Clock.h"
#include "wlancore/Exception.h"

namespace wlan {
namespace {

bool before(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void *argumentPointer(int argument) { return reinterpret_cast<void *>(static_cast<intptr_t>(argument)); }

}  // namespace

TimerService::TimerService() : jobDone_(mutex_), schedule_(mutex_) {}

TimerService::~TimerService() {
    MutexLock hold(mutex_);
    clearLocked();
}

void TimerService::clearLocked() {
    for (TimerJob *job : pending_) delete job;
    pending_.clear();
}

uint32_t TimerService::Register(const timespec *delay, Callback callback, int argument, int count) {
    if (!delay) throw Exception("RegisterAbs: bad argument(s)");
    timespec expiry;
    reltime_to_abs(delay, &expiry);
    return RegisterAbs(&expiry, callback, argument, delay, count);
}

uint32_t TimerService::Register(unsigned delayMs, Callback callback, int argument, int count) {
    timespec delay;
    msectime_to_ts(delayMs, &delay);
    return Register(&delay, callback, argument, count);
}

uint32_t TimerService::RegisterAbs(const timespec *expiry, Callback callback, int argument, unsigned intervalMs,
                                   int count) {
    timespec interval;
    msectime_to_ts(intervalMs, &interval);
    return RegisterAbs(expiry, callback, argument, &interval, count);
}

uint32_t TimerService::RegisterAbs(const timespec *expiry, Callback callback, int argument, const timespec *interval,
                                   int count) {
    if (!expiry || !callback || count < -1) throw Exception("RegisterAbs: bad argument(s)");
    std::unique_ptr<TimerJob> job(new TimerJob);
    job->remaining = count;
    job->expiry = *expiry;
    job->callback = callback;
    job->argument = argument;
    MutexLock hold(mutex_);
    lastId_ = lastId_ + 1 == 0 ? lastId_ + 2 : lastId_ + 1;
    job->id = lastId_;
    const uint32_t id = job->id;
    if (interval) {
        job->interval = *interval;
        if (count == 0) return id;
    } else {
        job->remaining = 1;
    }
    if (__RegisterAbs(job.release())) schedule_.notify();
    return id;
}

bool TimerService::__RegisterAbs(TimerJob *job) {
    auto at = pending_.begin();
    while (at != pending_.end() && !before(job->expiry, (*at)->expiry)) ++at;
    const bool earliest = at == pending_.begin();
    pending_.insert(at, job);
    return earliest;
}

void TimerService::Unregister(unsigned id) {
    MutexLock hold(mutex_);
    while (executingId_ == id) jobDone_.wait();
    if (pending_.empty()) return;
    const uint32_t earliest = pending_.front()->id;
    for (auto at = pending_.begin(); at != pending_.end(); ++at) {
        if ((*at)->id != id) continue;
        delete *at;
        pending_.erase(at);
        break;
    }
    if (id == earliest) schedule_.notify();
}

bool TimerService::Registered(unsigned id) {
    MutexLock hold(mutex_);
    if (id != 0 && executingId_ == id) return true;
    for (TimerJob *job : pending_) {
        if (job->id == id) return true;
    }
    return false;
}

void TimerService::execute() {
    MutexLock hold(mutex_);
    if (runCounter_++ < 0) return;
    for (;;) {
        if (pending_.empty()) {
            schedule_.wait();
            if (runCounter_ < 1) return;
            continue;
        }
        TimerJob *next = pending_.front();
        if (next->magic != kMagic) throw InternalException("FATAL ERROR: run: timerjob has bad magic");
        if (before(clockNow(), next->expiry)) {
            const timespec expiry = next->expiry;
            schedule_.wait(&expiry);
            if (runCounter_ < 1) return;
            continue;
        }
        std::unique_ptr<TimerJob> job(next);
        pending_.pop_front();
        executingId_ = job->id;
        mutex_.unlock();
        try {
            job->callback(argumentPointer(job->argument));
        } catch (...) {
            mutex_.lock();
            executingId_ = 0;
            jobDone_.notifyAll();
            throw;
        }
        mutex_.lock();
        const bool again = job->remaining == -1 || job->remaining-- > 1;
        // A stop during the callback discards this job too.
        if (again && runCounter_ >= 1) {
            reltime_to_abs(&job->interval, &job->expiry);
            __RegisterAbs(job.release());
        }
        executingId_ = 0;
        jobDone_.notifyAll();
        if (runCounter_ < 1) return;
    }
}

void TimerService::stop_async() {
    MutexLock hold(mutex_);
    --runCounter_;
    clearLocked();
    schedule_.notifyAll();
}

TimerManager::~TimerManager() {
    stop_async();
    stopAndJoin();
}

void TimerManager::run() {
    try {
        execute();
    } catch (const std::exception &error) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", "wifi_timer_mgr", "virtual void TimerManager::run()", __LINE__,
                 error.what());
    }
    WLAN_LOG(kLogVerbose, "%s: %s thread finished", "wifi_timer_mgr", "wifi_timer_mgr");
}

void TimerManager::default_callback(void *) { WLAN_LOG(kLogVerbose, "%s: default_callback", "wifi_timer_mgr"); }

}  // namespace wlan
