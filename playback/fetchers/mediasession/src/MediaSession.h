// One fetch of a URL by the media library on behalf of an engine fetcher:
// the library's fetcher with its sink, listener and settings, and its
// callbacks turned into the engine fetcher's reports (shared by the HTTP
// and the demuxing fetcher; internal).
#ifndef LYRANT_FETCHERS_MEDIA_SESSION_H
#define LYRANT_FETCHERS_MEDIA_SESSION_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lyrant/AudioFetcher.h"
#include "lyrant/ClientConfigDelegate.h"
#include "lyrant/PlaybackAttributes.h"
#include "media/sources/MediaFetcher.h"
#include "media/sources/MediaSink.h"

namespace lyrant {
namespace audioFetchers {

using Media::Sourcer::PlaybackContextHeaders;

struct MediaSessionSettings {
    std::string url;
    std::string sourceId;
    std::string playerName;
    PlaybackContextHeaders headers;
    std::string tempDir;
    int64_t startOffsetMs = 0;
    int64_t endOffsetMs = 0;
    // The byte path: the library's seeks and play durations go to the
    // track; on the frame path its frame source carries them out itself.
    bool forwardSeeks = true;

    // A URL fetcher's settings; the client configuration gives the folder
    // for temporary files ("/tmp" without one).
    static MediaSessionSettings of(const std::string &url, const std::string &sourceId, const std::string &playerName,
                                   const PlaybackContextHeaders &headers,
                                   const std::shared_ptr<ClientConfigDelegate> &clientConfig, int64_t startOffsetMs,
                                   int64_t endOffsetMs, bool forwardSeeks);
};

class MediaSession : public Media::Sourcer::MediaFetcherDelegate,
                     public Media::FetcherQueue::FetcherQueueInterface::Observer,
                     public std::enable_shared_from_this<MediaSession> {
public:
    // `owner` is told of the fetch's start and end and must outlive the session.
    static std::shared_ptr<MediaSession> create(const MediaSessionSettings &settings,
                                                std::weak_ptr<AudioFetcher::AudioFetcherObserver> observer,
                                                AudioFetcher &owner);
    ~MediaSession() override;
    MediaSession(const MediaSession &) = delete;
    MediaSession &operator=(const MediaSession &) = delete;

    // Starts the download once; later calls do nothing.
    void start();
    bool started() const { return mStartedOnce.load(); }
    // Ends the download; a read waiting for bytes ends. What the library
    // reports afterwards (the end of the stopped fetch) is not passed on.
    void stop();
    int32_t readData(uint8_t *buffer, int32_t capacity);
    int64_t seekTo(int64_t offset, int32_t whence);
    bool isSeekable() const;
    bool isSeekableMidPlayback() const;
    bool isLiveStream() const;
    // A plain file's track seeks to the start offset itself, its positions
    // then being the file's times: its start offset is 0.
    int64_t startOffsetMs() const;
    Media::Sourcer::PlaylistType playlistType() const;
    std::string playlistTypeName() const;
    bool playbackAttributes(PlaybackAttributes &attributes) const;
    PlaybackReports playbackReports(int64_t offsetMs);
    void updatePlaybackOffset(int64_t offsetMs);
    void setForeground(bool foreground);
    uint32_t bytesBuffered() const;
    // Sizes the byte buffer for this bitrate.
    void setSourceBitrate(uint32_t bitsPerSecond);
    std::shared_ptr<Media::Demuxer::DemuxedFrameSourceImpl> frameSource();
    // Reports an error of the fetch unless one was reported already.
    void reportError(const std::string &message, utils::LyrantError::MediaError error);
    // The frame source gave up on the stream: an error answer of the server
    // (which comes before the stream ends) names the failure, else the bytes
    // could not be demultiplexed.
    void reportStreamError();
    const MediaSessionSettings &settings() const { return mSettings; }

    // MediaFetcherDelegate
    void onFetchStart(Media::Sourcer::PlaylistType type) override;
    void onFetchEnd(Media::Sourcer::PlaylistType type, Media::Sourcer::MediaFetchResult result,
                    Media::Sourcer::MediaError error) override;
    void onABREnabled(const Media::Sourcer::VariantInfo &variant) override;
    void onNewBitrateAdded(const Media::Sourcer::VariantInfo &previous, const Media::Sourcer::VariantInfo &next,
                           float startSeconds, unsigned byteOffset) override;
    void onDiscontinuity(unsigned byteOffset) override;
    std::set<std::string> getNonAllowedCodecs() override;
    std::set<long> getAllowedSamplingRates() override;
    bool isMidStreamABRSupported(const Media::Sourcer::VariantInfo &variant) override;
    bool shouldLimitABRToSameFormat(const Media::Sourcer::VariantInfo &variant) override;
    void onMediaSourceSeek(long long offset, bool useDemux) override;
    void onMediaSourcePlayDuration(unsigned duration) override;
    void onMetadata(const std::map<std::string, std::string> &metadata) override;
    void onPlaylistTypeUpdated(Media::Sourcer::PlaylistType type, const std::string &url) override;

    // FetcherQueueInterface::Observer
    void onReadBlocked(int64_t milliseconds) override;
    void onRateModeChange(Media::FetcherQueue::FetcherQueueInterface::FetcherRateMode previous,
                          Media::FetcherQueue::FetcherQueueInterface::FetcherRateMode current) override;

private:
    class StatusListener;

    MediaSession(const MediaSessionSettings &settings, std::weak_ptr<AudioFetcher::AudioFetcherObserver> observer,
                 AudioFetcher &owner);
    void build();
    std::shared_ptr<AudioFetcher::AudioFetcherObserver> observer() const { return mObserver.lock(); }

    const MediaSessionSettings mSettings;
    std::weak_ptr<AudioFetcher::AudioFetcherObserver> mObserver;
    AudioFetcher &mOwner;
    // Declared before what refers to it.
    const Media::Common::MediaConfig mConfig;
    std::shared_ptr<StatusListener> mListener;
    std::shared_ptr<Media::Sourcer::LyrantMediaSink> mSink;
    std::shared_ptr<Media::Sourcer::MediaFetcherInterface> mFetcher;
    std::once_flag mStarted;
    std::atomic<bool> mStartedOnce{false};
    std::atomic<bool> mErrorReported{false};
    std::atomic<bool> mStopped{false};
    // The track was asked to seek to the start offset (once per fetch).
    std::atomic<bool> mStartSeekSent{false};
};

}  // namespace audioFetchers
}  // namespace lyrant

#endif
