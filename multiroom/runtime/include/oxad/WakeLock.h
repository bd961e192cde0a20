// Named engine wake locks. The manager counts the tags and holds the
// platform's wake lock while any tag is held; a WakeLock also carries the
// suspend-safe sleeps of its thread (release the tag, arm an alarm that
// wakes the system, take the tag back before running again).
#ifndef OXAD_WAKELOCK_H
#define OXAD_WAKELOCK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "oxad/BootTimeClock.h"
#include "oxad/OSInterface.h"
#include "oxad/SuspendSafeThread.h"
#include "oxad/TimerTypes.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class WakeLockManager;
template <typename Clock>
class Timer;

class OXA_EXPORT WakeLock : public std::enable_shared_from_this<WakeLock> {
public:
    WakeLock(const std::weak_ptr<WakeLockManager> &manager, const std::string &name);
    ~WakeLock();
    WakeLock(const WakeLock &) = delete;
    WakeLock &operator=(const WakeLock &) = delete;

    // Take or release the tag; each is idempotent.
    void lock();
    void unlock();

    bool sleepUntil(BootTimeClock::time_point until);
    bool sleepUntil(std::chrono::system_clock::time_point until);
    bool sleepUntil(std::chrono::steady_clock::time_point until);
    bool sleepForMs(int64_t ms, AlarmClockType type);
    void wait();

    void interrupt();
    void enableInterrupt(bool enable);
    bool getAndClearInterrupt();
    // The same test for callers that hold mMutex.
    bool getAndClearInterruptInternal();

    void onAlarmTimerExpired();

    const std::string &name() const { return mName; }

private:
    template <typename Clock>
    bool sleepUntilClock(typename Clock::time_point until, AlarmClockType type);
    void lockInternal();
    void unlockInternal();
    // The result of a sleep: not interrupted (consuming the interrupt).
    bool sleepResult();
    int debugLevel() const { return mDebug ? kLogInfo : kLogTrace; }
    bool quiet() const;

    std::weak_ptr<WakeLockManager> mManager;
    std::string mName;
    TrackedMutex mMutex;
    bool mLocked = false;
    std::atomic<bool> mInterrupted{false};
    std::atomic<bool> mInterruptEnabled{true};
    std::condition_variable_any mCondition;
    bool mDebug = false;
};

// A tag locked and unlocked from several places: only the first lock and
// the last unlock reach the manager.
class OXA_EXPORT RefCountedWakeLock {
public:
    RefCountedWakeLock(const std::weak_ptr<WakeLockManager> &manager, const std::string &name);
    ~RefCountedWakeLock();
    RefCountedWakeLock(const RefCountedWakeLock &) = delete;
    RefCountedWakeLock &operator=(const RefCountedWakeLock &) = delete;

    void lock();
    void unlock();

private:
    int debugLevel() const { return mDebug ? kLogInfo : kLogTrace; }

    std::weak_ptr<WakeLockManager> mManager;
    std::string mName;
    TrackedMutex mMutex;
    size_t mCount = 0;
    bool mDebug = false;
};

class OXA_EXPORT WakeLockManager : public std::enable_shared_from_this<WakeLockManager> {
public:
    struct WakeLockInfo {
        std::string osWakeLockName;
        int count = 0;
        int64_t heldMs = 0;
        std::chrono::steady_clock::time_point lockedSince;
    };

    WakeLockManager();
    virtual ~WakeLockManager();
    WakeLockManager(const WakeLockManager &) = delete;
    WakeLockManager &operator=(const WakeLockManager &) = delete;

    virtual void dump(std::ostream &out);
    // Count a tag in or out; called by the wake locks.
    virtual void lock(const std::string &tag);
    virtual void unlock(const std::string &tag);

    std::shared_ptr<WakeLock> createWakeLock(const std::string &tag);
    std::shared_ptr<RefCountedWakeLock> createRefCountedWakeLock(const std::string &tag);

    // Arms the daily usage report; stop disarms it and ends a timed wake.
    void run();
    void stop();

    // Keeps the speaker awake until `until` without blocking the caller;
    // never shortens a timed wake.
    void wakeUntilAsync(BootTimeClock::time_point until);
    bool isTimedWakeActive() const;

    // The daily usage report; the report timer's callback.
    void checkWakeStatus(TimerCallbackCode code);

private:
    void timedWakeThread();
    void armMetricTimer();
    int debugLevel() const { return mDebug ? kLogInfo : kLogTrace; }

    TrackedMutex mMutex;
    std::map<std::string, uint32_t> mOsWakeLocks;
    std::map<std::string, WakeLockInfo> mWakeLockInfos;
    mutable TrackedMutex mTimedWakeMutex;
    std::condition_variable_any mTimedWakeCondition;
    SuspendSafeThread mTimedWakeThread;
    BootTimeClock::time_point mTimedWakeUntil;
    std::shared_ptr<Timer<BootTimeClock>> mMetricTimer;
    bool mAlwaysHeldWakeLock = true;
    bool mDebug = false;
};

}  // namespace Oxad

#endif
