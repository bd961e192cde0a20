/* What code below the voice client takes of the assembled client: its
 * operations, in SDK types. The voice client's DefaultClient implements it.
 *
 * The observer interfaces of components the voice client itself defines
 * (audio player, external media player, alerts, notifications, the
 * playback router, the equalizer controller, the device setup handler)
 * are only named here; their definitions are the voice client's. The
 * call-state observer is the call manager's (clientsdk/agents/Calling.h). Both names
 * of each observer registration are offered (add...Observer and
 * register...Observer), the same operation. */
#ifndef CLIENTSDK_AGENTS_DEFAULT_CLIENT_INTERFACE_H
#define CLIENTSDK_AGENTS_DEFAULT_CLIENT_INTERFACE_H

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/agents/AudioInputProcessor.h"
#include "clientsdk/agents/System.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Equalizer.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Observers.h"
#include "clientsdk/core/Registration.h"
#include "clientsdk/core/SettingManager.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class AudioPlayerObserverInterface;
class ExternalMediaPlayerObserverInterface;
class AlertObserverInterface;
class NotificationsObserverInterface;
class CallStateObserverInterface;
class PlaybackRouterInterface;
class AudioPlayerInterface;
class EqualizerControllerInterface;
class DeviceSetupHandlerInterface;

}  // namespace sdkInterfaces

namespace sdkInterfaces {

class DefaultClientInterface {
public:
    using AudioProvider = capabilityAgents::aip::AudioProvider;
    using Index = capabilityAgents::aip::AudioInputProcessor::Index;
    using KWDMetadata = capabilityAgents::aip::AudioInputProcessor::KWDMetadata;
    using Encoding = capabilityAgents::aip::AudioInputProcessor::Encoding;
    using EncodingFormatRequest = capabilityAgents::aip::AudioInputProcessor::EncodingFormatRequest;
    using EncodingFormatResponse = capabilityAgents::aip::AudioInputProcessor::EncodingFormatResponse;
    using SteadyTime = std::chrono::steady_clock::time_point;

    virtual ~DefaultClientInterface() = default;

    // The cloud connection.
    virtual void connect(bool performReset = true) = 0;
    virtual void disconnect() = 0;
    virtual std::string getGatewayAddress() const = 0;
    // Once; later calls do nothing.
    virtual void shutdown() = 0;

    // Recognitions.
    virtual std::future<bool> notifyOfWakeWord(AudioProvider wakeWordAudioProvider, Index beginIndex, Index endIndex,
                                               const std::string& keyword, SteadyTime startOfSpeechTimestamp,
                                               KWDMetadata KWDMetadata = nullptr) = 0;
    virtual std::future<bool> notifyOfTapToTalk(AudioProvider tapToTalkAudioProvider, Index beginIndex,
                                                SteadyTime startOfSpeechTimestamp) = 0;
    virtual std::future<bool> notifyOfHoldToTalk(AudioProvider holdToTalkAudioProvider, SteadyTime startOfSpeechTimestamp,
                                                 Index beginIndex) = 0;
    virtual std::future<bool> notifyOfTalkEnd() = 0;
    virtual bool setEncodingAudioFormat(Encoding encoding) = 0;
    virtual EncodingFormatResponse requestEncodingAudioFormats(const EncodingFormatRequest& request) = 0;

    // Activities.
    virtual void stopAllActivities() = 0;
    virtual void stopActiveAlert() = 0;
    // Nothing without a music-alarm component.
    virtual void stopMusicAlarm() = 0;
    virtual std::string getActiveAlertToken() = 0;
    virtual void onSystemClockSynchronized() = 0;

    // Components (each may be empty).
    virtual std::shared_ptr<PlaybackRouterInterface> getPlaybackRouter() const = 0;
    virtual std::shared_ptr<RegistrationManagerInterface> getRegistrationManager() = 0;
    virtual std::shared_ptr<settings::DeviceSettingsManager> getDeviceSettingsManager() const = 0;
    virtual std::shared_ptr<endpoints::EndpointBuilderInterface> getDefaultEndpointBuilder() = 0;
    // A new builder at every call.
    virtual std::unique_ptr<endpoints::EndpointBuilderInterface> createEndpointBuilder() = 0;
    virtual std::shared_ptr<AudioPlayerInterface> getAudioPlayer() const = 0;
    virtual std::shared_ptr<SpeakerManagerInterface> getSpeakerManager() = 0;
    virtual std::shared_ptr<EqualizerControllerInterface> getEqualizerController() = 0;
    virtual std::shared_ptr<DeviceSetupHandlerInterface> getDeviceSetupHandler() = 0;
    virtual std::shared_ptr<capabilityAgents::aip::AudioInputProcessor> getAudioInputProcessor() = 0;

    // Observers, forwarded to the component that owns each state.
    virtual void addConnectionObserver(std::shared_ptr<ConnectionStatusObserverInterface> observer) = 0;
    virtual void removeConnectionObserver(std::shared_ptr<ConnectionStatusObserverInterface> observer) = 0;
    void addConnectionStatusObserver(std::shared_ptr<ConnectionStatusObserverInterface> observer) {
        addConnectionObserver(std::move(observer));
    }
    virtual void addInternetConnectionObserver(std::shared_ptr<InternetConnectionObserverInterface> observer) = 0;
    virtual void removeInternetConnectionObserver(std::shared_ptr<InternetConnectionObserverInterface> observer) = 0;
    virtual void addDialogUXStateObserver(std::shared_ptr<DialogUXStateObserverInterface> observer) = 0;
    virtual void removeDialogUXStateObserver(std::shared_ptr<DialogUXStateObserverInterface> observer) = 0;
    void registerDialogUXStateObserver(std::shared_ptr<DialogUXStateObserverInterface> observer) {
        addDialogUXStateObserver(std::move(observer));
    }
    virtual void addAudioPlayerObserver(std::shared_ptr<AudioPlayerObserverInterface> observer) = 0;
    virtual void removeAudioPlayerObserver(std::shared_ptr<AudioPlayerObserverInterface> observer) = 0;
    virtual void addExternalMediaPlayerObserver(std::shared_ptr<ExternalMediaPlayerObserverInterface> observer) = 0;
    virtual void removeExternalMediaPlayerObserver(std::shared_ptr<ExternalMediaPlayerObserverInterface> observer) = 0;
    virtual void addAlertsObserver(std::shared_ptr<AlertObserverInterface> observer) = 0;
    virtual void removeAlertsObserver(std::shared_ptr<AlertObserverInterface> observer) = 0;
    void registerAlertsObserver(std::shared_ptr<AlertObserverInterface> observer) { addAlertsObserver(std::move(observer)); }
    virtual void addNotificationsObserver(std::shared_ptr<NotificationsObserverInterface> observer) = 0;
    virtual void removeNotificationsObserver(std::shared_ptr<NotificationsObserverInterface> observer) = 0;
    void registerNotificationsObserver(std::shared_ptr<NotificationsObserverInterface> observer) {
        addNotificationsObserver(std::move(observer));
    }
    virtual void addSpeakerManagerObserver(std::shared_ptr<SpeakerManagerObserverInterface> observer) = 0;
    virtual void removeSpeakerManagerObserver(std::shared_ptr<SpeakerManagerObserverInterface> observer) = 0;
    void registerSpeakerObserver(std::shared_ptr<SpeakerManagerObserverInterface> observer) {
        addSpeakerManagerObserver(std::move(observer));
    }
    virtual void addSpeechSynthesizerObserver(std::shared_ptr<SpeechSynthesizerObserverInterface> observer) = 0;
    virtual void removeSpeechSynthesizerObserver(std::shared_ptr<SpeechSynthesizerObserverInterface> observer) = 0;
    virtual void addEqualizerControllerListener(
        std::shared_ptr<ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface> listener) = 0;
    virtual void removeEqualizerControllerListener(
        std::shared_ptr<ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface> listener) = 0;
    void registerEqualizerListener(std::shared_ptr<ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface> listener) {
        addEqualizerControllerListener(std::move(listener));
    }
    // Nothing without a call manager.
    virtual void addCallStateObserver(std::shared_ptr<CallStateObserverInterface> observer) = 0;
    virtual void removeCallStateObserver(std::shared_ptr<CallStateObserverInterface> observer) = 0;
    void registerCallStateObserver(std::shared_ptr<CallStateObserverInterface> observer) {
        addCallStateObserver(std::move(observer));
    }
    virtual void addEndpointRegistrationManagerObserver(
        std::shared_ptr<endpoints::EndpointRegistrationObserverInterface> observer) = 0;
    virtual void removeEndpointRegistrationManagerObserver(
        std::shared_ptr<endpoints::EndpointRegistrationObserverInterface> observer) = 0;
    virtual void addAudioInputProcessorObserver(std::shared_ptr<AudioInputProcessorObserverInterface> observer) = 0;
    virtual void removeAudioInputProcessorObserver(std::shared_ptr<AudioInputProcessorObserverInterface> observer) = 0;
    void registerAudioInputObserver(std::shared_ptr<AudioInputProcessorObserverInterface> observer) {
        addAudioInputProcessorObserver(std::move(observer));
    }
    // Logged ("revokeAuthorizationNotSupported") without a handler.
    virtual void addRevokeAuthorizationObserver(std::shared_ptr<RevokeAuthorizationObserverInterface> observer) = 0;
    virtual void removeRevokeAuthorizationObserver(std::shared_ptr<RevokeAuthorizationObserverInterface> observer) = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
