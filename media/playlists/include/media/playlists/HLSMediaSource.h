// The media source of an HLS stream: reads the playlist, picks the first
// variant, fetches the key of an encrypted stream, honours a start offset,
// then downloads the segments one after another into the media sink
// (through the decryption manager when they are encrypted). A live playlist
// is kept up to date by a refresh thread while the segment loop waits for
// the new entries it appends.
#ifndef MEDIA_PLAYLISTS_HLS_MEDIA_SOURCE_H
#define MEDIA_PLAYLISTS_HLS_MEDIA_SOURCE_H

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
#include "media/playlists/Decryption.h"
#include "media/sources/BaseMediaSource.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT HLSMediaSource : public BaseMediaSource, public DecryptionManager::DecryptorSink {
public:
    static constexpr int kSegmentAttempts = 5;
    static constexpr int kDefaultRefreshDelay = 5;

    HLSMediaSource(const Common::MediaConfig &config, const std::string &url,
                   std::shared_ptr<Network::DownloadManager> downloadManager,
                   std::shared_ptr<PlaylistParser> playlistParser, std::chrono::milliseconds startOffset,
                   std::chrono::milliseconds secondDuration, std::shared_ptr<MediaSinkInterface> sink,
                   MediaFetcherDelegateInternal &delegate, PlaybackContextHeaders &headers,
                   std::shared_ptr<Network::ClockInterface> clock, std::shared_ptr<Playlist> playlist);
    ~HLSMediaSource() override;

    bool onContentTypeHeader(const Network::HttpHeaderUtil::ContentTypeHeader &header) override;
    bool isReadyToWrite(bool downloadPaused) override;
    bool writeChunk(const std::vector<char> &chunk) override;
    std::pair<long, long> getPlayableBitrateRange() override;
    std::chrono::milliseconds getStartOffset() override { return std::chrono::milliseconds(mStartOffsetMs.load()); }
    bool start() override;
    void stop() override;
    bool isLive() override;
    std::shared_ptr<Playlist> getPlaylist() override;
    bool writeDecryptedChunk(const std::vector<char> &bytes) override;

    void cleanUp();

private:
    struct FetchState;

    Common::LogEntry entry(const char *event) const;
    // How one attempt of start() ended: try again, go to the end report,
    // hand the stream back to the fetcher, or stop after a report was sent
    // without cleaning up (the first variant could not be chosen).
    enum class AttemptOutcome { Retry, Finish, HandBack, Abandon };
    AttemptOutcome runAttempt(FetchState &state);
    bool fetchFirstKey(PlaylistEntry &first, FetchState &state);
    bool applyStartOffset(PlaylistEntry &current, PlaylistEntry &pending, bool &hasPending, FetchState &state);
    bool segmentLoop(PlaylistEntry current, PlaylistEntry pending, bool hasPending, bool isLive, int refreshDelay,
                     FetchState &state);
    // False when decryption failed too often in a row to go on.
    bool decryptAndWrite(const PlaylistEntry &current, FetchState &state);
    void finish(FetchState &state);
    void wakeReader();

    bool hlsLivePlaylistReadHelper(const std::shared_ptr<Playlist> &playlist, PlaylistEntry &entry, bool &isLive,
                                   int &refreshDelay);
    bool hlsDecryptionHelper(const std::shared_ptr<Playlist> &playlist, PlaylistEntry &entry);
    bool hlsLiveGetNextMediaInfo(const std::shared_ptr<Playlist> &playlist, PlaylistEntry &entry, bool &isLive,
                                 int &refreshDelay, FetchState &state);
    void hlsLiveRefreshPlaylist();
    bool shouldStopRefresh();
    void stopAndJoinLiveRefreshThread();
    void emitLivePlaylistParsingSuccessMetric();
    int refreshPeriod();
    bool encryptedManager() const { return mDecryptionManager && mDecryptionManager->isEncrypted(); }
    void setCurrentEntry(const PlaylistEntry &entry);
    bool currentIsInitSection();

    std::thread mLiveRefreshThread;
    std::mutex mRefreshThreadMutex;  // guards starting and joining the thread
    std::condition_variable_any mLiveRefreshCondition;
    Common::TrackedMutex mHlsLiveRefreshMutex{"mHlsLiveRefreshMutex"};
    std::condition_variable_any mUrlAddedCondition;
    Common::TrackedMutex mHlsLiveUrlAddedMutex{"mHlsLiveUrlAddedMutex"};
    bool mUrlAdded = false;
    std::atomic<bool> mFinishThread{false};
    std::atomic<int32_t> mThreadError{0};
    std::atomic<int32_t> mConsecutiveParseFailures{0};
    std::unique_ptr<DecryptionManager> mDecryptionManager;
    std::atomic<long long> mStartOffsetMs;
    // Serialises the refresh thread's merges with the download thread's
    // reads of the played playlist, and guards the pointer itself.
    mutable std::recursive_mutex mPlaylistMutex;
    std::shared_ptr<Playlist> mPlaylist;
    const bool mPlaylistGiven;
    std::mutex mCurrentEntryMutex;
    PlaylistEntry mCurrentEntry;
    std::atomic<uint64_t> mRefreshSuccessCount{0};
    BitrateSelector mBitrateSelector;
};

}  // namespace Sourcer
}  // namespace Media

#endif
