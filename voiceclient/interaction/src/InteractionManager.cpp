#include "vantor/interaction/InteractionManager.h"

#include <chrono>
#include <future>
#include <utility>

#include "clientsdk/Logger.h"
#include "inputreceiver/InputConstants.h"
#include "ujo_netmgr.h"
#include "vantor/interaction/UIManager.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using orlinClientSDK::capabilityAgents::aip::AudioInputProcessor;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;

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
    return nullptr;
}

}  // namespace

std::shared_ptr<InteractionManager> InteractionManager::create(
    std::weak_ptr<Client> defaultClient, std::weak_ptr<void> application, std::shared_ptr<void> settingsManager,
    std::shared_ptr<interaction::SetupModeSource> setupManager,
    std::shared_ptr<interaction::MicrophoneSource> mixerRecordWrapper, std::shared_ptr<UIManager> uiManager,
    std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<util::VipcWrapper> vipcWrapper,
    std::shared_ptr<interaction::NetworkState> networkStateProvider,
    std::shared_ptr<interaction::VolumeControl> volumeInteractionHandler, const AudioProvider& holdToTalkProvider,
    const AudioProvider& tapToTalkProvider, const AudioProvider& thirdProvider,
    const std::shared_ptr<ux::SelectedEngineObserver>& selectedEngineObserver,
    std::shared_ptr<interaction::PlaybackButtons> playbackRouter) {
    Parts parts{std::move(defaultClient),     std::move(application),    std::move(settingsManager),
                std::move(setupManager),      std::move(mixerRecordWrapper), std::move(uiManager),
                std::move(mipcWrapper),       std::move(vipcWrapper),    std::move(networkStateProvider),
                std::move(volumeInteractionHandler), holdToTalkProvider, tapToTalkProvider,
                thirdProvider,                selectedEngineObserver,    std::move(playbackRouter)};
    if (const char* reason = missingPart(parts)) return createFailed(reason), nullptr;
    std::shared_ptr<InteractionManager> manager(new InteractionManager(std::move(parts)));
    if (!manager->initialize()) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "uninitializedInteractionManager").d("return", "nullptr"));
        return nullptr;
    }
    return manager;
}

InteractionManager::InteractionManager(Parts parts) : RequiresShutdown(kTag), m_parts(std::move(parts)) {}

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
    m_executor.execute([this, muted] { notifyObservers(&InteractionManagerObserver::onMicrophoneStateChanged, muted); });
}

void InteractionManager::notifyPrivacyEarcon(bool muted) {
    m_executor.execute([this, muted] { notifyObservers(&InteractionManagerObserver::onPrivacyEarcon, muted); });
}

void InteractionManager::queueNotification(void (InteractionManagerObserver::*method)()) {
    m_executor.execute([this, method] { notifyObservers(method); });
}

bool InteractionManager::isMicrophoneEnabled() { return m_microphoneEnabled; }

bool InteractionManager::isListening() { return m_listening; }

void InteractionManager::withClient(std::function<void(Client&)> work) {
    m_executor.execute([this, work = std::move(work)] {
        auto client = m_parts.client.lock();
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
        notifyObservers(&InteractionManagerObserver::onTapToStart);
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
    withClient([](Client& client) { client.stopAllActivities(); });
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
        auto client = m_parts.client.lock();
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

void InteractionManager::doShutdown() {
    // Later queued work is refused; the running step finishes first.
    m_executor.shutdown();
}

}  // namespace vantorApp
}  // namespace corvane
