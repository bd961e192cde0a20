#include "vantor/core/EqualizerRuntimeSetup.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace defaultClient {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;

bool EqualizerRuntimeSetup::addEqualizer(std::shared_ptr<Equalizer> equalizer) {
    if (!isEnabled()) {
        ocsdkError(LogEntry("EqualizerRuntimeSetup", "addEqualizerFailed").m("Equalizer not enabled"));
        return false;
    }
    m_equalizers.push_back(std::move(equalizer));
    return true;
}

bool EqualizerRuntimeSetup::addEqualizerControllerListener(std::shared_ptr<Listener> listener) {
    if (!isEnabled()) {
        ocsdkError(
            LogEntry("EqualizerRuntimeSetup", "addEqualizerControllerListenerFailed").m("Equalizer not enabled"));
        return false;
    }
    m_listeners.push_back(std::move(listener));
    return true;
}

std::shared_ptr<ConnectionRetryTrigger> ConnectionRetryTrigger::create(
    std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
    std::shared_ptr<capabilityAgents::aip::AudioInputProcessor> audioInputProcessor) {
    if (!connectionManager || !audioInputProcessor) {
        ocsdkError(LogEntry("ConnectionRetryTrigger", "createFailed")
                       .d("reason", !connectionManager ? "nullConnectionManager" : "nullAudioInputProcessor"));
        return nullptr;
    }
    std::shared_ptr<ConnectionRetryTrigger> trigger(new ConnectionRetryTrigger(std::move(connectionManager)));
    audioInputProcessor->addObserver(trigger);
    return trigger;
}

void ConnectionRetryTrigger::onStateChanged(State state) {
    if (m_state == State::IDLE && state != State::IDLE) m_connectionManager->onWakeConnectionRetry();
    m_state = state;
}

}  // namespace defaultClient
}  // namespace orlinClientSDK
