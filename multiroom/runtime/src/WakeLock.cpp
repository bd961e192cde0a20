/*
 * Implements a named wake lock that can also put its thread to sleep, and a counted variant
 * without sleeping. WakeLock holds its tag at the manager at most once at a time; mLocked records
 * this under mMutex. The sleeping calls give the tag up, wait on mCondition and have it again
 * after the wait, because the alarm callback or interrupt takes it before notifying. A pending
 * interrupt ends the next sleep early while interrupts are enabled. Both classes refer to the
 * manager weakly, so they do not keep it alive.
 */
#include "oxad/WakeLock.h"

#include <utility>

namespace Oxad {
namespace {
constexpr const char *kQuietTag = "HighPrioSteadyTimerQueue";

bool readDebugFeature() {
    OSInterface *osi = Vp::mosi;
    return osi && osi->isFeatureEnabled(Feature::WakeLockDebug);
}

std::shared_ptr<OSAlarmTimer> newAlarmTimer(AlarmClockType type) {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->alarmTimer(type) : nullptr;
}

template <typename Rep, typename Period>
int64_t wholeMs(std::chrono::duration<Rep, Period> d) {
    // Cuts toward zero: 1999 microseconds give 1, and less than a millisecond gives 0, for which
    // sleepForMs returns at once.
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
}  // namespace

WakeLock::WakeLock(const std::weak_ptr<WakeLockManager> &manager, const std::string &name)
    : mManager(manager), mName(name), mDebug(readDebugFeature()) {}

WakeLock::~WakeLock() {
    unlock();
    OXAD_LOG(debugLevel(), "WakeLock:Destructor:%s", mName.c_str());
}

bool WakeLock::quiet() const { return mName == kQuietTag; }

// The caller holds mMutex. Repeated locking does not stack: after two calls a single unlock
// releases the tag.
void WakeLock::lockInternal() {
    if (mLocked) {
        OXAD_LOG(debugLevel(), "WakeLock:lock:already locked %s", mName.c_str());
        return;
    }
    if (!quiet()) OXAD_LOG(debugLevel(), "WakeLock:lock:locking %s", mName.c_str());
    mLocked = true;
    if (std::shared_ptr<WakeLockManager> manager = mManager.lock()) manager->lock(mName);
}

void WakeLock::unlockInternal() {
    if (!mLocked) {
        OXAD_LOG(debugLevel(), "WakeLock:unlock:already unlocked %s", mName.c_str());
        return;
    }
    if (!quiet()) OXAD_LOG(debugLevel(), "WakeLock:unlock:unlocking %s", mName.c_str());
    mLocked = false;
    if (std::shared_ptr<WakeLockManager> manager = mManager.lock()) manager->unlock(mName);
}

void WakeLock::lock() {
    auto guard = TrackedLock(mMutex, "WakeLock", "lock");
    lockInternal();
}

void WakeLock::unlock() {
    auto guard = TrackedLock(mMutex, "WakeLock", "unlock");
    unlockInternal();
}

// True means the time ran out, false that an interrupt ended the sleep; reading the flag also
// clears it. While interrupts are disabled the flag stays set for later.
bool WakeLock::sleepResult() {
    if (!mInterruptEnabled) return true;
    return !mInterrupted.exchange(false);
}

bool WakeLock::sleepForMs(int64_t ms, AlarmClockType type) {
    if (ms <= 0) return true;
    std::shared_ptr<OSAlarmTimer> timer = newAlarmTimer(type);
    auto lock = TrackedLock(mMutex, "WakeLock", "sleepForMs");
    if (mInterruptEnabled && mInterrupted) {
        mInterrupted = false;
        return false;
    }
    if (timer) {
        // If no shared_ptr owns this object, the weak pointer is empty and the alarm would wake
        // nobody; WakeLockManager::createWakeLock provides that ownership.
        std::weak_ptr<WakeLock> self = weak_from_this();
        timer->callback([self] {
            if (std::shared_ptr<WakeLock> wakeLock = self.lock()) wakeLock->onAlarmTimerExpired();
        });
        timer->duration(ms);
        // Started while mMutex is held: an alarm that expires at once blocks in
        // onAlarmTimerExpired until the wait releases the mutex, so its wake-up cannot be missed.
        timer->start();
        // Logged once the alarm is set: from this line on the sleep follows the clock.
        OXAD_LOG(debugLevel(), "WakeLock:sleepFor:sleeping %s for %d ms", mName.c_str(), int(ms));
        // Given up only after the alarm is running, as nothing else might wake a suspended system.
        unlockInternal();
        // Every waker re-takes the tag before it notifies, so the tag being
        // held again is what ends the sleep; other wake-ups sleep on.
        mCondition.wait(lock, [this] { return mLocked; });
        if (mInterrupted) timer->cancel();
        OXAD_LOG(debugLevel(), "WakeLock:sleepFor:sleep done %s interrupt=%d", mName.c_str(), int(mInterrupted.load()));
    } else {
        // Nothing wakes a suspended system here: the sleep lasts only as
        // long as the speaker stays awake for other reasons.
        unlockInternal();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        mCondition.wait_until(lock, deadline, [this] { return mLocked; });
        // Takes the tag back after a timeout; after an interrupt it is held already and the call
        // changes nothing.
        lockInternal();
    }
    return sleepResult();
}

template <typename Clock>
bool WakeLock::sleepUntilClock(typename Clock::time_point until, AlarmClockType type) {
    // With an alarm available, the time left on Clock becomes a plain duration. The timer made
    // here is only a probe, and sleepForMs asks for its own.
    if (newAlarmTimer(type)) return sleepForMs(wholeMs(until - Clock::now()), type);
    auto lock = TrackedLock(mMutex, "WakeLock", "sleepUntil");
    if (mInterruptEnabled && mInterrupted) {
        mInterrupted = false;
        return false;
    }
    unlockInternal();
    while (!mLocked && Clock::now() < until) mCondition.wait_until(lock, until);
    lockInternal();
    return sleepResult();
}

bool WakeLock::sleepUntil(BootTimeClock::time_point until) {
    return sleepUntilClock<BootTimeClock>(until, AlarmClockType::Boot);
}

bool WakeLock::sleepUntil(std::chrono::system_clock::time_point until) {
    return sleepUntilClock<std::chrono::system_clock>(until, AlarmClockType::System);
}

bool WakeLock::sleepUntil(std::chrono::steady_clock::time_point until) {
    return sleepUntilClock<std::chrono::steady_clock>(until, AlarmClockType::Boot);
}

void WakeLock::wait() {
    auto lock = TrackedLock(mMutex, "WakeLock", "wait");
    if (mInterruptEnabled && mInterrupted) {
        mInterrupted = false;
        return;
    }
    unlockInternal();
    // Both conditions are needed: with interrupts disabled, interrupt sets only the flag, and the
    // waiter sleeps on until enableInterrupt takes the tag.
    mCondition.wait(lock, [this] { return mInterrupted && mLocked; });
    if (mInterruptEnabled) mInterrupted = false;
}

void WakeLock::interrupt() {
    auto lock = TrackedLock(mMutex, "WakeLock", "interrupt");
    mInterrupted = true;
    if (!mInterruptEnabled) return;
    // The waker takes the tag for the sleeper, so the speaker cannot
    // suspend between the wake-up and the sleeper running.
    lockInternal();
    mCondition.notify_all();
}

void WakeLock::enableInterrupt(bool enable) {
    auto lock = TrackedLock(mMutex, "WakeLock", "enableInterrupt");
    // The exchange detects the change from off to on, at which an interrupt that arrived meanwhile
    // is delivered to a sleeper.
    const bool was = mInterruptEnabled.exchange(enable);
    if (!was && enable && mInterrupted) {
        lockInternal();
        mCondition.notify_all();
    }
}

bool WakeLock::getAndClearInterrupt() {
    auto lock = TrackedLock(mMutex, "WakeLock", "getAndClearInterrupt");
    return getAndClearInterruptInternal();
}

bool WakeLock::getAndClearInterruptInternal() {
    if (!mInterruptEnabled) return false;
    return mInterrupted.exchange(false);
}

void WakeLock::onAlarmTimerExpired() {
    auto lock = TrackedLock(mMutex, "WakeLock", "onAlarmTimerExpired");
    lockInternal();
    mCondition.notify_all();
}

RefCountedWakeLock::RefCountedWakeLock(const std::weak_ptr<WakeLockManager> &manager, const std::string &name)
    : mManager(manager), mName(name), mDebug(readDebugFeature()) {}

RefCountedWakeLock::~RefCountedWakeLock() {
    std::shared_ptr<WakeLockManager> manager = mManager.lock();
    // One unlock is enough whatever the count, because the manager saw only the step from 0 to 1.
    if (mCount != 0 && manager) {
        OXAD_LOG(debugLevel(), "RefCountedWakeLock:Destructor:unlocking %s", mName.c_str());
        manager->unlock(mName);
    }
    OXAD_LOG(debugLevel(), "RefCountedWakeLock:Destructor:%s", mName.c_str());
}

// Only the outermost pair reaches the manager: lock, lock, unlock, unlock calls it on the first
// and the last.
void RefCountedWakeLock::lock() {
    auto guard = TrackedLock(mMutex, "RefCountedWakeLock", "lock");
    if (mCount == 0) {
        if (std::shared_ptr<WakeLockManager> manager = mManager.lock()) manager->lock(mName);
    }
    ++mCount;
    OXAD_LOG(debugLevel(), "RefCountedWakeLock:lock:count:%zu %s", mCount, mName.c_str());
}

void RefCountedWakeLock::unlock() {
    auto guard = TrackedLock(mMutex, "RefCountedWakeLock", "unlock");
    // A surplus unlock is logged and ignored; otherwise the unsigned count would wrap.
    if (mCount == 0) {
        OXAD_LOG(kLogError, "RefCountedWakeLock:unlock:ref count already zero for %s", mName.c_str());
        return;
    }
    --mCount;
    if (mCount == 0) {
        if (std::shared_ptr<WakeLockManager> manager = mManager.lock()) manager->unlock(mName);
    }
    OXAD_LOG(debugLevel(), "RefCountedWakeLock:unlock:count:%zu %s", mCount, mName.c_str());
}

}  // namespace Oxad
