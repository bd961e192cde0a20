#include "vantor/interaction/InteractionManager.h"

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "clientsdk/Logger.h"
#include "inputreceiver/InputConstants.h"
#include "ujo_netmgr.h"
#include "vantor/interaction/UIManager.h"
#include "vantorutil/MetricsWrapper.h"
#include "ujo_pwr.h"
#include "vantor/connectivity/SharedStates.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/System.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using orlinClientSDK::capabilityAgents::aip::AudioInputProcessor;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkCritical;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;

constexpr const char* kTag = "InteractionManager";
constexpr const char* kCloudConnected = "CONNECTED";

void count(const char* counter) {
    static const util::MetricsWrapper::Creator factory =
        util::makeMetricsWrapperFactory(inputreceiver::InputConstants::BUTTONS);
    factory()->addCounter(counter, 1);
}

void countZero(const char* counter) {
    static const util::MetricsWrapper::Creator factory =
        util::makeMetricsWrapperFactory(inputreceiver::InputConstants::BUTTONS);
    factory()->addCounter(counter, 0);
}

// A counter of the button metrics with one string beside it.
void countWith(const char* counter, int value, const char* key, const char* text) {
    static const util::MetricsWrapper::Creator factory =
        util::makeMetricsWrapperFactory(inputreceiver::InputConstants::BUTTONS);
    auto record = factory();
    record->addCounter(counter, value);
    record->addString(key, text);
}

void recordTimer(const char* timer, int64_t ms) {
    static const util::MetricsWrapper::Creator factory =
        util::makeMetricsWrapperFactory(inputreceiver::InputConstants::BUTTONS);
    factory()->addTimer(timer, ms);
}

const char* soundStateName(int state) {
    switch (state) {
        case SOUND_DETECTED:
            return "SOUND_DETECTED";
        case SILENCE:
            return "SILENCE";
        case LIMITED_SOUND_DETECTED:
            return "LIMITED_SOUND_DETECTED";
        case LIMITED_SILENCE:
            return "LIMITED_SILENCE";
        default:
            return "UNKNOWN";
    }
}

// The mixer's low-power modes for a pause in silence and the resume.
constexpr int kPauseMode = 1;
constexpr int kResumeMode = 3;
constexpr const char* kPowerCombination = "lowPowerMode";
constexpr const char* kEnterPowerSave = "ENTER_POWER_SAVE";

bool createFailed(const std::string& reason) {
    ocsdkError(LogEntry(kTag, "createFailed").d("reason", reason));
    static const util::MetricsWrapper::Creator factory = util::makeMetricsWrapperFactory("setup");
    auto record = factory();
    record->addCounter("ERROR.Create." + reason, 1);
    record->addString("class", kTag);
    return false;
}

// The first missing part's reason, or empty when every checked part is there.
template <typename Parts>
const char* missingPart(const Parts& parts) {
    if (parts.client.expired()) return "nullDefaultClient";
    if (!parts.setupManager) return "nullSetupManager";
    if (!parts.microphone) return "nullMixerRecordWrapper";
    if (!parts.uiManager) return "nullUIManager";
    if (!parts.mipcWrapper) return "nullMipcWrapper";
    if (!parts.vipcWrapper) return "nullVipcWrapper";
    if (!parts.network) return "nullNetworkStateProvider";
    if (!parts.volume) return "nullVolumeInteractionHandler";
    if (!parts.settingsHandler) return "nullSettingsHandler";
    return nullptr;
}

}  // namespace

std::shared_ptr<InteractionManager> InteractionManager::create(
    std::weak_ptr<Client> defaultClient, std::weak_ptr<interaction::ApplicationControl> application,
    std::shared_ptr<interaction::SetupModePrivileges> settingsManager,
    std::shared_ptr<interaction::SetupModeSource> setupManager,
    std::shared_ptr<interaction::MicrophoneSource> mixerRecordWrapper, std::shared_ptr<UIManager> uiManager,
    std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<util::VipcWrapper> vipcWrapper,
    std::shared_ptr<interaction::NetworkState> networkStateProvider,
    std::shared_ptr<interaction::VolumeControl> volumeInteractionHandler, const AudioProvider& holdToTalkProvider,
    const AudioProvider& tapToTalkProvider, const AudioProvider& thirdProvider,
    const std::shared_ptr<ux::SelectedEngineObserver>& selectedEngineObserver,
    std::shared_ptr<interaction::PlaybackButtons> playbackRouter,
    std::shared_ptr<interaction::SettingsReset> settingsHandler, std::shared_ptr<util::TaskClock> clock) {
    Parts parts{std::move(defaultClient),     std::move(application),    std::move(settingsManager),
                std::move(setupManager),      std::move(mixerRecordWrapper), std::move(uiManager),
                std::move(mipcWrapper),       std::move(vipcWrapper),    std::move(networkStateProvider),
                std::move(volumeInteractionHandler), holdToTalkProvider, tapToTalkProvider,
                thirdProvider,                selectedEngineObserver,    std::move(playbackRouter),
                std::move(settingsHandler),   clock ? std::move(clock) : util::TaskClock::steady()};
    if (const char* reason = missingPart(parts)) return createFailed(reason), nullptr;
    std::shared_ptr<InteractionManager> manager(new InteractionManager(std::move(parts)));
    if (!manager->initialize()) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "uninitializedInteractionManager").d("return", "nullptr"));
        return nullptr;
    }
    return manager;
}

InteractionManager::InteractionManager(Parts parts) : RequiresShutdown(kTag), m_parts(std::move(parts)) {}

std::shared_ptr<InteractionManager::Client> InteractionManager::lockClient() {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    return m_parts.client.lock();
}

InteractionManager::~InteractionManager() {
    // No stop request reaches the manager once it goes.
    if (m_vipcPropertyRegistered) m_parts.vipcWrapper->deRegisterIntProperty(STOP_FOREGROUND_PROPERTY);
    if (m_mipcPropertyRegistered)
        MipcUnregisterProperty(m_parts.mipcWrapper->handle(), STOP_FOREGROUND_PROPERTY, nullptr);
    m_executor.shutdown();
}

bool InteractionManager::initialize() {
    // The wrapper may run a write it looked up just before the manager
    // deregistered: the write reaches the manager only while it lives.
    const std::weak_ptr<InteractionManager> weak = shared_from_this();
    auto onVipcStop = [weak](int, void*) {
        ocsdkInfo(LogEntry(kTag, "stopForegroundVipcCallback")
                      .d("Received external vipc to kill foreground activity", STOP_FOREGROUND_PROPERTY));
        if (auto manager = weak.lock()) manager->stopForeground();
        return true;
    };
    if (!m_parts.vipcWrapper->registerIntProperty(STOP_FOREGROUND_PROPERTY, nullptr, onVipcStop, this)) {
        ocsdkError(LogEntry(kTag, "initialize").d("VipcRegisterIntProperty_failed", STOP_FOREGROUND_PROPERTY));
        return false;
    }
    m_vipcPropertyRegistered = true;
    const int status = MipcRegisterIntProperty(m_parts.mipcWrapper->handle(), STOP_FOREGROUND_PROPERTY, nullptr,
                                               &InteractionManager::stopForegroundMipcCallback, this);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "initialize")
                       .d("MipcRegisterIntProperty_failed", STOP_FOREGROUND_PROPERTY)
                       .d("ErrorCode", status));
        return false;
    }
    m_mipcPropertyRegistered = true;
    if (!m_parts.microphone->hasFarfieldMic()) {
        ocsdkInfo(LogEntry(kTag, "initialize")
                      .m("Device does not have a Far field mic, do not startStreamingMicrophoneData"));
        return true;
    }
    std::lock_guard<std::mutex> lock(m_micMutex);
    m_microphoneStreaming = m_parts.microphone->startStreamingMicrophoneData();
    if (!m_microphoneStreaming) ocsdkError(LogEntry(kTag, "initialize").m("Failed to start streaming Microphone Data"));
    return m_microphoneStreaming;
}

// The bus library runs a setter under the registry lock its removal takes,
// so the manager's destructor waits for a write in flight.
int InteractionManager::stopForegroundMipcCallback(MipcHandleStruct*, const char*, int, void* data) {
    ocsdkInfo(LogEntry(kTag, "stopForegroundCallback")
                  .d("Received external mipc to kill foreground activity", STOP_FOREGROUND_PROPERTY));
    static_cast<InteractionManager*>(data)->stopForeground();
    return 0;
}

void InteractionManager::setContentState(bool active, bool forAlert) {
    m_contentActive = active;
    m_musicAlarm = forAlert && active;
}

void InteractionManager::setExternalMediaState(bool active, bool forAlert) {
    m_externalMediaActive = active;
    m_externalMusicAlarm = forAlert && active;
}

void InteractionManager::setAlertState(bool active, bool stoppable) { m_alertStoppable = active && stoppable; }

void InteractionManager::notifyMicrophoneState(bool muted) {
    m_executor.execute([this, muted] { notify(&InteractionManagerObserver::onMicrophoneStateChanged, muted); });
}

void InteractionManager::notifyPrivacyEarcon(bool muted) {
    m_executor.execute([this, muted] { notify(&InteractionManagerObserver::onPrivacyEarcon, muted); });
}

void InteractionManager::queueNotification(void (InteractionManagerObserver::*method)()) {
    m_executor.execute([this, method] { notify(method); });
}

bool InteractionManager::isMicrophoneEnabled() { return m_microphoneEnabled; }

bool InteractionManager::isListening() { return m_listening; }

void InteractionManager::withClient(std::function<void(Client&)> work) {
    m_executor.execute([this, work = std::move(work)] {
        auto client = lockClient();
        if (!client) {
            ocsdkError(LogEntry(kTag, "operator()").m("Default client is null."));
            return;
        }
        work(*client);
    });
}

void InteractionManager::tap() {
    if (handleStopAlert()) return;
    auto& setup = *m_parts.setupManager;
    if (setup.isSetupModeEnabled() &&
        setup.getSetupState() != interaction::SetupModeSource::OOBE_STARTED_FOR_NETWORK_DISCONNECT) {
        m_executor.execute([this] { m_parts.setupManager->sendRepeatInstructions(); });
        return;
    }
    if (m_accessoryPairing) return;
    if (m_listening) return tapToStopTalk();
    if (m_musicAlarm) return stopContent();
    if (m_externalMusicAlarm) return stopExternalMedia();
    if (m_parts.network->getConnectionStatus() == interaction::NetworkState::CONNECTED) return connectedTap();
    if (m_microphoneEnabled) {
        ujoNetMgr_evaluateCaptive(0);
        queueNotification(&InteractionManagerObserver::onTapRejected);
        return;
    }
    ocsdkInfo(LogEntry(kTag, "tap").m("Not connected, but the user turned on Privacy Mode"));
}

void InteractionManager::connectedTap() {
    // Without the observer an utterance may go, and to the cloud.
    auto engine = m_parts.selectedEngine.lock();
    if (engine && !engine->canProcessUtterance()) {
        ocsdkInfo(LogEntry(kTag, "tap").m(
            "Not processing utterance because local engine is not available and can not send voice recording"));
        queueNotification(&InteractionManagerObserver::onTapRejected);
        return;
    }
    if (m_parts.network->getCloudStatus() == kCloudConnected || !engine || !engine->isLocalEngineUnavailable()) {
        tapToTalk();
        return;
    }
    ocsdkInfo(LogEntry(kTag, "tap").m("QZH is unavailable or disabled when offline"));
    ujoNetMgr_evaluateCaptive(0);
    queueNotification(&InteractionManagerObserver::onTapRejected);
}

bool InteractionManager::handleStopAlert() {
    if (!m_alertStoppable) return false;
    ocsdkInfo(LogEntry(kTag, "handleStopAlert").m("stopAlert"));
    count("tapToStopAlert");
    withClient([](Client& client) { client.stopActiveAlert(); });
    return true;
}

void InteractionManager::tapToTalk() {
    withClient([this](Client& client) {
        if (!m_microphoneEnabled) return;
        notify(&InteractionManagerObserver::onTapToStart);
        auto recognised = client.notifyOfTapToTalk(m_parts.tapToTalk, AudioInputProcessor::INVALID_INDEX,
                                                   std::chrono::steady_clock::now());
        if (recognised.valid() && recognised.get()) countZero("speechRecognizedBlockedByUio");
        count("tapToTalk");
    });
}

void InteractionManager::tapToStopTalk() {
    withClient([](Client& client) {
        client.notifyOfTalkEnd();
        count("tapToStopTalk");
    });
}

void InteractionManager::stopContent() {
    count("tapToStopMusic");
    withClient([](Client& client) { client.stopMusicAlarm(); });
}

void InteractionManager::stopExternalMedia() {
    count("tapToStopExternalMusic");
    pressPlayback(interaction::PlaybackButtons::PAUSE);
}

void InteractionManager::pressPlayback(interaction::PlaybackButtons::Button button) {
    withClient([this, button](Client&) {
        if (m_parts.playbackRouter) m_parts.playbackRouter->buttonPressed(button);
    });
}

void InteractionManager::stopForeground() {
    withClient([](Client& client) {
        ocsdkInfo(LogEntry(kTag, "stopForeground").m("stopping all activities"));
        client.stopAllActivities();
    });
}

void InteractionManager::playButton() { pressPlayback(interaction::PlaybackButtons::PLAY); }
void InteractionManager::pauseButton() { pressPlayback(interaction::PlaybackButtons::PAUSE); }
void InteractionManager::nextButton() { pressPlayback(interaction::PlaybackButtons::NEXT); }
void InteractionManager::previousButton() { pressPlayback(interaction::PlaybackButtons::PREVIOUS); }
void InteractionManager::skipForwardButton() { pressPlayback(interaction::PlaybackButtons::SKIP_FORWARD); }
void InteractionManager::skipBackwardButton() { pressPlayback(interaction::PlaybackButtons::SKIP_BACKWARD); }

int InteractionManager::volumeType() const {
    return m_alertStoppable ? interaction::VolumeControl::ALERTS : interaction::VolumeControl::SPEAKER;
}

void InteractionManager::volumeUp() { m_parts.volume->volumeUp(volumeType()); }
void InteractionManager::volumeDown() { m_parts.volume->volumeDown(volumeType()); }
void InteractionManager::toggleMute() { m_parts.volume->toggleMute(volumeType()); }

void InteractionManager::printInvalidOption() {
    m_executor.execute([this] { m_parts.uiManager->printInvalidOption(); });
}

void InteractionManager::onDialogUXStateChanged(DialogUXState newState) {
    m_listening = newState == DialogUXState::LISTENING;
}

bool InteractionManager::quilletMicStart() {
    ocsdkInfo(LogEntry(kTag, "quilletMicStart"));
    auto started = m_executor.pushFunction(orlinClientSDK::qvxCommon::utils::threading::QueuePosition::Back, [this] {
        auto client = lockClient();
        if (!client) {
            ocsdkError(LogEntry(kTag, "operator()").m("Default client is null."));
            return false;
        }
        if (!m_parts.microphone->hasFarfieldMic() && !m_parts.microphone->openMixerAndStartStreaming()) {
            ocsdkError(LogEntry(kTag, "operator()").m("Failed to open/read quillet mic"));
            return false;
        }
        auto held = client->notifyOfHoldToTalk(m_parts.holdToTalk, std::chrono::steady_clock::now(),
                                               AudioInputProcessor::INVALID_INDEX);
        if (!held.valid() || !held.get()) return false;
        count("quilletHoldToTalk");
        return true;
    });
    try {
        return started.get();
    } catch (const std::future_error&) {
        return false;  // refused: the manager is shutting down
    }
}

void InteractionManager::quilletMicStop() {
    ocsdkInfo(LogEntry(kTag, "quilletMicStop"));
    withClient([this](Client& client) {
        if (!m_parts.microphone->hasFarfieldMic()) m_parts.microphone->stopStreamingAndCloseMixer();
        client.notifyOfTalkEnd();
    });
}

bool InteractionManager::handleQuilletPlayPausePress() {
    if (handleStopAlert()) return true;
    if (m_musicAlarm) {
        ocsdkInfo(LogEntry(kTag, "handleQuilletPlayPausePress").m("stopMusicAlarm"));
        stopContent();
        return true;
    }
    if (m_externalMusicAlarm) {
        ocsdkInfo(LogEntry(kTag, "handleQuilletPlayPausePress").m("stopExternalMusicAlarm"));
        stopExternalMedia();
        return true;
    }
    ocsdkInfo(LogEntry(kTag, "handleQuilletPlayPausePress").m("noAlertToStop"));
    return false;
}

void InteractionManager::enterQuilletPairing() {
    ocsdkInfo(LogEntry(kTag, "enterQuilletPairing"));
    m_executor.execute([this] {
        m_accessoryPairing = true;
        stopForeground();
    });
}

void InteractionManager::exitQuilletPairing() {
    ocsdkInfo(LogEntry(kTag, "exitQuilletPairing"));
    m_executor.execute([this] { m_accessoryPairing = false; });
}



}  // namespace vantorApp
}  // namespace corvane

namespace corvane {
namespace vantorApp {

void InteractionManager::sleepUntil(util::TaskClock::TimePoint until) {
    while (m_parts.clock->now() < until) std::this_thread::sleep_until(m_parts.clock->wakeBy(until));
}

bool InteractionManager::runAndWait(std::function<void()> work, std::chrono::steady_clock::duration limit) {
    const auto deadline = m_parts.clock->now() + limit;
    auto done = m_executor.pushFunction(orlinClientSDK::qvxCommon::utils::threading::QueuePosition::Back, std::move(work));
    while (m_parts.clock->now() < deadline) {
        if (done.wait_until(m_parts.clock->wakeBy(deadline)) == std::future_status::ready) return true;
    }
    return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void InteractionManager::disableMicrophone(bool silent, bool noIndication) {
    m_executor.execute([this, silent, noIndication] {
        if (!m_parts.third.stream) return;
        m_microphoneEnabled = false;
        if (!noIndication) notifyMicrophoneState(true);
        if (!silent) {
            notifyPrivacyEarcon(true);
            std::lock_guard<std::mutex> lock(m_muteMutex);
            m_muteStart = m_parts.clock->now();
        }
        count("disableMicrophone");
    });
}

void InteractionManager::enableMicrophone(bool silent, bool noIndication) {
    m_executor.execute([this, silent, noIndication] {
        if (!m_parts.third.stream) return;
        m_microphoneEnabled = true;
        if (!noIndication) notifyMicrophoneState(false);
        if (!silent) notifyPrivacyEarcon(false);
        count("enableMicrophone");
        std::lock_guard<std::mutex> lock(m_muteMutex);
        if (m_muteStart == util::TaskClock::TimePoint{}) return;
        const auto muted = std::chrono::duration_cast<std::chrono::milliseconds>(m_parts.clock->now() - m_muteStart);
        recordTimer("micMuteDuration", muted.count());
        m_muteStart = {};
    });
}

void InteractionManager::onSoundStateChange(int state) {
    ocsdkInfo(LogEntry(kTag, "onSoundStateChange").d("NewState", soundStateName(state)));
    if (state == SILENCE) {
        m_executor.execute([this] { pauseMicStreaming(); });
    } else if (state == SOUND_DETECTED) {
        resumeMicStreaming();
    }
}

void InteractionManager::pauseMicStreaming() {
    std::lock_guard<std::mutex> lock(m_micMutex);
    if (!m_microphoneStreaming) {
        ocsdkWarn(LogEntry(kTag, "pauseMicStreaming").m("Already NOT streaming data from Microphone"));
        return;
    }
    if (m_parts.microphone->pauseStreamingMicrophoneData(kPauseMode)) m_microphoneStreaming = false;
}

void InteractionManager::resumeMicStreaming() {
    std::lock_guard<std::mutex> lock(m_micMutex);
    if (m_microphoneStreaming) {
        ocsdkWarn(LogEntry(kTag, "resumeMicStreaming").m("Already streaming data from Microphone"));
        return;
    }
    if (m_parts.microphone->resumeStreamingMicrophoneData(kResumeMode)) m_microphoneStreaming = true;
}

void InteractionManager::setupModeToggle() {
    {
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        std::vector<int> privileges;
        const bool valid = m_parts.settingsManager && m_parts.settingsManager->readSetupModePrivileges(privileges);
        if (!valid) {
            ocsdkError(LogEntry("SettingManager", "getValueFailed").d("reason", "invalidSetting").d("settingIndex", 0));
        } else if (privileges.empty()) {
            return;  // setup mode disabled
        }
    }
    m_executor.execute([this] {
        countZero("setupModeBlockedByUio");
        auto& setup = *m_parts.setupManager;
        if (setup.isSetupModeEnabled()) {
            countWith("setupModeNotifyButtonHoldToOOBE", 1, "buttonHold", "setupMode");
            setup.oobeButtonHoldEvent();
            return;
        }
        stopForeground();
        countWith("setupModeIssued", 1, "buttonHold", "setupMode");
        if (!setup.enableSetupMode(interaction::SetupModeSource::USER_REQUESTED)) {
            ocsdkCritical(LogEntry(kTag, "setupModeToggle::Failed to start OOBE"));
            countWith("setupModeFailedtoStartOobe", 1, "buttonHold", "setupMode");
        }
    });
}

bool InteractionManager::enterLowPowerMode() {
    return runAndWait([this] { enterLowPowerModeWork(); }, ENTER_LOW_POWER_WAIT);
}

bool InteractionManager::enterLowPowerModeWork() {
    if (m_parts.setupManager->isSetupModeEnabled()) {
        ocsdkInfo(LogEntry(kTag, "enterLowPowerMode").m("device is in setup mode, not entering low energy mode"));
        return false;
    }
    stopForeground();
    // The delay counts from the observers' notice, which follows at once.
    const auto shutdownAt = m_parts.clock->now() + POWER_SAVE_DELAY;
    notify(&InteractionManagerObserver::onEnterLowPowerMode);
    sleepUntil(shutdownAt);
    if (!util::System::setProperty(POWER_SAVE_PROPERTY, "1"))
        ocsdkError(LogEntry(kTag, "enterLowPowerMode").d("propertySetFailed", POWER_SAVE_PROPERTY));
    const int status = ujoPWR_shutdown(0, 0, nullptr);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "enterLowPowerMode").d("ujoPWR_shutdownFailed", status));
        countWith("lowPowerModeShutdownSuccess", 0, "buttonCombination", kPowerCombination);
        return false;
    }
    countWith("lowPowerModeShutdownSuccess", 1, "buttonCombination", kPowerCombination);
    if (!m_parts.mipcWrapper->sendEvent(kEnterPowerSave))
        ocsdkError(LogEntry(kTag, "enterLowPowerMode").m("ENTER_POWER_SAVE event via mipc failed"));
    if (!m_parts.vipcWrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, kEnterPowerSave))
        ocsdkError(LogEntry(kTag, "enterLowPowerMode").m("ENTER_POWER_SAVE event via vipc failed"));
    return true;
}

bool InteractionManager::rebootDevice() {
    return runAndWait([this] { rebootWork(); }, REBOOT_WAIT);
}

bool InteractionManager::rebootWork() {
    if (!util::System::setProperty(POWER_SAVE_PROPERTY, "0"))
        ocsdkError(LogEntry(kTag, "rebootDevice").d("propertySetFailed", POWER_SAVE_PROPERTY));
    countWith("lowPowerModeCancelled", 1, "buttonCombination", kPowerCombination);
    const int status = ujoPWR_reboot(0, 0, nullptr);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "rebootDevice").d("failed to reboot from Low Power mode", status));
        countWith("lowPowerModeRebootFailed", 1, "buttonCombination", kPowerCombination);
        return false;
    }
    countWith("lowPowerModeRebootFailed", 0, "buttonCombination", kPowerCombination);
    return true;
}

bool InteractionManager::isInLowPowerMode() { return util::System::getPropertyBool(POWER_SAVE_PROPERTY, false); }

void InteractionManager::restoreVolumeSettingsToDefault(bool alertsOnly, bool wait) {
    auto done = m_executor.pushFunction(orlinClientSDK::qvxCommon::utils::threading::QueuePosition::Back,
                                        [this, alertsOnly] { m_parts.volume->restoreVolumeSettingsToDefault(alertsOnly); });
    if (wait && done.valid()) done.wait();
}

void InteractionManager::onNewAccountRegistered() {
    ocsdkInfo(LogEntry(kTag, "onNewAccountRegistered").m("onNewAccountRegistered"));
    restoreVolumeSettingsToDefault(true, false);
    count("newUserRegistered");
    m_executor.execute([this] { m_parts.settingsHandler->resetSettings(); });
    auto done = m_executor.pushFunction(orlinClientSDK::qvxCommon::utils::threading::QueuePosition::Back,
                                        [this] { logoutWork(); });
    if (done.valid()) done.wait();
}

void InteractionManager::logoutWork() {
    ocsdkInfo(LogEntry(kTag, "onNewAccountRegistered").m("Starting onNewAccountRegistered::logout"));
    auto client = lockClient();
    if (!client) {
        ocsdkError(LogEntry(kTag, "operator()").m("Default client is null."));
        return;
    }
    // The pause counts from the logout, which follows at once.
    const auto restartAt = m_parts.clock->now() + LOGOUT_PAUSE;
    if (auto registration = client->getRegistrationManager()) registration->logout();
    client.reset();
    sleepUntil(restartAt);
    auto application = m_parts.application.lock();
    if (!application) {
        ocsdkError(LogEntry(kTag, "onNewAccountRegistered::m_serviceProcess expired"));
        return;
    }
    if (application->isShutdown()) return;
    ocsdkInfo(LogEntry(kTag, "onNewAccountRegistered::restarting VantorApp"));
    application->shutdown();
}

void InteractionManager::notifyDiscoMode() {
    if (m_microphoneEnabled) queueNotification(&InteractionManagerObserver::onDiscoMode);
}

void InteractionManager::doShutdown() {
    {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        m_parts.client.reset();
    }
    m_observersCleared = true;
    m_parts.setupManager->removeSetupStateObserver(shared_from_this());
}

}  // namespace vantorApp
}  // namespace corvane
