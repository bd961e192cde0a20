/*
 * Decides which observer may fetch at full rate. One shared monitor keeps a priority and a mode
 * per registered observer in a map guarded by mPriorityMutex. Making an observer Foreground first
 * moves the present holder to Background; rate requests are then granted, cut to Trickle or turned
 * down by comparing the asker with the foreground observer. Observers hear of changes through
 * onPriorityChange, called with the mutex released so that they can call back into the monitor.
 */
#include "media/buffers/RateModeMonitor.h"

#include "media/common/Logger.h"

namespace Media {
namespace FetcherQueue {

using Common::LogEntry;
using Common::TrackedGuard;

namespace {
const char *const kTag = "RateModeMonitor";
}

std::shared_ptr<RateModeMonitor> RateModeMonitor::mInstance = std::make_shared<RateModeMonitor>();

std::shared_ptr<RateModeMonitor> RateModeMonitor::getInstance() { return mInstance; }

const char *RateModeMonitor::priorityToString(Priority priority) {
    switch (priority) {
    case Offline: return "Offline";
    case Background: return "Background";
    case Foreground: return "Foreground";
    }
    return "";
}

void RateModeMonitor::setObserverPriority(Priority priority, const ObserverPtr &observer) {
    Common::log(Common::LOG_DEBUG,
                LogEntry(kTag, "setObserverPriority").add("priorityRequested", priorityToString(priority)));
    // Offline removes the entry altogether; a later lookup finds nothing and reads as Offline
    // again.
    if (priority == Offline) {
        {
            TrackedGuard guard(mPriorityMutex, kTag, "setObserverPriority");
            mObservers.erase(observer);
        }
        if (observer) observer->onPriorityChange(Offline, FetcherQueueInterface::Unchanged);
        return;
    }
    if (priority == Foreground) {
        // The old holder is demoted before the new one is entered, so the two do not stand as
        // Foreground together. A repeated request by the present holder skips this.
        auto current = getPriorityObserver();
        if (current && current != observer) setPriority(current, Background);
    }
    setPriority(observer, priority);
}

void RateModeMonitor::setPriority(const ObserverPtr &observer, Priority priority) {
    {
        TrackedGuard guard(mPriorityMutex, kTag, "setPriority");
        // operator[] registers an observer seen for the first time; one already known keeps its
        // mode.
        mObservers[observer].priority = priority;
    }
    if (observer) observer->onPriorityChange(priority, FetcherQueueInterface::Unchanged);
}

RateModeMonitor::Priority RateModeMonitor::getObserverPriority(const ObserverPtr &observer) {
    TrackedGuard guard(mPriorityMutex, kTag, "getObserverPriority");
    // Uses find() because operator[] would register an observer that was only asked about.
    auto found = mObservers.find(observer);
    return found == mObservers.end() ? Offline : found->second.priority;
}

RateModeMonitor::ObserverPtr RateModeMonitor::getPriorityObserver() {
    TrackedGuard guard(mPriorityMutex, kTag, "getPriorityObserver");
    return getPriorityObserverLocked();
}

bool RateModeMonitor::isFullRatePossible(const ObserverPtr &observer) {
    auto foreground = getPriorityObserver();
    return !foreground || foreground == observer;
}

// The caller must hold mPriorityMutex; getPriorityObserver() is the variant that takes the lock
// itself.
RateModeMonitor::ObserverPtr RateModeMonitor::getPriorityObserverLocked() const {
    for (const auto &entry : mObservers) {
        if (entry.second.priority == Foreground) return entry.first;
    }
    return nullptr;
}

// Also needs the mutex held. The result can be the asking observer, which requestRateModeChange()
// rules out before it demotes anyone.
RateModeMonitor::ObserverPtr RateModeMonitor::getFullSpeedObserverLocked() const {
    for (const auto &entry : mObservers) {
        if (entry.second.mode == FetcherQueueInterface::Full) return entry.first;
    }
    return nullptr;
}

// Returns the mode granted, which may differ from the one asked for. Say A is foreground at Full
// and B is in the background: B asks for Full and gets Trickle. Once A has gone to Trickle, B's
// next request for Full succeeds. When A then asks for Full, B is put back to Trickle and told so.
RateModeMonitor::FetcherRateMode RateModeMonitor::requestRateModeChange(const ObserverPtr &observer,
                                                                        FetcherRateMode mode) {
    Common::log(Common::LOG_DEBUG, LogEntry(kTag, "requestRateModeChange")
                                       .add("modeRequested", FetcherQueueInterface::fetcherRateToString(mode)));
    TrackedGuard guard(mPriorityMutex, kTag, "requestRateModeChange");
    if (mObservers[observer].priority == Offline) {
        Common::log(Common::LOG_WARN,
                    LogEntry(kTag, "requestRateModeChange").addText("RateChangeRequestForOfflineFetcher"));
        return FetcherQueueInterface::Unchanged;
    }
    auto foreground = getPriorityObserverLocked();
    if (foreground == observer) {
        auto fullSpeed = getFullSpeedObserverLocked();
        if (mode == FetcherQueueInterface::Full && fullSpeed && fullSpeed != observer) {
            Common::log(Common::LOG_DEBUG, LogEntry(kTag, "requestRateModeChange").addText("settingBGObserverToTrickle"));
            mObservers[fullSpeed] = ObserverInfo{Background, FetcherQueueInterface::Trickle};
            // The entry is changed before the lock is dropped, so an observer calling back in sees
            // its new state.
            guard.unlock();
            fullSpeed->onPriorityChange(Background, FetcherQueueInterface::Trickle);
            guard.lock();
        }
        mObservers[observer].mode = mode;
        return mode;
    }
    // A foreground observer blocks the request only while it runs at Full itself.
    if (mode == FetcherQueueInterface::Full && foreground && mObservers[foreground].mode == FetcherQueueInterface::Full) {
        Common::log(Common::LOG_DEBUG, LogEntry(kTag, "requestRateModeChange").addText("requestFullDenied"));
        mObservers[observer].mode = FetcherQueueInterface::Trickle;
        return FetcherQueueInterface::Trickle;
    }
    mObservers[observer].mode = mode;
    return mode;
}

}  // namespace FetcherQueue
}  // namespace Media
