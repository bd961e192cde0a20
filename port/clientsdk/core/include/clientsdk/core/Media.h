/* Media players as the agents see them: the player and its observer, the
 * records they exchange, player factories (with the pooled one), speakers,
 * channel volumes and the speaker manager. The players themselves are the
 * voice client's. */
#ifndef CLIENTSDK_CORE_MEDIA_H
#define CLIENTSDK_CORE_MEDIA_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/Metrics.h"
#include "clientsdk/Values.h"
#include "clientsdk/core/Attachment.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace mediaPlayer {

enum class ErrorType : int {
    MEDIA_ERROR_UNKNOWN = 0,
    MEDIA_ERROR_INVALID_REQUEST = 1,
    MEDIA_ERROR_SERVICE_UNAVAILABLE = 2,
    MEDIA_ERROR_INTERNAL_SERVER_ERROR = 3,
    MEDIA_ERROR_INTERNAL_DEVICE_ERROR = 4,
};

struct MediaPlayerState {
    std::chrono::milliseconds offset{0};
    std::chrono::milliseconds duration{0};
    // The playlist kind the player found ("HLS", "DASH", ...); may be empty.
    utils::Optional<std::string> playlistType;
};

struct SourceConfig {
    struct FadeInConfig {
        bool enabled = false;
        short startGain = 0;   // percent
        short endGain = 100;   // percent
        std::chrono::milliseconds duration{0};
    };
    FadeInConfig fadeInConfig;
    bool normalizationEnabled = false;
    std::chrono::milliseconds endOffset{0};  // 0: to the end
    static SourceConfig createWithFadeIn(short startGain, short endGain, std::chrono::milliseconds duration) {
        SourceConfig config;
        config.fadeInConfig = FadeInConfig{true, startGain, endGain, duration};
        return config;
    }
};

using HeaderConfig = std::map<std::string, std::string>;

struct CLIENTSDK_CORE_EXPORT PlaybackContext {
    enum HeaderType : int { KEY = 0, MANIFEST = 1, AUDIOSEGMENT = 2 };
    static constexpr const char* HTTP_HEADERS = "httpHeaders";
    static constexpr const char* HTTP_KEY_HEADERS = "key";
    static constexpr const char* HTTP_MANIFEST_HEADERS = "manifest";
    static constexpr const char* HTTP_AUDIOSEGMENT_HEADERS = "audioSegment";
    static constexpr const char* HTTP_ALL_HEADERS = "all";

    HeaderConfig keyConfig;
    HeaderConfig manifestConfig;
    HeaderConfig audioSegmentConfig;
    HeaderConfig allConfig;
};

// Drops every header whose name is empty or no HTTP token, or whose value
// holds a line break or other control character (a header cannot smuggle
// another into the request); false when any was dropped.
CLIENTSDK_CORE_EXPORT bool validatePlaybackContextHeaders(PlaybackContext* playbackContext);

struct TagKeyValueType {
    enum class TagType : int { STRING = 0, UINTEGER = 1, INTEGER = 2, DOUBLE = 3, BOOLEAN = 4 };
    std::string key;
    std::string value;
    TagType type = TagType::STRING;
};
using VectorOfTags = std::vector<TagKeyValueType>;

struct PlaybackAttributes {
    std::string name;
    std::string codec;
    long samplingRateInHertz = 0;
    long dataRateInBitsPerSecond = 0;
};

struct PlaybackReport {
    std::chrono::milliseconds startOffset{0};
    std::chrono::milliseconds endOffset{0};
    PlaybackAttributes playbackAttributes;
    std::chrono::milliseconds duration{0};
};

struct Fingerprint {
    std::string package;
    std::string buildType;
    std::string versionNumber;
};

class MediaPlayerObserverInterface {
public:
    using SourceId = uint64_t;
    // The tag records under the observer's name, as its callers spell them.
    using TagKeyValueType = mediaPlayer::TagKeyValueType;
    using VectorOfTags = mediaPlayer::VectorOfTags;
    virtual ~MediaPlayerObserverInterface() = default;
    virtual void onFirstByteRead(SourceId id, const MediaPlayerState& state) = 0;
    virtual void onPlaybackStarted(SourceId id, const MediaPlayerState& state) = 0;
    virtual void onPlaybackFinished(SourceId id, const MediaPlayerState& state) = 0;
    virtual void onPlaybackError(SourceId id, const ErrorType& type, std::string error,
                                 const MediaPlayerState& state) = 0;
    virtual void onPlaybackPaused(SourceId id, const MediaPlayerState& state) {}
    virtual void onPlaybackResumed(SourceId id, const MediaPlayerState& state) {}
    virtual void onPlaybackStopped(SourceId id, const MediaPlayerState& state) {}
    virtual void onBufferUnderrun(SourceId id, const MediaPlayerState& state) {}
    virtual void onBufferRefilled(SourceId id, const MediaPlayerState& state) {}
    virtual void onBufferingComplete(SourceId id, const MediaPlayerState& state) {}
    virtual void onSeeked(SourceId id, const MediaPlayerState& startState, const MediaPlayerState& endState) {}
    virtual void onTags(SourceId id, std::unique_ptr<const VectorOfTags> vectorOfTags, const MediaPlayerState& state) {}
    virtual void onFirstAudioRendered(SourceId id, std::chrono::steady_clock::time_point renderTime) {}
};

class MediaPlayerInterface {
public:
    using SourceId = uint64_t;
    static constexpr SourceId ERROR_SOURCE_ID = 0;

    virtual ~MediaPlayerInterface() = default;
    virtual SourceId setSource(std::shared_ptr<qvx::attachment::AttachmentReader> attachmentReader,
                               const AudioFormat* format = nullptr, const SourceConfig& config = SourceConfig()) = 0;
    virtual SourceId setSource(std::shared_ptr<qvx::attachment::AttachmentReader> attachmentReader,
                               std::chrono::milliseconds startOffset, const AudioFormat* format,
                               const SourceConfig& config) {
        return setSource(std::move(attachmentReader), format, config);
    }
    virtual SourceId setSource(std::shared_ptr<std::istream> stream, bool repeat = false,
                               const SourceConfig& config = SourceConfig(), MediaType format = MediaType::UNKNOWN) = 0;
    virtual SourceId setSource(const std::string& url, std::chrono::milliseconds offset = std::chrono::milliseconds(0),
                               const SourceConfig& config = SourceConfig(), bool repeat = false,
                               const PlaybackContext& playbackContext = PlaybackContext()) = 0;
    virtual bool play(SourceId id) = 0;
    virtual bool stop(SourceId id) = 0;
    virtual bool stop(SourceId id, std::chrono::seconds timeToPipelineShutdown) { return stop(id); }
    virtual bool pause(SourceId id) = 0;
    virtual bool resume(SourceId id) = 0;
    virtual bool seekTo(SourceId id, std::chrono::milliseconds location, bool fromStart) { return false; }
    virtual std::chrono::milliseconds getOffset(SourceId id) = 0;
    virtual uint64_t getNumBytesBuffered() = 0;
    virtual utils::Optional<MediaPlayerState> getMediaPlayerState(SourceId id) = 0;
    virtual void addObserver(std::shared_ptr<MediaPlayerObserverInterface> playerObserver) = 0;
    virtual void removeObserver(std::shared_ptr<MediaPlayerObserverInterface> playerObserver) = 0;
    virtual utils::Optional<PlaybackAttributes> getPlaybackAttributes() { return {}; }
    virtual std::vector<PlaybackReport> getPlaybackReports() { return {}; }
    virtual Fingerprint getFingerprint() { return {}; }
};

class MediaPlayerFactoryObserverInterface {
public:
    virtual ~MediaPlayerFactoryObserverInterface() = default;
    // A player became free again.
    virtual void onReadyToProvideNextPlayer() = 0;
};

class MediaPlayerFactoryInterface {
public:
    virtual ~MediaPlayerFactoryInterface() = default;
    virtual Fingerprint getFingerprint() = 0;
    // None when every player is lent out.
    virtual std::shared_ptr<MediaPlayerInterface> acquireMediaPlayer() = 0;
    // False when the player is not one of this factory's lent players.
    virtual bool releaseMediaPlayer(std::shared_ptr<MediaPlayerInterface> mediaPlayer) = 0;
    virtual bool isMediaPlayerAvailable() = 0;
    virtual void addObserver(std::shared_ptr<MediaPlayerFactoryObserverInterface> observer) = 0;
    virtual void removeObserver(std::shared_ptr<MediaPlayerFactoryObserverInterface> observer) = 0;
};

/* Lends players of a fixed pool, each to one borrower at a time; observers
 * hear when a player comes back. */
class CLIENTSDK_CORE_EXPORT PooledMediaPlayerFactory : public MediaPlayerFactoryInterface {
public:
    // None without players or with an empty player.
    static std::unique_ptr<PooledMediaPlayerFactory> create(
        const std::vector<std::shared_ptr<MediaPlayerInterface>>& pool, const Fingerprint& fingerprint = {});
    Fingerprint getFingerprint() override { return m_fingerprint; }
    std::shared_ptr<MediaPlayerInterface> acquireMediaPlayer() override;
    bool releaseMediaPlayer(std::shared_ptr<MediaPlayerInterface> mediaPlayer) override;
    bool isMediaPlayerAvailable() override;
    void addObserver(std::shared_ptr<MediaPlayerFactoryObserverInterface> observer) override;
    void removeObserver(std::shared_ptr<MediaPlayerFactoryObserverInterface> observer) override;

private:
    PooledMediaPlayerFactory(std::vector<std::shared_ptr<MediaPlayerInterface>> pool, Fingerprint fingerprint)
            : m_available(std::move(pool)), m_fingerprint(std::move(fingerprint)) {}
    std::mutex m_mutex;
    std::vector<std::shared_ptr<MediaPlayerInterface>> m_available;
    std::vector<std::shared_ptr<MediaPlayerInterface>> m_inUse;
    std::vector<std::shared_ptr<MediaPlayerFactoryObserverInterface>> m_observers;
    Fingerprint m_fingerprint;
};

// Answers configured integers by key; -1 when a key has no value.
class DeviceConfigReaderInterface {
public:
    virtual ~DeviceConfigReaderInterface() = default;
    virtual int readValue(const std::string& key) = 0;
};

// Hands out two player factories; either may be empty (the first can be
// filled in after the creator was made).
class FactoryCreatorInterface {
public:
    virtual ~FactoryCreatorInterface() = default;
    virtual std::shared_ptr<MediaPlayerFactoryInterface> getFirstFactory() = 0;
    virtual std::shared_ptr<MediaPlayerFactoryInterface> getSecondFactory() = 0;
};

/* Lends players from one of two factories, chosen anew at every
 * acquisition by the media-player mode read under MODE_KEY: mode 2 takes
 * the second factory, any other mode the first; when the chosen factory is
 * empty the other one lends. A player goes back to the factory that lent
 * it. With a metric recorder, every acquisition is counted under
 * "DynamicMediaPlayerFactory" as "firstFactory" or "secondFactory". */
class CLIENTSDK_CORE_EXPORT DynamicMediaPlayerFactory : public MediaPlayerFactoryInterface {
public:
    static constexpr const char* MODE_KEY = "persist.corvane.oxa.mp.mode";
    static constexpr int SECOND_FACTORY_MODE = 2;

    // None (logged) without a creator or a reader; the recorder may be empty.
    static std::unique_ptr<DynamicMediaPlayerFactory> createUnique(
        std::shared_ptr<metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<FactoryCreatorInterface> factoryCreator,
        std::shared_ptr<DeviceConfigReaderInterface> configReader);
    static std::shared_ptr<DynamicMediaPlayerFactory> createShared(
        std::shared_ptr<metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<FactoryCreatorInterface> factoryCreator,
        std::shared_ptr<DeviceConfigReaderInterface> configReader);

    // The fingerprint of the factory the mode picks now.
    Fingerprint getFingerprint() override;
    std::shared_ptr<MediaPlayerInterface> acquireMediaPlayer() override;
    bool releaseMediaPlayer(std::shared_ptr<MediaPlayerInterface> mediaPlayer) override;
    bool isMediaPlayerAvailable() override;
    // Observers are registered with both factories as they are now.
    void addObserver(std::shared_ptr<MediaPlayerFactoryObserverInterface> observer) override;
    void removeObserver(std::shared_ptr<MediaPlayerFactoryObserverInterface> observer) override;

private:
    DynamicMediaPlayerFactory(std::shared_ptr<metrics::MetricRecorderInterface> metricRecorder,
                              std::shared_ptr<FactoryCreatorInterface> factoryCreator,
                              std::shared_ptr<DeviceConfigReaderInterface> configReader)
            : m_metricRecorder(std::move(metricRecorder)),
              m_factoryCreator(std::move(factoryCreator)),
              m_configReader(std::move(configReader)) {}
    // The factory the mode picks (or the other when that one is empty) and
    // whether it is the second.
    std::pair<std::shared_ptr<MediaPlayerFactoryInterface>, bool> currentFactory();

    std::shared_ptr<metrics::MetricRecorderInterface> m_metricRecorder;
    std::shared_ptr<FactoryCreatorInterface> m_factoryCreator;
    std::shared_ptr<DeviceConfigReaderInterface> m_configReader;
    std::mutex m_mutex;
    std::map<std::shared_ptr<MediaPlayerInterface>, std::shared_ptr<MediaPlayerFactoryInterface>> m_lent;
};

/* Lends the players of an agent's pool (the agent's view of a pooled
 * player factory); observers hear when a player is free again. */
class PooledMediaResourceProviderInterface {
public:
    virtual ~PooledMediaResourceProviderInterface() = default;
    // None when every player is lent out.
    virtual std::shared_ptr<MediaPlayerInterface> acquireMediaPlayer() = 0;
    virtual bool releaseMediaPlayer(std::shared_ptr<MediaPlayerInterface> mediaPlayer) = 0;
    virtual bool isMediaPlayerAvailable() = 0;
    virtual void addObserver(std::shared_ptr<MediaPlayerFactoryObserverInterface> observer) = 0;
    virtual void removeObserver(std::shared_ptr<MediaPlayerFactoryObserverInterface> observer) = 0;
};

}  // namespace mediaPlayer
}  // namespace utils

namespace sdkInterfaces {

class SpeakerInterface {
public:
    struct SpeakerSettings {
        int8_t volume = 0;  // 0..100
        bool mute = false;
        bool operator==(const SpeakerSettings& other) const { return volume == other.volume && mute == other.mute; }
    };
    static constexpr int8_t MIN_VOLUME = 0;
    static constexpr int8_t MAX_VOLUME = 100;

    virtual ~SpeakerInterface() = default;
    virtual bool setVolume(int8_t volume) = 0;
    virtual bool setMute(bool mute) = 0;
    virtual bool getSpeakerSettings(SpeakerSettings* settings) = 0;
};

enum class ChannelVolumeType : int { QVX_SPEAKER_VOLUME = 0, QVX_ALERTS_VOLUME = 1 };
// "QVX_SPEAKER_VOLUME", "QVX_ALERTS_VOLUME", otherwise "UNKNOWN_CHANNEL_VOLUME_TYPE".
CLIENTSDK_CORE_EXPORT const char* channelVolumeTypeToString(ChannelVolumeType type);

/* The volume of one channel. Its implementers use one of two names for
 * four of the operations (changeUnduckedVolume or adjustUnduckedVolume,
 * setChannelMute or setMute, channelType or getSpeakerType, channelId or
 * getId): each name of a pair calls the other unless overridden, so an
 * implementation overrides one name of every pair. */
class ChannelVolumeInterface {
public:
    virtual bool startDucking() = 0;
    virtual bool stopDucking() = 0;
    virtual bool setUnduckedVolume(int8_t volume) = 0;
    virtual bool changeUnduckedVolume(int8_t delta) { return adjustUnduckedVolume(delta); }
    virtual bool setChannelMute(bool mute) { return setMute(mute); }
    virtual bool getSpeakerSettings(SpeakerInterface::SpeakerSettings* settings) const = 0;
    virtual ChannelVolumeType channelType() const { return getSpeakerType(); }
    virtual size_t channelId() const { return getId(); }
    virtual ~ChannelVolumeInterface() = default;

    virtual bool adjustUnduckedVolume(int8_t delta) { return changeUnduckedVolume(delta); }
    virtual bool setMute(bool mute) { return setChannelMute(mute); }
    virtual ChannelVolumeType getSpeakerType() const { return channelType(); }
    virtual size_t getId() const { return channelId(); }
};

class SpeakerManagerObserverInterface {
public:
    enum class Source : int { DIRECTIVE = 0, LOCAL_API = 1, EXTERNAL_CLIENT = 2 };
    virtual ~SpeakerManagerObserverInterface() = default;
    virtual void onSpeakerSettingsChanged(const Source& source, const ChannelVolumeType& type,
                                          const SpeakerInterface::SpeakerSettings& settings) = 0;
};

struct SpeakerNotificationOptions {
    bool notifyCloud = true;
    bool notifyObservers = true;
    SpeakerManagerObserverInterface::Source source = SpeakerManagerObserverInterface::Source::LOCAL_API;
};

class SpeakerManagerInterface {
public:
    virtual ~SpeakerManagerInterface() = default;
    virtual std::future<bool> setVolume(ChannelVolumeType type, int8_t volume,
                                        const SpeakerNotificationOptions& options = SpeakerNotificationOptions()) = 0;
    virtual void onExternalSpeakerSettingsUpdate(ChannelVolumeType type, const SpeakerInterface::SpeakerSettings& settings,
                                                 const SpeakerNotificationOptions& options = SpeakerNotificationOptions()) = 0;
    virtual std::future<bool> adjustVolume(ChannelVolumeType type, int8_t delta,
                                           const SpeakerNotificationOptions& options = SpeakerNotificationOptions()) = 0;
    virtual std::future<bool> setMute(ChannelVolumeType type, bool mute,
                                      const SpeakerNotificationOptions& options = SpeakerNotificationOptions()) = 0;
    virtual std::future<bool> setVolume(ChannelVolumeType type, int8_t volume, bool forceNoNotifications,
                                        SpeakerManagerObserverInterface::Source source) = 0;
    virtual std::future<bool> adjustVolume(ChannelVolumeType type, int8_t delta, bool forceNoNotifications,
                                           SpeakerManagerObserverInterface::Source source) = 0;
    virtual std::future<bool> setMute(ChannelVolumeType type, bool mute, bool forceNoNotifications,
                                      SpeakerManagerObserverInterface::Source source) = 0;
    virtual std::future<bool> setMaximumVolumeLimit(int8_t maximumVolumeLimit) = 0;
    virtual std::future<bool> getSpeakerSettings(ChannelVolumeType type, SpeakerInterface::SpeakerSettings* settings) = 0;
    virtual void addSpeakerManagerObserver(std::shared_ptr<SpeakerManagerObserverInterface> observer) = 0;
    virtual void removeSpeakerManagerObserver(std::shared_ptr<SpeakerManagerObserverInterface> observer) = 0;
    virtual void addChannelVolumeInterface(std::shared_ptr<ChannelVolumeInterface> channelVolumeInterface) = 0;
};

/* Makes a channel volume for a speaker. */
// What a named player hands out; the types are the voice client's.
struct ApplicationMediaInterfaces;
struct PooledApplicationMediaInterfaces;

/* Hands out the media player (with speaker, equalizer and channel volume)
 * registered under a name. */
class ApplicationAudioPipelineFactoryInterface {
public:
    virtual ~ApplicationAudioPipelineFactoryInterface() = default;
    virtual std::shared_ptr<ApplicationMediaInterfaces> createApplicationMediaInterfaces(
        const std::string& name, bool equalizerAvailable = false, bool enableLiveMode = false,
        bool isCaptionable = false, ChannelVolumeType channelVolumeType = ChannelVolumeType::QVX_SPEAKER_VOLUME,
        std::function<float(float)> volumeCurve = nullptr) = 0;
    virtual std::shared_ptr<PooledApplicationMediaInterfaces> createPooledApplicationMediaInterfaces(
        const std::string& name, int numMediaPlayers, bool equalizerAvailable = false, bool enableLiveMode = false,
        bool isCaptionable = false, ChannelVolumeType channelVolumeType = ChannelVolumeType::QVX_SPEAKER_VOLUME,
        std::function<float(float)> volumeCurve = nullptr) = 0;
};

class ChannelVolumeFactoryInterface {
public:
    virtual ~ChannelVolumeFactoryInterface() = default;
    virtual std::shared_ptr<ChannelVolumeInterface> createChannelVolumeInterface(
        std::shared_ptr<SpeakerInterface> speaker, ChannelVolumeType type = ChannelVolumeType::QVX_SPEAKER_VOLUME,
        std::function<float(float)> volumeCurve = nullptr) = 0;
};

/* Takes over the wait for speech after an expect-speech directive: true
 * when it will call `expectSpeechTimedOut` itself once `timeout` passed. */
class ExpectSpeechTimeoutHandlerInterface {
public:
    virtual ~ExpectSpeechTimeoutHandlerInterface() = default;
    virtual bool handleExpectSpeechTimeout(std::chrono::milliseconds timeout,
                                           const std::function<void()>& expectSpeechTimedOut) = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace mediaPlayer {

// Applies the fade-in of a new source; true when it was applied (or none
// was asked for).
class FadingInterface {
public:
    virtual ~FadingInterface() = default;
    virtual bool applyFadeIn(const qvxCommon::utils::mediaPlayer::SourceConfig::FadeInConfig& fadeInConfig) = 0;
};

// Switches loudness normalisation of the player's output.
class AudioNormalizerInterface {
public:
    virtual ~AudioNormalizerInterface() = default;
    virtual void enableNormalization(bool enabled) = 0;
};

}  // namespace mediaPlayer

namespace captions {

enum class CaptionFormat : int { WEBVTT = 0, UNKNOWN = 1 };

struct CaptionData {
    CaptionFormat format = CaptionFormat::UNKNOWN;
    std::string content;
};

/* Shows the captions of what a player plays. The agents treat an absent
 * caption manager as captions switched off. */
class CaptionManagerInterface {
public:
    using SourceId = qvxCommon::utils::mediaPlayer::MediaPlayerInterface::SourceId;
    virtual ~CaptionManagerInterface() = default;
    virtual void onCaption(SourceId sourceId, const CaptionData& captionData) = 0;
    // The player's captions are shown from now on.
    virtual void addMediaPlayer(std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface> mediaPlayer) = 0;
};

}  // namespace captions
}  // namespace orlinClientSDK

#endif
