// One of the daemon's two event queues: events play one after the other on
// the queue's worker thread, an immediate event interrupts the one playing,
// and every status change reaches the queue's observers. The pre-emptive
// queue plays animation-only events at once and lets a new earcon stop the
// one playing.
#ifndef CUED_UX_EVENT_QUEUE_H
#define CUED_UX_EVENT_QUEUE_H

#include "UxEventParser.h"

#include "vantorutil/ObserverNotifier.h"
#include "vantorutil/ScheduledConditionVariable.h"

#include <list>
#include <thread>

namespace cued {

using PlayingProperty = corvane::util::VipcWrapper::Property<int>;

struct UxEventQueueItem {
    UxEventQueueItem(std::shared_ptr<UxEventInterface> e, AttentionSystemAnimationIntent i)
        : event(std::move(e)), intent(i) {}
    virtual ~UxEventQueueItem() = default;
    std::shared_ptr<UxEventInterface> event;
    AttentionSystemAnimationIntent intent;
};

// The device locales whose speech earcons play once per locale, in order.
const std::vector<std::string>* multiLocaleLocales(const std::string& deviceLocale);

class UxEventQueue : public UxEventObserverInterface,
                     public corvane::util::ObserverNotifier<corvane::util::UXEventQueueObserverInterface> {
public:
    // Null (logged) when a collaborator or the library path is missing; the
    // worker runs when it returns.
    static std::shared_ptr<UxEventQueue> create(std::shared_ptr<AttentionSystemController> controller,
                                                std::shared_ptr<EarconHandlerInterface> earconHandler,
                                                std::shared_ptr<MediaPlayerInterface> earconMediaPlayer,
                                                const std::string& libraryPath, bool preemptive,
                                                EventTimings timings = {});
    ~UxEventQueue() override;

    // Loads the library; false (logged) when it cannot be used.
    bool initialize(std::shared_ptr<ExternalAppUXInterface> externalApp, std::shared_ptr<PlayingProperty> playing,
                    std::shared_ptr<EarconProperty> earcon);
    // The number of items queued afterwards, -1 on an internal error.
    int pushUXEvent(const std::string& name, AttentionSystemAnimationIntent intent, int64_t requestTime,
                    bool suppressEarcon, bool stopEarcon);
    int pushCustomUXEvent(const std::string& json, const std::string& nameSuffix, bool isClear, bool stopEarcon);
    void onEventStatusChanged(const std::string& name, UxEventStatus status) override;
    size_t size();

private:
    UxEventQueue(std::shared_ptr<AttentionSystemController> controller,
                 std::shared_ptr<EarconHandlerInterface> earconHandler,
                 std::shared_ptr<MediaPlayerInterface> earconMediaPlayer, const std::string& libraryPath,
                 bool preemptive, EventTimings timings);
    void run();
    int handleNextUXEventLocked();
    void finishCurrentEventLocked();
    int pushUXEventInternalLocked(const std::shared_ptr<UxEventInterface>& event,
                                  AttentionSystemAnimationIntent intent, bool suppressEarcon, bool stopEarcon,
                                  bool custom);
    bool isEventQueuedLocked(const std::string& name, AttentionSystemAnimationIntent intent) const;
    void removeQueuedEventLocked(const std::string& name);
    void stopCurrentUxEventLocked();
    void setPlayingLocked(int value);

    std::weak_ptr<UxEventQueue> m_self;
    const std::shared_ptr<AttentionSystemController> m_controller;
    const std::shared_ptr<EarconHandlerInterface> m_earconHandler;
    const std::shared_ptr<MediaPlayerInterface> m_player;
    const std::string m_libraryPath;
    const bool m_preemptive;
    const EventTimings m_timings;
    std::mutex m_lock;
    corvane::util::ScheduledConditionVariable m_wakeUp;
    std::list<std::unique_ptr<UxEventQueueItem>> m_items;
    bool m_busy = false;
    bool m_running = true;
    std::shared_ptr<PlayingProperty> m_playing;
    std::shared_ptr<UXEventParser> m_parser;
    std::thread m_worker;
};

}  // namespace cued

#endif
