// The fetcher of a fork whose source is an "http://" or "https://" URL. It
// downloads nothing itself: one media fetcher of the media library fetches
// the URL (a media file, or an HLS, PLS or DASH playlist with its
// segments) into this fetcher's media sink, which hands the bytes back as
// chunks, or, for a demuxed cloud stream, into the library's own sink, from
// which the pipeline reads demuxed frames. The fetcher is the media
// fetcher's delegate and turns its callbacks (fetch start and end, bitrate
// switches, discontinuities, seeks, metadata, playlist type) into calls on
// its fork, the platform and the engine's managers.
#ifndef OXAD_HTTPAUDIOFETCHER_H
#define OXAD_HTTPAUDIOFETCHER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "media/common/Logger.h"
#include "media/sources/MediaFetcher.h"
#include "oxad/AudioFetcher.h"
#include "oxaengine_export.h"

namespace Oxad {

class HttpMediaSink;
class HttpDownloadListener;

// The variant a stream plays from a track position on.
struct OXA_EXPORT AbrPlaybackAttributes {
    std::string requestId;
    std::string contentId;
    std::string clusterId;
    std::string streamName;
    std::string codec;
    uint32_t samplingRateHz = 0;
    uint32_t bitrateBps = 0;
    int32_t startOffsetMs = 0;

    std::string toString() const;
};

// One entry per start offset.
struct AbrPlaybackAttributesComparer {
    bool operator()(const AbrPlaybackAttributes &a, const AbrPlaybackAttributes &b) const {
        return a.startOffsetMs < b.startOffsetMs;
    }
};

// Carries the media library's log lines and metrics into the engine's.
class OXA_EXPORT MediaLogger : public Media::Common::Logger::Subscriber {
public:
    // The engine level of a library level.
    static int engineLevel(int libraryLevel);

    void log(Media::Common::LogLevel level, const char *event, const char *pairs) override;
    void logCounterMetric(const std::string &name, int value, std::map<std::string, std::string> &dimensions) override;
    void logTimerMetric(const std::string &name, long long value,
                        std::map<std::string, std::string> &dimensions) override;
};

class OXA_EXPORT HttpAudioFetcher : public AudioFetcher, public Media::Sourcer::MediaFetcherDelegate {
public:
    // Library playlist types the fetcher tells apart.
    static constexpr int kHls = 0;
    static constexpr int kPls = 1;
    static constexpr int kDash = 2;
    static constexpr int kNoPlaylist = 4;

    HttpAudioFetcher(std::shared_ptr<AudioPipeline::Fork> fork, const std::string &url, bool fetchingFromCloud,
                     std::chrono::milliseconds startOffset, std::chrono::milliseconds secondOffset,
                     int uniqueIdentifier, int peerTuning, const std::string &playbackContext,
                     bool useDemuxedSource, bool mcStream);
    ~HttpAudioFetcher() override;

    // libcurl's global set-up and clean-up, once per engine.
    static void initialize();
    static void cleanup();
    static bool supportsAudioSource(const AudioSource &source);
    // Whether the rest can be downloaded again before the buffer runs dry.
    static bool shouldRedownloadTrack(unsigned byteRate, unsigned bytesInBuffer, float downloadRateBytesPerSec,
                                      unsigned bytesToDownload, std::chrono::seconds elapsed);
    // The library's settings for one fetch, from the cloud or from a peer.
    static Media::Common::MediaConfig mediaConfig(int cid, bool fetchingFromCloud, int uniqueIdentifier,
                                                  int peerTuning, bool mcStream);

    // --- AudioFetcher ---
    void start(int64_t offset) override;
    int64_t seekCallback(int64_t offset, int whence) override;
    void stop() override;
    void activate() override;
    void deactivate() override;
    void trickle() override;
    void rateMode(FetcherRateMode mode, const std::string &reason) override;
    std::chrono::milliseconds offsetAdjustment() override;
    bool abortCurrentTransfer() override;
    int64_t contentLength() override;
    bool isSeekHandler() const override;
    bool finished() const override;
    void onPipelineInfoChanged() override;
    std::shared_ptr<Media::Demuxer::DemuxedFrameSourceInterface> getDemuxedFrameSource() override;
    void updatePipelineFork(std::shared_ptr<AudioPipeline::Fork> fork) override;
    bool seekToTime(std::chrono::milliseconds offset) override;

    // --- what the sink and the listener call ---
    void onData(Chunk chunk);
    // Has the fork build the chain behind this fetcher, once per fork.
    void verifySink();
    bool isFetchingFromCloud() const { return mFetchingFromCloud; }
    bool isActive() const { return mActive; }
    bool setMaximumTransferSpeed(long bytesPerSecond);
    void setIcyMetaInterval(int interval);
    AbrPlaybackAttributes addAbrAttributes(const Media::Sourcer::VariantInfo &variant,
                                           std::chrono::milliseconds startOffset);
    void sendAbrAttributes(const AbrPlaybackAttributes &attributes);
    std::shared_ptr<HttpMediaSink> mediaSink() const { return mSink; }
    std::shared_ptr<HttpDownloadListener> listener() const { return mListener; }

    // --- MediaFetcherDelegate ---
    void onFetchStart(Media::Sourcer::PlaylistType type) override;
    void onFetchEnd(Media::Sourcer::PlaylistType type, Media::Sourcer::MediaFetchResult result,
                    Media::Sourcer::MediaError error) override;
    void onABREnabled(const Media::Sourcer::VariantInfo &variant) override;
    void onNewBitrateAdded(const Media::Sourcer::VariantInfo &previous, const Media::Sourcer::VariantInfo &next,
                           float timeOffsetSec, unsigned byteOffset) override;
    void onDiscontinuity(unsigned byteOffset) override;
    std::set<std::string> getNonAllowedCodecs() override;
    std::set<long> getAllowedSamplingRates() override;
    bool isMidStreamABRSupported(const Media::Sourcer::VariantInfo &variant) override;
    bool shouldLimitABRToSameFormat(const Media::Sourcer::VariantInfo &variant) override;
    void onMediaSourceSeek(long long offset, bool useDemux) override;
    void onMediaSourcePlayDuration(unsigned) override {}
    void onMetadata(const std::map<std::string, std::string> &metadata) override;
    void onPlaylistTypeUpdated(Media::Sourcer::PlaylistType type, const std::string &url) override;

private:
    int playlistType() const;
    bool singletonCluster() const;

    const bool mFetchingFromCloud;
    std::atomic<int64_t> mStartOffset;
    const std::chrono::milliseconds mSecondOffset;
    std::atomic<bool> mSinkVerified{false};
    std::atomic<int64_t> mContentLength{-1};
    std::atomic<bool> mStopRequested{false};
    const Media::Common::MediaConfig mMediaConfig;
    std::shared_ptr<HttpMediaSink> mSink;
    std::shared_ptr<HttpDownloadListener> mListener;
    std::shared_ptr<Media::Sourcer::MediaFetcherInterface> mMediaFetcher;
    std::mutex mAbrMutex;
    std::set<AbrPlaybackAttributes, AbrPlaybackAttributesComparer> mAbrAttributes;
    const bool mUseDemuxedSource;
    std::atomic<bool> mSeekActive{false};
    std::atomic<bool> mIgnoreNextSuccess{false};
    std::atomic<bool> mActive{false};

    static MediaLogger sMediaLogger;
};

}  // namespace Oxad

#endif
