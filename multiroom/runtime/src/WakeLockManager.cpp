/*
 * Maps tagged wake locks onto OS wake locks, reports daily how long the tags were held, and can
 * run a thread that waits until a given deadline. lock and unlock keep two counts under mMutex,
 * one per tag and one per OS lock, and call the OS only when the latter leaves or reaches zero.
 * run arms a metric timer that is armed again after each report until it is cancelled. The timed
 * wake has its own mutex and condition, and a zero mTimedWakeUntil means that it is idle.
 */
#include <algorithm>
#include <chrono>
#include <sstream>

#include "oxad/Timer.h"
#include "oxad/WakeLock.h"

namespace Oxad {
namespace {
constexpr const char *kTimeSyncTag = "TimeSyncServer";
constexpr const char *kGeneralOsWakeLock = "general";
constexpr const char *kPlaybackSessionTag = "PlaybackSession";
constexpr std::chrono::hours kReportPeriod{24};

// Time sync gets an OS lock of its own; other tags share the general one.
std::string osWakeLockName(const std::string &tag) { return tag == kTimeSyncTag ? kTimeSyncTag : kGeneralOsWakeLock; }

int elapsedUs(std::chrono::steady_clock::time_point since) {
    return int(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count());
}

int64_t elapsedMs(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}
}  // namespace

WakeLockManager::WakeLockManager() {
    OSInterface *osi = Vp::mosi;
    mDebug = osi && osi->isFeatureEnabled(Feature::WakeLockDebug);
}

WakeLockManager::~WakeLockManager() {
    OXAD_LOG(kLogInfo, "WakeLockManager:Destructor:");
    OSInterface *osi = Vp::mosi;
    for (const auto &entry : mOsWakeLocks) {
        // The counts end with this object, so an OS lock still held would otherwise have nobody to
        // release it.
        if (entry.second != 0 && osi) osi->releaseWakeLock(entry.first);
    }
    // The timed-wake thread waits on a plain condition, which an interrupt
    // does not reach: end its wait before its destructor joins it.
    if (mTimedWakeThread.joinable()) {
        {
            auto lock = TrackedLock(mTimedWakeMutex, "WakeLockManager", "Destructor", "mTimedWakeMutex");
            mTimedWakeUntil = BootTimeClock::time_point();
        }
        mTimedWakeCondition.notify_all();
    }
}

std::shared_ptr<WakeLock> WakeLockManager::createWakeLock(const std::string &tag) {
    return std::make_shared<WakeLock>(weak_from_this(), tag);
}

std::shared_ptr<RefCountedWakeLock> WakeLockManager::createRefCountedWakeLock(const std::string &tag) {
    return std::make_shared<RefCountedWakeLock>(weak_from_this(), tag);
}

// With tags A and B both on the general lock, the first lock acquires it, the second only raises
// its count to 2, and it is released when both have unlocked.
void WakeLockManager::lock(const std::string &tag) {
    auto guard = TrackedLock(mMutex, "WakeLockManager", "lock");
    const std::string osName = osWakeLockName(tag);
    auto os = mOsWakeLocks.find(osName);
    if (os == mOsWakeLocks.end() || os->second == 0) {
        const auto start = std::chrono::steady_clock::now();
        if (OSInterface *osi = Vp::mosi) osi->acquireWakeLock(osName);
        OXAD_LOG(debugLevel(), "WakeLockManager:lock:acquired OS wakelock for %s in %d us", osName.c_str(),
                 elapsedUs(start));
    }
    ++mOsWakeLocks[osName];
    const auto now = std::chrono::steady_clock::now();
    auto info = mWakeLockInfos.find(tag);
    if (info == mWakeLockInfos.end()) {
        info = mWakeLockInfos.emplace(tag, WakeLockInfo{osName, 0, 0, now}).first;
    } else if (info->second.count == 0) {
        info->second.lockedSince = now;
    }
    ++info->second.count;
}

void WakeLockManager::unlock(const std::string &tag) {
    auto guard = TrackedLock(mMutex, "WakeLockManager", "unlock");
    auto info = mWakeLockInfos.find(tag);
    // A surplus unlock must not touch the OS count, which may stand for other tags sharing that
    // lock.
    if (info == mWakeLockInfos.end() || info->second.count == 0) {
        OXAD_LOG(kLogError,
                 "WakeLockManager:unlock:wakelock with tag %s should not unlock before being locked - wake count "
                 "already 0",
                 tag.c_str());
        return;
    }
    const std::string &osName = info->second.osWakeLockName;
    auto os = mOsWakeLocks.find(osName);
    if (os != mOsWakeLocks.end() && --os->second == 0) {
        // Erased rather than left at zero, because an empty map is the test for nothing held, here
        // and in checkWakeStatus. osName refers into mWakeLockInfos and so stays valid.
        mOsWakeLocks.erase(os);
        const auto start = std::chrono::steady_clock::now();
        if (OSInterface *osi = Vp::mosi) osi->releaseWakeLock(osName);
        OXAD_LOG(debugLevel(), "WakeLockManager:unlock:released OS wakelock for %s in %d us", osName.c_str(),
                 elapsedUs(start));
    }
    if (--info->second.count == 0) {
        info->second.heldMs += elapsedMs(info->second.lockedSince, std::chrono::steady_clock::now());
    }
    // One moment without an OS lock is enough to clear the flag for the rest of the period.
    if (mOsWakeLocks.empty()) mAlwaysHeldWakeLock = false;
}

void WakeLockManager::dump(std::ostream &out) {
    auto guard = TrackedLock(mMutex, "WakeLockManager", "dump");
    out << "----- WakeLockManager -----" << std::endl;
    out << "Held oxadlib wakelocks:" << std::endl;
    for (const auto &entry : mWakeLockInfos) out << "  " << entry.first << ": " << entry.second.count << std::endl;
}

// Needs the TimerManager to be registered in Vp before; without it no wake metric is recorded.
void WakeLockManager::run() {
    std::shared_ptr<TimerManager> timers = Vp::get(Vp::mtm);
    if (!timers) {
        OXAD_LOG(kLogError, "WakeLockManager:run:no timer manager");
        return;
    }
    mMetricTimer = timers->newSteadyTimer(TimerType::LowPrio);
    armMetricTimer();
}

// One-shot: checkWakeStatus arms it again for the next period. The weak pointer keeps the pending
// timer from holding the manager alive.
void WakeLockManager::armMetricTimer() {
    std::weak_ptr<WakeLockManager> self = weak_from_this();
    mMetricTimer->expiresAt(BootTimeClock::now() + kReportPeriod);
    mMetricTimer->asyncWait([self](TimerCallbackCode code) {
        if (std::shared_ptr<WakeLockManager> manager = self.lock()) manager->checkWakeStatus(code);
    });
}

void WakeLockManager::stop() {
    OXAD_LOG(kLogInfo, "WakeLockManager:stop:");
    if (mMetricTimer) mMetricTimer->invalidate();
    if (!mTimedWakeThread.joinable()) return;
    {
        auto lock = TrackedLock(mTimedWakeMutex, "WakeLockManager", "stop", "mTimedWakeMutex");
        // The zero deadline ends the thread's loop. The join below comes after the mutex is
        // released, because the thread needs it to leave its wait.
        mTimedWakeUntil = BootTimeClock::time_point();
    }
    mTimedWakeCondition.notify_one();
    mTimedWakeThread.join();
}

void WakeLockManager::wakeUntilAsync(BootTimeClock::time_point until) {
    OSInterface *osi = Vp::mosi;
    if (!osi || !osi->supportsNetworkEventWake()) return;
    auto lock = TrackedLock(mTimedWakeMutex, "WakeLockManager", "wakeUntilAsync", "mTimedWakeMutex");
    // A deadline can only be moved later; an earlier or equal one is already covered.
    if (until <= mTimedWakeUntil) return;
    if (mTimedWakeUntil != BootTimeClock::time_point()) {
        // The running thread re-reads the deadline before each wait.
        mTimedWakeUntil = until;
        return;
    }
    // Idle state with a joinable thread means an earlier run has left its loop; it is joined
    // before the thread object is used again.
    if (mTimedWakeThread.joinable()) mTimedWakeThread.join();
    mTimedWakeUntil = until;
    mTimedWakeThread.initialize([this] { timedWakeThread(); }, "TimedWakeThread");
}

void WakeLockManager::timedWakeThread() {
    // The deadline is on the boot clock, which counts on through a suspend
    // (and which tests move): an alarm on that clock ends each wait when the
    // clock gets there, the wait's own limit being the fallback.
    std::shared_ptr<OSAlarmTimer> alarm;
    if (OSInterface *osi = Vp::mosi) alarm = osi->alarmTimer(AlarmClockType::Boot);
    if (alarm) {
        std::weak_ptr<WakeLockManager> self = weak_from_this();
        alarm->callback([self] {
            if (std::shared_ptr<WakeLockManager> manager = self.lock()) {
                // Taking the mutex keeps the alarm from notifying between the thread's look at the
                // clock and its wait.
                auto lock = TrackedLock(manager->mTimedWakeMutex, "WakeLockManager", "timedWakeAlarm", "mTimedWakeMutex");
                manager->mTimedWakeCondition.notify_all();
            }
        });
    }
    auto lock = TrackedLock(mTimedWakeMutex, "WakeLockManager", "timedWakeThread", "mTimedWakeMutex");
    for (BootTimeClock::time_point now = BootTimeClock::now(); now < mTimedWakeUntil; now = BootTimeClock::now()) {
        // Copied because mTimedWakeUntil can change while the wait has the mutex released.
        const BootTimeClock::time_point until = mTimedWakeUntil;
        // Less than a millisecond would be cut to 0, so 400 microseconds are raised to 1 and the
        // alarm gets a positive duration.
        const int64_t ms = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
        if (alarm) {
            alarm->duration(ms);
            alarm->start();
        }
        // Logged once the alarm is set: from this line on the wait follows the clock.
        OXAD_LOG(kLogTrace, "WakeLockManager:timedWakeThread:waiting %lld ms", static_cast<long long>(ms));
        mTimedWakeCondition.wait_until(lock, until);
    }
    // Marks the timed wake as idle while the mutex is still held, so wakeUntilAsync either extends
    // this run or starts a new one.
    mTimedWakeUntil = BootTimeClock::time_point();
    OXAD_LOG(kLogInfo, "WakeLockManager:timedWakeThread:finished");
    lock.unlock();
    // Without the mutex: a callback that runs now takes it.
    if (alarm) alarm->cancel();
}

bool WakeLockManager::isTimedWakeActive() const {
    auto lock = TrackedLock(mTimedWakeMutex, "WakeLockManager", "isTimedWakeActive", "mTimedWakeMutex");
    return mTimedWakeUntil != BootTimeClock::time_point();
}

void WakeLockManager::checkWakeStatus(TimerCallbackCode code) {
    // Cancelled ends the daily cycle, since the timer is not armed again.
    if (code == TimerCallbackCode::Cancelled) return;
    {
        auto guard = TrackedLock(mMutex, "WakeLockManager", "checkWakeStatus");
        const auto now = std::chrono::steady_clock::now();
        std::ostringstream held;
        for (auto &entry : mWakeLockInfos) {
            WakeLockInfo &info = entry.second;
            // Adds the interval still open: 2 hours from before plus 1 hour since lockedSince make
            // 10800000 ms.
            if (info.count != 0) info.heldMs += elapsedMs(info.lockedSince, now);
            held << entry.first << ":" << info.heldMs << ",";
        }
        const std::string resourcesHeld = held.str();
        OXAD_LOG(kLogInfo,
                 "WakeLockManager:checkWakeStatus:Wakelock metric timer ends; alwaysHeldWakeLock=%d, resourcesHeld=%s",
                 int(mAlwaysHeldWakeLock), resourcesHeld.c_str());
        if (OSInterface *osi = Vp::mosi) {
            // Tags no longer held at the last report were dropped there, so an entry means the tag
            // was held at some time in this period. This has to be read before the loop below
            // erases entries.
            const bool played = mWakeLockInfos.count(kPlaybackSessionTag) != 0;
            osi->recordCounterMetric("oxad", "WakeLockManager", "LPMDeviceAlwaysAwake", mAlwaysHeldWakeLock ? 1 : 0,
                                     {{"LPMWakeLocksHeld", resourcesHeld},
                                      {"QRNHasPlayedAudio", played ? "true" : "false"}},
                                     metrics::kEmptyTaviraMetricId);
        }
        for (auto it = mWakeLockInfos.begin(); it != mWakeLockInfos.end();) {
            if (it->second.count == 0) {
                it = mWakeLockInfos.erase(it);
                continue;
            }
            it->second.heldMs = 0;
            it->second.lockedSince = now;
            ++it;
        }
        // Starts the next period as true only if something is held now; unlock clears it at the
        // first gap. If the only lock held is released an hour from now, the next report shows 0.
        mAlwaysHeldWakeLock = !mOsWakeLocks.empty();
    }
    armMetricTimer();
}

}  // namespace Oxad
