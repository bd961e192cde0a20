/* Observer interfaces the agents report through, the dialog UX state
 * aggregator that combines them into one state for the device's lights and
 * sounds, and the system clock monitor.
 *
 * Dialog UX state rules (the aggregator's own; observers are told on the
 * aggregator's thread, only on a change, and a new observer at once of the
 * current state):
 * - audio input RECOGNIZING -> LISTENING, EXPECTING_SPEECH -> EXPECTING,
 *   BUSY -> THINKING; IDLE ends LISTENING and EXPECTING (nothing was sent)
 *   but not THINKING, which waits for the answer;
 * - request processing started -> THINKING; completed ends THINKING;
 * - speech PLAYING -> SPEAKING; FINISHED or INTERRUPTED while SPEAKING ->
 *   FINISHED, then IDLE;
 * - THINKING without any of these for the thinking time-out -> IDLE;
 * - a lost connection -> IDLE. */
#ifndef CLIENTSDK_CORE_OBSERVERS_H
#define CLIENTSDK_CORE_OBSERVERS_H

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/Metrics.h"
#include "clientsdk/Notifier.h"
#include "clientsdk/Threading.h"
#include "clientsdk/Timer.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Media.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace ocsdkInteractionModelInterfaces {

class InteractionModelRequestProcessingObserverInterface {
public:
    virtual ~InteractionModelRequestProcessingObserverInterface() = default;
    virtual void onProcessingStarted() = 0;
    virtual void onProcessingCompleted() = 0;
};

}  // namespace ocsdkInteractionModelInterfaces

namespace qvxCommon {
namespace sdkInterfaces {

class DialogUXStateObserverInterface {
public:
    enum class DialogUXState : int { IDLE = 0, LISTENING = 1, EXPECTING = 2, THINKING = 3, SPEAKING = 4, FINISHED = 5 };
    virtual ~DialogUXStateObserverInterface() = default;
    virtual void onDialogUXStateChanged(DialogUXState newState) = 0;
};

CLIENTSDK_CORE_EXPORT const char* dialogUXStateToString(DialogUXStateObserverInterface::DialogUXState state);

class SpeechSynthesizerObserverInterface {
public:
    enum class SpeechSynthesizerState : uint32_t {
        PLAYING = 0,
        FINISHED = 1,
        INTERRUPTED = 2,
        GAINING_FOCUS = 3,
        LOSING_FOCUS = 4,
    };
    struct AudioAnalyzerState {
        std::string name;
        std::string enableState;
    };
    using SourceId = utils::mediaPlayer::MediaPlayerInterface::SourceId;

    virtual ~SpeechSynthesizerObserverInterface() = default;
    virtual void onStateChanged(SpeechSynthesizerState state, SourceId mediaSourceId,
                                const utils::mediaPlayer::MediaPlayerState& mediaPlayerState) {}
    // Forwards to the three-argument form unless overridden.
    virtual void onStateChanged(SpeechSynthesizerState state, SourceId mediaSourceId,
                                const utils::Optional<utils::mediaPlayer::MediaPlayerState>& mediaPlayerState,
                                const std::vector<AudioAnalyzerState>& audioAnalyzerState) {
        onStateChanged(state, mediaSourceId, mediaPlayerState.valueOr(utils::mediaPlayer::MediaPlayerState()));
    }
};

class AudioInputProcessorObserverInterface {
public:
    enum class State : int { IDLE = 0, EXPECTING_SPEECH = 1, RECOGNIZING = 2, BUSY = 3 };
    virtual ~AudioInputProcessorObserverInterface() = default;
    virtual void onStateChanged(State state) = 0;
    virtual void onASRProfileChanged(const std::string& profile) {}
};

class SystemClockMonitorObserverInterface {
public:
    virtual ~SystemClockMonitorObserverInterface() = default;
    virtual void onClockSynchronized() = 0;
};

class SystemClockMonitorInterface {
public:
    virtual ~SystemClockMonitorInterface() = default;
    // Tells every observer that the device clock is now right.
    virtual void notifySystemClockSynchronized() = 0;
};

}  // namespace sdkInterfaces

namespace qvx {

using SystemClockNotifierInterface =
    notifierInterfaces::NotifierInterface<sdkInterfaces::SystemClockMonitorObserverInterface>;

class CLIENTSDK_CORE_EXPORT SystemClockNotifier {
public:
    static std::shared_ptr<SystemClockNotifierInterface> createSystemClockNotifierInterface();
};

class CLIENTSDK_CORE_EXPORT SystemClockMonitor : public sdkInterfaces::SystemClockMonitorInterface {
public:
    // None without a notifier.
    static std::shared_ptr<sdkInterfaces::SystemClockMonitorInterface> createSystemClockMonitorInterface(
        std::shared_ptr<SystemClockNotifierInterface> notifier);
    void notifySystemClockSynchronized() override;

private:
    explicit SystemClockMonitor(std::shared_ptr<SystemClockNotifierInterface> notifier)
            : m_notifier(std::move(notifier)) {}
    std::shared_ptr<SystemClockNotifierInterface> m_notifier;
};

class CLIENTSDK_CORE_EXPORT DialogUXStateAggregator
        : public sdkInterfaces::SpeechSynthesizerObserverInterface,
          public sdkInterfaces::AudioInputProcessorObserverInterface,
          public ocsdkInteractionModelInterfaces::InteractionModelRequestProcessingObserverInterface,
          public sdkInterfaces::ConnectionStatusObserverInterface,
          public std::enable_shared_from_this<DialogUXStateAggregator> {
public:
    using DialogUXState = sdkInterfaces::DialogUXStateObserverInterface::DialogUXState;
    using RequestProcessingNotifier = notifierInterfaces::NotifierInterface<
        ocsdkInteractionModelInterfaces::InteractionModelRequestProcessingObserverInterface>;
    static constexpr std::chrono::milliseconds DEFAULT_THINKING_TIMEOUT{8000};

    // Registers itself with the connection manager and the notifier when
    // given.
    static std::shared_ptr<DialogUXStateAggregator> createDialogUXStateAggregator(
        std::shared_ptr<utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<RequestProcessingNotifier> requestProcessingNotifier,
        std::chrono::milliseconds thinkingTimeout = DEFAULT_THINKING_TIMEOUT);
    ~DialogUXStateAggregator() override;

    void addObserver(std::shared_ptr<sdkInterfaces::DialogUXStateObserverInterface> observer);
    void removeObserver(std::shared_ptr<sdkInterfaces::DialogUXStateObserverInterface> observer);

    using SpeechSynthesizerObserverInterface::onStateChanged;
    using AudioInputProcessorObserverInterface::onStateChanged;
    void onStateChanged(SpeechSynthesizerState state, SourceId mediaSourceId,
                        const utils::mediaPlayer::MediaPlayerState& mediaPlayerState) override;
    void onStateChanged(AudioInputProcessorObserverInterface::State state) override;
    void onProcessingStarted() override;
    void onProcessingCompleted() override;
    using ConnectionStatusObserverInterface::onConnectionStatusChanged;
    void onConnectionStatusChanged(ConnectionStatusObserverInterface::Status status, ChangedReason reason) override;

private:
    explicit DialogUXStateAggregator(std::chrono::milliseconds thinkingTimeout)
            : m_thinkingTimeout(thinkingTimeout) {}
    void post(std::function<void()> task);
    void setState(DialogUXState state);

    const std::chrono::milliseconds m_thinkingTimeout;
    // Touched only on the executor.
    DialogUXState m_state = DialogUXState::IDLE;
    std::vector<std::shared_ptr<sdkInterfaces::DialogUXStateObserverInterface>> m_observers;
    utils::timing::Timer m_thinkingTimer;
    utils::threading::Executor m_executor;  // last: it goes first
};

}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
