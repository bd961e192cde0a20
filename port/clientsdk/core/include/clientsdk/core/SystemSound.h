/* Sounds the device plays by itself: the audio factories the application
 * supplies (alerts, communications, notifications and system sounds, each
 * handing out functions that open a sound) and the system sound player
 * that plays the wake-word and end-of-speech tones. */
#ifndef CLIENTSDK_CORE_SYSTEM_SOUND_H
#define CLIENTSDK_CORE_SYSTEM_SOUND_H

#include <functional>
#include <future>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "clientsdk/Values.h"
#include "clientsdk/core/Media.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {
namespace audio {

// Opens one sound: the stream (empty: no sound) and its media type.
using AudioStream = std::pair<std::unique_ptr<std::istream>, const utils::MediaType>;
using AudioFactory = std::function<AudioStream()>;

class AlertsAudioFactoryInterface {
public:
    virtual ~AlertsAudioFactoryInterface() = default;
    virtual AudioFactory alarmDefault() const = 0;
    virtual AudioFactory alarmShort() const = 0;
    virtual AudioFactory timerDefault() const = 0;
    virtual AudioFactory timerShort() const = 0;
    virtual AudioFactory reminderDefault() const = 0;
    virtual AudioFactory reminderShort() const = 0;
    // The asset cache of alerts that bring their own sound.
    virtual bool downloadAsset(const std::string& url, const std::string& name) = 0;
    virtual bool isAssetAvailable(const std::string& url, const std::string& name) = 0;
    virtual AudioStream getAsset(const std::string& url, const std::string& name) = 0;
};

class CommunicationsAudioFactoryInterface {
public:
    virtual ~CommunicationsAudioFactoryInterface() = default;
    virtual AudioFactory callConnectedRingtone() const = 0;
    virtual AudioFactory callDisconnectedRingtone() const = 0;
    virtual AudioFactory outboundRingtone() const = 0;
    virtual AudioFactory dropInIncoming() const = 0;
    virtual AudioFactory callIncomingRingtone() const = 0;
};

class NotificationsAudioFactoryInterface {
public:
    virtual ~NotificationsAudioFactoryInterface() = default;
    virtual AudioFactory notificationDefault() const = 0;
};

// The tones of a wake word (empty: the default tones).
class SystemSoundAudioFactoryInterface {
public:
    virtual ~SystemSoundAudioFactoryInterface() = default;
    virtual AudioFactory endSpeechTone(const std::string& wakeWord = "") const = 0;
    virtual AudioFactory wakeWordNotificationTone(const std::string& wakeWord = "") const = 0;
};

class AudioFactoryInterface {
public:
    virtual ~AudioFactoryInterface() = default;
    virtual std::shared_ptr<AlertsAudioFactoryInterface> alerts() const = 0;
    virtual std::shared_ptr<NotificationsAudioFactoryInterface> notifications() const = 0;
    virtual std::shared_ptr<CommunicationsAudioFactoryInterface> communications() const = 0;
    virtual std::shared_ptr<SystemSoundAudioFactoryInterface> systemSounds() const = 0;
};

}  // namespace audio

class SystemSoundPlayerInterface {
public:
    enum class Tone : int { WAKEWORD_NOTIFICATION = 0, END_SPEECH = 1 };
    virtual ~SystemSoundPlayerInterface() = default;
    // True once the tone played to its end; false when it could not start,
    // failed, or was cut short by the next tone.
    virtual std::shared_future<bool> playTone(Tone tone, const std::string& wakeWord = "") = 0;
};

}  // namespace sdkInterfaces

namespace utils {
namespace mediaPlayer {

/* Plays one tone at a time on its media player; a new tone stops the one
 * playing. */
class CLIENTSDK_CORE_EXPORT SystemSoundPlayer
        : public sdkInterfaces::SystemSoundPlayerInterface,
          public MediaPlayerObserverInterface,
          public std::enable_shared_from_this<SystemSoundPlayer> {
public:
    static constexpr const char* MEDIA_PLAYER_NAME = "SystemSoundMediaPlayer";

    // Empty (logged) without a player or sound factory.
    static std::shared_ptr<SystemSoundPlayer> create(
        std::shared_ptr<MediaPlayerInterface> mediaPlayer,
        std::shared_ptr<sdkInterfaces::audio::SystemSoundAudioFactoryInterface> soundFactory);

    /* The player named MEDIA_PLAYER_NAME of the pipeline factory, with the
     * system sounds of the audio factory. MediaInterfaces is the pipeline's
     * record of a named player (its `mediaPlayer` member is used). */
    template <typename MediaInterfaces = sdkInterfaces::ApplicationMediaInterfaces>
    static std::shared_ptr<sdkInterfaces::SystemSoundPlayerInterface> createSystemSoundPlayerInterface(
        std::shared_ptr<sdkInterfaces::ApplicationAudioPipelineFactoryInterface> audioPipelineFactory,
        std::shared_ptr<sdkInterfaces::audio::AudioFactoryInterface> audioFactory) {
        if (!audioPipelineFactory || !audioFactory) {
            logCreateFailed(!audioPipelineFactory ? "nullAudioPipelineFactory" : "nullAudioFactory");
            return nullptr;
        }
        std::shared_ptr<MediaInterfaces> interfaces = audioPipelineFactory->createApplicationMediaInterfaces(
            MEDIA_PLAYER_NAME);
        if (!interfaces) {
            logCreateFailed("nullApplicationMediaInterfaces");
            return nullptr;
        }
        return create(interfaces->mediaPlayer, audioFactory->systemSounds());
    }

    ~SystemSoundPlayer() override;
    std::shared_future<bool> playTone(Tone tone, const std::string& wakeWord = "") override;

    void onFirstByteRead(SourceId id, const MediaPlayerState& state) override {}
    void onPlaybackStarted(SourceId id, const MediaPlayerState& state) override {}
    void onPlaybackFinished(SourceId id, const MediaPlayerState& state) override;
    void onPlaybackError(SourceId id, const ErrorType& type, std::string error,
                         const MediaPlayerState& state) override;
    void onPlaybackStopped(SourceId id, const MediaPlayerState& state) override;

private:
    SystemSoundPlayer(std::shared_ptr<MediaPlayerInterface> mediaPlayer,
                      std::shared_ptr<sdkInterfaces::audio::SystemSoundAudioFactoryInterface> soundFactory)
            : m_mediaPlayer(std::move(mediaPlayer)), m_soundFactory(std::move(soundFactory)) {}
    static void logCreateFailed(const char* reason);
    // Settles the tone of `id` (when it is the one playing).
    void finish(SourceId id, bool played);

    std::shared_ptr<MediaPlayerInterface> m_mediaPlayer;
    std::shared_ptr<sdkInterfaces::audio::SystemSoundAudioFactoryInterface> m_soundFactory;
    // Registered with the player in our place, so the player does not keep
    // this object alive.
    std::shared_ptr<MediaPlayerObserverInterface> m_forwarder;
    std::mutex m_mutex;
    SourceId m_sourceId = MediaPlayerInterface::ERROR_SOURCE_ID;
    std::shared_ptr<std::promise<bool>> m_promise;
};

}  // namespace mediaPlayer
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
