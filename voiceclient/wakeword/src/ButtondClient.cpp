#define MIPC_EVENT_WRAPPER_LOG_TAG "ButtondClient"
#include "vantor/wakeword/ButtondClient.h"

#include "clientsdk/Logger.h"
#include "inputreceiver/InputConstants.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using inputreceiver::InputClientObserver;
using inputreceiver::InputConstants;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;

constexpr const char* kTag = "ButtondClient";

// One record of `source` with `counter` = 1 and the class's name.
void countFailure(const std::string& source, const std::string& counter) {
    auto record = util::createAppMetricsWrapper(source);
    record->addCounter(counter, 1);
    record->addString("class", kTag);
}

}  // namespace

std::shared_ptr<ButtondClient> ButtondClient::create(std::shared_ptr<util::MipcWrapper> mipcWrapper) {
    if (!mipcWrapper) {
        ocsdkError(LogEntry(kTag, "create").m("MipcWrapper cannot be null"));
        return nullptr;
    }
    auto generator = ButtonComboGenerator::create();
    if (!generator) {
        countFailure("setup", "ERROR.Create.nullButtonComboGenerator");
        ocsdkError(LogEntry(kTag, "initializeFailed").d("reason", "nullButtonComboGenerator"));
        return nullptr;
    }
    std::shared_ptr<ButtondClient> client(new ButtondClient(std::move(mipcWrapper), std::move(generator)));
    if (!client->initialize()) {
        ocsdkError(LogEntry(kTag, "create").m("Unable to initialize instance"));
        return nullptr;
    }
    return client;
}

ButtondClient::ButtondClient(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                             std::shared_ptr<ButtonComboGenerator> generator)
    : InputClientInterface(kTag), m_mipcWrapper(std::move(mipcWrapper)), m_comboGenerator(std::move(generator)) {}

ButtondClient::~ButtondClient() {
    // The mute callback holds this client as its context: it must be gone
    // before the client is.
    deinitialize();
}

bool ButtondClient::initialize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buttonSubscription = m_mipcWrapper->subscribe(SERVICE, BUTTON_EVENT, shared_from_this());
    if (!m_buttonSubscription) {
        ocsdkError(LogEntry(kTag, "mipcSubscribeFailed").d("reason", "badButtonListenCallback"));
        countFailure("setup", "ERROR.Init.badButtonListenCallback");
        return false;
    }
    m_muteSubscribed = m_mipcWrapper->subscribe(SERVICE, MUTE_EVENT, &ButtondClient::muteStateCallback, this);
    if (!m_muteSubscribed) {
        countFailure("mipcSubscribeFailed", "ERROR.Init.badMuteStateListenCallback");
        ocsdkError(LogEntry(kTag, "initializeFailed").d("reason", "badMuteStateListenCallback"));
        return false;
    }
    ocsdkInfo(LogEntry(kTag, "initialize").d(name(), "Initialized"));
    return true;
}

bool ButtondClient::deinitialize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_muteSubscribed) m_mipcWrapper->unsubscribe(SERVICE, MUTE_EVENT);
    m_muteSubscribed = false;
    return true;
}

int ButtondClient::getMuteState() {
    int value = 0;
    if (m_mipcWrapper->getExternalProperty(SERVICE, MUTE_PROPERTY, value)) return value;
    ocsdkError(LogEntry(kTag, "initializeFailed").d("reason", "GetMuteStateMipcPropFailed"));
    countFailure("GetMuteStateFailed", "ERROR.GetMuteStateMipcPropFailed");
    return 0;
}

void ButtondClient::addButtonComboObserver(
    const std::shared_ptr<inputreceiver::ButtonComboObserverInterface>& observer) {
    m_comboGenerator->addObserver(observer);
}

bool ButtondClient::processButtonCombo(const std::string& name, int state) {
    return m_comboGenerator->processInput(name, state);
}

void ButtondClient::onEvent(util::EventWrapper& event, const std::string& eventName) {
    if (eventName != BUTTON_EVENT) return;
    std::string button;
    if (!event.getParam(button)) {
        ocsdkError(LogEntry(kTag, "buttonEventCallbackFailed").d("reason", "invalid name parameter in mipc event"));
        countFailure("mipcGetStringFailed", "ERROR.buttonEventCallbackFailed");
        return;
    }
    int state = 0;
    if (!event.getParam(state)) {
        ocsdkError(LogEntry(kTag, "buttonEventCallbackFailed").d("reason", "invalid state parameter in mipc event"));
        countFailure("mipcGetIntFailed", "ERROR.buttonEventCallbackFailed");
        return;
    }
    notifyObservers(&InputClientObserver::onInputStateChange, button, state);
    if (button == InputConstants::UBER_BUTTON) {
        notifyObservers(&InputClientObserver::onUberInputStateChange, state);
    } else if (button == InputConstants::VOLUME_UP || button == InputConstants::VOLUME_DOWN) {
        notifyObservers(&InputClientObserver::onVolumeInputStateChange, button, state);
    } else if (button != InputConstants::PRIVACY_INPUT) {
        ocsdkError(LogEntry(kTag, "unexpectedButtonEvent").d("name", button).d("reason", "buttonEventCannotBeHandled"));
        auto record = util::createAppMetricsWrapper(InputConstants::BUTTONS);
        record->addCounter("ERROR.buttonEventCannotBeHandled", 1);
        record->addString("name", button);
    }
}

void ButtondClient::muteStateCallback(MipcHandleStruct*, const char*, MipcEventHandleStruct* event, void* client) {
    static_cast<ButtondClient*>(client)->onMuteStateEvent(event);
}

void ButtondClient::onMuteStateEvent(MipcEventHandleStruct* event) {
    int state = 0;
    if (MipcGetIntParam(event, &state) != 0) {
        ocsdkError(
            LogEntry(kTag, "muteButtonEventCallbackFailed").d("reason", "invalid state parameter in mipc event"));
        auto record = util::createAppMetricsWrapper(InputConstants::BUTTONS);
        record->addCounter("ERROR.muteButtonEventCallbackFailed", 1);
        return;
    }
    notifyObservers(&InputClientObserver::onPrivacyInputStateChange, state);
}

}  // namespace vantorApp
}  // namespace corvane
