/* Turns what the user does (the action button, the volume keys, the
 * accessory remote with a microphone, stop requests from other processes)
 * into calls on the client and the device's other parts. Each action is
 * queued on the manager's own thread and runs in order; a tap is decided on
 * the caller's thread from the small state kept here (an alert sounding,
 * music playing for an alert, listening, accessory pairing, privacy). The
 * observers hear the results so that lights and earcons follow. */
#ifndef VANTOR_INTERACTION_INTERACTION_MANAGER_H
#define VANTOR_INTERACTION_INTERACTION_MANAGER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "clientsdk/agents/DefaultClientInterface.h"
#include "clientsdk/core/AudioInput.h"
#include "clientsdk/core/Observers.h"
#include "mipc.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/connectivity/RemoteTransferHandler.h"
#include "vantor/interaction/DemoModeHandler.h"
#include "vantor/interaction/UXEventNeighbours.h"
#include "vantorutil/ObserverNotifier.h"
#include "vantorutil/TaskClock.h"

namespace corvane {
namespace util {
class MipcWrapper;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

class UIManager;

// What the manager asks of its neighbours, each as narrow as its use.
namespace interaction {
// The setup flow: whether setup mode is on, its state, the repeat of its
// spoken instructions, the button hold and the start of setup mode, and
// its observers.
class SetupModeSource {
public:
    static constexpr int OOBE_STARTED_FOR_NETWORK_DISCONNECT = 8;
    // The reason given when the user asks for setup mode, and when a
    // factory reset ends it.
    static constexpr int USER_REQUESTED = 2;
    static constexpr int FACTORY_RESET = 5;
    virtual ~SetupModeSource() = default;
    virtual bool isSetupModeEnabled() = 0;
    virtual int getSetupState() = 0;
    virtual bool sendRepeatInstructions() = 0;
    virtual bool oobeButtonHoldEvent() = 0;
    virtual bool enableSetupMode(int reason) = 0;
    virtual bool disableSetupMode(int reason) = 0;
    virtual void removeSetupStateObserver(const std::shared_ptr<SetupStateObserverInterface>& observer) = 0;
};
// The supplement settings' setup-mode privileges (its setting 0): the
// privilege values, or nothing when the setting is not registered. An
// empty set means setup mode is disabled.
class SetupModePrivileges {
public:
    virtual ~SetupModePrivileges() = default;
    virtual bool readSetupModePrivileges(std::vector<int>& privileges) = 0;
};
// The settings interaction handler: the settings it serves back to false.
class SettingsReset {
public:
    virtual ~SettingsReset() = default;
    virtual void resetSettings() = 0;
};
// The application: its orderly shutdown, which ends the process.
class ApplicationControl {
public:
    virtual ~ApplicationControl() = default;
    virtual bool isShutdown() = 0;
    virtual void shutdown() = 0;
};
// The microphone record wrapper: whether the device has far-field
// microphones, and the streams the manager starts and ends.
class MicrophoneSource {
public:
    virtual ~MicrophoneSource() = default;
    virtual bool hasFarfieldMic() = 0;
    virtual bool startStreamingMicrophoneData() = 0;
    virtual bool openMixerAndStartStreaming() = 0;
    virtual void stopStreamingAndCloseMixer() = 0;
    // `lowPowerMode`: the mixer's modes 1, 2 and 3.
    virtual bool pauseStreamingMicrophoneData(int lowPowerMode) = 0;
    virtual bool resumeStreamingMicrophoneData(int lowPowerMode) = 0;
};
// The network state provider: the aggregated connection status (2
// CONNECTED) and the text of its cloud status property.
class NetworkState : public ux::NetworkStateProvider {
public:
    static constexpr int CONNECTED = 2;
    virtual std::string getCloudStatus() = 0;
};
// The volume interaction handler; `type` is 0 for the speaker, 1 alerts.
class VolumeControl {
public:
    static constexpr int SPEAKER = 0;
    static constexpr int ALERTS = 1;
    virtual ~VolumeControl() = default;
    virtual void volumeUp(int type) = 0;
    virtual void volumeDown(int type) = 0;
    virtual void toggleMute(int type) = 0;
    // The alerts volume and mute back to their defaults, the speaker's too
    // unless `alertsOnly`.
    virtual void restoreVolumeSettingsToDefault(bool alertsOnly) = 0;
};
// The client's playback router: PLAY 0, PAUSE 1, NEXT 2, PREVIOUS 3,
// SKIP_FORWARD 4, SKIP_BACKWARD 5.
class PlaybackButtons {
public:
    enum Button : int { PLAY = 0, PAUSE = 1, NEXT = 2, PREVIOUS = 3, SKIP_FORWARD = 4, SKIP_BACKWARD = 5 };
    virtual ~PlaybackButtons() = default;
    virtual void buttonPressed(Button button) = 0;
};
}  // namespace interaction

// The manager's own operations, as its callers (buttons, keys, the demo
// mode, the dialogue blocking) use them.
class InteractionManagerInterface : public MicrophoneStateControl, public DeviceRestartControl {
public:
    virtual void setContentState(bool active, bool forAlert) = 0;
    virtual void setExternalMediaState(bool active, bool forAlert) = 0;
    virtual void setAlertState(bool active, bool stoppable) = 0;
    virtual bool isListening() = 0;
    virtual void tap() = 0;
    virtual void playButton() = 0;
    virtual void pauseButton() = 0;
    virtual void nextButton() = 0;
    virtual void previousButton() = 0;
    virtual void skipForwardButton() = 0;
    virtual void skipBackwardButton() = 0;
    virtual void volumeUp() = 0;
    virtual void volumeDown() = 0;
    virtual void toggleMute() = 0;
    virtual void printInvalidOption() = 0;
    virtual void tapToStopTalk() = 0;
    virtual void tapToTalk() = 0;
    virtual bool quilletMicStart() = 0;
    virtual void quilletMicStop() = 0;
    virtual void disableMicrophone(bool silent, bool noIndication) = 0;
    virtual void enableMicrophone(bool silent, bool noIndication) = 0;
    virtual void setupModeToggle() = 0;
    virtual bool enterLowPowerMode() = 0;
    virtual bool isInLowPowerMode() = 0;
};

class InteractionManager : public InteractionManagerInterface,
                           public orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface,
                           public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                           public util::ObserverNotifier<InteractionManagerObserver>,
                           public std::enable_shared_from_this<InteractionManager>,
                           public SetupStateObserverInterface,
                           public LPMSoundEventObserver {
public:
    using Client = orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface;
    using AudioProvider = orlinClientSDK::capabilityAgents::aip::AudioProvider;

    static constexpr const char* STOP_FOREGROUND_PROPERTY = "stopForeground";
    static constexpr const char* POWER_SAVE_PROPERTY = "vantor.enter_power_save";
    // How long the way into power save waits before the platform shuts down,
    // and how long the callers of entering and of the reboot wait.
    static constexpr std::chrono::seconds POWER_SAVE_DELAY{13};
    static constexpr std::chrono::seconds ENTER_LOW_POWER_WAIT{20};
    static constexpr std::chrono::seconds REBOOT_WAIT{10};
    // The pause between the logout of a new account and the restart.
    static constexpr std::chrono::seconds LOGOUT_PAUSE{1};

    // Empty (logged and counted) at the first missing part (the settings
    // handler last), or when initialisation fails. The application object,
    // the settings, the audio providers, the engine observer and the router
    // are not checked.
    // `clock` counts the sleeps and the bounded waits (the steady clock
    // when empty).
    static std::shared_ptr<InteractionManager> create(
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
        std::shared_ptr<interaction::SettingsReset> settingsHandler, std::shared_ptr<util::TaskClock> clock = nullptr);
    ~InteractionManager() override;

    // Registers the stop requests on both IPCs and starts the far-field
    // microphone's stream.
    bool initialize();

    void setContentState(bool active, bool forAlert) override;
    void setExternalMediaState(bool active, bool forAlert) override;
    void setAlertState(bool active, bool stoppable) override;
    void notifyMicrophoneState(bool muted) override;
    void notifyPrivacyEarcon(bool muted);
    bool isMicrophoneEnabled() override;
    bool isListening() override;
    void tap() override;
    void stopForeground() override;
    void playButton() override;
    void pauseButton() override;
    void nextButton() override;
    void previousButton() override;
    void skipForwardButton() override;
    void skipBackwardButton() override;
    void volumeUp() override;
    void volumeDown() override;
    void toggleMute() override;
    void printInvalidOption() override;
    void onDialogUXStateChanged(DialogUXState newState) override;
    void tapToStopTalk() override;
    void tapToTalk() override;
    // Blocks until the accessory's hold-to-talk was asked of the client;
    // never to be called on the manager's own thread.
    bool quilletMicStart() override;
    void quilletMicStop() override;
    bool handleStopAlert();
    bool handleQuilletPlayPausePress();
    void enterQuilletPairing();
    void exitQuilletPairing();

    void disableMicrophone(bool silent, bool noIndication) override;
    void enableMicrophone(bool silent, bool noIndication) override;
    // SILENCE pauses the microphone's stream on the manager's thread,
    // SOUND_DETECTED resumes it on the caller's.
    void onSoundStateChange(int state) override;
    void setupModeToggle() override;
    bool enterLowPowerMode() override;
    bool rebootDevice() override;
    bool isInLowPowerMode() override;
    void restoreVolumeSettingsToDefault(bool alertsOnly, bool wait) override;
    void onSetupStateChange(int) override {}
    // Logs the account out and restarts the application; blocks until the
    // logout has run.
    void onNewAccountRegistered() override;
    void notifyDiscoMode();

protected:
    void doShutdown() override;

private:
    struct Parts {
        std::weak_ptr<Client> client;
        std::weak_ptr<interaction::ApplicationControl> application;
        std::shared_ptr<interaction::SetupModePrivileges> settingsManager;
        std::shared_ptr<interaction::SetupModeSource> setupManager;
        std::shared_ptr<interaction::MicrophoneSource> microphone;
        std::shared_ptr<UIManager> uiManager;
        std::shared_ptr<util::MipcWrapper> mipcWrapper;
        std::shared_ptr<util::VipcWrapper> vipcWrapper;
        std::shared_ptr<interaction::NetworkState> network;
        std::shared_ptr<interaction::VolumeControl> volume;
        AudioProvider holdToTalk;
        AudioProvider tapToTalk;
        AudioProvider third;
        std::weak_ptr<ux::SelectedEngineObserver> selectedEngine;
        std::shared_ptr<interaction::PlaybackButtons> playbackRouter;
        std::shared_ptr<interaction::SettingsReset> settingsHandler;
        std::shared_ptr<util::TaskClock> clock;
    };

    explicit InteractionManager(Parts parts);
    static int stopForegroundMipcCallback(MipcHandleStruct* handle, const char* name, int value, void* data);
    // Runs `work` on the manager's thread with the client, or logs that
    // the client is gone.
    void withClient(std::function<void(Client&)> work);
    void queueNotification(void (InteractionManagerObserver::*method)());
    void stopContent();
    void stopExternalMedia();
    void pressPlayback(interaction::PlaybackButtons::Button button);
    void connectedTap();
    int volumeType() const;
    std::shared_ptr<Client> lockClient();
    // Tells the observers, unless shutdown let go of them.
    template <typename Method, typename... Args>
    void notify(Method method, Args... args) {
        if (!m_observersCleared) notifyObservers(method, args...);
    }
    void pauseMicStreaming();
    void resumeMicStreaming();
    bool enterLowPowerModeWork();
    bool rebootWork();
    void logoutWork();
    // Runs `work` on the manager's thread and waits up to `limit` on the
    // manager's clock; whether it finished in time.
    bool runAndWait(std::function<void()> work, std::chrono::steady_clock::duration limit);
    void sleepUntil(util::TaskClock::TimePoint until);

    Parts m_parts;
    std::atomic<bool> m_observersCleared{false};
    std::mutex m_clientMutex;  // the client reference, dropped at shutdown
    std::mutex m_settingsMutex;
    // When the microphones were turned off with an earcon; empty while on
    // or after a silent mute.
    std::mutex m_muteMutex;
    util::TaskClock::TimePoint m_muteStart{};
    std::atomic<bool> m_contentActive{false};
    std::atomic<bool> m_musicAlarm{false};
    std::atomic<bool> m_externalMediaActive{false};
    std::atomic<bool> m_externalMusicAlarm{false};
    std::atomic<bool> m_alertStoppable{false};
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_microphoneEnabled{true};
    std::atomic<bool> m_accessoryPairing{false};
    std::mutex m_micMutex;
    bool m_microphoneStreaming = false;
    bool m_vipcPropertyRegistered = false;
    bool m_mipcPropertyRegistered = false;
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
