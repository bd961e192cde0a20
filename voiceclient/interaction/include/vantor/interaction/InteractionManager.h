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
#include "vantor/interaction/DemoModeHandler.h"
#include "vantor/interaction/UXEventNeighbours.h"
#include "vantorutil/ObserverNotifier.h"

namespace corvane {
namespace util {
class MipcWrapper;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

class UIManager;

// What the manager asks of its neighbours, each as narrow as its use.
namespace interaction {
// The setup flow: whether setup mode is on, its state, and the repeat of
// its spoken instructions.
class SetupModeSource {
public:
    static constexpr int OOBE_STARTED_FOR_NETWORK_DISCONNECT = 8;
    virtual ~SetupModeSource() = default;
    virtual bool isSetupModeEnabled() = 0;
    virtual int getSetupState() = 0;
    virtual bool sendRepeatInstructions() = 0;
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
class InteractionManagerInterface : public MicrophoneStateControl {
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
};

class InteractionManager : public InteractionManagerInterface,
                           public orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface,
                           public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                           public util::ObserverNotifier<InteractionManagerObserver>,
                           public std::enable_shared_from_this<InteractionManager> {
public:
    using Client = orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface;
    using AudioProvider = orlinClientSDK::capabilityAgents::aip::AudioProvider;

    static constexpr const char* STOP_FOREGROUND_PROPERTY = "stopForeground";

    // Empty (logged and counted) at the first missing part, or when
    // initialisation fails. The application object, the settings, the
    // audio providers, the engine observer and the router are not checked.
    static std::shared_ptr<InteractionManager> create(
        std::weak_ptr<Client> defaultClient, std::weak_ptr<void> application, std::shared_ptr<void> settingsManager,
        std::shared_ptr<interaction::SetupModeSource> setupManager,
        std::shared_ptr<interaction::MicrophoneSource> mixerRecordWrapper, std::shared_ptr<UIManager> uiManager,
        std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<util::VipcWrapper> vipcWrapper,
        std::shared_ptr<interaction::NetworkState> networkStateProvider,
        std::shared_ptr<interaction::VolumeControl> volumeInteractionHandler, const AudioProvider& holdToTalkProvider,
        const AudioProvider& tapToTalkProvider, const AudioProvider& thirdProvider,
        const std::shared_ptr<ux::SelectedEngineObserver>& selectedEngineObserver,
        std::shared_ptr<interaction::PlaybackButtons> playbackRouter);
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

protected:
    void doShutdown() override;

private:
    struct Parts {
        std::weak_ptr<Client> client;
        std::weak_ptr<void> application;
        std::shared_ptr<void> settingsManager;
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

    const Parts m_parts;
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
