// The media source of a DASH stream: reads the manifest into the playlist
// model, picks the first variant, honours a start offset by skipping whole
// segments, then downloads the entries (initialization segments and media
// segments) one after another into the media sink. A live (dynamic)
// manifest is read again by a refresh thread, which appends the new
// segments while the segment loop waits for them at the live edge.
#ifndef MEDIA_PLAYLISTS_DASH_MEDIA_SOURCE_H
#define MEDIA_PLAYLISTS_DASH_MEDIA_SOURCE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lyrant_media_export.h"
#include "media/common/TrackedLock.h"
#include "media/playlists/BitrateSelector.h"
#include "media/sources/BaseMediaSource.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT DASHMediaSource : public BaseMediaSource {
public:
    static constexpr int kSegmentAttempts = 5;
    // At most this many refresh failures in a row are tolerated.
    static constexpr int kMaxConsecutiveRefreshFailures = 2;
    static constexpr int kDefaultRefreshDelay = 2;

    DASHMediaSource(const Common::MediaConfig &config, const std::string &url,
                    std::shared_ptr<Network::DownloadManager> downloadManager,
                    std::shared_ptr<PlaylistParser> playlistParser, std::chrono::milliseconds startOffset,
                    std::chrono::milliseconds endOffset, std::shared_ptr<MediaSinkInterface> sink,
                    MediaFetcherDelegateInternal &delegate, PlaybackContextHeaders &headers,
                    std::shared_ptr<Network::ClockInterface> clock, std::shared_ptr<Playlist> playlist);
    ~DASHMediaSource() override;

    std::pair<long, long> getPlayableBitrateRange() override;
    std::chrono::milliseconds getStartOffset() override;
    bool start() override;
    void stop() override;
    bool isLive() override;
    std::shared_ptr<Playlist> getPlaylist() override;

    // Seconds between two refreshes of a live manifest: half the playlist's
    // delay, at least 1; the default without a playlist or delay.
    int getRefreshDelay(const std::shared_ptr<Playlist> &playlist);
    // Numbers the refreshed playlist's entries so that those it shares with
    // the played playlist get the same sequence numbers.
    void setLivePlaylistBase(const std::shared_ptr<Playlist> &refreshed);

private:
    struct FetchState;
    using WallTime = std::chrono::system_clock::time_point;

    Common::LogEntry entry(const char *event) const;
    bool fail(const std::string &reason);
    bool preparePlaylist(FetchState &state);
    void startLiveRefresh();
    void segmentLoop(FetchState &state);
    bool handleSeek(const PlaylistEntry &current, double target);
    void waitUntilAvailable(const PlaylistEntry &current);
    void finish(FetchState &state);

    bool getNextMediaInfo(const std::shared_ptr<Playlist> &playlist, PlaylistEntry &entry, bool &isLive,
                          int &refreshDelay);
    bool playlistReadHelper(const std::shared_ptr<Playlist> &playlist, PlaylistEntry &entry, bool &isLive,
                            int &refreshDelay);
    void liveRefreshPlaylist(WallTime due);
    WallTime refreshOnce();
    WallTime appendRefreshed(const std::shared_ptr<Playlist> &refreshed);
    WallTime onRefreshFailure(ParserExitReason reason);
    void selectPlayedVariant(const std::shared_ptr<Playlist> &refreshed);
    bool shouldStopLiveRefresh();
    void stopAndJoinLiveRefreshThread();
    void emitLivePlaylistParsingSuccessMetric();
    void wakeReader();
    void wakeTimedWaits();

    std::thread mLiveRefreshThread;
    std::mutex mRefreshThreadMutex;  // one caller joins the thread
    std::condition_variable_any mLiveRefreshCondition;
    Common::TrackedMutex mDASHLiveRefreshMutex{"mDASHLiveRefreshMutex"};
    std::condition_variable_any mUrlAddedCondition;
    // Guards mUrlAdded and every use of the played playlist. Recursive: the
    // delegate, called with it held, may ask the fetcher about the stream.
    Common::RecursiveTrackedMutex mDASHLiveUrlAddedMutex{"mDASHLiveUrlAddedMutex"};
    bool mUrlAdded = false;
    bool mFailureReported = false;  // download thread only
    bool mLiveNotGrowing = false;   // download thread only
    std::atomic<bool> mFinishThread{false};
    std::atomic<int32_t> mThreadError{0};
    std::atomic<int32_t> mConsecutiveParseFailures{0};
    uint64_t mRefreshSuccessCount = 0;
    std::atomic<long long> mAdjustedStartOffset{-1};
    std::shared_ptr<Playlist> mPlaylist;
    PlaylistEntry mCurrentEntry;
    BitrateSelector mBitrateSelector;
    // Wakes a wait for a live segment's availability when the source stops.
    std::mutex mAvailabilityMutex;
    std::condition_variable mAvailabilityCondition;
    // While held, a move of the clock's calendar by hand wakes the waits.
    std::shared_ptr<void> mWallTimeMoved;
};

}  // namespace Sourcer
}  // namespace Media

#endif
