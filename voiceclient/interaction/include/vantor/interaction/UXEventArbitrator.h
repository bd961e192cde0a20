/* The voice client's single source of UX events (LED animations with or
 * without an earcon). Components and other processes tell it what happened;
 * it decides which named event to raise or clear and sends the decision to
 * the UX event daemon "com.corvane.cued". Every outgoing event passes one
 * queue, the arbitrator's main executor, so the daemon gets them in the
 * order they were decided and the gates (factory reset, stand-by block,
 * the "zzz-disco" rule) are applied at sending time.
 *
 * Also serves the daemon's socket-IPC requests (wake-word blocking, the
 * earcon audio channel, UX state restore) and publishes "CallState". */
#ifndef VANTOR_INTERACTION_UX_EVENT_ARBITRATOR_H
#define VANTOR_INTERACTION_UX_EVENT_ARBITRATOR_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/Metrics.h"
#include "clientsdk/Threading.h"
#include "clientsdk/agents/Calling.h"
#include "clientsdk/core/Bluetooth.h"
#include "clientsdk/core/Equalizer.h"
#include "clientsdk/core/Focus.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Observers.h"
#include "clientsdk/core/SettingManager.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/connectivity/UXEventFaces.h"
#include "vantor/interaction/UXEventNeighbours.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/ScheduledExecutor.h"
#include "vantorutil/TaskClock.h"
#include "vantorutil/VipcWrapper.h"

struct ujoLurex_inference_s;
struct ujoEventMgr_eventParams_s;

namespace corvane {
namespace util {
class EventManagerWrapper;
class UXEventClientLib;
}  // namespace util

namespace vantorApp {

class StateMetrics;
class DeviceAnimationVerifier;


// Intents of a UX event.
enum class UXIntent : int { CLEAR = 0, SET = 1, CLEAR_LAST = 2 };
const char* uxIntentToString(int intent);

// The alert observer face: (token, type text, state, reason).
class UXAlertObserverInterface {
public:
    virtual ~UXAlertObserverInterface() = default;
    virtual void onAlertStateChange(const std::string& token, const std::string& type, int state,
                                    const std::string& reason) = 0;
};

// The quillet accessory's UX notifications.
class QuilletUXObserver {
public:
    virtual ~QuilletUXObserver() = default;
    virtual void onDiscoveryStarted() = 0;
    virtual void onDiscoveryStopped() = 0;
    virtual void onQuilletMicOn() = 0;
    virtual void onQuilletMicOff() = 0;
    virtual void onQuilletUpgradeStarted() = 0;
    virtual void onQuilletUpgradeComplete() = 0;
    virtual void onQuilletConnected() = 0;
};

class ErrorPromptGateObserver {
public:
    virtual ~ErrorPromptGateObserver() = default;
    virtual void onErrorPromptGateChanged(int state) = 0;
};

class UXEventArbitrator : public orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface,
                          public orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerManagerObserverInterface,
                          public UXAlertObserverInterface,
                          public orlinClientSDK::qvxCommon::sdkInterfaces::CallStateObserverInterface,
                          public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                          public orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface,
                          public orlinClientSDK::qvxCommon::sdkInterfaces::ChannelObserverInterface,
                          public InteractionManagerObserver,
                          public DialogueBlockingObserver,
                          public BlockModeObserver,
                          public ErrorPromptGateObserver,
                          public QuilletUXObserver,
                          public orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventListenerInterface,
                          public SetupStateObserverInterface,
                          public FactoryResetObserverInterface,
                          public NetworkConnectionObserverInterface,
                          public SetupUXInterface,
                          public std::enable_shared_from_this<UXEventArbitrator> {
public:
    using MetricRecorder = orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface;
    using FocusManager = orlinClientSDK::qvxCommon::sdkInterfaces::FocusManagerInterface;
    using FocusState = orlinClientSDK::qvxCommon::sdkInterfaces::FocusState;
    using MixingBehavior = orlinClientSDK::qvxCommon::sdkInterfaces::MixingBehavior;
    using DeviceSettingsManager = orlinClientSDK::settings::DeviceSettingsManager;

    static constexpr const char* CALL_STATE_PROPERTY = "CallState";
    static constexpr const char* AUDIO_FOCUS_CHG_EVENT = "AudioFocusChanged";
    static constexpr const char* DND_CHANGED_EVENT = "doNotDisturbSettingChanged";
    static constexpr std::chrono::milliseconds BOOTUP_TIMEOUT{75000};

    // Wake-word block reasons.
    enum BlockReason : int { DEVICE_BLOCKING_MODE = 0, TTS_IN_EARCON = 1, CLOUD_TTS = 2, QUILLET_PAIRING = 3 };

    // The 69 names clearAllUXEvents clears, in order.
    static const std::vector<std::string>& clearableEvents();

    // Empty (logged) at the first missing collaborator; the capabilities
    // delegate, the animation verifier and the engine observer may be empty.
    static std::shared_ptr<UXEventArbitrator> create(
        std::shared_ptr<MetricRecorder> metricRecorder, std::shared_ptr<util::MipcWrapper> mipcWrapper,
        std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<ux::NetworkStateProvider> networkStateProvider,
        std::shared_ptr<ux::IdleStateIndicator> idleStateIndicator,
        std::shared_ptr<util::ScheduledExecutor> scheduledExecutor,
        std::shared_ptr<ux::CapabilitiesDelegate> capabilitiesDelegate,
        std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
        std::shared_ptr<DeviceAnimationVerifier> animationVerifier,
        std::shared_ptr<ux::SelectedEngineObserver> selectedEngineObserver);
    ~UXEventArbitrator() override;

    // Where the wake word is blocked and unblocked (nothing until set).
    void setWakeWordBlocker(ux::WakeWordBlocker blocker);
    // The clock of the diagnostics and focus waits (the steady clock unless set).
    void setWaitClock(std::shared_ptr<util::TaskClock> clock);
    // Run on the requesting thread once the focus manager's answer to a focus
    // request is in and before the request looks at it, with the focus lock
    // released (nothing unless set): what the focus manager does meanwhile is
    // taken in as if it had come before the request woke.
    void setFocusAnswerHold(std::function<void()> hold);

    void connectToZODudodUaemon();
    // The application's other names for the same operations.
    void initialize() { connectToZODudodUaemon(); }
    void pushAllUXEvents() { clearAllUXEvents(); }
    void setCanBeHeard(bool canBeHeard) { setSoundOn(canBeHeard); }
    // The Bluetooth host controller's observer face: nothing to show.
    void onHostControllerStateChanged() {}
    // A state observer: the call, volume and UX states it is told.
    std::shared_ptr<StateMetrics> getStateMetrics() const { return m_stateMetrics; }
    void init_phase_2(std::shared_ptr<FocusManager> focusManager,
                      std::shared_ptr<DeviceSettingsManager> deviceSettingsManager,
                      std::shared_ptr<ux::ErrorSuppressionSource> secondSettings = nullptr);

    void raiseUXEvent(const std::string& name) override;
    void retractUXEvent(const std::string& name) override;
    void clearAllUXEvents() override;
    void setSoundOn(bool on);
    void setSetupResult(int result) override;
    void blockWakeWord(int reason);
    void unblockWakeWord(int reason);
    void addBootupUXCompleteObserver(std::shared_ptr<BootupUXCompleteObserver> observer);

    // Boot-up UX, called by the headless setup manager after its update check.
    void handleBootupAnimations(bool flag, int result) override;

    // Socket-IPC requests of the UX event daemon; false for an unknown name.
    bool handleVipcServiceRequest(const std::string& name);
    // The error check: a payload's non-zero integer raises "oobe-error-animation" first.
    void checkAndPlayUxError(util::VipcPayload* payload, bool suppress);
    void restoreUXState();
    void onDoNotDisturbSettingChange(bool value);

    // SDK faces.
    void onDialogUXStateChanged(DialogUXState state) override;
    void onSpeakerSettingsChanged(
        const Source& source, const orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeType& type,
        const orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface::SpeakerSettings& settings) override;
    void onAlertStateChange(const std::string& token, const std::string& type, int state,
                            const std::string& reason) override;
    void onSetIndicator(int state);
    void onCallStateChange(CallState state) override;
    void onConnectionStatusChanged(Status, ChangedReason) override {}
    void onConnectionStatusChanged(Status status, const std::vector<EngineConnectionStatus>& engines) override;
    void onEqualizerStateChanged(const orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerState& state) override;
    void onEqualizerSameStateChanged(const orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerState& state) override;
    void onFocusChanged(FocusState newFocus, MixingBehavior behavior) override;
    void onEventFired(const orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEvent& event) override;
    // Locale and wake-word settings: notification 0-4.
    void onSettingsChanged(int notification, bool isSetupInitiated, bool sameValues);

    // Component faces.
    void onDiscoMode() override;
    void onEnterLowPowerMode() override;
    void onMicrophoneStateChanged(bool off) override;
    void onSetupModeChanged(bool on) override;
    void onPrivacyEarcon(bool muted) override;
    void onTapRejected() override;
    void onTapToStart() override {}
    void onBlockedByUpdate() override;
    void onBlockedByDay0OtaTimeout() override;
    void onBlockedByDay0OtaPause() override;
    void onBlockedByDay0OtaFailure() override;
    void onBlockedByAssetDownload() override;
    void onWakewordFailedNotBlocked() override;
    void enterBlockMode(blocking::BlockCondition condition) override;
    void exitBlockMode() override;
    void onErrorPromptGateChanged(int state) override;
    void onDiscoveryStarted() override;
    void onDiscoveryStopped() override;
    void onQuilletMicOn() override;
    void onQuilletMicOff() override;
    void onQuilletUpgradeStarted() override;
    void onQuilletUpgradeComplete() override;
    void onQuilletConnected() override;
    void onSetupStateChange(int state) override;
    void onFactoryResetStateChanged(int state, int type) override;
    void onNetworkConnectionStateChanged(NetworkConnectionState state) override;

    // The light authentication service's events (the event manager's thread).
    static void onQzpEvent(ujoEventMgr_eventParams_s* params, void* context);
    // The diagnostics library's answer (its own thread).
    static int ujoLurexCallback(const char* text, const ujoLurex_inference_s* inference, void* context);

private:
    UXEventArbitrator(std::shared_ptr<MetricRecorder> metricRecorder, std::shared_ptr<util::MipcWrapper> mipcWrapper,
                      std::shared_ptr<util::VipcWrapper> vipcWrapper,
                      std::shared_ptr<ux::NetworkStateProvider> networkStateProvider,
                      std::shared_ptr<ux::IdleStateIndicator> idleStateIndicator,
                      std::shared_ptr<util::ScheduledExecutor> scheduledExecutor,
                      std::shared_ptr<ux::CapabilitiesDelegate> capabilitiesDelegate,
                      std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
                      std::shared_ptr<DeviceAnimationVerifier> animationVerifier,
                      std::shared_ptr<ux::SelectedEngineObserver> selectedEngineObserver);

    struct QueuedEvent {
        std::string name;
        int intent;
        bool preemptive;
        bool suppressEarcon;
        bool stopEarcon;
    };

    // Queue (callers hold m_mutex).
    void pushUXEventLockedToQueue(const std::string& name, UXIntent intent, bool preemptive = false,
                                  bool suppressEarcon = false, bool stopEarcon = false);
    void runQueued(const QueuedEvent& event);
    void handlePushUXEventLockedToQueue(const QueuedEvent& event);
    bool isQueuePlayingEarconLocked();
    void clearAllUXEventsLocked();

    // IPC surface.
    bool initializeMipc();
    bool initializeVipc();
    void initializeUjoEventCallbacks();
    void checkDeviceName();
    void unsubscribeAll();
    void playUXEventName(const std::string& name);
    void clearUXEventName(const std::string& name, bool stopEarcon);
    void playTestEarcon(const std::string& earcon);
    void animationStarted(util::VipcPayload& payload);
    void animationFinished(util::VipcPayload& payload);
    static void mipcPlayUXEvent(MipcHandleStruct*, const char*, MipcEventHandleStruct* event, void* self);
    static void mipcClearUXEvent(MipcHandleStruct*, const char*, MipcEventHandleStruct* event, void* self);
    static void mipcPlayTestEarcon(MipcHandleStruct*, const char*, MipcEventHandleStruct* event, void* self);
    void setCallStateProperty(const std::string& text);

    // Rules.
    void microphoneEventsLocked(bool off);
    void handleCloudConnectedAtBoot();
    void onOZLConnectionTimeOut();
    void onBootupUXCompleteLocked();
    void disarmBootupTimerLocked();
    void alertEvents(int type, int state);

    // Offline prompts (m_mutex held in `lock`).
    void checkAndPlayUxErrorLocked(std::unique_lock<std::mutex>& lock, bool suppress);
    bool handleLurexEarconsLocked(std::unique_lock<std::mutex>& lock, bool suppress);
    void handleDoNotSendVoiceRecordingEarcon(bool suppress);
    void raisePromptLocked(const std::string& name, bool suppress);
    bool canProcessUtterance();
    bool isLocalEngineUnavailable();

    // Earcon focus.
    FocusState requestAudioFocusInternal();
    void releaseAudioFocus();

    const std::shared_ptr<MetricRecorder> m_metricRecorder;
    const std::shared_ptr<util::MipcWrapper> m_mipcWrapper;
    const std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
    const std::shared_ptr<ux::NetworkStateProvider> m_networkStateProvider;
    const std::shared_ptr<ux::IdleStateIndicator> m_idleStateIndicator;
    const std::shared_ptr<util::ScheduledExecutor> m_scheduledExecutor;
    const std::shared_ptr<ux::CapabilitiesDelegate> m_capabilitiesDelegate;
    const std::shared_ptr<AuthInfoRetriever> m_authInfoRetriever;
    const std::shared_ptr<DeviceAnimationVerifier> m_animationVerifier;
    const std::weak_ptr<ux::SelectedEngineObserver> m_selectedEngineObserver;

    std::mutex m_mutex;
    std::shared_ptr<util::UXEventClientLib> m_uxEventClient;
    std::shared_ptr<util::EventManagerWrapper> m_eventManager;
    std::shared_ptr<StateMetrics> m_stateMetrics;
    std::shared_ptr<DeviceSettingsManager> m_deviceSettingsManager;
    std::shared_ptr<ux::ErrorSuppressionSource> m_secondSettings;
    std::shared_ptr<orlinClientSDK::settings::SettingCallbacks<DeviceSettingsManager>> m_settingCallbacks;
    ux::WakeWordBlocker m_wakeWordBlocker;

    bool m_isBootupComplete = false;
    bool m_dnd = false;
    bool m_alertActive = false;
    bool m_callConnected = false;
    bool m_incomingRinging = false;
    bool m_outboundRinging = false;
    int m_speechEndCounter = 0;
    bool m_setupInProgress = false;
    int m_factoryResetState = 0;
    int m_blockCondition = 0;
    int m_errorGateState = 0;
    int m_networkConnectionState = 0;
    int m_cloudStatus = 0;
    int m_setupResult = 2;
    bool m_soundOn = false;
    bool m_microphonesOff = false;
    bool m_disco = false;
    std::string m_lastDialogEvent;
    std::string m_lastCallEvent;
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricEvent> m_pendingListeningMetric;
    uint32_t m_inferenceBits = 0;
    std::condition_variable m_inferenceCondition;

    // What the focus manager holds in the arbitrator's place: it never keeps
    // the arbitrator alive (its last holder would be the manager's own
    // thread), and the destructor waits for a call in flight.
    class FocusObserver : public orlinClientSDK::qvxCommon::sdkInterfaces::ChannelObserverInterface {
    public:
        explicit FocusObserver(UXEventArbitrator* owner) : m_owner(owner) {}
        void onFocusChanged(FocusState newFocus, MixingBehavior behavior) override;
        void detach();

    private:
        std::mutex m_mutex;
        UXEventArbitrator* m_owner;
    };
    const std::shared_ptr<FocusObserver> m_focusObserver = std::make_shared<FocusObserver>(this);

    std::mutex m_focusMutex;
    FocusState m_focusState = FocusState::NONE;
    std::atomic<bool> m_waitingForFocus{false};
    std::vector<int32_t> m_focusStatesSeen;
    std::condition_variable m_focusCondition;
    std::shared_ptr<FocusManager> m_focusManager;
    std::function<void()> m_focusAnswerHold;  // under the focus mutex

    // Waits on `condition` until `done` or `deadline` on the wait clock.
    template <typename Done>
    bool waitOnClock(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                     std::chrono::milliseconds timeout, Done done);
    void sleepOnClock(std::chrono::milliseconds duration);
    std::shared_ptr<util::TaskClock> waitClock();

    std::mutex m_clockMutex;
    std::shared_ptr<util::TaskClock> m_waitClock = util::TaskClock::steady();
    std::shared_ptr<util::ScheduledExecutor::Task> m_bootupTimer;
    std::shared_ptr<util::MipcWrapper::Property<std::string>> m_mipcCallState;
    std::shared_ptr<util::VipcWrapper::Property<std::string>> m_vipcCallState;
    std::vector<std::pair<std::string, std::string>> m_mipcSubscriptions;
    std::vector<std::pair<std::string, std::string>> m_vipcSubscriptions;
    std::vector<std::string> m_serviceRequests;

    std::mutex m_bootupObserversMutex;
    std::vector<std::weak_ptr<BootupUXCompleteObserver>> m_bootupObservers;

    orlinClientSDK::qvxCommon::utils::threading::Executor m_mainExecutor;
    orlinClientSDK::qvxCommon::utils::threading::Executor m_eventExecutor;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
