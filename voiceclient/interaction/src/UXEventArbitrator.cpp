#include "vantor/interaction/UXEventArbitrator.h"

#include "UXEventArbitratorLog.h"
#include "ujo_lurex.h"
#include "ujo_netmgr.h"
#include "vantor/interaction/StateMetrics.h"
#include "vantorutil/EventManagerWrapper.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/System.h"
#include "vantorutil/UXEventClientLib.h"

namespace corvane {
namespace vantorApp {

using namespace uxlog;
namespace metrics = orlinClientSDK::qvxCommon::utils::metrics;

const char* uxIntentToString(int intent) {
    switch (intent) {
        case 0: return "CLEAR";
        case 1: return "SET";
        case 2: return "CLEAR_LAST";
    }
    return "UNKNOWN INTENT";
}

const std::vector<std::string>& UXEventArbitrator::clearableEvents() {
    static const std::vector<std::string> names = {
        "listening", "thinking", "talking", "speech-end", "error-noorlinpostlaunchmsg",
        "error-noprofilepostlaunchmsg", "error-nowifipostlaunchmsg", "error-noorlinprelaunchmsg",
        "error-noprofilepreregistration", "error-donotsendvoicerecordingmsg", "error-regpostlaunchmsg",
        "error-nowifiprelaunchmsg", "error-regprelaunchmsg", "error-captiveportalmsg", "error-noorlinblockuio",
        "error-dayzerootatimeout", "error-dayzerootafail", "oobe-error-animation",
        "system_prompt_assets_initialization_start", "error-dayzerootapause", "volume-step-", "volume-muted",
        "mics-off-start", "mics-off-end", "mics-off-on", "ready-alarm", "ready-alarm-short", "ready-timer",
        "ready-timer-short", "factory-reset", "advanced-factory-reset", "notification-on", "notification-off",
        "notification-incoming", "wifi-down", "wifi-down-withoutTTS", "call-incoming", "call-connected",
        "call-connected-end", "call-connected-end-error", "call-outbound-dialing", "call-outbound-ringing",
        "zzz-log-upload", "zzz-disco", "zzz-turbo-boost", "bluetooth-connected", "bluetooth-disconnected",
        "discovery-in-progress", "quillet-exit-pairing", "quillet-connected", "quillet-upgrade",
        "quillet-upgrade-complete", "quillet-mic-on", "quillet-mic-off", "privacy-on-earcon", "privacy-off-earcon",
        "do-not-disturb", "settings-change-in-progress", "settings-change-succeeded", "settings-change-failed",
        "equalizer-change", "demo-content-play", "demo-setup-finished", "network-offline-restart-router-device",
        "network-offline-restart-router", "network-offline-update-wifi-info", "tap-generic", "tap-pause",
        "tap-resume"};
    return names;
}

UXEventArbitrator::UXEventArbitrator(std::shared_ptr<MetricRecorder> metricRecorder,
                                     std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                     std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                     std::shared_ptr<ux::NetworkStateProvider> networkStateProvider,
                                     std::shared_ptr<ux::IdleStateIndicator> idleStateIndicator,
                                     std::shared_ptr<util::ScheduledExecutor> scheduledExecutor,
                                     std::shared_ptr<ux::CapabilitiesDelegate> capabilitiesDelegate,
                                     std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
                                     std::shared_ptr<DeviceAnimationVerifier> animationVerifier,
                                     std::shared_ptr<ux::SelectedEngineObserver> selectedEngineObserver)
    : m_metricRecorder(std::move(metricRecorder)),
      m_mipcWrapper(std::move(mipcWrapper)),
      m_vipcWrapper(std::move(vipcWrapper)),
      m_networkStateProvider(std::move(networkStateProvider)),
      m_idleStateIndicator(std::move(idleStateIndicator)),
      m_scheduledExecutor(std::move(scheduledExecutor)),
      m_capabilitiesDelegate(std::move(capabilitiesDelegate)),
      m_authInfoRetriever(std::move(authInfoRetriever)),
      m_animationVerifier(std::move(animationVerifier)),
      m_selectedEngineObserver(selectedEngineObserver) {}

std::shared_ptr<UXEventArbitrator> UXEventArbitrator::create(
    std::shared_ptr<MetricRecorder> metricRecorder, std::shared_ptr<util::MipcWrapper> mipcWrapper,
    std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<ux::NetworkStateProvider> networkStateProvider,
    std::shared_ptr<ux::IdleStateIndicator> idleStateIndicator,
    std::shared_ptr<util::ScheduledExecutor> scheduledExecutor,
    std::shared_ptr<ux::CapabilitiesDelegate> capabilitiesDelegate, std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
    std::shared_ptr<DeviceAnimationVerifier> animationVerifier,
    std::shared_ptr<ux::SelectedEngineObserver> selectedEngineObserver) {
    if (!metricRecorder) return error("create", "null metricRecorder"), nullptr;
    if (!mipcWrapper) return createFailed("createFailed reason", "null mipcWrapper"), nullptr;
    if (!vipcWrapper) return error("create", "null vipcWrapper"), nullptr;
    if (!networkStateProvider) return error("create", "null networkStateProvider"), nullptr;
    if (!idleStateIndicator) return error("create", "null idleStateIndicator"), nullptr;
    if (!scheduledExecutor) return error("create", "null scheduledExecutor"), nullptr;
    if (!authInfoRetriever) return error("create", "null authInfoRetriever"), nullptr;

    std::shared_ptr<UXEventArbitrator> arbitrator(new UXEventArbitrator(
        std::move(metricRecorder), std::move(mipcWrapper), std::move(vipcWrapper), std::move(networkStateProvider),
        std::move(idleStateIndicator), scheduledExecutor, std::move(capabilitiesDelegate),
        std::move(authInfoRetriever), std::move(animationVerifier), std::move(selectedEngineObserver)));
    if (!arbitrator->initializeMipc())
        return createFailed("initializeMipcFailed reason", "null mipc response"), nullptr;
    if (!arbitrator->initializeVipc())
        return createFailed("initializeVipcFailed reason", "null vipc response"), nullptr;

    // The timer is made now and parked until boot-up arms it; it holds the
    // arbitrator weakly, so a late expiry after destruction does nothing.
    std::weak_ptr<UXEventArbitrator> weak = arbitrator;
    arbitrator->m_bootupTimer = scheduledExecutor->createTask(BOOTUP_TIMEOUT, [weak] {
        if (auto self = weak.lock()) self->onOZLConnectionTimeOut();
    });
    if (arbitrator->m_bootupTimer)
        scheduledExecutor->changeTime(arbitrator->m_bootupTimer, scheduledExecutor->getIdleTimePoint());
    arbitrator->m_stateMetrics = StateMetrics::create(scheduledExecutor);
    arbitrator->initializeUjoEventCallbacks();
    if (arbitrator->m_stateMetrics) arbitrator->m_stateMetrics->start();
    return arbitrator;
}

UXEventArbitrator::~UXEventArbitrator() {
    m_focusObserver->detach();
    if (m_eventManager) m_eventManager->unsubscribeEvent(util::EventManagerWrapper::ALL_EVENTS);
    m_eventManager.reset();
    unsubscribeAll();
    // An analysis still running would post to this object.
    ujoLurex_drain();
    m_mainExecutor.shutdown();
    m_eventExecutor.shutdown();
    m_bootupTimer.reset();
    m_settingCallbacks.reset();
}

void UXEventArbitrator::setWakeWordBlocker(ux::WakeWordBlocker blocker) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakeWordBlocker = std::move(blocker);
}

void UXEventArbitrator::init_phase_2(std::shared_ptr<FocusManager> focusManager,
                                     std::shared_ptr<DeviceSettingsManager> deviceSettingsManager,
                                     std::shared_ptr<ux::ErrorSuppressionSource> secondSettings) {
    {
        std::lock_guard<std::mutex> lock(m_focusMutex);
        m_focusManager = std::move(focusManager);
    }
    using orlinClientSDK::settings::SettingNotifications;
    if (deviceSettingsManager) {
        m_settingCallbacks = orlinClientSDK::settings::SettingCallbacks<DeviceSettingsManager>::create(deviceSettingsManager);
        std::weak_ptr<UXEventArbitrator> weak = shared_from_this();
        const bool added =
            m_settingCallbacks &&
            m_settingCallbacks->add<orlinClientSDK::settings::DO_NOT_DISTURB>(
                [weak](const bool& value, SettingNotifications notification) {
                    if (notification == SettingNotifications::LOCAL_CHANGE_IN_PROGRESS ||
                        notification == SettingNotifications::QVX_CHANGE_IN_PROGRESS)
                        return;
                    if (auto self = weak.lock()) self->onDoNotDisturbSettingChange(value);
                });
        if (!added) {
            error("addSettingCallbacks", "Unable to Add DND Observer");
            auto record = util::createAppMetricsWrapper("setup");
            record->addCounter("ERROR.Create.addSettingsCallbackFailed", 1);
            record->addString("class", kTag);
            record->addString("type", "DoNotDisturb");
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_secondSettings = std::move(secondSettings);
    m_deviceSettingsManager = deviceSettingsManager;
    if (m_deviceSettingsManager)
        m_dnd = m_deviceSettingsManager->getValue<orlinClientSDK::settings::DO_NOT_DISTURB>(false).second;
    info("init_phase_2", "DNDEnable", m_dnd);
    m_vipcWrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, DND_CHANGED_EVENT, m_dnd ? 1 : 0);
}

void UXEventArbitrator::raiseUXEvent(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    pushUXEventLockedToQueue(name, UXIntent::SET);
}

void UXEventArbitrator::retractUXEvent(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    pushUXEventLockedToQueue(name, UXIntent::CLEAR);
}

void UXEventArbitrator::clearAllUXEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    clearAllUXEventsLocked();
}

void UXEventArbitrator::clearAllUXEventsLocked() {
    for (const auto& name : clearableEvents()) pushUXEventLockedToQueue(name, UXIntent::CLEAR, false, true);
}

void UXEventArbitrator::setSoundOn(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_soundOn = on;
}

void UXEventArbitrator::setSetupResult(int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_setupResult = result;
}

void UXEventArbitrator::blockWakeWord(int reason) {
    if (m_wakeWordBlocker) m_wakeWordBlocker(reason, true);
}

void UXEventArbitrator::unblockWakeWord(int reason) {
    if (m_wakeWordBlocker) m_wakeWordBlocker(reason, false);
}

void UXEventArbitrator::addBootupUXCompleteObserver(std::shared_ptr<BootupUXCompleteObserver> observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> lock(m_bootupObserversMutex);
    m_bootupObservers.push_back(observer);
}

bool UXEventArbitrator::isQueuePlayingEarconLocked() {
    if (!m_uxEventClient) return error("isQueuePlayingEarconLocked", "Null UXEventClientLib"), false;
    int playing = 0;
    if (!m_uxEventClient->getIsEarconPlaying(playing))
        return warn("isQueuePlayingEarconLocked", "Unable to Retrieve isPlaying Property"), false;
    return playing == 1;
}

void UXEventArbitrator::pushUXEventLockedToQueue(const std::string& name, UXIntent intent, bool preemptive,
                                                 bool suppressEarcon, bool stopEarcon) {
    if (name.empty()) return warn("pushUXEventLockedToQueue", "event name not specified");
    QueuedEvent event{name, static_cast<int>(intent), preemptive, suppressEarcon, stopEarcon};
    m_mainExecutor.execute([this, event] { runQueued(event); });
}

void UXEventArbitrator::runQueued(const QueuedEvent& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_factoryResetState == FactoryResetObserverInterface::RESET_STARTED)
        return info("operator()", "factoryreset started so block all the other earcons");
    if (m_blockCondition == blocking::DEVICE_STANDBY_BLOCK) return;
    if (m_disco) {
        m_disco = false;
        handlePushUXEventLockedToQueue({"zzz-disco", static_cast<int>(UXIntent::CLEAR), false, false, false});
    } else if (event.name == "zzz-disco" && event.intent == static_cast<int>(UXIntent::SET)) {
        // Only a raised disco is cleared before the next event; clearing
        // it (as clearAllUXEvents does) leaves nothing to clear again.
        m_disco = true;
    }
    handlePushUXEventLockedToQueue(event);
}

void UXEventArbitrator::handlePushUXEventLockedToQueue(const QueuedEvent& event) {
    util::UXEventJsonUtil record(event.name);
    record.animationIntent = uxIntentToString(event.intent);
    record.preemptive = event.preemptive;
    record.suppressEarcon = event.suppressEarcon;
    const std::string json = record.toJsonString();
    if (!m_uxEventClient) return error("handlePushUXEventLockedToQueue", "null UXEventClientLib");
    if (event.intent == static_cast<int>(UXIntent::SET)) {
        if (event.name == "listening") {
            std::chrono::milliseconds bootMs{0};
            if (util::System::getCurrentBootTimeMillis(bootMs)) {
                m_pendingListeningMetric =
                    metrics::MetricEventBuilder{}
                        .setActivityName("CUSTOM-SEND_UX_EVENT_LISTENING")
                        .addDataPoint(metrics::DataPointDurationBuilder{bootMs}
                                          .setName("SEND_UX_EVENT_LISTENING")
                                          .build())
                        .build();
            } else {
                error("handlePushUXEventLockedToQueue",
                      "Could not get the current system time. Sending metric with no timestamp");
                m_pendingListeningMetric = metrics::MetricEventBuilder{}
                                               .setActivityName("CUSTOM-SEND_UX_EVENT_LISTENING_NO_TIMESTAMP")
                                               .addDataPoint(metrics::DataPointCounterBuilder{}
                                                                 .setName("SEND_UX_EVENT_LISTENING_NO_TIMESTAMP")
                                                                 .increment(1)
                                                                 .build())
                                               .build();
            }
        }
        if (!m_uxEventClient->sendPlayCustomUXEvent(json))
            error("handlePushUXEventLockedToQueue", "Send Request Failed", "PlayUXEvent");
        return;
    }
    if (!m_uxEventClient->sendClearCustomUXEvent(json, event.stopEarcon ? 1 : 0))
        error("handlePushUXEventLockedToQueue", "Send Request Failed", "ClearUXEvent");
}

int UXEventArbitrator::ujoLurexCallback(const char* text, const ujoLurex_inference_s* inference, void* context) {
    auto* self = static_cast<UXEventArbitrator*>(context);
    if (!self) return 0;
    if (!inference) {
        self->m_mainExecutor.execute([self] {
            warn("ujoLurexCallback", "Null Inference");
            self->m_inferenceCondition.notify_all();
        });
        return 0;
    }
    const ujoLurex_inference_t copy = *inference;
    const std::string errorText = text ? text : "";
    self->m_mainExecutor.execute([self, copy, errorText] {
        if (copy.errorCode != 0) return error("ujoLurexCallback", "Analyzer Failure", "errorCode", errorText);
        constexpr int32_t kNetworkAnalysis = 4;
        constexpr uint32_t kBits = 32;
        if (copy.analysisType != kNetworkAnalysis || copy.inferenceId >= kBits) return;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_inferenceBits |= (1u << copy.inferenceId);
        info("ujoLurexCallback", "inference", copy.inferenceId);
    });
    return 0;
}

}  // namespace vantorApp
}  // namespace corvane
