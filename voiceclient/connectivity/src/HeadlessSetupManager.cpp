#include "vantor/connectivity/HeadlessSetupManager.h"

#include <fstream>
#include <sstream>

#include "port/port_fs.h"

#include "clientsdk/Logger.h"
#include "vantor/connectivity/SoftwareUpdateController.h"
#include "vantorapp/DeviceProp.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/System.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkCritical;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;
namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;

constexpr const char* kTag = "HeadlessSetupManager";
constexpr const char* kDaemon = "com.corvane.welcomerd";
constexpr auto kDaemonId = vipcDefs::COM_CORVANE_WELCOMERD;
constexpr std::chrono::milliseconds kStartHold{5000};
constexpr std::chrono::seconds kDeviceReadyWindow{75};
constexpr int kAudibleVolume = 20;
constexpr int kReasonOnBoot = 1;
constexpr int kReasonNoDeviceReady = 5;
const char* const kDaemonEvents[] = {"setupRegistered", "stopped", "started", "zizDevice",
                                     "started_for_nw_disconnect", "stopped_for_nw_reconnect", "failed"};

const char* eventName(int event) {
    static const char* const kNames[] = {"AUTHENTICATED_INITIALIZATION", "OOBE_STARTED", "OOBE_REQUESTING_VALIDATION",
                                         "OOBE_TERMINATED", "ASSETS_DOWNLOAD_FAILED", "ASSETS_DOWNLOAD_FINISHED",
                                         "CONNECTION_ESTABLISHED", "OOBE_STARTED_ON_WIFI_DISCONNECT",
                                         "OOBE_TERMINATED_ON_WIFI_RECONNECT"};
    return event >= 0 && event <= 8 ? kNames[event] : "UNKNOWN";
}

const char* reasonText(int reason) {
    switch (reason) {
        case 0:
        case 2: return "on_button_press";
        case 1: return "on_boot";
        case 3: return "on_network_disconnect";
    }
    return "";
}

std::unique_ptr<util::MetricsWrapper> record(const char* source) { return util::createAppMetricsWrapper(source); }

std::string markerPath() { return util::System::tempFolder() + HeadlessSetupManager::MARKER_FILE; }

// Opening for writing empties the marker (folders made first).
void truncateMarker(const std::string& content = "") {
    port::makeFolders(util::System::tempFolder());
    std::ofstream out(markerPath(), std::ios::trunc);
    out << content;
}
}  // namespace

HeadlessSetupManager::HeadlessSetupManager(
    std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<util::MipcWrapper> mipcWrapper,
    std::shared_ptr<SetupUXInterface> uxEventArbitrator,
    std::shared_ptr<SoftwareUpdateController> softwareUpdateController,
    std::shared_ptr<LocaleAssetsSyncInterface> localeAssetsManager,
    std::shared_ptr<DeviceSetupHandlerInterface> deviceSetupHandler, std::shared_ptr<SpeakerManager> speakerManager,
    std::shared_ptr<util::PowerResourceWrapper> powerResource, std::shared_ptr<AuthInfoRetriever> authInfoRetriever)
    : SetupManager(std::move(vipcWrapper), std::move(localeAssetsManager), std::move(deviceSetupHandler),
                   std::move(speakerManager), std::move(powerResource), std::move(authInfoRetriever)),
      m_mipcWrapper(std::move(mipcWrapper)),
      m_uxEventArbitrator(std::move(uxEventArbitrator)),
      m_softwareUpdateController(std::move(softwareUpdateController)) {}

std::shared_ptr<HeadlessSetupManager> HeadlessSetupManager::create(
    std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<util::MipcWrapper> mipcWrapper,
    std::shared_ptr<SetupUXInterface> uxEventArbitrator,
    std::shared_ptr<SoftwareUpdateController> softwareUpdateController,
    std::shared_ptr<LocaleAssetsSyncInterface> localeAssetsManager,
    std::shared_ptr<DeviceSetupHandlerInterface> deviceSetupHandler, std::shared_ptr<SpeakerManager> speakerManager,
    std::shared_ptr<AuthInfoRetriever> authInfoRetriever) {
    const char* missing = !vipcWrapper                ? "nullvipcWrapper"
                          : !mipcWrapper              ? "nullmipcWrapper"
                          : !uxEventArbitrator        ? "nulluxEventArbitrator"
                          : !softwareUpdateController ? "nullsoftwareUpdateController"
                          : !localeAssetsManager      ? "nulllocaleAssetsManager"
                          : !deviceSetupHandler       ? "nulldeviceSetupHandler"
                          : !speakerManager           ? "nullspeakerManager"
                          : !authInfoRetriever        ? "nullauthInfoRetriever"
                                                      : nullptr;
    auto refuse = [](const char* reason) {
        auto metric = record("setup");
        metric->addCounter(std::string("ERROR.Create.") + reason, 1);
        metric->addString("class", kTag);
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", reason));
        return nullptr;
    };
    if (missing) return refuse(missing);
    auto power = util::PowerResourceWrapper::create("SETUP_MANAGER", static_cast<util::ujoPWR_resourceType_t>(1));
    if (!power) return refuse("nullpowerResourceWrapper");
    std::shared_ptr<HeadlessSetupManager> manager(new HeadlessSetupManager(
        std::move(vipcWrapper), std::move(mipcWrapper), std::move(uxEventArbitrator),
        std::move(softwareUpdateController), std::move(localeAssetsManager), std::move(deviceSetupHandler),
        std::move(speakerManager), std::move(power), std::move(authInfoRetriever)));
    if (!manager->subscribeToDaemon()) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "initializeFailed"));
        return nullptr;
    }
    return manager;
}

bool HeadlessSetupManager::subscribeToDaemon() {
    for (const char* event : kDaemonEvents) {
        const std::string name = event;
        const bool subscribed = m_vipcWrapper->subscribe(
            kDaemon, name, [this, name](std::string, util::VipcPayload&, void*) { onDaemonEvent(name); }, this);
        if (!subscribed) {
            ocsdkError(LogEntry(kTag, "vipcSubscribeFailed").d(name, "event not registered"));
            const bool early = name == "setupRegistered" || name == "stopped";
            auto metric = record(early ? "vipcSubscribeFailed" : "ERROR.Init.vipcSubscribeFailed");
            metric->addCounter(name, 1);
            metric->addString("class", kTag);
            return false;
        }
        m_subscribed.push_back(name);
    }
    int status = 0;
    if (m_mipcWrapper->getExternalProperty(kDaemon, "status", status)) {
        ocsdkInfo(LogEntry(kTag, "mipcGetExternalPropertyStatus").d("status", status));
        m_setupModeOn = status == 1;
    } else {
        ocsdkWarn(LogEntry(kTag, "mipcGetExternalPropertyFailed").d("reason", "prop not yet set at boot"));
        auto metric = record("mipcGetExternalPropertyFailed");
        metric->addCounter("status", 1);
        metric->addString("class", kTag);
    }
    return true;
}

HeadlessSetupManager::~HeadlessSetupManager() {
    for (const auto& event : m_subscribed) m_vipcWrapper->unsubscribe(kDaemon, event);
    // The completion report may still run on the executor.
    shutdownExecutor();
}

void HeadlessSetupManager::onDaemonEvent(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (event == "setupRegistered") return oobeSetupRegisteredLocked();
    if (event == "stopped") {
        m_setupModeOn = false;
        return handleUxStateLocked(OOBE_TERMINATED);
    }
    if (event == "zizDevice") {
        m_zizDevice = true;
        return;
    }
    if (event == "stopped_for_nw_reconnect") {
        m_setupModeOn = false;
        return handleUxStateLocked(OOBE_TERMINATED_ON_WIFI_RECONNECT);
    }
    if (event == "failed") {
        m_setupFailedSeen = true;
        m_setupFailedTime = std::chrono::steady_clock::now();
        return handleUxStateLocked(OOBE_REQUESTING_VALIDATION);
    }
    const bool forNetwork = event == "started_for_nw_disconnect";
    const char* handler = forNetwork ? "oobeStartedEventCallbackForWifiDisconnect" : "oobeStartedEventCallback";
    if (!forNetwork) m_powerResource->releasePowerResource();
    m_setupModeOn = true;
    m_zizDevice = false;
    handleUxStateLocked(forNetwork ? OOBE_STARTED_ON_WIFI_DISCONNECT : OOBE_STARTED_EVENT);
    if (!util::System::setProperty(START_PROPERTY, ""))
        ocsdkCritical(LogEntry(kTag, handler).d("failed to set ", START_PROPERTY));
    if (forNetwork) return;
    m_registeredAccount = m_authInfoRetriever->getDeviceAccountId();
    if (m_registeredAccount.empty()) ocsdkWarn(LogEntry(kTag, handler).m("on startup, account is empty"));
}

void HeadlessSetupManager::oobeSetupRegisteredLocked() {
    const std::string account = m_authInfoRetriever->getDeviceAccountId();
    if (account.empty()) {
        ocsdkWarn(LogEntry(kTag, "oobeSetupRegisteredEventCallback").m("registered account is empty"));
        m_registeredAccount.clear();
    } else if (!m_registeredAccount.empty() && m_registeredAccount != account) {
        m_registeredAccount = account;
        return util::ObserverNotifier<SetupStateObserverInterface>::notifyObservers(
            &SetupStateObserverInterface::onNewAccountRegistered);
    } else {
        m_registeredAccount = account;
    }
    handleUxStateLocked(OOBE_REQUESTING_VALIDATION);
    reportOtaCheckLocked();
}

bool HeadlessSetupManager::setupDoneLocked() const {
    return m_state == AWAITING_OOBE_TERMINATION || m_state == SETUP_COMPLETE || m_state == CONNECTING ||
           m_state == OOBE_STARTED_FOR_NETWORK_DISCONNECT;
}

void HeadlessSetupManager::reportOtaCheckLocked() {
    const bool withoutUpdate = setupDoneLocked();
    if (m_vipcWrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, "otaCheckCompleted",
                                 std::string(withoutUpdate ? "withoutUpdate" : "withForcedUpdate")))
        return;
    auto metric = record("setupMode");
    metric->addCounter(withoutUpdate ? "sendOTAComplete" : "sendForcedOTAComplete", 0);
    metric->addString("reason", "vipcSendEventFailed");
}

void HeadlessSetupManager::handleUxStateLocked(SetupEvent event) {
    ocsdkInfo(LogEntry(kTag, "handleUxStateLocked").d("received event", eventName(event)));
    const int old = m_state;
    switch (event) {
        case OOBE_STARTED_EVENT:
            m_state = OOBE_STARTED;
            m_localeAssetsManager->onSetupStarted();
            m_uxEventArbitrator->retractUXEvent("system_prompt_assets_initialization_failed");
            m_uxEventArbitrator->retractUXEvent("system_prompt_assets_initialization_failed_silent");
            break;
        case OOBE_REQUESTING_VALIDATION:
            m_validationRequested = true;
            // fall through: validated as an authenticated start
        case AUTHENTICATED_INITIALIZATION:
            if (m_state == INITIALIZING || m_state == OOBE_STARTED || m_state == CONNECTING) validateLocked();
            break;
        case OOBE_TERMINATED:
            if (m_state == AWAITING_OOBE_TERMINATION) finishLocked();
            break;
        case ASSETS_DOWNLOAD_FAILED:
            if (m_state == DOWNLOADING_ASSETS) assetsDownloadFailedLocked();
            break;
        case ASSETS_DOWNLOAD_FINISHED:
            if (m_state == DOWNLOADING_ASSETS) assetsDownloadFinishedLocked();
            break;
        case CONNECTION_ESTABLISHED:
            if (m_state == CONNECTING) m_state = SETUP_COMPLETE;
            break;
        case OOBE_STARTED_ON_WIFI_DISCONNECT:
            m_state = OOBE_STARTED_FOR_NETWORK_DISCONNECT;
            break;
        case OOBE_TERMINATED_ON_WIFI_RECONNECT:
            if (m_state == OOBE_STARTED_FOR_NETWORK_DISCONNECT) {
                m_state = SETUP_COMPLETE;
            } else {
                ocsdkError(LogEntry(kTag, "handleUxStateLocked")
                               .m("OOBE_TERMINATED_ON_WIFI_RECONNECT received, but previous state is not "
                                  "OOBE_TERMINATED_ON_WIFI_RECONNECT")
                               .d("state", setupStateToString(m_state))
                               .d("event", eventName(event)));
            }
            break;
    }
    if (m_state == old) return;
    ocsdkInfo(LogEntry(kTag, "handleUxStateLocked").m(setupStateToString(old) + " -> " + setupStateToString(m_state)));
    util::ObserverNotifier<SetupStateObserverInterface>::notifyObservers(&SetupStateObserverInterface::onSetupStateChange,
                                                                         static_cast<int>(m_state));
}

void HeadlessSetupManager::finishLocked() { m_state = m_setupModeOn ? AWAITING_OOBE_TERMINATION : SETUP_COMPLETE; }

void HeadlessSetupManager::validateLocked() {
    if (!m_authInfoRetriever->isDeviceRegistered()) {
        ocsdkError(LogEntry(kTag, "handleUxStateLocked")
                       .m("device is still not registered")
                       .d("state", setupStateToString(m_state))
                       .d("event", "AUTHENTICATED_INITIALIZATION"));
        m_state = SETUP_FAILED;
        return;
    }
    const bool present = m_localeAssetsManager->syncOnSetupComplete(m_validationRequested);
    record(kTag)->addCounter(m_setupModeOn ? "PostOobeAssetsFound" : "BootupAssetsFound", present ? 1 : 0);
    if (present) {
        if (otaCheckCompletedLocked()) return finishLocked();
        m_uxEventArbitrator->raiseUXEvent("system_prompt_ota_start");
        m_state = APPLYING_DAY0_OTA;
        return;
    }
    m_uxEventArbitrator->raiseUXEvent(m_validationRequested ? "system_prompt_assets_initialization_start"
                                                            : "system_prompt_assets_initialization_start_silent");
    m_assetsDownloadStart = std::chrono::steady_clock::now();
    m_state = DOWNLOADING_ASSETS;
}

void HeadlessSetupManager::assetsDownloadFailedLocked() {
    {
        auto metric = record(kTag);
        metric->addCounter("AssetsDownloadSuccess", 0);
        metric->addCounter("ERROR.AssetsDownloadFailure", 1);
        metric->addString("locale", DeviceProp::getLocale(""));
    }
    if (otaCheckCompletedLocked()) {
        m_uxEventArbitrator->raiseUXEvent(m_validationRequested ? "system_prompt_assets_initialization_failed"
                                                                : "system_prompt_assets_initialization_failed_silent");
        m_state = SETUP_FAILED;
        return;
    }
    m_uxEventArbitrator->retractUXEvent("system_prompt_assets_initialization_start");
    m_uxEventArbitrator->retractUXEvent("system_prompt_assets_initialization_start_silent");
    m_uxEventArbitrator->raiseUXEvent("system_prompt_ota_start");
    m_state = APPLYING_DAY0_OTA;
}

void HeadlessSetupManager::assetsDownloadFinishedLocked() {
    {
        auto metric = record(kTag);
        metric->addCounter("AssetsDownloadSuccess", 1);
        metric->addTimer("AssetsDownloadTime", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - m_assetsDownloadStart)
                                                   .count());
        metric->addString("locale", DeviceProp::getLocale(""));
    }
    if (!otaCheckCompletedLocked()) {
        m_uxEventArbitrator->retractUXEvent("system_prompt_assets_initialization_start");
        m_uxEventArbitrator->retractUXEvent("system_prompt_assets_initialization_start_silent");
        m_state = APPLYING_DAY0_OTA;
        return;
    }
    if (m_setupModeOn) {
        m_vipcWrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, "updateCompleted");
        return finishLocked();
    }
    m_uxEventArbitrator->retractUXEvent("authenticated-setup-mode");
    const char* prompt = m_zizDevice && m_validationRequested ? "setup-ziz-success"
                         : m_zizDevice                        ? "system_prompt_assets_initialization_complete_silent"
                         : m_validationRequested              ? "system_prompt_assets_initialization_complete"
                                                              : "system_prompt_assets_initialization_complete_silent";
    m_uxEventArbitrator->raiseUXEvent(prompt);
    finishLocked();
}

bool HeadlessSetupManager::otaCheckCompletedLocked() {
    {
        std::ifstream in(markerPath());
        if (in) {
            if (in.peek() == std::ifstream::traits_type::eof()) return true;
            std::string version;
            in >> version;
            in.close();
            if (!m_softwareUpdateController->getUpdateStatus(version)) {
                m_deviceSetupReported = false;
                m_uxEventArbitrator->setSetupResult(1);
                truncateMarker();
                return true;
            }
        }
    }
    truncateMarker();
    if (m_softwareUpdateController->checkForUpdates(1) != 0) return true;
    int forced = 0;
    if (!m_vipcWrapper->readIntProperty(vipcDefs::COM_ZEPHAN_OTAUPDATE, "isForceUpdate", forced)) {
        record("VipcGetExternalPropertyFailed")->addCounter("isForceUpdate", 1);
        ocsdkError(LogEntry(kTag, "otaCheckCompletedLocked").m("Failed to get 'forced' flag"));
        return true;
    }
    if (forced == 0) {
        ocsdkInfo(LogEntry(kTag, "otaCheckCompletedLocked").m("Update available but not forced"));
        return true;
    }
    const std::string version = m_softwareUpdateController->applyUpdate(SoftwareUpdateController::UpdateMode::DAY_ZERO);
    if (version.empty()) {
        ocsdkError(LogEntry(kTag, "otaCheckCompletedLocked").m("Update appeared available but failed to apply"));
        record("setupMode")->addCounter("otaCheckNoId", 1);
        return true;
    }
    truncateMarker(version);
    ocsdkInfo(LogEntry(kTag, "otaCheckCompletedLocked").m("Day-0 Blocking OTA started"));
    return false;
}

void HeadlessSetupManager::onSettingsChanged(int notification, bool, bool) {
    constexpr int kStarted = 0;
    constexpr int kCancelled = 2;
    constexpr int kFailedWithoutBackup = 4;
    if (notification == kStarted || notification == kCancelled) return;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    handleUxStateLocked(notification == kFailedWithoutBackup ? ASSETS_DOWNLOAD_FAILED : ASSETS_DOWNLOAD_FINISHED);
}

void HeadlessSetupManager::onConnectionStatusChanged(Status status, ChangedReason reason) {
    std::ostringstream statusText, reasonText;
    statusText << status;
    reasonText << reason;
    ocsdkInfo(LogEntry(kTag, "onConnectionStatusChanged").d("status", statusText.str()).d("reason", reasonText.str()));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (status != Status::CONNECTED) {
        m_cloudConnected = false;
        return;
    }
    if (m_setupFailedSeen) {
        ocsdkInfo(LogEntry(kTag, "onConnectionStatusChanged").m("Removing purple LED as Orlin connection is established"));
        m_uxEventArbitrator->retractUXEvent("oobe-error-animation");
        if (m_deviceSetupReported && m_lastDisableReason != kReasonNoDeviceReady &&
            std::chrono::steady_clock::now() - m_setupFailedTime < kDeviceReadyWindow)
            m_uxEventArbitrator->raiseUXEvent("device-is-ready");
        m_setupFailedSeen = false;
    }
    if (!m_deviceSetupReported) sendDeviceSetupComplete(SETUP_COMPLETE_REPORT_TIMEOUT, 1);
    m_deviceSetupReported = true;
    m_cloudConnected = true;
    handleUxStateLocked(CONNECTION_ESTABLISHED);
}

bool HeadlessSetupManager::checkSetupOnStartup(bool firstStartSinceBoot) {
    if (!m_authInfoRetriever->isDeviceRegistered()) {
        ocsdkInfo(LogEntry(kTag, "checkSetupOnStartup").m("Device is not registered, starting registration"));
        m_deviceSetupReported = false;
        return enableSetupMode(kReasonOnBoot);
    }
    bool done;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_setupModeOn) {
            handleUxStateLocked(OOBE_REQUESTING_VALIDATION);
            reportOtaCheckLocked();
        } else {
            handleUxStateLocked(AUTHENTICATED_INITIALIZATION);
        }
        done = setupDoneLocked();
    }
    m_uxEventArbitrator->handleBootupAnimations(done, firstStartSinceBoot ? 1 : 0);
    return true;
}

void HeadlessSetupManager::ensureAudibleLocked() {
    using sdk::ChannelVolumeType;
    sdk::SpeakerInterface::SpeakerSettings settings;
    auto got = m_speakerManager->getSpeakerSettings(ChannelVolumeType::QVX_SPEAKER_VOLUME, &settings);
    if (!got.valid() || !got.get()) {
        ocsdkError(LogEntry(kTag, "enableSetupMode").m("Can't getSpeakerSettings"));
        record("setupMode")->addCounter("volumeCannotGet", 1);
        return;
    }
    sdk::SpeakerNotificationOptions options;
    options.notifyCloud = false;
    options.notifyObservers = false;
    options.source = sdk::SpeakerManagerObserverInterface::Source::LOCAL_API;
    if (settings.volume < kAudibleVolume) {
        auto set = m_speakerManager->setVolume(ChannelVolumeType::QVX_SPEAKER_VOLUME, kAudibleVolume, options);
        if (!set.valid() || !set.get()) {
            ocsdkError(LogEntry(kTag, "enableSetupMode").m("Can't set speaker volume"));
            record("setupMode")->addCounter("volumeCannotSet", 1);
        }
    }
    if (settings.mute) {
        auto unmuted = m_speakerManager->setMute(ChannelVolumeType::QVX_SPEAKER_VOLUME, false, options);
        if (!unmuted.valid() || !unmuted.get()) {
            ocsdkError(LogEntry(kTag, "enableSetupMode").m("Can't set speaker mute"));
            record("setupMode")->addCounter("muteCannotSet", 1);
        }
    }
}

bool HeadlessSetupManager::enableSetupMode(int reason) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_powerResource->acquirePowerResource(kStartHold);
    if (!util::System::setProperty(START_PROPERTY, reasonText(reason))) {
        ocsdkCritical(LogEntry(kTag, "enableSetupMode").d("failed to start by setting ", START_PROPERTY));
        record("setupMode")->addCounter("enableSetupModeSuccess", 0);
        util::ObserverNotifier<SetupModeObserverInterface>::notifyObservers(
            &SetupModeObserverInterface::onSetupModeEnableFailed);
        m_powerResource->releasePowerResource();
        return false;
    }
    ocsdkInfo(LogEntry(kTag, "enableSetupMode").m("OOBE start request made"));
    if (reason == 0 || reason == kReasonOnBoot) ensureAudibleLocked();
    util::ObserverNotifier<SetupModeObserverInterface>::notifyObservers(&SetupModeObserverInterface::onSetupModeEnabled);
    m_lastDisableReason = 0;
    record("setupMode")->addCounter("enableSetupModeSuccess", 1);
    return true;
}

bool HeadlessSetupManager::disableSetupMode(int reason) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_vipcWrapper->connectToService(kDaemonId)) {
        ocsdkError(LogEntry(kTag, "disableSetupMode").m("OOBE not running, Can't Stop it"));
        util::ObserverNotifier<SetupModeObserverInterface>::notifyObservers(
            &SetupModeObserverInterface::onSetupModeDisableFailed);
        m_setupModeOn = false;
        handleUxStateLocked(OOBE_TERMINATED);
        return false;
    }
    if (!m_vipcWrapper->sendRequestInternal(kDaemonId, "", "disableSetup", reason)) {
        util::ObserverNotifier<SetupModeObserverInterface>::notifyObservers(
            &SetupModeObserverInterface::onSetupModeDisableFailed);
        return false;
    }
    util::ObserverNotifier<SetupModeObserverInterface>::notifyObservers(&SetupModeObserverInterface::onSetupModeDisabled);
    m_lastDisableReason = reason;
    record("setupMode")->addCounter("disableSetupModeSuccess", 1);
    return true;
}

bool HeadlessSetupManager::oobeButtonHoldEvent() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_vipcWrapper->connectToService(kDaemonId)) {
        m_setupModeOn = false;
        handleUxStateLocked(OOBE_TERMINATED);
        return false;
    }
    if (!m_vipcWrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, "uberButtonHold")) return false;
    record("setupMode")->addCounter("oobeButtonHoldEventSuccess", 1);
    return true;
}

bool HeadlessSetupManager::sendRepeatInstructions() {
    if (!m_vipcWrapper->sendRequestInternal(kDaemonId, "", "repeatInstructions")) {
        ocsdkCritical(LogEntry(kTag, "sendRepeatInstructionsFailed"));
        return false;
    }
    record("setupMode")->addCounter("sendRepeatInstructions", 1);
    return true;
}

bool HeadlessSetupManager::isSetupModeEnabled() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_setupModeOn;
}

void HeadlessSetupManager::deviceSetupCompleteTask(int assistedSetup, std::chrono::milliseconds timeout) {
    auto failed = [](const char* logged, const char* reason) {
        ocsdkError(LogEntry(kTag, "sendDeviceSetupCompleteFailed").d("reason", logged));
        auto metric = record("SetupManager");
        metric->addCounter("DeviceSetupCallFailure", 1);
        metric->addString("reason", reason);
    };
    auto result = m_deviceSetupHandler->sendDeviceSetupComplete(assistedSetup);
    if (!result.valid()) return failed("invalid retVal", "invalidRetVal");
    if (result.wait_until(std::chrono::steady_clock::now() + timeout) != std::future_status::ready)
        return failed("timeout", "timeout");
    if (!result.get()) return failed("call returned failed", "SendFailed");
    ocsdkInfo(LogEntry(kTag, "sendDeviceSetupComplete").m("DeviceSetupComplete Event sent successfully"));
    record("SetupManager")->addCounter("DeviceSetupCallFailure", 0);
}

}  // namespace vantorApp
}  // namespace corvane
