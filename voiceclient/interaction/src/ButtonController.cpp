#include "vantor/interaction/ButtonController.h"

#include "clientsdk/Logger.h"
#include "vantor/interaction/BlockingModeController.h"
#include "vantor/interaction/DemoModeHandler.h"
#include "vantor/interaction/DialogueBlockingHandler.h"
#include "vantor/interaction/InteractionManager.h"
#include "vantor/interaction/OfflineModeSimulator.h"
#include "vantorutil/DeviceConstants.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using inputreceiver::InputConstants;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;

constexpr const char* kTag = "ButtonController";
constexpr const char* kEdges = "BUTTON_UP or BUTTON_DOWN";

void countOn(const std::string& source, const std::string& counter, const char* key = nullptr,
             const char* text = nullptr) {
    auto record = util::createAppMetricsWrapper(source);
    record->addCounter(counter, 1);
    if (key) record->addString(key, text);
}

void count(const std::string& counter, const char* key = nullptr, const char* text = nullptr) {
    countOn(InputConstants::BUTTONS, counter, key, text);
}

const char* createFailed(const char* reason) {
    ocsdkError(LogEntry(kTag, "createFailed").d("reason", reason));
    countOn("setup", std::string("ERROR.Create.") + reason, "class", kTag);
    return reason;
}

bool isTap(int state) { return state == InputConstants::CLICK || state == InputConstants::DOUBLE_CLICK; }
bool isEdge(int state) { return state == InputConstants::BUTTON_DOWN || state == InputConstants::BUTTON_UP; }
bool completesVolumeClick(int state) { return state == InputConstants::CLICK || state == InputConstants::REPEAT; }

// The counter of a factory reset asked for under a block, if any.
const char* resetUnderBlock(blocking::BlockCondition condition) {
    switch (condition) {
        case blocking::OTA_BLOCK:
            return "factoryResetIssuedDuringOTA";
        case blocking::DAY0_OTA_TIMEDOUT_BLOCK:
            return "factoryResetIssuedAfterDay0OTATimedout";
        case blocking::DAY0_OTA_FAILED_BLOCK:
            return "factoryResetIssuedAfterDay0OTAFailed";
        case blocking::UIO_BLOCK:
            return "factoryResetIssuedDuringUio";
        case blocking::QVX_CONNECTING_BLOCK:
            return "factoryResetIssuedDuringQVXConnection";
        default:
            return nullptr;
    }
}

}  // namespace

std::shared_ptr<ButtonController> ButtonController::create(
    std::shared_ptr<DialogueBlockingHandler> blockingHandler, std::shared_ptr<BlockingModeController> blockingController,
    std::shared_ptr<DemoModeHandler> demoHandler, std::shared_ptr<InteractionManager> interactionManager,
    std::shared_ptr<OfflineModeSimulator> offlineSimulator,
    std::weak_ptr<inputreceiver::InputClientInterface> inputClient, std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    if (!blockingHandler) return createFailed("nullBlockingHandler"), nullptr;
    if (!blockingController) return createFailed("nullblockingController"), nullptr;
    if (!demoHandler) return createFailed("nullDemoHandler"), nullptr;
    if (!interactionManager) return createFailed("nullInteractionManager"), nullptr;
    if (inputClient.expired()) return createFailed("nullInputClient"), nullptr;
    if (!vipcWrapper) return createFailed("nullVipcWrapper"), nullptr;
    std::shared_ptr<ButtonController> controller(new ButtonController(
        std::move(blockingHandler), std::move(blockingController), std::move(demoHandler),
        std::move(interactionManager), std::move(offlineSimulator), inputClient, std::move(vipcWrapper)));
    if (!controller->initialize()) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "uninitializedButtonController").d("return", "nullptr"));
        return nullptr;
    }
    if (auto client = inputClient.lock()) client->addButtonComboObserver(controller);
    return controller;
}

ButtonController::ButtonController(std::shared_ptr<DialogueBlockingHandler> blockingHandler,
                                   std::shared_ptr<BlockingModeController> blockingController,
                                   std::shared_ptr<DemoModeHandler> demoHandler,
                                   std::shared_ptr<InteractionManager> interactionManager,
                                   std::shared_ptr<OfflineModeSimulator> offlineSimulator,
                                   std::weak_ptr<inputreceiver::InputClientInterface> inputClient,
                                   std::shared_ptr<util::VipcWrapper> vipcWrapper)
    : m_blockingHandler(std::move(blockingHandler)),
      m_blockingController(std::move(blockingController)),
      m_demoHandler(std::move(demoHandler)),
      m_interactionManager(std::move(interactionManager)),
      m_offlineSimulator(std::move(offlineSimulator)),
      m_inputClient(std::move(inputClient)),
      m_vipcWrapper(std::move(vipcWrapper)) {}

ButtonController::~ButtonController() {
    m_interactionManager->shutdown();
    if (auto client = m_inputClient.lock()) client->deinitialize();
}

bool ButtonController::initialize() {
    m_lowPower = m_interactionManager->isInLowPowerMode();
    m_privacyProperty = m_vipcWrapper->registerProperty(InputConstants::PRIVACY_INPUT, 0, nullptr);
    if (m_privacyProperty) {
        m_privacyProperty->enableOnChangeEvent("Changed");
    } else {
        ocsdkWarn(LogEntry(kTag, "initialize").m("Failed to register Vipc property").d("name", InputConstants::PRIVACY_INPUT));
    }
    auto client = m_inputClient.lock();
    if (!client) {
        countOn("InputClientLockFailed", "ERROR.Init.GetMuteStateFailed", "class", kTag);
        return true;
    }
    const int muteState = client->getMuteState();
    setMicrophoneState(muteState, true);
    publishPrivacyState(muteState);
    return true;
}

bool ButtonController::setMicrophoneState(int state, bool silent) {
    // The tells demo takes the switch itself: applied here, it is quiet.
    const bool demo = m_demoHandler->isOrlinTells();
    if (state == InputConstants::MIC_ON) {
        m_interactionManager->enableMicrophone(silent || demo, demo);
        return true;
    }
    if (state == InputConstants::MIC_OFF) {
        m_interactionManager->disableMicrophone(silent || demo, demo);
        return true;
    }
    ocsdkError(LogEntry(kTag, "setMicrophoneStateFailed").d("reason", "muteState invalid value").d("value", state));
    count("ERROR.setMicrophoneStateFailed");
    return false;
}

void ButtonController::publishPrivacyState(int state) {
    if (m_privacyProperty) m_privacyProperty->setValue(state);
}

bool ButtonController::consumedByInputClient(const std::string& name, int state) {
    auto client = m_inputClient.lock();
    return client && client->processButtonCombo(name, state);
}

bool ButtonController::isBlocked() {
    return m_blockingController->isOtaOrUioBlock() || m_blockingController->isConnectingBlock() ||
           m_demoHandler->isDemoModeOn();
}

void ButtonController::onInputStateChange(const std::string&, int state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (state != InputConstants::BUTTON_DOWN || !m_lowPower) return;
    ocsdkInfo(LogEntry(kTag, "onInputStateChange").d("event", "Rebooting to clear low power mode"));
    m_interactionManager->rebootDevice();
    m_lowPower = false;
}

void ButtonController::onUberInputStateChange(int state) {
    if (!m_demoHandler->handleButtonPress(InputConstants::UBER_BUTTON, state)) return;
    if (consumedByInputClient(InputConstants::UBER_BUTTON, state)) return;
    if (isTap(state)) {
        if (m_demoHandler->isOrlinTells()) {
            ocsdkInfo(LogEntry(kTag, "handlingUberPress: tap() blocked by OrlinTells demo mode"));
            return;
        }
        // While dialogue is blocked a tap still stops a sounding alert.
        if (m_blockingHandler->isTapBlocked()) {
            m_interactionManager->handleStopAlert();
        } else {
            m_interactionManager->tap();
        }
        return;
    }
    if (state != InputConstants::LONG_HOLD) return;
    ocsdkInfo(LogEntry(kTag, "handleUberPress->SetupModeTriggered"));
    if (m_demoHandler->isDemoModeOn()) return count("setupModeBlockedByDemo", "buttonHold", "setupMode");
    if (isBlocked()) return count("setupModeBlockedByUio", "buttonHold", "setupMode");
    m_interactionManager->setupModeToggle();
}

void ButtonController::onVolumeInputStateChange(const std::string& name, int state) {
    if (!m_demoHandler->handleButtonPress(name, state)) return;
    if (consumedByInputClient(name, state)) return;
    const bool up = name == InputConstants::VOLUME_UP;
    const bool down = name == InputConstants::VOLUME_DOWN;
    if (isEdge(state)) {
        if (!up && !down) {
            ocsdkError(LogEntry(kTag, "handleVolumePress").d("invalid name", name).d("state", kEdges));
            return;
        }
        ocsdkInfo(LogEntry(kTag, "handleVolumePress").d("name", name).d("state", kEdges));
        (up ? m_volumeUpState : m_volumeDownState) = state;
        return;
    }
    if (!completesVolumeClick(state)) return;
    ocsdkInfo(LogEntry(kTag, "handleVolumePress").d("name", name));
    if (up && m_volumeDownState != InputConstants::BUTTON_DOWN) return m_interactionManager->volumeUp();
    if (down && m_volumeUpState != InputConstants::BUTTON_DOWN) return m_interactionManager->volumeDown();
    // Another name, or the other key held: both keys together change nothing.
    ocsdkError(LogEntry(kTag, "handleVolumePress").d("invalid name", name));
}

void ButtonController::onPrivacyInputStateChange(int state) {
    if (!m_demoHandler->handleButtonPress(InputConstants::PRIVACY_INPUT, state)) return;
    consumedByInputClient(InputConstants::PRIVACY_INPUT, state);
    setMicrophoneState(state, false);
    publishPrivacyState(state);
}

void ButtonController::onDiscoModeCombination() {
    if (isBlocked()) return;
    count("discoMode");
    m_interactionManager->notifyDiscoMode();
}

void ButtonController::onStandbyCombination() {
    if (isBlocked()) return;
    m_interactionManager->enterLowPowerMode();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lowPower = m_interactionManager->isInLowPowerMode();
    if (!m_lowPower) return;
    count("standbyModeButtons");
    m_blockingController->setBlockMode(blocking::DEVICE_STANDBY_BLOCK);
}

void ButtonController::onFactoryResetCombination() {
    count("factoryResetButtons");
    if (const char* counter = resetUnderBlock(m_blockingController->getBlockCondition()))
        count(counter, "buttonCombination", "resetDevice");
}

void ButtonController::onRollbackCombination() {
    if (isBlocked()) return;
    count("rollback");
    notifyObservers(&ButtonControllerObserver::rollback);
}

void ButtonController::onSimulateOfflineCombination() {
    if (isBlocked() || !m_offlineSimulator) return;
    m_offlineSimulator->toggleConnectivityStatus();
}

void ButtonController::onVolumeResetCombination() {
    m_interactionManager->restoreVolumeSettingsToDefault(false, false);
    count("volumeReset");
}

}  // namespace vantorApp
}  // namespace corvane
