// The media player over one engine pipeline: each setSource builds the
// fetcher of its source and hands it to the pipeline with a fresh source id;
// control calls name that id and are refused for any other; the pipeline's
// events reach the SDK observers as player callbacks, with the power
// resource taken and given back around them.
#ifndef LYRANTPLAYER_LYRANT_MEDIA_PLAYER_H
#define LYRANTPLAYER_LYRANT_MEDIA_PLAYER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "lyrant/AudioPipeline.h"
#include "lyrant/LyrantExecutor.h"
#include "lyrant/Token.h"
#include "lyrant/TracedTimedMutex.h"
#include "lyrantplayer/MediaPlayer.h"
#include "lyrantplayer/QvxMetricsDelegate.h"
#include "lyrantplayer/QvxTimeDelegate.h"
#include "media/sources/MediaFetcher.h"

namespace orlinClientSDK {
namespace mediaPlayer {

class EventHold;
class EventHolds;

class LYRANTPLAYER_EXPORT LyrantMediaPlayer : public MediaPlayer,
                                              public std::enable_shared_from_this<LyrantMediaPlayer>,
                                              public lyrant::AudioPipeline::Observer {
public:
    using SourceId = qvxCommon::utils::mediaPlayer::MediaPlayerInterface::SourceId;
    using State = qvxCommon::utils::mediaPlayer::MediaPlayerState;
    using SourceConfig = qvxCommon::utils::mediaPlayer::SourceConfig;
    using Observer = qvxCommon::utils::mediaPlayer::MediaPlayerObserverInterface;
    using PowerManager = qvxCommon::sdkInterfaces::PowerResourceManagerInterface;

    // The source id a track was made for: ids 1, 2, 3 ... across the
    // process, 0 never naming a source.
    class LYRANTPLAYER_EXPORT SourceIdToken : public lyrant::Token {
    public:
        explicit SourceIdToken(SourceId id) : mId(id) {}
        SourceId id() const { return mId; }
        std::string toString() const override;
        bool equals(const lyrant::Token &other) const override;
        lyrant::Token *clone() const override;

    private:
        const SourceId mId;
    };

    // Seek bookkeeping, as the "seekState" log pair shows it.
    enum SeekState : int {
        SEEK_IDLE = 0,
        FRAME_SEEK_ISSUED = 1,
        FRAME_SEEK_BUFFERING = 2,
        FRAME_SEEK_AFTER_STOP = 3,
        HARD_SEEK_ISSUED = 4,
        HARD_SEEK_TRACK_STOPPED = 5,
    };

    // Empty (logged) without a logging or playback delegate, fading
    // interface or client configuration.
    static std::shared_ptr<LyrantMediaPlayer> create(
        std::shared_ptr<lyrant::LoggingDelegate> loggingDelegate,
        std::shared_ptr<lyrant::PlaybackDelegate> playbackDelegate,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder, const std::string &name,
        std::shared_ptr<FadingInterface> fadingInterface, std::shared_ptr<lyrant::TagStripDelegate> tagStripDelegate,
        std::shared_ptr<PowerManager> powerResourceManager, std::shared_ptr<lyrant::ClientConfigDelegate> clientConfig,
        std::shared_ptr<AudioNormalizerInterface> normalizer,
        std::shared_ptr<lyrant::MediaFramePoolInterface> framePool);

    LyrantMediaPlayer(std::shared_ptr<lyrant::LoggingDelegate> loggingDelegate,
                      std::shared_ptr<lyrant::PlaybackDelegate> playbackDelegate,
                      std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
                      const std::string &name, std::shared_ptr<FadingInterface> fadingInterface,
                      std::shared_ptr<lyrant::TagStripDelegate> tagStripDelegate,
                      std::shared_ptr<PowerManager> powerResourceManager,
                      std::shared_ptr<lyrant::ClientConfigDelegate> clientConfig,
                      std::shared_ptr<AudioNormalizerInterface> normalizer,
                      std::shared_ptr<lyrant::MediaFramePoolInterface> framePool);
    ~LyrantMediaPlayer() override;

    // MediaPlayer.
    const std::string &getUri() override;
    void setMaxDownloadSpeed(long speed) override;

    // Sources: the new source's id, 0 when refused.
    SourceId setSource(std::shared_ptr<qvxCommon::qvx::attachment::AttachmentReader> reader,
                       const qvxCommon::utils::AudioFormat *format, const SourceConfig &config) override;
    // Offsets of this source are reported from `startOffset` on.
    SourceId setSource(std::shared_ptr<qvxCommon::qvx::attachment::AttachmentReader> reader,
                       std::chrono::milliseconds startOffset, const qvxCommon::utils::AudioFormat *format,
                       const SourceConfig &config) override;
    SourceId setSource(std::shared_ptr<std::istream> stream, bool repeat, const SourceConfig &config,
                       qvxCommon::utils::MediaType mediaType) override;
    SourceId setSource(const std::string &url, std::chrono::milliseconds offset, const SourceConfig &config,
                       bool repeat, const qvxCommon::utils::mediaPlayer::PlaybackContext &playbackContext) override;

    bool play(SourceId id) override;
    bool stop(SourceId id) override;
    bool stop(SourceId id, std::chrono::seconds timeToPipelineShutdown) override;
    bool pause(SourceId id) override;
    // A seek asked while another runs is carried out once that one is done
    // (only the newest of such requests).
    bool seekTo(SourceId id, std::chrono::milliseconds location, bool fromStart) override;
    bool resume(SourceId id) override;
    uint64_t getNumBytesBuffered() override;
    // -1 ms for an id that is not the current source's.
    std::chrono::milliseconds getOffset(SourceId id) override;
    qvxCommon::utils::Optional<qvxCommon::utils::mediaPlayer::PlaybackAttributes> getPlaybackAttributes() override;
    std::vector<qvxCommon::utils::mediaPlayer::PlaybackReport> getPlaybackReports() override;
    qvxCommon::utils::Optional<State> getMediaPlayerState(SourceId id) override;
    void addObserver(std::shared_ptr<Observer> observer) override;
    void removeObserver(std::shared_ptr<Observer> observer) override;
    qvxCommon::utils::mediaPlayer::Fingerprint getFingerprint() override;

    // Pipeline events (on the pipeline's thread).
    void onTrackStateChange(std::shared_ptr<lyrant::AudioTrack> track, lyrant::AudioTrack::State oldState,
                            lyrant::AudioTrack::State newState, uint32_t offsetMs) override;
    void onProgressReportDelay(std::shared_ptr<lyrant::AudioTrack> track, uint32_t offsetMs) override;
    void onProgressReportInterval(std::shared_ptr<lyrant::AudioTrack> track, uint32_t offsetMs) override;
    void onTrackError(std::shared_ptr<lyrant::AudioTrack> track, lyrant::utils::LyrantError::MediaError error,
                      const std::string &message, uint32_t offsetMs) override;
    void onMetadata(std::shared_ptr<lyrant::AudioTrack> track, const std::map<std::string, std::string> &metadata,
                    uint32_t offsetMs) override;
    void onFirstAudioRendered(std::shared_ptr<lyrant::AudioTrack> track,
                              std::chrono::steady_clock::time_point time) override;
    void onFirstByteRead(std::shared_ptr<lyrant::AudioTrack> track, uint32_t offsetMs) override;
    void onBufferingComplete(std::shared_ptr<lyrant::AudioTrack> track, uint32_t offsetMs) override;

protected:
    void doShutdown() override;

private:
    // Per-source reset, under the playback lock.
    void initialize();
    std::shared_ptr<SourceIdToken> newToken();
    SourceId setAttachmentSourceLocked(std::shared_ptr<qvxCommon::qvx::attachment::AttachmentReader> reader,
                                       std::chrono::milliseconds startOffset,
                                       const qvxCommon::utils::AudioFormat *format, const SourceConfig &config);
    bool isValidSourceId(SourceId id);
    std::shared_ptr<lyrant::AudioFetcher> createFetcher(const std::string &url, std::chrono::milliseconds startOffset);
    void applySourceConfig(const SourceConfig &config);
    void acquirePowerResource(const char *reason);
    void releasePowerResource(const char *reason);
    std::chrono::milliseconds getOffsetLocked(SourceId id);
    State createMediaPlayerState(uint32_t offsetMs);
    void queueSeekLocked();
    void seekToCachedLocation();
    bool seekComplete();
    void setStateBeforeSeek(const State &state);
    State stateBeforeSeek();
    // The seek step of a track reaching playing from buffering or underrun.
    void playingAfterWait(SourceId id, lyrant::AudioTrack::State oldState, const State &state);
    void onPlaying(SourceId id, lyrant::AudioTrack::State oldState, const State &state);
    void onStopped(SourceId id, lyrant::AudioTrack::State oldState, const State &state);
    template <typename Callback, typename... Args>
    void notifyAll(Callback callback, const Args &...args);
    static SourceId idOf(const std::shared_ptr<lyrant::AudioTrack> &track);
    // Empty once the player is going or shut down.
    EventHold aliveForEvent();
    std::shared_ptr<SourceIdToken> token() const;
    SourceId currentId() const;

    std::string m_uri;
    std::shared_ptr<SourceIdToken> m_token;  // read and replaced atomically
    std::shared_ptr<QvxMetricsDelegate> m_metricsDelegate;
    QvxTimeDelegate m_timeDelegate;
    const std::string m_name;
    std::shared_ptr<FadingInterface> m_fadingInterface;
    std::shared_ptr<AudioNormalizerInterface> m_normalizer;
    lyrant::TracedTimedMutex m_playbackMutex;
    int64_t m_lastOffset = 0;
    int64_t m_endOffset = 0;
    lyrant::TracedTimedMutex m_observerMutex;
    std::unordered_set<std::shared_ptr<Observer>> m_observers;
    Media::Sourcer::PlaybackContextHeaders m_playbackContextHeaders;
    std::shared_ptr<PowerManager> m_powerResourceManager;
    std::shared_ptr<PowerManager::PowerResourceId> m_powerResource;
    std::shared_ptr<lyrant::ClientConfigDelegate> m_clientConfig;
    std::atomic<int> m_seekState{SEEK_IDLE};
    std::mutex m_stateBeforeSeekMutex;
    State m_stateBeforeSeek;
    std::atomic<lyrant::AudioTrack::State> m_lastReportedState{lyrant::AudioTrack::STATE_STOPPED};
    bool m_repeat = false;
    bool m_normalizationEnabled = false;
    std::atomic<int64_t> m_attachmentOffset{0};
    std::atomic<int64_t> m_cachedSeekPosition{-1};
    bool m_cachedSeekFromStart = false;
    lyrant::TracedTimedMutex m_cacheMutex;
    int m_queuedSeeks = 0;
    // Closed once the player is shut down or going: pipeline events that
    // come later reach no one.
    std::shared_ptr<EventHolds> m_eventHolds;
    lyrant::LyrantExecutor m_seekExecutor;
    // Last: it goes first, while everything its events touch is still there.
    lyrant::AudioPipeline m_pipeline;
};

}  // namespace mediaPlayer
}  // namespace orlinClientSDK

#endif
