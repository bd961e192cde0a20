#include "clientsdk/core/Observers.h"

#include <algorithm>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

const char* dialogUXStateToString(DialogUXStateObserverInterface::DialogUXState state) {
    using S = DialogUXStateObserverInterface::DialogUXState;
    switch (state) {
        case S::IDLE: return "IDLE";
        case S::LISTENING: return "LISTENING";
        case S::EXPECTING: return "EXPECTING";
        case S::THINKING: return "THINKING";
        case S::SPEAKING: return "SPEAKING";
        case S::FINISHED: return "FINISHED";
    }
    return "UNKNOWN";
}

}  // namespace sdkInterfaces

namespace qvx {

using utils::logger::LogEntry;

std::shared_ptr<SystemClockNotifierInterface> SystemClockNotifier::createSystemClockNotifierInterface() {
    return std::make_shared<notifier::Notifier<sdkInterfaces::SystemClockMonitorObserverInterface>>();
}

std::shared_ptr<sdkInterfaces::SystemClockMonitorInterface> SystemClockMonitor::createSystemClockMonitorInterface(
    std::shared_ptr<SystemClockNotifierInterface> notifier) {
    if (!notifier) {
        utils::logger::ocsdkError(LogEntry("SystemClockMonitor", "createFailed").d("reason", "nullNotifier"));
        return nullptr;
    }
    return std::shared_ptr<SystemClockMonitor>(new SystemClockMonitor(std::move(notifier)));
}

void SystemClockMonitor::notifySystemClockSynchronized() {
    m_notifier->notifyObservers([](const std::shared_ptr<sdkInterfaces::SystemClockMonitorObserverInterface>& observer) {
        if (observer) observer->onClockSynchronized();
    });
}

constexpr std::chrono::milliseconds DialogUXStateAggregator::DEFAULT_THINKING_TIMEOUT;

std::shared_ptr<DialogUXStateAggregator> DialogUXStateAggregator::createDialogUXStateAggregator(
    std::shared_ptr<utils::metrics::MetricRecorderInterface>,
    std::shared_ptr<sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
    std::shared_ptr<RequestProcessingNotifier> requestProcessingNotifier, std::chrono::milliseconds thinkingTimeout) {
    std::shared_ptr<DialogUXStateAggregator> aggregator(new DialogUXStateAggregator(thinkingTimeout));
    if (connectionManager) connectionManager->addConnectionStatusObserver(aggregator);
    if (requestProcessingNotifier) requestProcessingNotifier->addWeakPtrObserver(aggregator);
    return aggregator;
}

DialogUXStateAggregator::~DialogUXStateAggregator() {
    m_thinkingTimer.stop();
    m_executor.shutdown();
}

void DialogUXStateAggregator::post(std::function<void()> task) {
    m_executor.execute(std::move(task), utils::threading::QueuePosition::Back);
}

void DialogUXStateAggregator::addObserver(std::shared_ptr<sdkInterfaces::DialogUXStateObserverInterface> observer) {
    if (!observer) return;
    post([this, observer] {
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) return;
        m_observers.push_back(observer);
        observer->onDialogUXStateChanged(m_state);
    });
}

void DialogUXStateAggregator::removeObserver(std::shared_ptr<sdkInterfaces::DialogUXStateObserverInterface> observer) {
    post([this, observer] {
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
    });
}

void DialogUXStateAggregator::setState(DialogUXState state) {
    if (state == m_state) return;
    m_state = state;
    m_thinkingTimer.stop();
    if (state == DialogUXState::THINKING) {
        std::weak_ptr<DialogUXStateAggregator> weak = weak_from_this();
        m_thinkingTimer.start(m_thinkingTimeout, m_thinkingTimeout, sdkInterfaces::timing::PeriodType::FROM_START,
                              1, [weak] {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  self->post([self] {
                                      if (self->m_state == DialogUXState::THINKING) self->setState(DialogUXState::IDLE);
                                  });
                              });
    }
    for (const auto& observer : m_observers) observer->onDialogUXStateChanged(state);
}

void DialogUXStateAggregator::onStateChanged(SpeechSynthesizerState state, SourceId,
                                             const utils::mediaPlayer::MediaPlayerState&) {
    post([this, state] {
        if (state == SpeechSynthesizerState::PLAYING) {
            setState(DialogUXState::SPEAKING);
            return;
        }
        const bool ended = state == SpeechSynthesizerState::FINISHED || state == SpeechSynthesizerState::INTERRUPTED;
        if (!ended || m_state != DialogUXState::SPEAKING) return;
        setState(DialogUXState::FINISHED);
        setState(DialogUXState::IDLE);
    });
}

void DialogUXStateAggregator::onStateChanged(AudioInputProcessorObserverInterface::State state) {
    using A = AudioInputProcessorObserverInterface::State;
    post([this, state] {
        switch (state) {
            case A::RECOGNIZING: setState(DialogUXState::LISTENING); return;
            case A::EXPECTING_SPEECH: setState(DialogUXState::EXPECTING); return;
            case A::BUSY: setState(DialogUXState::THINKING); return;
            case A::IDLE:
                if (m_state == DialogUXState::LISTENING || m_state == DialogUXState::EXPECTING) {
                    setState(DialogUXState::IDLE);
                }
                return;
        }
    });
}

void DialogUXStateAggregator::onProcessingStarted() {
    post([this] {
        if (m_state != DialogUXState::SPEAKING) setState(DialogUXState::THINKING);
    });
}

void DialogUXStateAggregator::onProcessingCompleted() {
    post([this] {
        if (m_state == DialogUXState::THINKING) setState(DialogUXState::IDLE);
    });
}

void DialogUXStateAggregator::onConnectionStatusChanged(ConnectionStatusObserverInterface::Status status,
                                                        ChangedReason) {
    if (status != ConnectionStatusObserverInterface::Status::DISCONNECTED) return;
    post([this] { setState(DialogUXState::IDLE); });
}

}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK
