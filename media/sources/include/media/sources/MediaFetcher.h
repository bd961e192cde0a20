// The facade of the media sourcing library: one fetcher per media URL picks
// the media source, runs its download on a thread of its own into a media
// sink, and serves the bytes to a demuxed frame source the client pulls
// frames from. The callback interfaces the sources and the client use live
// here too.
#ifndef MEDIA_SOURCES_MEDIA_FETCHER_H
#define MEDIA_SOURCES_MEDIA_FETCHER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lyrant/utils/LyrantError.h"
#include "lyrant_media_export.h"
#include "media/common/MediaConfig.h"
#include "media/common/TrackedLock.h"
#include "media/demux/DemuxedFrameSource.h"
#include "media/network/DownloadManager.h"
#include "media/playlists/ABRHistory.h"
#include "media/playlists/ABRMetrics.h"
#include "media/playlists/BitrateSwitchDetector.h"
#include "media/playlists/DiscontinuityTracker.h"
#include "media/playlists/PlaylistTypes.h"
#include "media/playlists/PlaylistVariantManager.h"
#include "media/sources/MediaSink.h"

namespace Media {
namespace Sourcer {

using PlaybackContextHeaders = std::map<PlaybackContextHeaderType, std::map<std::string, std::string>>;
using MediaError = lyrant::utils::LyrantError::MediaError;

struct MediaFetchResult {
    int32_t status = 0;  // 0 ended, 1 ended (encrypted), 2 failed, 3 ended by a reset
    int32_t segments = 0;
    int32_t decryptionFailures = 0;
    std::string reason;
    float throughput = 0;
};

// The client's callbacks.
class LYRANT_MEDIA_EXPORT MediaFetcherDelegate {
public:
    virtual ~MediaFetcherDelegate() = default;
    virtual void onFetchStart(PlaylistType type) = 0;
    virtual void onFetchEnd(PlaylistType type, MediaFetchResult result, MediaError error) = 0;
    virtual void onABREnabled(const VariantInfo &variant) = 0;
    virtual void onNewBitrateAdded(const VariantInfo &previous, const VariantInfo &next, float startSeconds,
                                   unsigned byteOffset) = 0;
    virtual void onDiscontinuity(unsigned byteOffset) = 0;
    virtual std::set<std::string> getNonAllowedCodecs() = 0;
    virtual std::set<long> getAllowedSamplingRates() = 0;
    virtual bool isMidStreamABRSupported(const VariantInfo &variant) = 0;
    virtual bool shouldLimitABRToSameFormat(const VariantInfo &variant) = 0;
    virtual void onMediaSourceSeek(long long offset, bool useDemux) = 0;
    virtual void onMediaSourcePlayDuration(unsigned duration) = 0;
    virtual void onMetadata(const std::map<std::string, std::string> &metadata) = 0;
    virtual void onPlaylistTypeUpdated(PlaylistType type, const std::string &url) = 0;
};

// What the media sources call on their fetcher.
class LYRANT_MEDIA_EXPORT MediaFetcherDelegateInternal : public MediaFetcherDelegate {
public:
    virtual void onProtectionInfo(const std::string &scheme, bool enabled) = 0;
    virtual void onSeekComplete(const std::chrono::milliseconds &segmentStart) = 0;
    virtual void onDownloadDurationUpdate(const std::chrono::milliseconds &duration) = 0;
    virtual void onNewBandwidthEstimate(long bandwidth) = 0;
    virtual void onABRLimited(const VariantInfo &current, const VariantInfo &limit) = 0;
};

class BaseMediaSource;

class LYRANT_MEDIA_EXPORT MediaFetcherInterface {
public:
    virtual ~MediaFetcherInterface() = default;
    virtual std::string getUrl() const = 0;
    virtual std::shared_ptr<MediaSinkInterface> getSink() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isFetchComplete() const = 0;
    virtual std::shared_ptr<Demuxer::DemuxedFrameSourceImpl> getDemuxedFrameSource() = 0;
    virtual int readData(unsigned char *buffer, int size) = 0;
    virtual long long seekTo(long long offset, int whence) = 0;
    virtual void seekToTime(std::chrono::milliseconds offset) = 0;
    virtual bool isSeekable() const = 0;
    virtual bool isSeekableMidPlayback() const = 0;
    virtual bool isLiveStream() const = 0;
    virtual std::chrono::milliseconds getStartOffset() const = 0;
    virtual PlaylistType getPlaylistType() const = 0;
    virtual std::shared_ptr<Network::DownloadManager> getDownloadManager() const = 0;
    virtual VariantInfo getCurrentVariantInfo() const = 0;
    virtual std::vector<BitrateSwitchReport> getLatestBitrateSwitchReports(const std::chrono::milliseconds &now) = 0;
    virtual void updatePlaybackOffset(const std::chrono::milliseconds &offset) = 0;
    virtual std::vector<VariantInfo> getAvailableBitrates() = 0;
    virtual void overrideCurrentBitrate(VariantInfo &variant) = 0;

    static std::shared_ptr<MediaFetcherInterface> create(const Common::MediaConfig &config, const std::string &url,
                                                         std::chrono::milliseconds startOffset,
                                                         std::chrono::milliseconds requestedDuration,
                                                         std::shared_ptr<MediaSinkInterface> sink,
                                                         MediaFetcherDelegate &delegate,
                                                         std::shared_ptr<Network::DownloadListenerInterface> listener,
                                                         PlaybackContextHeaders headers,
                                                         std::shared_ptr<Network::ClockInterface> clock =
                                                             Network::ClockInterface::defaultClock());
};

class LYRANT_MEDIA_EXPORT MediaFetcherImpl : public MediaFetcherInterface,
                                             public MediaFetcherDelegateInternal,
                                             public Demuxer::DemuxedFrameSourceImpl::Delegate,
                                             public std::enable_shared_from_this<MediaFetcherImpl> {
public:
    static const char *const kUserAgent;
    static std::shared_ptr<Network::BandwidthMonitor> sBandwidthMonitor;

    MediaFetcherImpl(const Common::MediaConfig &config, const std::string &url, std::chrono::milliseconds startOffset,
                     std::chrono::milliseconds requestedDuration, std::shared_ptr<MediaSinkInterface> sink,
                     MediaFetcherDelegate &delegate, std::shared_ptr<Network::DownloadListenerInterface> listener,
                     PlaybackContextHeaders headers,
                     std::shared_ptr<Network::ClockInterface> clock = Network::ClockInterface::defaultClock());
    ~MediaFetcherImpl() override;

    // MediaFetcherInterface
    std::string getUrl() const override;
    std::shared_ptr<MediaSinkInterface> getSink() const override { return mSink; }
    void start() override;
    void stop() override;
    bool isFetchComplete() const override { return mFetchComplete; }
    std::shared_ptr<Demuxer::DemuxedFrameSourceImpl> getDemuxedFrameSource() override;
    int readData(unsigned char *buffer, int size) override;
    long long seekTo(long long offset, int whence) override;
    void seekToTime(std::chrono::milliseconds offset) override;
    bool isSeekable() const override;
    bool isSeekableMidPlayback() const override;
    bool isLiveStream() const override;
    std::chrono::milliseconds getStartOffset() const override;
    PlaylistType getPlaylistType() const override { return mPlaylistType; }
    std::shared_ptr<Network::DownloadManager> getDownloadManager() const override { return mDownloadManager; }
    VariantInfo getCurrentVariantInfo() const override;
    std::vector<BitrateSwitchReport> getLatestBitrateSwitchReports(const std::chrono::milliseconds &now) override;
    void updatePlaybackOffset(const std::chrono::milliseconds &offset) override;
    std::vector<VariantInfo> getAvailableBitrates() override;
    void overrideCurrentBitrate(VariantInfo &variant) override;

    // MediaFetcherDelegateInternal
    void onFetchStart(PlaylistType type) override;
    void onFetchEnd(PlaylistType type, MediaFetchResult result, MediaError error) override;
    void onABREnabled(const VariantInfo &variant) override;
    void onNewBitrateAdded(const VariantInfo &previous, const VariantInfo &next, float startSeconds,
                           unsigned byteOffset) override;
    void onDiscontinuity(unsigned byteOffset) override;
    std::set<std::string> getNonAllowedCodecs() override;
    std::set<long> getAllowedSamplingRates() override;
    bool isMidStreamABRSupported(const VariantInfo &variant) override;
    bool shouldLimitABRToSameFormat(const VariantInfo &variant) override;
    void onMediaSourceSeek(long long offset, bool useDemux) override;
    void onMediaSourcePlayDuration(unsigned duration) override;
    void onMetadata(const std::map<std::string, std::string> &metadata) override;
    void onPlaylistTypeUpdated(PlaylistType type, const std::string &url) override;
    void onProtectionInfo(const std::string &scheme, bool enabled) override;
    void onSeekComplete(const std::chrono::milliseconds &segmentStart) override;
    void onDownloadDurationUpdate(const std::chrono::milliseconds &duration) override;
    void onNewBandwidthEstimate(long bandwidth) override;
    void onABRLimited(const VariantInfo &current, const VariantInfo &limit) override;

    // DemuxedFrameSourceImpl::Delegate (readData, seekTo, seekToTime, stop,
    // start, isSeekable, isSeekableMidPlayback, getStartOffset, onMetadata
    // are shared with the interfaces above)
    bool requestSinkCapacity(unsigned int seconds, unsigned int bitrate) override;
    void setResetInProgress(bool inProgress) override { mResetInProgress = inProgress; }

    void onIcyHeaders(const std::map<std::string, std::string> &headers);
    virtual void resetFetcherForSeek(long long offset);

private:
    // readData without the read position's bookkeeping.
    int readBounded(unsigned char *buffer, int size);
    // At most `size` bytes: held-back ones first, else from the sink.
    int takeBytes(unsigned char *buffer, unsigned size);
    // How many of the `count` bytes just read belong to the current format;
    // the rest is held back.
    unsigned keepWithinFormat(const unsigned char *buffer, unsigned count);
    void downloadThread();
    void runDownload();
    void joinDownloadThread();
    // The source for the current playlist type, none for a type no source
    // fetches.
    std::shared_ptr<BaseMediaSource> makeSource();
    // Makes the source current; false (the fetch ended as unsupported) when
    // there is none.
    bool installSource();
    void reportMetrics();
    void waitForAdjustedStartOffset() const;
    // The previous source's playlist, rewound, for a restart of the same kind.
    std::shared_ptr<Playlist> playlistForRestart();
    Common::LogEntry entry(const char *event) const;

    const Common::MediaConfig mConfig;
    std::atomic<PlaylistType> mPlaylistType;
    std::atomic<bool> mStopped{false};
    std::atomic<bool> mFetchComplete{false};
    std::thread mDownloadThread;
    // Written by the download thread's source callbacks, consumed by
    // readData on the reading thread; used only under mTrackerMutex.
    mutable std::mutex mTrackerMutex;
    BitrateSwitchDetector mBitrateSwitchDetector;
    DiscontinuityTracker mDiscontinuityTracker;
    mutable std::mutex mUrlMutex;
    std::string mUrl;
    std::shared_ptr<Network::ClockInterface> mClock;
    MediaFetcherDelegate &mDelegate;
    std::atomic<long long> mStartOffset;
    std::chrono::milliseconds mRequestedDuration;
    std::shared_ptr<Network::DownloadManager> mDownloadManager;
    std::shared_ptr<Network::DownloadListenerInterface> mDownloadListener;
    std::shared_ptr<Network::RAMCookieStorage> mCookieStorage;
    std::shared_ptr<PlaylistParser> mPlaylistParser;
    std::shared_ptr<BaseMediaSource> mMediaSource;
    mutable std::mutex mSourceMutex;
    std::shared_ptr<MediaSinkInterface> mSink;
    // The history is written by the download thread and ended by stop().
    std::mutex mABRMutex;
    ABRHistory mABRHistory;
    ABRMetrics mABRMetrics;
    uint32_t mBandwidthSampleCount = 0;
    uint64_t mCumulativeBandwidth = 0;
    PlaybackContextHeaders mPlaybackContextHeaders;
    // Bytes read from the sink past a boundary, for the next format; used
    // by the reading thread only.
    std::vector<unsigned char> mHeldBack;
    // Where the current demuxer's input stands: bytes handed out since the
    // stream (re)started or since the last format boundary.
    std::atomic<long long> mReadPosition{0};
    std::atomic<bool> mIcyStream{false};
    std::shared_ptr<Demuxer::DemuxedFrameSourceImpl> mFrameSource;
    Common::TrackedMutex mFrameSourceInstantiationMutex{"mFrameSourceInstantiationMutex"};
    std::atomic<bool> mResetInProgress{false};
    mutable std::mutex mThreadMutex;
    // Download threads still running, one detached because it destroyed
    // the fetcher included: the fetcher is not destroyed under them.
    std::mutex mActiveMutex;
    std::condition_variable mActiveCondition;
    int mActiveThreads = 0;
    mutable std::atomic<bool> mStartOffsetAdjusted{false};
    mutable std::condition_variable_any mStartOffsetAdjustedCondition;
    mutable Common::TrackedMutex mStartOffsetAdjustedAccessMutex{"mStartOffsetAdjustedAccessMutex"};
};

}  // namespace Sourcer
}  // namespace Media

#endif
