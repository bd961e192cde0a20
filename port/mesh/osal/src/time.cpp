// Clock 0, the timer thread and virtual time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "blemesh_osal.h"
#include "clock.h"

namespace blemesh {
namespace osal {
namespace {

// Runs timers on one detached thread and supplies the clock, real or virtual, that timers and
// timed waits read. Starting a timer sets its deadline and wakes the thread, which picks the
// earliest one, fires it with the mutex released and looks again. Under virtual time an advance
// only raises a target and blocks; the thread steps the clock from deadline to deadline up to that
// target and tells the registered waiters. One mutex guards timers and target, a second guards the
// waiters, and the clock values are atomic so they can be read without either.
constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerSecond = 1000000000;

uint64_t monotonicNs() {
    // The steady clock is the one run() sleeps on, so a deadline counted from this value converts
    // straight back to a time point.
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

struct Timer {
    uint32_t id = 0;
    bool recurrent = false;
    blemeshOsal_timerCallback_t callback = nullptr;
    void *userData = nullptr;
    bool running = false;
    uint64_t deadline = 0;
    uint64_t period = 0;
    uint64_t startOrder = 0;  // breaks ties between equal deadlines
};

class TimeService {
public:
    static TimeService &get() {
        // Never destroyed: timers may be touched by threads still running at exit.
        static TimeService *service = new TimeService();
        return *service;
    }

    // Takes no lock, so it can be called with either mutex held, as start() and notifyWaiters()
    // do.
    uint64_t now() const { return virtual_.load() ? virtualNow_.load() : monotonicNs(); }
    bool isVirtual() const { return virtual_.load(); }

    void enableVirtual(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the switch from off to on resets the clock; enabling twice keeps the virtual time
        // reached so far. Setting the target to the same value leaves no advance pending.
        if (on && !virtual_.load()) {
            virtualNow_ = monotonicNs();
            target_ = virtualNow_;
        }
        virtual_ = on;
        wake_.notify_all();
    }

    int advance(uint64_t ms) {
        // The timer thread is what moves the clock, so an advance from a callback would wait for
        // itself and is refused.
        if (!virtual_.load() || onTimerThread()) return BLEMESH_OSAL_FAIL;
        std::unique_lock<std::mutex> lock(mutex_);
        startThread();
        // Building on the pending target makes overlapping advances add up: at 1000 ms, advances
        // of 10 and 5 give targets of 1010 and 1015, and each caller waits for its own goal.
        target_ = std::max(target_, virtualNow_.load()) + ms * kNsPerMs;
        const uint64_t goal = target_;
        wake_.notify_all();
        done_.wait(lock, [&] { return virtualNow_.load() >= goal || !virtual_.load(); });
        return BLEMESH_OSAL_OK;
    }

    int create(blemeshOsal_timer_t *handle, bool recurrent, blemeshOsal_timerCallback_t callback, void *userData) {
        auto timer = std::make_unique<Timer>();
        std::lock_guard<std::mutex> lock(mutex_);
        timer->id = ++lastId_;
        timer->recurrent = recurrent;
        timer->callback = callback;
        timer->userData = userData;
        handle->impl = timer.get();
        handle->id = timer->id;
        // std::move is only a cast here and the pointer is moved inside emplace, so timer.get()
        // still yields the key whichever argument is evaluated first.
        timers_.emplace(timer.get(), std::move(timer));
        startThread();
        return BLEMESH_OSAL_OK;
    }

    int start(blemeshOsal_timer_t *handle, uint32_t ms) {
        std::lock_guard<std::mutex> lock(mutex_);
        Timer *timer = find(handle);
        // A recurrent timer with period 0 would stay due forever, and the virtual loop would never
        // get past it. A one-shot timer with 0 is allowed and is due at once.
        if (!timer || (timer->recurrent && ms == 0)) return BLEMESH_OSAL_FAIL;
        timer->period = uint64_t(ms) * kNsPerMs;
        timer->deadline = now() + timer->period;
        timer->startOrder = ++lastOrder_;
        timer->running = true;
        wake_.notify_all();
        return BLEMESH_OSAL_OK;
    }

    int stop(blemeshOsal_timer_t *handle) {
        std::unique_lock<std::mutex> lock(mutex_);
        Timer *timer = find(handle);
        if (!timer) return BLEMESH_OSAL_FAIL;
        // Cleared before the wait, so a recurrent timer that fire() has already rescheduled is not
        // picked again.
        timer->running = false;
        waitNotFiring(lock, timer);
        return BLEMESH_OSAL_OK;
    }

    int remove(blemeshOsal_timer_t *handle) {
        std::unique_lock<std::mutex> lock(mutex_);
        Timer *timer = find(handle);
        if (!timer) return BLEMESH_OSAL_FAIL;
        timer->running = false;
        // The Timer may be freed only after its callback has returned, because user data often
        // goes away right after the delete. A callback deleting its own timer does not wait.
        waitNotFiring(lock, timer);
        timers_.erase(timer);
        handle->impl = nullptr;
        return BLEMESH_OSAL_OK;
    }

    int isRunning(blemeshOsal_timer_t *handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        Timer *timer = find(handle);
        // A one-shot timer already reads as stopped inside its own callback, while a recurrent one
        // still reads as running.
        return timer && timer->running ? 1 : 0;
    }

    void addWaiter(ClockWaiter *waiter) {
        std::lock_guard<std::mutex> lock(waitersMutex_);
        waiters_.insert(waiter);
    }

    void removeWaiter(ClockWaiter *waiter) {
        std::lock_guard<std::mutex> lock(waitersMutex_);
        waiters_.erase(waiter);
    }

    int waiterCount() {
        std::lock_guard<std::mutex> lock(waitersMutex_);
        return int(waiters_.size());
    }

private:
    TimeService() = default;

    Timer *find(blemeshOsal_timer_t *handle) {
        if (!handle || !handle->impl) return nullptr;
        // The handle's pointer is only compared as a key and not followed, so a handle unknown to
        // the map is rejected without reading its memory.
        auto it = timers_.find(static_cast<Timer *>(handle->impl));
        return it == timers_.end() ? nullptr : it->second.get();
    }

    bool onTimerThread() const { return threadStarted_ && std::this_thread::get_id() == threadId_; }

    // A callback may stop or delete its own timer; other threads wait for it.
    void waitNotFiring(std::unique_lock<std::mutex> &lock, Timer *timer) {
        if (onTimerThread()) return;
        fired_.wait(lock, [&] { return firing_ != timer; });
    }

    void startThread() {
        // Called with the mutex held. The new thread must take that mutex first in run(), so
        // threadId_ is set before any callback can ask onTimerThread().
        if (threadStarted_) return;
        threadStarted_ = true;
        std::thread worker([this] { run(); });
        threadId_ = worker.get_id();
        worker.detach();
    }

    Timer *earliest() {
        Timer *best = nullptr;
        for (auto &entry : timers_) {
            Timer *t = entry.second.get();
            if (!t->running) continue;
            // Equal deadlines go to the timer started first; a recurrent timer takes a new order
            // each time it fires and so falls in behind the others.
            if (!best || t->deadline < best->deadline ||
                (t->deadline == best->deadline && t->startOrder < best->startOrder))
                best = t;
        }
        return best;
    }

    void notifyWaiters() {
        // Held across the clockMoved calls, so a wait that is ending blocks in removeWaiter and
        // its object cannot disappear while it is being called.
        std::lock_guard<std::mutex> lock(waitersMutex_);
        const uint64_t time = now();
        for (auto it = waiters_.begin(); it != waiters_.end();)
            it = (*it)->clockMoved(time) ? std::next(it) : waiters_.erase(it);
    }

    void fire(std::unique_lock<std::mutex> &lock, Timer *timer) {
        if (timer->recurrent) {
            // Counting from the old deadline rather than from now keeps the period from drifting.
            // On the real clock, a deadline of 100 ms with period 10 fired at 135 gives 110, which
            // is past, so the next is 145. Virtual time runs each missed period instead.
            timer->deadline += timer->period;
            // A real clock that fell behind skips the missed periods.
            if (!virtual_.load() && timer->deadline <= monotonicNs()) timer->deadline = monotonicNs() + timer->period;
            timer->startOrder = ++lastOrder_;
        } else {
            // Cleared before the callback, so a callback that starts its own timer again is not
            // undone afterwards.
            timer->running = false;
        }
        firing_ = timer;
        // Copied while locked, because the callback may delete the timer; nothing below reads it
        // again.
        auto callback = timer->callback;
        void *userData = timer->userData;
        lock.unlock();
        // Waits whose deadline this step reached are let go before the callback runs.
        if (virtual_.load()) notifyWaiters();
        if (callback) callback(userData);
        lock.lock();
        firing_ = nullptr;
        fired_.notify_all();
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Timer *next = earliest();
            if (virtual_.load()) {
                // With a 10 ms recurrent timer started at 1000, an advance of 25 fires at 1010 and
                // 1020, then moves the clock to 1025 and leaves 1030 pending.
                if (next && next->deadline <= target_) {
                    // A deadline can lie behind the clock, and virtual time must not go back.
                    if (next->deadline > virtualNow_) virtualNow_ = next->deadline;
                    fire(lock, next);
                    continue;
                }
                if (virtualNow_ < target_) {
                    virtualNow_ = target_;
                    lock.unlock();
                    notifyWaiters();
                    lock.lock();
                    // The mutex was released, so timers may have changed; look again before
                    // reporting the advance done.
                    continue;
                }
                done_.notify_all();
                wake_.wait(lock);
                continue;
            }
            if (!next) {
                wake_.wait(lock);
            } else if (next->deadline <= monotonicNs()) {
                fire(lock, next);
            } else {
                // A notification ends this sleep early, so a newly started timer with a nearer
                // deadline is seen.
                wake_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next->deadline)));
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;   // the timer thread: timers or time changed
    std::condition_variable done_;   // advance callers: virtual time reached
    std::condition_variable fired_;  // stop/delete: a callback finished
    // Owns the timers; handles hold only the raw pointer, which is also the key.
    std::map<Timer *, std::unique_ptr<Timer>> timers_;
    Timer *firing_ = nullptr;
    uint32_t lastId_ = 0;
    uint64_t lastOrder_ = 0;
    bool threadStarted_ = false;
    std::thread::id threadId_;
    std::atomic<bool> virtual_{envVirtual()};
    std::atomic<uint64_t> virtualNow_{monotonicNs()};
    // Must stay declared after virtualNow_, since members are initialised in declaration order.
    uint64_t target_ = virtualNow_.load();

    std::mutex waitersMutex_;
    std::set<ClockWaiter *> waiters_;

    static bool envVirtual() {
        const char *value = std::getenv("BLEMESH_VIRTUAL_TIME");
        // Only the exact value "1" turns virtual time on, read once when the service is built.
        return value && std::strcmp(value, "1") == 0;
    }
};

}  // namespace

uint64_t nowNs() { return TimeService::get().now(); }
bool virtualTime() { return TimeService::get().isVirtual(); }
void addWaiter(ClockWaiter *waiter) { TimeService::get().addWaiter(waiter); }
void removeWaiter(ClockWaiter *waiter) { TimeService::get().removeWaiter(waiter); }
int waiterCount() { return TimeService::get().waiterCount(); }

}  // namespace osal
}  // namespace blemesh

using blemesh::osal::TimeService;

extern "C" {

int blemeshOsal_timeClockTime(int clock_id, blemeshOsal_timespec_t *out) {
    if (clock_id != 0 || !out) return BLEMESH_OSAL_FAIL;
    const uint64_t ns = TimeService::get().now();
    // 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
    out->tv_sec = int64_t(ns / blemesh::osal::kNsPerSecond);
    out->tv_nsec = int64_t(ns % blemesh::osal::kNsPerSecond);
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_timeTimerCreate(blemeshOsal_timer_t *timer, int clock_id, int recurrent,
                                blemeshOsal_timerCallback_t callback, void *user_data) {
    if (!timer || clock_id != 0 || !callback) return BLEMESH_OSAL_FAIL;
    return TimeService::get().create(timer, recurrent != 0, callback, user_data);
}

int blemeshOsal_timeTimerStart(blemeshOsal_timer_t *timer, uint32_t ms) { return TimeService::get().start(timer, ms); }
int blemeshOsal_timeTimerStop(blemeshOsal_timer_t *timer) { return TimeService::get().stop(timer); }
int blemeshOsal_timeTimerDelete(blemeshOsal_timer_t *timer) { return TimeService::get().remove(timer); }
int blemeshOsal_timeTimerIsRunning(blemeshOsal_timer_t *timer) { return TimeService::get().isRunning(timer); }

int blemeshOsal_virtualTimeEnable(int enabled) {
    TimeService::get().enableVirtual(enabled != 0);
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_virtualTimeIsEnabled(void) { return TimeService::get().isVirtual() ? 1 : 0; }

int blemeshOsal_virtualTimeAdvance(uint64_t ms) { return TimeService::get().advance(ms); }

int blemeshOsal_virtualTimeWaiters(void) { return blemesh::osal::waiterCount(); }

}  // extern "C"
