// A timer queue: one suspend-safe work thread that delivers the callbacks
// of the waits placed on it in order of expiration, letting the speaker
// suspend between them. Only timers (Timer.h) talk to a queue.
#ifndef OXAD_TIMERQUEUE_H
#define OXAD_TIMERQUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "oxad/BootTimeClock.h"
#include "oxad/Log.h"
#include "oxad/SuspendSafeThread.h"
#include "oxad/TimerTypes.h"
#include "oxad/TrackedLock.h"
#include "oxad/metrics/TaviraIDs.h"
#include "oxaengine_export.h"

namespace Oxad {

// Keeps waits sorted by expiration and runs their callbacks one at a time on a single work thread.
// TimerQueue is the handle that timers own, and TimerQueueCore holds the state and is also kept
// alive by its running thread. Timer calls only edit two containers under mMutex, the pending
// waits and the cancelled ones, and interrupt the thread when it must look again. The thread loops
// through waiting for an entry, delivering cancellations, sleeping towards the earliest expiration
// and delivering what is due. Callbacks run without mMutex held, so they may start or cancel
// waits.
template <typename Clock>
class Timer;

namespace detail {

// Below this a wait is slept plainly (the speaker stays awake).
constexpr std::chrono::milliseconds kPlainSleepLimit{100};
constexpr const char *kTimerQueueThreadName = "TimerQueue Work";

OXA_EXPORT void nameTimerQueueThread();
OXA_EXPORT void recordNullTimerCallback(const std::string &operation, const std::string &tag);

// The queue's state and work thread. The running thread holds the core, so
// a queue released on its own thread ends its loop without joining itself.
template <typename Clock>
class TimerQueueCore : public std::enable_shared_from_this<TimerQueueCore<Clock>> {
public:
    using TimerPtr = std::shared_ptr<Timer<Clock>>;
    using Callback = std::function<void(TimerCallbackCode)>;
    using TimePoint = typename Clock::time_point;

    struct TimerInfo {
        TimerPtr timer;
        Callback callback;
        TimePoint expiration;
    };
    // The timer's address breaks ties, so two timers due at the same moment both stay in the set.
    // The same timer with the same expiration counts as equal: a second such wait is not inserted,
    // and the first callback stays.
    struct ExpirationLess {
        bool operator()(const TimerInfo &a, const TimerInfo &b) const {
            if (a.expiration != b.expiration) return a.expiration < b.expiration;
            return std::less<Timer<Clock> *>()(a.timer.get(), b.timer.get());
        }
    };

    explicit TimerQueueCore(const std::string &tag) : mTag(tag) {}

    void run() {
        // The exchange lets only one caller create the thread until stop clears the flag.
        if (mRunning.exchange(true)) return;
        OXAD_LOG(kLogTrace, "TimerQueue:run:tag=%s", mTag.c_str());
        std::shared_ptr<TimerQueueCore> self = this->shared_from_this();
        mThread.initialize([self] { self->workThread(); }, mTag);
    }

    void stop() {
        // The flag is cleared before the interrupt, so the woken thread finds it false and leaves
        // its loop.
        if (mRunning.exchange(false)) {
            OXAD_LOG(kLogTrace, "TimerQueue:stop:tag=%s", mTag.c_str());
            mThread.interrupt();
            // True when a callback, or the release of a timer after it, gave up the queue's last
            // owner. A thread cannot join itself, so it is detached and ends its loop while its
            // own reference keeps the core alive.
            if (std::this_thread::get_id() == mWorkThreadId.load()) {
                mThread.detach();
            } else {
                mThread.join();
            }
        }
        // Declared outside the locked block so that the timers and callbacks are destroyed after
        // mMutex is released; their destructors may run code that calls back into the queue.
        std::set<TimerInfo, ExpirationLess> dropped;
        std::list<TimerInfo> droppedCancels;
        {
            auto lock = TrackedLock(mMutex, "TimerQueue", "stop");
            dropped.swap(mTimers);
            droppedCancels.swap(mCancelledTimers);
        }
    }

    void start(const TimerPtr &timer, Callback callback, TimePoint expiration) {
        if (!callback) {
            recordNullTimerCallback("start", mTag);
            return;
        }
        auto lock = TrackedLock(mMutex, "TimerQueue", "start");
        mTimers.insert(TimerInfo{timer, std::move(callback), expiration});
        // The thread needs waking only if this timer is now first. While it sleeps towards 500, a
        // wait of another timer for 200 interrupts it, but one for 800 does not.
        if (mTimers.begin()->timer == timer) mThread.interrupt();
    }

    void cancel(const TimerPtr &timer) {
        auto lock = TrackedLock(mMutex, "TimerQueue", "cancel");
        for (auto it = mTimers.begin(); it != mTimers.end(); ++it) {
            // The set is ordered by expiration, so the first match is the timer's earliest wait. A
            // wait whose callback is already running has left the set and is not affected.
            if (it->timer != timer) continue;
            if (!it->callback) {
                recordNullTimerCallback("cancel", mTag);
                return;
            }
            // The callback is not run here but on the work thread, so cancel returns without
            // waiting for it.
            mCancelledTimers.push_back(*it);
            mTimers.erase(it);
            mThread.interrupt();
            return;
        }
    }

    void invalidate(const TimerPtr &timer) {
        // Declared before the lock and emptied after it, so no timer or callback loses its last
        // reference while mMutex is held.
        std::list<TimerInfo> dropped;
        auto lock = TrackedLock(mMutex, "TimerQueue", "invalidate");
        for (auto it = mTimers.begin(); it != mTimers.end();) {
            if (it->timer == timer) {
                dropped.push_back(*it);
                it = mTimers.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = mCancelledTimers.begin(); it != mCancelledTimers.end();) {
            if (it->timer == timer) {
                dropped.push_back(*it);
                it = mCancelledTimers.erase(it);
            } else {
                ++it;
            }
        }
        // An entry becomes mCurrentTimer under the same lock that removes it from its container,
        // so a wait is either dropped above or seen here. The wait releases mMutex, which the work
        // thread needs to finish.
        while (mCurrentTimer == timer) {
            OXAD_LOG(kLogInfo, "TimerQueue:invalidate:waiting for callback to finish");
            mCondition.wait(lock);
        }
        lock.unlock();
    }

    bool isActive(const TimerPtr &timer) {
        auto lock = TrackedLock(mMutex, "TimerQueue", "isActive");
        for (const TimerInfo &info : mTimers) {
            if (info.timer == timer) return true;
        }
        return false;
    }

    const std::string &tag() const { return mTag; }

private:
    void workThread() {
        mWorkThreadId = std::this_thread::get_id();
        nameTimerQueueThread();
        const std::string tag = mTag;
        while (mRunning) {
            waitForTimerRegistration();
            // Comes before the sleep, so a cancelled callback does not have to wait for the next
            // expiration.
            handleCancelledTimers();
            sleepUntilNextExpiration();
            handleExpiredTimers();
        }
        // Thread ids can be reused once a thread has ended, so a stale one could match an
        // unrelated caller of stop.
        mWorkThreadId = std::thread::id();
        OXAD_LOG(kLogTrace, "TimerQueue:workThread:finished,tag=%s", tag.c_str());
    }

    void waitForTimerRegistration() {
        auto lock = TrackedLock(mMutex, "TimerQueue", "waitForTimerRegistration");
        while (mRunning && mTimers.empty() && mCancelledTimers.empty()) {
            // start and cancel need mMutex to add an entry, so it cannot be held during the wait.
            // The loop then tests again, because waking up does not prove that there is an entry.
            lock.unlock();
            ThisThread::suspendableWait();
            lock = TrackedLock(mMutex, "TimerQueue", "waitForTimerRegistration");
        }
    }

    void deliver(Callback &callback, TimerCallbackCode code, const char *operation) {
        if (callback) {
            // Interrupts from start, cancel and stop are meant for the queue's own sleeps, not for
            // waits made inside a callback.
            ThisThread::DisableInterruption noInterrupts;
            callback(code);
        } else {
            recordNullTimerCallback(operation, mTag);
        }
    }

    void handleCancelledTimers() {
        auto lock = TrackedLock(mMutex, "TimerQueue", "handleCancelledTimers");
        while (mRunning && !mCancelledTimers.empty()) {
            Callback callback = mCancelledTimers.front().callback;
            mCurrentTimer = mCancelledTimers.front().timer;
            mCancelledTimers.pop_front();
            lock.unlock();
            deliver(callback, TimerCallbackCode::Cancelled, "handleCancelledTimers");
            // Destroys this copy's captured objects before the timer stops being current, so they
            // are gone when a waiting invalidate returns.
            callback = nullptr;
            resetCurrentTimer();
            lock = TrackedLock(mMutex, "TimerQueue", "handleCancelledTimers");
        }
    }

    void sleepUntilNextExpiration() {
        auto lock = TrackedLock(mMutex, "TimerQueue", "sleepUntilNextExpiration");
        if (!mRunning || mTimers.empty()) return;
        // Copied because the entry may be cancelled and erased as soon as the lock is released.
        const TimePoint expiration = mTimers.begin()->expiration;
        lock.unlock();
        const auto remaining = expiration - Clock::now();
        // With 99 ms left the thread sleeps plainly, with 100 ms it lets the speaker suspend. An
        // expiration already past takes the plain branch too.
        if (remaining < kPlainSleepLimit) {
            // The whole remaining time, to the nanosecond: a wait cut to
            // whole milliseconds left the last one to be spun through, and a
            // thread that spins on a busy machine loses the processor just
            // when its timer is due.
            ThisThread::sleepForNs(std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count());
        } else {
            ThisThread::suspendableSleepUntil(expiration);
        }
    }

    void handleExpiredTimers() {
        auto lock = TrackedLock(mMutex, "TimerQueue", "handleExpiredTimers");
        while (mRunning && !mTimers.empty()) {
            // A cancellation placed meanwhile (a re-armed timer's old wait)
            // is delivered before any expiry, as it was asked first.
            if (!mCancelledTimers.empty()) return;
            // Makes an early wake-up harmless, as the loop simply starts over. At 300, waits for
            // 100 and 250 are delivered in that order in one pass, and one for 400 ends it.
            if (Clock::now() < mTimers.begin()->expiration) return;
            Callback callback = mTimers.begin()->callback;
            mCurrentTimer = mTimers.begin()->timer;
            mTimers.erase(mTimers.begin());
            lock.unlock();
            deliver(callback, TimerCallbackCode::Expired, "handleExpiredTimers");
            callback = nullptr;
            resetCurrentTimer();
            lock = TrackedLock(mMutex, "TimerQueue", "handleExpiredTimers");
        }
    }

    void resetCurrentTimer() {
        TimerPtr last;
        {
            auto lock = TrackedLock(mMutex, "TimerQueue", "resetCurrentTimer");
            // Only moved out under the lock. If this is the last reference, destroying it can
            // destroy the queue, whose stop takes mMutex again on this same thread.
            last.swap(mCurrentTimer);
        }
        mCondition.notify_all();
        // Dropped last and unlocked: it may be the queue's final owner.
    }

    const std::string mTag;
    std::atomic<bool> mRunning{false};
    std::atomic<std::thread::id> mWorkThreadId{std::thread::id()};
    SuspendSafeThread mThread;
    TrackedMutex mMutex;
    std::set<TimerInfo, ExpirationLess> mTimers;
    std::list<TimerInfo> mCancelledTimers;
    // Set from the moment an entry leaves its container until its callback has returned and been
    // destroyed; guarded by mMutex.
    TimerPtr mCurrentTimer;
    std::condition_variable_any mCondition;
};

}  // namespace detail

template <typename Clock>
class TimerQueue {
public:
    using TimerPtr = std::shared_ptr<Timer<Clock>>;
    using Callback = std::function<void(TimerCallbackCode)>;

    explicit TimerQueue(const std::string &tag) : mCore(std::make_shared<detail::TimerQueueCore<Clock>>(tag)) {}
    // The core can outlive this handle, as its running thread also holds it, so the thread has to
    // be stopped explicitly.
    ~TimerQueue() { mCore->stop(); }
    TimerQueue(const TimerQueue &) = delete;
    TimerQueue &operator=(const TimerQueue &) = delete;

    void run() { mCore->run(); }
    // Ends the thread; pending waits are dropped without callbacks.
    void stop() { mCore->stop(); }
    void start(const TimerPtr &timer, Callback callback, typename Clock::time_point expiration) {
        mCore->start(timer, std::move(callback), expiration);
    }
    void cancel(const TimerPtr &timer) { mCore->cancel(timer); }
    void invalidate(const TimerPtr &timer) { mCore->invalidate(timer); }
    bool isActive(const TimerPtr &timer) { return mCore->isActive(timer); }
    const std::string &tag() const { return mCore->tag(); }

private:
    std::shared_ptr<detail::TimerQueueCore<Clock>> mCore;
};

}  // namespace Oxad

#endif
