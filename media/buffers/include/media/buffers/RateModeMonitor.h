// The process-wide arbiter of which fetcher may download at full speed:
// the foreground buffer always may, pushing a background one back to
// Trickle; a background one only while the foreground one does not.
#ifndef MEDIA_BUFFERS_RATE_MODE_MONITOR_H
#define MEDIA_BUFFERS_RATE_MODE_MONITOR_H

#include <memory>
#include <unordered_map>

#include "lyrant_media_export.h"
#include "media/buffers/FetcherQueue.h"

namespace Media {
namespace FetcherQueue {

class LYRANT_MEDIA_EXPORT RateModeMonitor {
public:
    using FetcherRateMode = FetcherQueueInterface::FetcherRateMode;
    enum Priority : int32_t { Offline = 0, Background = 1, Foreground = 2 };

    class RateModeObserver {
    public:
        virtual ~RateModeObserver() = default;
        virtual void onPriorityChange(Priority priority, FetcherRateMode mode) = 0;
    };
    using ObserverPtr = std::shared_ptr<RateModeObserver>;

    struct ObserverInfo {
        Priority priority = Offline;
        FetcherRateMode mode = FetcherQueueInterface::Halt;
    };

    static std::shared_ptr<RateModeMonitor> getInstance();
    static const char *priorityToString(Priority priority);

    void setObserverPriority(Priority priority, const ObserverPtr &observer);
    void setPriority(const ObserverPtr &observer, Priority priority);
    Priority getObserverPriority(const ObserverPtr &observer);
    ObserverPtr getPriorityObserver();
    bool isFullRatePossible(const ObserverPtr &observer);
    FetcherRateMode requestRateModeChange(const ObserverPtr &observer, FetcherRateMode mode);

private:
    ObserverPtr getPriorityObserverLocked() const;
    ObserverPtr getFullSpeedObserverLocked() const;

    Common::TrackedMutex mPriorityMutex{"mPriorityMutex"};
    std::unordered_map<ObserverPtr, ObserverInfo> mObservers;
    static std::shared_ptr<RateModeMonitor> mInstance;
};

}  // namespace FetcherQueue
}  // namespace Media

#endif
