// The engine's one-shot, re-armable timers on three clocks, and the timer
// manager that makes them and decides which queue each one goes to.
#ifndef OXAD_TIMER_H
#define OXAD_TIMER_H

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "oxad/BootTimeClock.h"
#include "oxad/Log.h"
#include "oxad/TimerQueue.h"
#include "oxad/TimerTypes.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

// Turns a set time and a callback into an entry on a timer queue, whose thread later runs the
// callback with Expired or Cancelled. A caller gets a timer from TimerManager, sets the time with
// expiresAt and then registers the callback with asyncWait. Timers own their queue while the
// manager keeps only weak pointers, so a queue can go once its last timer has gone. Queues made
// before TimerManager's sub-managers run get their threads in run; those made afterwards start at
// once.
template <typename Clock>
class Timer : public std::enable_shared_from_this<Timer<Clock>> {
public:
    using Callback = std::function<void(TimerCallbackCode)>;
    using TimePoint = typename Clock::time_point;

    explicit Timer(std::shared_ptr<TimerQueue<Clock>> queue) : mQueue(std::move(queue)) {}
    virtual ~Timer() = default;
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    // Cancels a pending wait (its callback gets Cancelled), then sets the time.
    virtual void expiresAt(TimePoint expiration) {
        // Comes before the lock because cancel takes mMutex itself, and that mutex is not
        // recursive.
        cancel();
        auto lock = TrackedLock(mMutex, "Timer", "expiresAt");
        mExpiration = expiration;
    }

    // Registers one wait for the set expiration.
    virtual void asyncWait(Callback callback) {
        auto lock = TrackedLock(mMutex, "Timer", "asyncWait");
        // The clock's epoch doubles as "not set". The time is kept after expiry, so another
        // asyncWait without a new expiresAt uses the same, by then past, time.
        if (mExpiration == TimePoint()) {
            OXAD_LOG(kLogError, "Timer:asyncWait:expiration not set");
        } else if (!mQueue) {
            OXAD_LOG(kLogWarning, "Timer:asyncWait:called on invalidated timer");
        } else {
            // The queue entry holds a shared pointer to this timer, so a pending wait keeps the
            // timer alive after the caller lets go of it. The timer itself must be owned by a
            // shared_ptr for this call to work.
            mQueue->start(this->shared_from_this(), std::move(callback), mExpiration);
        }
    }

    // Cancels the earliest pending wait.
    virtual void cancel() {
        auto lock = TrackedLock(mMutex, "Timer", "cancel");
        if (mQueue) {
            mQueue->cancel(this->shared_from_this());
        } else {
            OXAD_LOG(kLogWarning, "Timer:cancel:called on invalidated timer");
        }
    }

    // Detaches the timer for good; returns once a running callback of it
    // has returned. Must not be called from its own callback.
    virtual void invalidate() {
        auto lock = TrackedLock(mMutex, "Timer", "invalidate");
        if (!mQueue) {
            OXAD_LOG(kLogWarning, "Timer:invalidate:called on invalidated timer");
            return;
        }
        std::shared_ptr<TimerQueue<Clock>> queue = std::move(mQueue);
        mQueue.reset();
        // The queue may block below until a callback returns, and that callback may call this
        // timer's methods, which need mMutex. Holding it here would deadlock the two threads.
        lock.unlock();
        queue->invalidate(this->shared_from_this());
    }

    virtual bool isActive() {
        auto lock = TrackedLock(mMutex, "Timer", "isActive");
        // True only while a wait is still to expire: the queue removes the entry before it runs
        // the callback, so inside its own callback a timer that was not re-armed is inactive.
        return mQueue && mQueue->isActive(this->shared_from_this());
    }

private:
    TrackedMutex mMutex;
    std::shared_ptr<TimerQueue<Clock>> mQueue;
    TimePoint mExpiration{};
};

OXA_EXPORT const char *timerTypeName(TimerType type);

// Every clock but the system clock yields "Steady", so boot-time and up-time queues of one type
// carry the same name.
template <typename Clock>
const char *timerClockWord() {
    return std::is_same<Clock, std::chrono::system_clock>::value ? "System" : "Steady";
}

class OXA_EXPORT TimerManager {
public:
    // Makes timers of one clock: shared queues for Watchdog and LowPrio (and
    // unknown types), a queue of its own for every HighPrio timer.
    template <typename Clock>
    class SubManager {
    public:
        using QueuePtr = std::shared_ptr<TimerQueue<Clock>>;

        std::shared_ptr<Timer<Clock>> newTimer(TimerType type) {
            auto lock = TrackedLock(mMutex, "TimerManager", "newTimer");
            QueuePtr queue;
            if (type == TimerType::HighPrio) {
                queue = std::make_shared<TimerQueue<Clock>>(queueName(type));
                // Nothing else in the manager refers to a HighPrio queue, so run can find and
                // start it only through this list.
                if (!mRunning) mPendingQueues.push_back(queue);
            } else {
                // The weak pointer is empty for a type not used yet and expired once the last
                // timer of that type has gone; both cases make a new queue.
                queue = mQueues[type].lock();
                if (!queue) {
                    queue = std::make_shared<TimerQueue<Clock>>(queueName(type));
                    mQueues[type] = queue;
                }
            }
            // Harmless on a shared queue that already runs, since a second run returns at once.
            if (mRunning) queue->run();
            return std::make_shared<Timer<Clock>>(queue);
        }

        void run() {
            auto lock = TrackedLock(mMutex, "TimerManager", "run");
            if (mRunning) return;
            mRunning = true;
            std::list<std::weak_ptr<TimerQueue<Clock>>> pending;
            pending.swap(mPendingQueues);
            std::map<TimerType, std::weak_ptr<TimerQueue<Clock>>> shared = mQueues;
            // The queues are started from copies without the lock. A newTimer that slips in sees
            // mRunning set and starts its queue itself, and a double start has no effect.
            lock.unlock();
            for (auto &weak : pending) {
                if (QueuePtr queue = weak.lock()) queue->run();
            }
            for (auto &entry : shared) {
                if (QueuePtr queue = entry.second.lock()) queue->run();
            }
        }

        void stop() {
            auto lock = TrackedLock(mMutex, "TimerManager", "stop");
            mRunning = false;
            for (auto &weak : mPendingQueues) {
                if (QueuePtr queue = weak.lock()) queue->stop();
            }
            mPendingQueues.clear();
            for (auto &entry : mQueues) {
                if (QueuePtr queue = entry.second.lock()) queue->stop();
            }
            // Timers made later get a new queue instead of one that has been stopped.
            mQueues.clear();
        }

    private:
        static std::string queueName(TimerType type) {
            return std::string(timerTypeName(type)) + timerClockWord<Clock>() + "TimerQueue";
        }

        TrackedMutex mMutex;
        bool mRunning = false;
        std::map<TimerType, std::weak_ptr<TimerQueue<Clock>>> mQueues;
        std::list<std::weak_ptr<TimerQueue<Clock>>> mPendingQueues;
    };

    TimerManager();
    virtual ~TimerManager();

    // The boot-time clock (counts suspend), despite the name.
    virtual std::shared_ptr<Timer<BootTimeClock>> newSteadyTimer(TimerType type);
    virtual std::shared_ptr<Timer<std::chrono::system_clock>> newSystemTimer(TimerType type);
    virtual void run();
    virtual void stop();
    // The monotonic clock (stops during suspend).
    std::shared_ptr<Timer<std::chrono::steady_clock>> newUpTimer(TimerType type);

private:
    SubManager<BootTimeClock> mSteadyTimers;
    SubManager<std::chrono::system_clock> mSystemTimers;
    SubManager<std::chrono::steady_clock> mUpTimers;
};

}  // namespace Oxad

#endif
