// What each input raises or clears.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "UXEventArbitratorLog.h"
#include "ujo_netmgr.h"
#include "vantor/interaction/StateMetrics.h"
#include "vantor/interaction/UXEventArbitrator.h"

namespace corvane {
namespace vantorApp {

using namespace uxlog;
namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
namespace bt = orlinClientSDK::qvxCommon::utils::bluetooth;
namespace metrics = orlinClientSDK::qvxCommon::utils::metrics;

namespace {
constexpr std::chrono::milliseconds kListeningVerification{8000};
// This is 100 / 30, which spreads the volume range over 30 steps.
constexpr double kVolumePerStep = 3.3333333333333335;
constexpr int kMaxVolume = 100;
constexpr int kCloudConnected = 2;
constexpr int kConnectedToInternet = 2;

// Accepts decimal digits only, up to the largest int64_t value, and leaves out untouched on
// failure. An empty text, a sign or a space is rejected.
bool parseTimestamp(const std::string& text, uint64_t& out) {
    constexpr uint64_t kLongest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 922337203685477580 a digit 7 gives
        // (max - 7) / 10 = 922337203685477580 and passes, landing exactly on the maximum. A digit
        // 8 lowers that bound to 922337203685477579 and is rejected.
        if (value > (kLongest - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

void evaluateCaptive() {
    const int status = ujoNetMgr_evaluateCaptive(0);
    if (status != 0) warn("evaluateCaptive", "ujoNetMgr_evaluateCaptive_failed", "ErrorCode", status);
}
}  // namespace

// Dialog changes are ignored until boot-up is complete. The event pushed is remembered in
// m_lastDialogEvent for restoreUXState; it is cleared first, so the paths that return early leave
// nothing to restore.
void UXEventArbitrator::onDialogUXStateChanged(DialogUXState state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_isBootupComplete) return;
    m_lastDialogEvent.clear();
    switch (state) {
        case DialogUXState::LISTENING:
            pushUXEventLockedToQueue("listening", UXIntent::SET);
            // Expects the "active-start" animation within 8 seconds. animationStarted reports it
            // to the same verifier when the daemon announces it.
            if (m_animationVerifier)
                m_animationVerifier->startAnimationVerificationWithTimeout(kListeningVerification.count(),
                                                                           "active-start");
            m_lastDialogEvent = "listening";
            return;
        case DialogUXState::THINKING:
        case DialogUXState::SPEAKING: {
            // While an outgoing call is ringing, thinking and talking are not shown and the
            // ringing event stays in place.
            if (m_outboundRinging) return;
            const char* name = state == DialogUXState::THINKING ? "thinking" : "talking";
            pushUXEventLockedToQueue(name, UXIntent::SET);
            m_lastDialogEvent = name;
            return;
        }
        case DialogUXState::IDLE:
        case DialogUXState::EXPECTING:
        case DialogUXState::FINISHED:
            // The counter moves only while an outgoing call rings. The first end of speech is then
            // sent as CLEAR_LAST and not remembered; the second finds the counter at 1 and is
            // handled as an ordinary end.
            if (m_outboundRinging && m_speechEndCounter++ == 0) {
                pushUXEventLockedToQueue("speech-end", UXIntent::CLEAR_LAST);
                return;
            }
            pushUXEventLockedToQueue("speech-end", UXIntent::SET);
            m_lastDialogEvent = "speech-end";
            return;
    }
}

// Either property may be null, before its initialization or after unsubscribeAll, and is then
// skipped.
void UXEventArbitrator::setCallStateProperty(const std::string& text) {
    if (m_mipcCallState) m_mipcCallState->setValue(text);
    if (m_vipcCallState) m_vipcCallState->setValue(text);
}

// Publishes the state as text, then turns transitions into events with the help of the three call
// flags. The order of kNames must follow the CallState values, which index it. The text is
// published even for transitions that push no event.
void UXEventArbitrator::onCallStateChange(CallState state) {
    static const char* const kNames[] = {"CONNECTING", "INBOUND_RINGING", "CALL_CONNECTED", "CALL_DISCONNECTED",
                                         "NONE"};
    const int value = static_cast<int>(state);
    setCallStateProperty(value >= 0 && value <= 4 ? kNames[value] : "UNKNOWN STATE");
    std::lock_guard<std::mutex> lock(m_mutex);
    // Incoming ringing does not set it again, so restoreUXState replays outgoing ringing,
    // connected and ended calls but not an incoming one.
    m_lastCallEvent.clear();
    auto setCallMetric = [this](int active) {
        if (m_stateMetrics) m_stateMetrics->setCallState(active);
    };
    switch (state) {
        case CallState::CONNECTING:
            setCallMetric(1);
            m_outboundRinging = true;
            // Restarts the count, so the first end of speech during this call gets the special
            // treatment in onDialogUXStateChanged.
            m_speechEndCounter = 0;
            pushUXEventLockedToQueue("call-outbound-ringing", UXIntent::SET);
            m_lastCallEvent = "call-outbound-ringing";
            return;
        case CallState::INBOUND_RINGING:
            setCallMetric(1);
            m_incomingRinging = true;
            pushUXEventLockedToQueue("call-incoming", UXIntent::SET);
            return;
        case CallState::CALL_CONNECTED:
            setCallMetric(1);
            m_incomingRinging = m_outboundRinging = false;
            m_speechEndCounter = 0;
            m_callConnected = true;
            pushUXEventLockedToQueue("call-connected", UXIntent::SET);
            m_lastCallEvent = "call-connected";
            return;
        case CallState::CALL_DISCONNECTED:
            setCallMetric(0);
            // Without a connected call there is nothing to end. The ringing flags are left alone
            // here, and a following NONE clears the ringing events.
            if (!m_callConnected) return;
            m_callConnected = false;
            pushUXEventLockedToQueue("call-connected-end", UXIntent::SET);
            m_lastCallEvent = "call-connected-end";
            return;
        // Cleans up whatever is still flagged. A call that is still connected at this point had no
        // CALL_DISCONNECTED before it, so it ends with the error variant of the event.
        case CallState::NONE:
            setCallMetric(0);
            if (m_incomingRinging) {
                m_incomingRinging = false;
                pushUXEventLockedToQueue("call-incoming", UXIntent::CLEAR);
            }
            if (m_outboundRinging) {
                m_outboundRinging = false;
                m_speechEndCounter = 0;
                pushUXEventLockedToQueue("call-outbound-ringing", UXIntent::CLEAR);
            }
            if (m_callConnected) {
                m_callConnected = false;
                pushUXEventLockedToQueue("call-connected-end-error", UXIntent::SET);
                m_lastCallEvent = "call-connected-end-error";
            }
            return;
    }
}

// Maps the alert type to a number. An unknown type stays at -1, which alertEvents logs and drops.
void UXEventArbitrator::onAlertStateChange(const std::string&, const std::string& type, int state,
                                           const std::string&) {
    int kind = -1;
    if (type == "ALARM") kind = 0;
    if (type == "TIMER") kind = 1;
    if (type == "REMINDER") kind = 2;
    alertEvents(kind, state);
}

// Turns an alert state into a set or clear and keeps m_alertActive, which
// checkAndPlayUxErrorLocked consults when it picks a prompt.
void UXEventArbitrator::alertEvents(int type, int state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (type < 0 || type > 2) return error("onAlertStateChange", "unhandledAlertStateChange");
    // Reminders, type 2, share the timer event.
    const std::string name = type == 0 ? "ready-alarm" : "ready-timer";
    // The order gives the numbers that incoming states are compared with: READY is 0, STARTED 1,
    // FOREGROUND 6. Inserting a name in the middle would shift the rest.
    enum { READY, STARTED, STOPPED, SNOOZED, COMPLETED, PAST_DUE, FOREGROUND, BACKGROUND, ERROR_STATE };
    switch (state) {
        case READY:
        case STOPPED:
        case SNOOZED:
        case COMPLETED:
        case PAST_DUE:
        case ERROR_STATE:
            m_alertActive = false;
            return pushUXEventLockedToQueue(name, UXIntent::CLEAR_LAST);
        case STARTED:
        case FOREGROUND:
            m_alertActive = true;
            return pushUXEventLockedToQueue(name, UXIntent::SET);
        case BACKGROUND:
            // An alert in the background shows its short form, for example "ready-alarm-short",
            // and leaves m_alertActive as it was.
            return pushUXEventLockedToQueue(name + "-short", UXIntent::SET, true);
        default:
            return;
    }
}

// Turns a volume change into a muted event or one of 30 step events. An out-of-range volume
// returns before any state changes, unless mute is set, as mute is tested first.
void UXEventArbitrator::onSpeakerSettingsChanged(const Source& source, const sdk::ChannelVolumeType& type,
                                                 const sdk::SpeakerInterface::SpeakerSettings& settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int volume = settings.volume;
    const bool alerts = type == sdk::ChannelVolumeType::QVX_ALERTS_VOLUME;
    if (settings.mute || volume == 0) {
        if (m_stateMetrics) m_stateMetrics->setVolume(0);
        pushUXEventLockedToQueue("volume-muted", UXIntent::SET, true);
    } else if (volume > kMaxVolume || volume < 0) {
        return error("onSpeakerSettingsChanged", "invalid volume settings", "volume", volume);
    } else {
        if (m_stateMetrics) m_stateMetrics->setVolume(volume);
        // Volume 50 gives step 15 and 100 gives step 30. Volume 1 rounds to 0 and is raised to 1,
        // so an audible volume does not get step 00.
        const int step = std::max(1, static_cast<int>(std::lround(volume / kVolumePerStep)));
        char name[32];
        std::snprintf(name, sizeof name, "volume-step-%02d", step);
        bool suppress;
        // m_soundOn still holds the state from before this change, so a directive that turns the
        // sound back on is suppressed. Otherwise a playing earcon, active streaming or the alerts
        // volume type suppresses.
        if (source == Source::DIRECTIVE && !m_soundOn)
            suppress = true;
        else if (isQueuePlayingEarconLocked() || m_idleStateIndicator->isActiveStreaming())
            suppress = true;
        else
            suppress = alerts;
        pushUXEventLockedToQueue(name, UXIntent::SET, true, suppress);
    }
    // Updated last, because the test above needs the previous value. Alert volume does not count
    // as sound being on or off.
    if (!alerts) m_soundOn = volume > 0 && !settings.mute;
}

// 1 announces the notification and then sets the lasting indication, in that order; 0 clears.
// Other values are ignored.
void UXEventArbitrator::onSetIndicator(int state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (state == 0) return pushUXEventLockedToQueue("notification-off", UXIntent::CLEAR);
    if (state != 1) return;
    pushUXEventLockedToQueue("notification-incoming", UXIntent::SET);
    pushUXEventLockedToQueue("notification-on", UXIntent::SET);
}

void UXEventArbitrator::onDiscoMode() {
    std::lock_guard<std::mutex> lock(m_mutex);
    pushUXEventLockedToQueue("zzz-disco", UXIntent::SET);
}

// The general clear comes first, so that power-save is pushed after it.
void UXEventArbitrator::onEnterLowPowerMode() {
    std::lock_guard<std::mutex> lock(m_mutex);
    clearAllUXEventsLocked();
    pushUXEventLockedToQueue("oobe-setup-mode-on", UXIntent::CLEAR);
    pushUXEventLockedToQueue("power-save", UXIntent::SET);
}

// Needs m_mutex held. Shared by the live change and by restoreUXState. Switching off pushes the
// start event before the steady one.
void UXEventArbitrator::microphoneEventsLocked(bool off) {
    if (off) {
        pushUXEventLockedToQueue("mics-off-start", UXIntent::SET, true);
        pushUXEventLockedToQueue("mics-off-on", UXIntent::SET, true);
    } else {
        pushUXEventLockedToQueue("mics-off-end", UXIntent::SET, true);
    }
}

void UXEventArbitrator::onMicrophoneStateChanged(bool off) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Remembered so that restoreUXState can push the same microphone events again.
    m_microphonesOff = off;
    microphoneEventsLocked(off);
}

void UXEventArbitrator::onSetupModeChanged(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (on) return pushUXEventLockedToQueue("oobe-setup-mode-on", UXIntent::SET);
    // Leaving setup mode pushes a name of its own with CLEAR_LAST, not a CLEAR of the event that
    // was set above.
    pushUXEventLockedToQueue("setup-mode-cancel", UXIntent::CLEAR_LAST);
}

void UXEventArbitrator::onPrivacyEarcon(bool muted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    pushUXEventLockedToQueue(muted ? "privacy-on-earcon" : "privacy-off-earcon", UXIntent::SET, true);
}

// A rejected tap leads to the search for an error prompt, but not before boot-up is complete.
void UXEventArbitrator::onTapRejected() {
    {
        // The scope releases the mutex before checkAndPlayUxError, which locks it itself;
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_isBootupComplete) return;
    }
    checkAndPlayUxError(nullptr, false);
}

void UXEventArbitrator::onBlockedByUpdate() { raiseUXEvent("error-noorlinblockuio"); }
void UXEventArbitrator::onBlockedByDay0OtaTimeout() { raiseUXEvent("error-dayzerootatimeout"); }
void UXEventArbitrator::onBlockedByDay0OtaPause() { raiseUXEvent("error-dayzerootapause"); }
void UXEventArbitrator::onBlockedByDay0OtaFailure() { raiseUXEvent("error-dayzerootafail"); }
void UXEventArbitrator::onBlockedByAssetDownload() { raiseUXEvent("system_prompt_assets_initialization_start"); }

// Looks for an error prompt unless the gate state last reported to onErrorPromptGateChanged is 2.
// The lock is confined to the test, since checkAndPlayUxError takes it again.
void UXEventArbitrator::onWakewordFailedNotBlocked() {
    constexpr int kGateClosed = 2;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_errorGateState == kGateClosed) return;
    }
    checkAndPlayUxError(nullptr, false);
}

// The condition is stored for onSettingsChanged, which treats a settings change differently while
// it is nonzero.
void UXEventArbitrator::enterBlockMode(blocking::BlockCondition condition) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blockCondition = condition;
}

void UXEventArbitrator::exitBlockMode() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blockCondition = blocking::NOT_BLOCKED;
}

void UXEventArbitrator::onErrorPromptGateChanged(int state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errorGateState = state;
}

void UXEventArbitrator::onFactoryResetStateChanged(int state, int) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_factoryResetState = state;
}

void UXEventArbitrator::onDiscoveryStarted() { raiseUXEvent("discovery-in-progress"); }
void UXEventArbitrator::onDiscoveryStopped() { retractUXEvent("discovery-in-progress"); }
void UXEventArbitrator::onQuilletMicOn() { raiseUXEvent("quillet-mic-on"); }
// The lasting mic-on event is cleared before mic-off is shown, and both are pushed under one lock
// so no other event can come between them.
void UXEventArbitrator::onQuilletMicOff() {
    std::lock_guard<std::mutex> lock(m_mutex);
    pushUXEventLockedToQueue("quillet-mic-on", UXIntent::CLEAR);
    pushUXEventLockedToQueue("quillet-mic-off", UXIntent::SET);
}
void UXEventArbitrator::onQuilletUpgradeStarted() { raiseUXEvent("quillet-upgrade"); }
void UXEventArbitrator::onQuilletUpgradeComplete() { raiseUXEvent("quillet-upgrade-complete"); }
void UXEventArbitrator::onQuilletConnected() { raiseUXEvent("quillet-connected"); }

// Scanning changes drive the same discovery event as onDiscoveryStarted and onDiscoveryStopped. Of
// the device states only connected and disconnected are announced; the others are logged.
void UXEventArbitrator::onEventFired(const bt::BluetoothEvent& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (event.getType() == bt::BluetoothEventType::SCANNING_STATE_CHANGED) {
        return pushUXEventLockedToQueue("discovery-in-progress",
                                        event.isScanning() ? UXIntent::SET : UXIntent::CLEAR);
    }
    if (event.getType() != bt::BluetoothEventType::DEVICE_STATE_CHANGED) return;
    const auto device = event.getDevice();
    if (!device) return error("onEventFired", "bt device is null");
    // Gadgets (1) are never announced, remote controls (0) only while the
    // cloud connection is up, other devices always.
    const int announce = static_cast<int>(device->getDeviceCategory());
    if (announce == 1) return;
    if (announce == 0 && m_cloudStatus != kCloudConnected) return;
    switch (event.getDeviceState()) {
        case bt::DeviceState::DISCONNECTED:
            return pushUXEventLockedToQueue("bluetooth-disconnected", UXIntent::SET);
        case bt::DeviceState::CONNECTED:
            return pushUXEventLockedToQueue("bluetooth-connected", UXIntent::SET);
        default:
            return info("onEventFired", "unknown status");
    }
}

void UXEventArbitrator::onEqualizerStateChanged(const orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerState& state) {
    static const char* const kModes[] = {"NONE", "MOVIE", "MUSIC", "NIGHT", "SPORT", "TV"};
    const int mode = static_cast<int>(state.mode);
    info("onEqualizerStateChanged", "EqualizerMode: ", mode >= 0 && mode <= 5 ? kModes[mode] : "UNKNOWN");
    std::lock_guard<std::mutex> lock(m_mutex);
    pushUXEventLockedToQueue("equalizer-change", UXIntent::SET, true);
}

// Setting the equalizer to what it already was gets the same event, so the user's request is still
// acknowledged.
void UXEventArbitrator::onEqualizerSameStateChanged(
    const orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerState& state) {
    onEqualizerStateChanged(state);
}

// The flag is kept as well as shown: the boot-up methods leave out animations while it is set, and
// animationFinished uses it to raise the event again.
void UXEventArbitrator::onDoNotDisturbSettingChange(bool value) {
    info("onDoNotDisturbSettingChange", "DNDSetting", value);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dnd = value;
    m_vipcWrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, DND_CHANGED_EVENT, value ? 1 : 0);
    pushUXEventLockedToQueue("do-not-disturb", value ? UXIntent::SET : UXIntent::CLEAR);
}

// When the "active-end" animation has finished, the do-not-disturb indication is pushed again if
// the setting is still on.
void UXEventArbitrator::animationFinished(util::VipcPayload& payload) {
    std::string status;
    if (!payload.getStringParam(status)) return error("animationFinishedCallback", "VipcGetStringParamFailed", "status", 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (status == "active-end" && m_dnd) pushUXEventLockedToQueue("do-not-disturb", UXIntent::SET);
}

// Handles the daemon's report that an animation began. The payload carries the status and then a
// time stamp, and both are required for any status: without either one the report is dropped
// before the verifier is told.
void UXEventArbitrator::animationStarted(util::VipcPayload& payload) {
    std::string status;
    std::string stamp;
    if (!payload.getStringParam(status)) return error("animationStartedCallback", "VipcGetStringParamFailed", "status", 0);
    if (!payload.getStringParam(stamp))
        return error("animationStartedCallback", "VipcGetStringParamFailed duration value", "status", 0);
    if (status == "active-start") {
        std::shared_ptr<metrics::MetricEvent> pending;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The pending metric is taken out under the lock and recorded after it, so two reports
            // cannot both record the same one.
            pending = std::move(m_pendingListeningMetric);
            m_pendingListeningMetric.reset();
        }
        if (pending) m_metricRecorder->recordMetric(pending);
        // A decimal count of milliseconds: a sign, other characters or a value
        // past what a duration holds read as no time stamp.
        uint64_t millis = 0;
        // Zero is treated like an unreadable stamp and leads to the counter metric without a
        // duration.
        const bool parsed = parseTimestamp(stamp, millis) && millis != 0;
        metrics::MetricEventBuilder builder;
        if (parsed) {
            // The cast cannot overflow, because parseTimestamp accepts nothing above the int64_t
            // maximum.
            builder.setActivityName("CUSTOM-UX_EVENT_LISTENING")
                .addDataPoint(metrics::DataPointDurationBuilder{std::chrono::milliseconds(static_cast<int64_t>(millis))}
                                  .setName("UX_EVENT_LISTENING")
                                  .build());
        } else {
            error("animationStartedCallback", "Received an invalid timestamp recording metric without timestamp");
            builder.setActivityName("CUSTOM-UX_EVENT_LISTENING_NO_TIMESTAMP")
                .addDataPoint(
                    metrics::DataPointCounterBuilder{}.setName("UX_EVENT_LISTENING_NO_TIMESTAMP").increment(1).build());
        }
        m_metricRecorder->recordMetric(builder.build());
    }
    // Called for any status, outside the "active-start" branch, so the verifier decides whether
    // the status is the one it is waiting for.
    if (m_animationVerifier) m_animationVerifier->markAnimationVerificationSuccess(status);
}

// Shows the progress of a wake word or locale change and its end. The codes are those indexed by
// kNames, 0 for started up to 4 for failed without backup; other codes are logged as UNKNOWN.
void UXEventArbitrator::onSettingsChanged(int notification, bool isSetupInitiated, bool sameValues) {
    static const char* const kNames[] = {"CHANGE_STARTED", "CHANGE_SUCCEEDED", "CHANGE_CANCELLED", "CHANGE_FAILED",
                                         "CHANGE_FAILED_WITHOUT_BACKUP"};
    info("onSettingsChanged", "Wakeword/Locale Settings change",
         notification >= 0 && notification <= 4 ? kNames[notification] : "UNKNOWN", "isSetupInitiated",
         isSetupInitiated, "sameValues", sameValues);
    std::lock_guard<std::mutex> lock(m_mutex);
    // This test comes before the failure test, so a failure (3 or 4) during setup, in block mode
    // or with unchanged values ends the progress event without a failure event. A start (0) under
    // these conditions shows no progress either.
    if (m_blockCondition != 0 || isSetupInitiated || sameValues || notification == 1 || notification == 2)
        return pushUXEventLockedToQueue("settings-change-in-progress", UXIntent::CLEAR_LAST);
    if (notification == 3 || notification == 4)
        return pushUXEventLockedToQueue("settings-change-failed", UXIntent::CLEAR_LAST);
    if (notification == 0) pushUXEventLockedToQueue("settings-change-in-progress", UXIntent::SET);
}

// Setup blocks the wake word from its start until it fails or completes; other states are ignored.
// The flag is set before blocking, so that a cloud connection arriving in between does not lift
// the block in onConnectionStatusChanged.
void UXEventArbitrator::onSetupStateChange(int state) {
    if (state == OOBE_STARTED) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_setupInProgress = true;
        }
        return blockWakeWord(DEVICE_BLOCKING_MODE);
    }
    if (state != SETUP_FAILED && state != SETUP_COMPLETE) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before unblocking, so from here on a cloud connection may lift the block as
        // well.
        m_setupInProgress = false;
    }
    unblockWakeWord(DEVICE_BLOCKING_MODE);
}

// Stores the state for the prompt rules. A registered device that has reached the internet also
// gets its name checked; checkDeviceName takes no lock, so calling it under m_mutex works.
void UXEventArbitrator::onNetworkConnectionStateChanged(NetworkConnectionState state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_networkConnectionState = static_cast<int>(state);
    if (m_networkConnectionState != kConnectedToInternet || !m_authInfoRetriever->isDeviceRegistered()) return;
    checkDeviceName();
}

// Stores the overall status, logs each engine, and then either finishes the boot sequence or
// considers a captive portal check. The lock is taken only in short scopes, since
// handleCloudConnectedAtBoot locks m_mutex itself.
void UXEventArbitrator::onConnectionStatusChanged(Status status, const std::vector<EngineConnectionStatus>& engines) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cloudStatus = static_cast<int>(status);
    }
    info("onConnectionStatusChanged", "status", static_cast<int>(status));
    static const char* const kStatus[] = {"DISCONNECTED", "PENDING", "CONNECTED"};
    bool cloudEngineConnected = false;
    for (const auto& engine : engines) {
        const int value = static_cast<int>(engine.status);
        info("onConnectionStatusChanged", "engine", static_cast<int>(engine.engineType), "status",
             value >= 0 && value <= 2 ? kStatus[value] : "UNKNOWN", "reason", static_cast<int>(engine.reason));
        if (engine.engineType == EngineType::CLOUD && engine.status == Status::CONNECTED) cloudEngineConnected = true;
    }
    if (status == Status::CONNECTED) {
        evaluateCaptive();
        handleCloudConnectedAtBoot();
        bool setupInProgress;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            setupInProgress = m_setupInProgress;
        }
        // A device still in setup keeps its wake word blocked; onSetupStateChange lifts the block
        // when setup ends.
        if (!setupInProgress) unblockWakeWord(DEVICE_BLOCKING_MODE);
        return;
    }
    bool internet;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        internet = m_networkConnectionState == kConnectedToInternet;
    }
    // Checks for a captive portal only if the two views disagree. Internet reported while the
    // cloud engine is not connected is one such case, and the reverse is the other. If both are up
    // or both are down, there is nothing to clear up.
    if (internet != cloudEngineConnected) evaluateCaptive();
}

// Moves the timer to the idle time instead of dropping it, so handleBootupAnimations can arm the
// same timer again. Needs m_mutex held.
void UXEventArbitrator::disarmBootupTimerLocked() {
    if (m_bootupTimer) m_scheduledExecutor->changeTime(m_bootupTimer, m_scheduledExecutor->getIdleTimePoint());
}

// Decides what boot-up shows. A false flag ends the boot-up phase at once. With the cloud already
// connected only the phase 2 animation is cleared. Otherwise boot-up is marked incomplete, the
// timeout is armed and the wake word is blocked until the cloud connects or the timeout strikes.
void UXEventArbitrator::handleBootupAnimations(bool flag, int result) {
    bool block = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!flag) {
            pushUXEventLockedToQueue("anim-start-phase2", UXIntent::CLEAR);
            onBootupUXCompleteLocked();
            return;
        }
        if (m_cloudStatus == kCloudConnected) {
            info("handleBootupAnimations", "Already Connected to OZL, clearning phase2 animation to be safe");
            pushUXEventLockedToQueue("anim-start-phase2", UXIntent::CLEAR);
            return;
        }
        m_isBootupComplete = false;
        // The new time counts from now, so a repeated call grants the full delay again.
        if (m_bootupTimer)
            m_scheduledExecutor->changeTime(m_bootupTimer,
                                            m_scheduledExecutor->getCurrentTime() + m_bootupTimer->delay());
        block = true;
        // Phase 2 gives way to phase 3 only for result 1 and without do-not-disturb. The block and
        // the timer apply in either case.
        if (!m_dnd && result == 1) {
            pushUXEventLockedToQueue("anim-start-phase2", UXIntent::CLEAR);
            pushUXEventLockedToQueue("anim-start-phase3", UXIntent::SET);
        }
    }
    // Done after the scope above has released m_mutex, as in the other places that change the wake
    // word block.
    if (block) blockWakeWord(DEVICE_BLOCKING_MODE);
}

// Ends the boot sequence successfully on the first cloud connection. Later connections find
// m_isBootupComplete set and push nothing.
void UXEventArbitrator::handleCloudConnectedAtBoot() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Comes before the early return, so a timer that is still armed cannot report a timeout after
    // the cloud has connected.
    disarmBootupTimerLocked();
    if (m_isBootupComplete) return;
    // Do-not-disturb leaves out the success animation, but the clears below still run, so no boot
    // animation listed there is left behind.
    if (!m_dnd) {
        pushUXEventLockedToQueue("oobe-setup-mode-on", UXIntent::CLEAR);
        pushUXEventLockedToQueue("anim-start-success", UXIntent::SET);
    }
    pushUXEventLockedToQueue("anim-start-phase2", UXIntent::CLEAR);
    if (m_setupResult == 1) pushUXEventLockedToQueue("setup-success", UXIntent::SET);
    pushUXEventLockedToQueue("authenticated-setup-mode", UXIntent::CLEAR);
    onBootupUXCompleteLocked();
}

// Runs when the cloud did not connect in time. Boot-up counts as complete all the same, so that
// dialog events and tap prompts work from here on, and both phase animations are cleared before
// the error is shown.
void UXEventArbitrator::onOZLConnectionTimeOut() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        disarmBootupTimerLocked();
        onBootupUXCompleteLocked();
        pushUXEventLockedToQueue("anim-start-phase2", UXIntent::CLEAR);
        pushUXEventLockedToQueue("anim-start-phase3", UXIntent::CLEAR);
        if (!m_dnd) pushUXEventLockedToQueue("anim-start-error", UXIntent::SET);
        error("onOZLConnectionTimeOut", "OZLConnectionTimedOut");
    }
    // Lifts the block that handleBootupAnimations set; without this a device that stays offline
    // would keep its wake word blocked.
    unblockWakeWord(DEVICE_BLOCKING_MODE);
}

// Needs m_mutex held, and the observers are called under it. An observer that calls back into a
// method locking m_mutex would deadlock. There is no guard against repetition: each call notifies
// the observers again.
void UXEventArbitrator::onBootupUXCompleteLocked() {
    info("onBootupUXCompleteLocked", "m_isBootupComplete = true");
    m_isBootupComplete = true;
    std::vector<std::weak_ptr<BootupUXCompleteObserver>> observers;
    {
        std::lock_guard<std::mutex> lock(m_bootupObserversMutex);
        // The list is copied so that its own mutex is free again before the callbacks. That mutex
        // is taken inside m_mutex, so the opposite order must not occur elsewhere.
        observers = m_bootupObservers;
    }
    // Observers are held weakly. One that is gone is skipped, and a live one is kept alive for the
    // length of its call.
    for (const auto& weak : observers)
        if (auto observer = weak.lock()) observer->onBootupUXComplete();
}

// Replays the state remembered from earlier input, in the order dialog, microphones, error prompt,
// call. Empty names mean that there is nothing to restore for that part.
void UXEventArbitrator::restoreUXState() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_lastDialogEvent.empty()) pushUXEventLockedToQueue(m_lastDialogEvent, UXIntent::SET);
    microphoneEventsLocked(m_microphonesOff);
    // Runs with suppress set, as this is a replay and not a new failure. It can release m_mutex
    // during diagnostics, so the call event below is read afterwards and reflects changes made in
    // the meantime.
    checkAndPlayUxErrorLocked(lock, true);
    if (!m_lastCallEvent.empty()) pushUXEventLockedToQueue(m_lastCallEvent, UXIntent::SET);
}

}  // namespace vantorApp
}  // namespace corvane
