// The daemon's socket-IPC front end: it takes "PlayUXEvent" and
// "ClearUXEvent" requests and hands them to the normal or the pre-emptive
// queue, publishes which earcon plays and whether each queue is busy, sends
// "UXEventStatusChanged" for every status change, and asks the voice client
// for audio focus and wake-word blocking on behalf of the events.
#ifndef CUED_UX_EVENT_QUEUE_IPC_HANDLER_H
#define CUED_UX_EVENT_QUEUE_IPC_HANDLER_H

#include "UxEventQueue.h"

#include "clientsdk/Threading.h"

namespace cued {

// How long a focus request waits for each of its answers.
struct FocusTimings {
    std::chrono::milliseconds attemptWait{500};
    int attempts = 3;
};

class UXEventQueueIPCHandler : public ExternalAppUXInterface, public corvane::util::UXEventQueueObserverInterface {
public:
    static std::shared_ptr<UXEventQueueIPCHandler> create(std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper,
                                                          std::shared_ptr<UxEventQueue> normalQueue,
                                                          std::shared_ptr<UxEventQueue> preemptiveQueue,
                                                          FocusTimings timings = {});
    ~UXEventQueueIPCHandler() override;

    bool handleVipcServiceRequest(const std::string& requestName, corvane::util::VipcPayload& payload);
    // True when the request was read and handed on; a text that does not
    // begin with "{" is the bare name of a library event.
    bool handleUXEvent(const std::string& request, int64_t requestTime, bool stopEarcon);
    void onEventStatusChanged(const std::string& eventName, UxEventStatus status) override;

    void requestAudioFocus(const std::shared_ptr<FocusObserverInterface>& requester) override;
    void releaseAudioFocus() override;
    void requestWakeWordBlock() override;
    void requestWakeWordUnblock() override;
    void vipcBroadcastEventListener(const std::string& eventName, corvane::util::VipcPayload& payload);

    // Waits until every task handed to the request executor so far has run.
    void drain();

private:
    UXEventQueueIPCHandler(std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper,
                           std::shared_ptr<UxEventQueue> normalQueue, std::shared_ptr<UxEventQueue> preemptiveQueue,
                           FocusTimings timings);
    bool initializeVipc();
    bool sendToVoiceClient(const char* request);

    std::weak_ptr<UXEventQueueIPCHandler> m_self;
    const std::shared_ptr<corvane::util::VipcWrapper> m_vipcWrapper;
    std::shared_ptr<EarconProperty> m_currentEarcon;
    std::shared_ptr<EarconProperty> m_currentPreemptiveEarcon;
    std::shared_ptr<PlayingProperty> m_isPlaying;
    std::shared_ptr<PlayingProperty> m_isPreemptivePlaying;
    std::shared_ptr<corvane::util::PropertyValidator<int>> m_intValidator;
    std::shared_ptr<corvane::util::PropertyValidator<std::string>> m_stringValidator;
    const FocusTimings m_timings;
    std::mutex m_focusMutex;
    corvane::util::ScheduledConditionVariable m_focusCondition;
    FocusState m_focusState = FocusState::NONE;
    const std::weak_ptr<UxEventQueue> m_normalQueue;
    const std::weak_ptr<UxEventQueue> m_preemptiveQueue;
    bool m_subscribed = false;
    orlinClientSDK::qvxCommon::utils::threading::Executor m_requestExecutor;
    orlinClientSDK::qvxCommon::utils::threading::Executor m_focusCallbackExecutor;
};

}  // namespace cued

#endif
