// Clock and timers. One timer thread runs every callback. Under virtual time
// the timer thread also moves the clock: an advance hands it a target and it
// walks the due timers in deadline order, setting the clock to each one's
// deadline before its callback runs.
#include "clock.h"

#include "ujo_osal.h"

#include <sys/time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

// One timer's state, guarded by the service's mutex. Starting arms it, firing disarms it and marks
// it running, and a periodic timer is armed again once its callback returns.
struct ujoTime_timer_s {
    ujoTime_timerCallback_t callback = nullptr;
    void *argument = nullptr;
    bool armed = false;
    bool running = false;
    // Set when a callback deletes its own timer; the timer thread frees the object after the
    // callback returns.
    bool deleteAfterRun = false;
    bool periodic = false;
    uint64_t periodNs = 0;
    uint64_t generation = 0;  // moves on every start and stop
    uint64_t deadlineNs = 0;
    uint64_t order = 0;  // arming order breaks deadline ties
};

namespace ujo_osal {
namespace {

uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t wallNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Source of the current time, switched between the kernel's clocks and a stored virtual value. The
// virtual value starts at the monotonic reading, so deadlines set before the switch keep their
// meaning.
class TimeBase {
public:
    static TimeBase &get() {
        static TimeBase *base = new TimeBase();  // outlives every thread
        return *base;
    }

    bool isVirtual() const { return virtual_.load(std::memory_order_acquire); }

    uint64_t now() const { return isVirtual() ? virtualNow_.load(std::memory_order_acquire) : monotonicNs(); }

    // Virtual wall time is the wall reading taken at the switch plus the virtual time gone by:
    // switched on at 12:00:00 and advanced by 5000 ms, it gives 12:00:05.
    uint64_t wall() const {
        if (!isVirtual()) return wallNs();
        return wallAtEnable_ + (virtualNow_.load() - virtualAtEnable_);
    }

    // Turning it on while already on leaves the virtual time where it is. The base values are
    // written before the flag is released, so a thread that sees the flag sees them too.
    void enable(bool on) {
        if (on && !isVirtual()) {
            virtualAtEnable_ = monotonicNs();
            wallAtEnable_ = wallNs();
            virtualNow_.store(virtualAtEnable_);
        }
        virtual_.store(on, std::memory_order_release);
    }

    void setVirtualNow(uint64_t ns) { virtualNow_.store(ns, std::memory_order_release); }

    std::atomic<int> waiters{0};

private:
    TimeBase() {
        const char *env = std::getenv("UJO_OSAL_VIRTUAL_TIME");
        if (env && std::strcmp(env, "1") == 0) enable(true);
    }

    std::atomic<bool> virtual_{false};
    std::atomic<uint64_t> virtualNow_{0};
    uint64_t virtualAtEnable_ = 0;
    uint64_t wallAtEnable_ = 0;
};

// Owns the live timers and the one thread that runs their callbacks. A single mutex guards the
// timers, the arming order and the advance target; a single condition variable wakes the timer
// thread, stoppers waiting for a callback, and threads waiting in an advance.
class TimerService {
public:
    static TimerService &get() {
        static TimerService *service = new TimerService();  // its thread never ends
        return *service;
    }

    // Reads the handle before writing it, so the caller must have initialized it, for instance to
    // null. A value that is not in the live set is overwritten.
    int create(ujoTime_timer_t *out, ujoTime_timerCallback_t callback, void *argument, bool periodic) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (*out && live_.count(*out)) return UJO_OSAL_EXISTS;
        auto *timer = new (std::nothrow) ujoTime_timer_s();
        if (!timer) return UJO_OSAL_NO_MEMORY;
        timer->callback = callback;
        timer->argument = argument;
        timer->periodic = periodic;
        live_.insert(timer);
        *out = timer;
        return UJO_OSAL_OK;
    }

    // Starting an armed timer replaces its deadline. A period of 0 is due at once, and under
    // virtual time it fires without an advance.
    int start(ujoTime_timer_t timer, uint32_t periodMs) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!live_.count(timer)) return UJO_OSAL_INVALID;
        timer->armed = true;
        timer->periodNs = uint64_t(periodMs) * 1000000ull;
        timer->deadlineNs = TimeBase::get().now() + timer->periodNs;
        timer->order = ++order_;
        ++timer->generation;
        startThreadLocked();
        // The timer thread may be sleeping towards a later deadline and has to choose again.
        cv_.notify_all();
        return UJO_OSAL_OK;
    }

    // Serves both stop and delete. Disarming comes first, so the timer cannot fire again while
    // this call waits for a running callback.
    int stop(ujoTime_timer_t timer, bool remove) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!live_.count(timer)) return UJO_OSAL_INVALID;
        timer->armed = false;
        ++timer->generation;
        const bool onTimerThread = std::this_thread::get_id() == threadId_;
        // A callback that stops its own timer would wait for itself forever, so it returns at once
        // and leaves any deletion to the timer thread.
        if (timer->running && onTimerThread) {
            if (remove) timer->deleteAfterRun = true;
            return UJO_OSAL_OK;
        }
        cv_.wait(lock, [&] { return !timer->running; });
        if (remove) {
            live_.erase(timer);
            delete timer;
        }
        return UJO_OSAL_OK;
    }

    // Gives 0 while the timer's callback runs, even for a periodic timer, because firing disarms
    // it first, unless the callback has started it again.
    int isRunning(ujoTime_timer_t timer) {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_.count(timer) && timer->armed ? 1 : 0;
    }

    int armed() {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (auto *t : live_) n += t->armed ? 1 : 0;
        return n;
    }

    int advance(uint64_t ms) {
        TimeBase &base = TimeBase::get();
        if (!base.isVirtual()) return UJO_OSAL_FAIL;
        std::unique_lock<std::mutex> lock(mutex_);
        startThreadLocked();
        // The target can lag behind the clock, as on the first advance when it is still 0;
        // counting from there would move time too little or not at all.
        if (target_ < base.now()) target_ = base.now();
        target_ += ms * 1000000ull;
        // Advances from several threads add up: 100 ms and then 50 ms make a target 150 ms on,
        // while the first caller waits only for its own 100.
        const uint64_t mine = target_;
        cv_.notify_all();
        if (std::this_thread::get_id() == threadId_) {
            // From a callback: the timer thread moves the clock once this
            // callback has returned.
            return UJO_OSAL_OK;
        }
        // Done once the clock is there and every timer due by then has run:
        // the clock reaches a deadline just before that timer's callback.
        cv_.wait(lock, [&] {
            if (base.now() < mine || firing_) return false;
            const ujoTime_timer_t next = earliestLocked();
            return !next || next->deadlineNs > mine;
        });
        return UJO_OSAL_OK;
    }

private:
    TimerService() = default;

    // Called with the mutex held. The new thread blocks on that mutex first, so the thread id is
    // stored before any callback can compare against it.
    void startThreadLocked() {
        if (started_) return;
        started_ = true;
        std::thread worker([this] { run(); });
        threadId_ = worker.get_id();
        worker.detach();
    }

    // Scans the armed timers for the smallest deadline. Two timers due at the same instant run in
    // the order they were armed.
    ujoTime_timer_t earliestLocked() const {
        ujoTime_timer_t best = nullptr;
        for (auto *t : live_) {
            if (!t->armed) continue;
            if (!best || t->deadlineNs < best->deadlineNs ||
                (t->deadlineNs == best->deadlineNs && t->order < best->order))
                best = t;
        }
        return best;
    }

    // Enters and leaves with the lock held but drops it around the callback, so the callback may
    // itself start, stop or create timers.
    void fireLocked(std::unique_lock<std::mutex> &lock, ujoTime_timer_t timer) {
        timer->armed = false;
        timer->running = true;
        // Copied before unlocking, since the callback may start the timer again and change both
        // generation and deadline.
        const uint64_t generation = timer->generation;
        const uint64_t due = timer->deadlineNs;
        auto callback = timer->callback;
        void *argument = timer->argument;
        firing_ = true;
        lock.unlock();
        if (callback) callback(argument);
        lock.lock();
        firing_ = false;
        timer->running = false;
        if (timer->deleteAfterRun) {
            live_.erase(timer);
            delete timer;
        } else if (timer->periodic && timer->generation == generation && timer->periodNs > 0) {
            // Neither stopped nor started again by its callback: the next
            // period follows the last deadline, so the beat does not drift.
            timer->armed = true;
            // With a period of 100 ms, a deadline at 1000 and a callback that ends at 1030, the
            // next deadline is 1100, not 1130. Re-arming happens before the lock is released, so a
            // waiting advance sees the new deadline and does not return too early.
            timer->deadlineNs = due + timer->periodNs;
            timer->order = ++order_;
        }
        cv_.notify_all();
    }

    // Each pass chooses the earliest timer afresh, because timers may have changed while the lock
    // was released. Under virtual time, advancing 250 ms with a 100 ms periodic timer just started
    // fires it at 100 and 200, then moves the clock to 250.
    void run() {
        TimeBase &base = TimeBase::get();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ujoTime_timer_t next = earliestLocked();
            if (base.isVirtual()) {
                const uint64_t now = base.now();
                if (next && next->deadlineNs <= std::max(now, target_)) {
                    // A timer that is already overdue fires without setting the clock back.
                    if (next->deadlineNs > now) base.setVirtualNow(next->deadlineNs);
                    fireLocked(lock, next);
                    continue;
                }
                // No timer is left that falls due by the target, so the clock covers the remaining
                // distance in one step and waiting advances can check again.
                if (target_ > now) {
                    base.setVirtualNow(target_);
                    cv_.notify_all();
                    continue;
                }
                cv_.wait_for(lock, std::chrono::milliseconds(50));  // looks again if virtual time is switched off
                continue;
            }
            if (!next) {
                cv_.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            const uint64_t now = base.now();
            if (next->deadlineNs <= now) {
                fireLocked(lock, next);
                continue;
            }
            // A start cuts this sleep short through the condition variable; after any wake-up the
            // loop compares deadlines again.
            cv_.wait_for(lock, std::chrono::nanoseconds(next->deadlineNs - now));
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<ujoTime_timer_t> live_;
    uint64_t order_ = 0;
    // Virtual time the clock is to reach; raised by advances, followed by the timer thread.
    uint64_t target_ = 0;
    bool started_ = false;
    bool firing_ = false;  // a callback runs on the timer thread
    std::thread::id threadId_;
};

}  // namespace

uint64_t nowNs() { return TimeBase::get().now(); }
bool virtualTime() { return TimeBase::get().isVirtual(); }

WaiterScope::WaiterScope() { TimeBase::get().waiters.fetch_add(1); }
WaiterScope::~WaiterScope() { TimeBase::get().waiters.fetch_sub(1); }

}  // namespace ujo_osal

using ujo_osal::TimeBase;
using ujo_osal::TimerService;

extern "C" int ujoTime_time(ujoTime_t *out) {
    if (!out) return UJO_OSAL_NULL;
    const uint64_t ns = TimeBase::get().wall();
    out->seconds = static_cast<int64_t>(ns / 1000000000ull);
    // The remainder below a second is cut to whole microseconds: 1250000900 ns gives 1 s and
    // 250000 us.
    out->microseconds = static_cast<int64_t>((ns % 1000000000ull) / 1000ull);
    return UJO_OSAL_OK;
}

extern "C" int ujoTime_clockTime(int clock, ujoTime_spec_t *out) {
    if (!out) return UJO_OSAL_NULL;
    if (clock != 0 && clock != 1 && clock != 3) return UJO_OSAL_INVALID;
    const uint64_t ns = TimeBase::get().now();
    out->seconds = static_cast<int64_t>(ns / 1000000000ull);
    out->nanoseconds = static_cast<int64_t>(ns % 1000000000ull);
    return UJO_OSAL_OK;
}

extern "C" int ujoTime_timerNew(ujoTime_timer_t *timer, int type, uint32_t flags, ujoTime_timerCallback_t callback,
                                void *argument) {
    if (!timer || !callback) return UJO_OSAL_NULL;
    if (type != 0 && type != 2) return UJO_OSAL_INVALID;
    if (flags > 1) return UJO_OSAL_INVALID;
    return TimerService::get().create(timer, callback, argument, flags == 1);
}

extern "C" int ujoTime_timerStart(ujoTime_timer_t timer, uint32_t period_ms) {
    if (!timer) return UJO_OSAL_NULL;
    return TimerService::get().start(timer, period_ms);
}

extern "C" int ujoTime_timerStop(ujoTime_timer_t timer) {
    if (!timer) return UJO_OSAL_NULL;
    return TimerService::get().stop(timer, false);
}

extern "C" int ujoTime_timerDelete(ujoTime_timer_t timer) {
    if (!timer) return UJO_OSAL_NULL;
    return TimerService::get().stop(timer, true);
}

extern "C" int ujoTime_timerIsRunning(ujoTime_timer_t timer) {
    if (!timer) return 0;
    return TimerService::get().isRunning(timer);
}

extern "C" int ujoOsal_virtualTimeEnable(int enabled) {
    TimeBase::get().enable(enabled != 0);
    return UJO_OSAL_OK;
}

extern "C" int ujoOsal_virtualTimeIsEnabled(void) { return TimeBase::get().isVirtual() ? 1 : 0; }

extern "C" int ujoOsal_virtualTimeAdvance(uint64_t ms) { return TimerService::get().advance(ms); }

extern "C" int ujoOsal_virtualTimeWaiters(void) { return TimeBase::get().waiters.load(); }

extern "C" int ujoOsal_armedTimers(void) { return TimerService::get().armed(); }
