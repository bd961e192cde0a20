/*
 * Plays the entries of a playlist one after another through a download manager. start() takes a
 * first entry, either from the playlist handed to the constructor or from one it parses itself,
 * and downloadEntries() then pulls further entries from that playlist until it gives an empty URL,
 * a download fails or a stop is requested. The outcome goes to onFetchEnd(), not to the return
 * value, which is false on each path. mPlaylist is shared state: it is read through getPlaylist()
 * and replaced under mPlaylistMutex.
 */
#include "media/playlists/PLSMediaSource.h"

#include "media/common/Logger.h"
#include "media/playlists/PlaylistParser.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;

namespace {
const char *const kTag = "PLSMediaSource";
const char *const kAborted = "curlPlsRequestAbortedAfterMultipleRetries";
constexpr int kEntryAttempts = 5;
constexpr int kFailedStatus = 2;
}  // namespace

PLSMediaSource::PLSMediaSource(const Common::MediaConfig &config, const std::string &url,
                               std::shared_ptr<Network::DownloadManager> downloadManager,
                               std::shared_ptr<PlaylistParser> playlistParser, std::chrono::milliseconds startOffset,
                               std::chrono::milliseconds secondDuration, std::shared_ptr<MediaSinkInterface> sink,
                               MediaFetcherDelegateInternal &delegate, PlaybackContextHeaders &headers,
                               std::shared_ptr<Network::ClockInterface> clock, std::shared_ptr<Playlist> playlist)
    : BaseMediaSource(config, url, std::move(downloadManager), std::move(playlistParser), startOffset, secondDuration,
                      std::move(sink), delegate, headers, std::move(clock), PLS),
      mPlaylist(std::move(playlist)) {}

std::shared_ptr<Playlist> PLSMediaSource::getPlaylist() {
    // The lock covers the pointer, not the playlist behind it. The caller gets its own shared_ptr,
    // so the playlist stays alive even if start() replaces mPlaylist meanwhile.
    std::lock_guard<std::mutex> lock(mPlaylistMutex);
    return mPlaylist;
}

void PLSMediaSource::downloadEntries(PlaylistEntry entry, int &lastError) {
    while (!entry.url.empty() && !mStopRequested) {
        // Each entry is a stream of its own: an ICY filter one of them
        // announced does not cut the next, and the reader meets a format
        // boundary where the next begins.
        mDownloadManager->clearIcyMetaInterval();
        // With nothing in the sink yet there is no earlier stream to part from, so a discontinuity
        // is announced once bytes have been written. The byte count marks where the new stream
        // begins.
        if (entry.discontinuity && bytesWrittenToSink() > 0) mDelegate.onDiscontinuity(bytesWrittenToSink());
        lastError = mDownloadManager->download(entry.url, {}, kEntryAttempts);
        // One failed entry ends the run: later entries are not tried, and lastError carries the
        // code back to start().
        if (lastError != Network::HttpHandlerInterface::DOWNLOAD_SUCCESS) {
            Common::log(Common::LOG_ERROR,
                        LogEntry(kTag, "start").add("id", mConfig.id).add("reason", "downloadFailed").add("curlerr", lastError));
            return;
        }
        entry = getPlaylist()->nextPlaylistEntry();
    }
}

bool PLSMediaSource::start() {
    onFetchStart();
    const auto t0 = mClock->now();
    int lastError = Network::HttpHandlerInterface::DOWNLOAD_FAILED;
    // Decided once, before the loop: a playlist given to the constructor is kept across retries,
    // while a missing one is parsed again on each attempt.
    const bool reparse = getPlaylist() == nullptr;
    for (unsigned attempt = 1; attempt <= kMaxRetries; ++attempt) {
        if (reparse) {
            auto fresh = parsePlaylist(mUrl);
            std::lock_guard<std::mutex> lock(mPlaylistMutex);
            mPlaylist = fresh;
        }
        const PlaylistEntry entry = getPlaylist()->nextPlaylistEntry();
        if (entry.url.empty()) {
            Common::log(Common::LOG_ERROR, LogEntry(kTag, "start").add("id", mConfig.id).add("reason", entry.errorMessage));
            // A timeout is worth another attempt; other reasons end the fetch at once. If timeouts
            // use up the attempts, lastError still holds DOWNLOAD_FAILED when the check after the
            // loop is reached.
            if (entry.exitReason == PARSER_EXIT_TIMEOUT) continue;
            MediaFetchResult result;
            result.status = kFailedStatus;
            result.reason = "startFailed,reason=" + entry.errorMessage;
            onFetchEnd(result, lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_UNUSABLE);
            return false;
        }
        Common::log(Common::LOG_INFO, LogEntry(kTag, "start")
                                          .add("id", mConfig.id)
                                          .add("reason", "startingTrackDownloads")
                                          .add("segmentCount", getPlaylist()->playlistEntriesCount()));
        downloadEntries(entry, lastError);
        break;
    }
    const auto t1 = mClock->now();
    MediaFetchResult result;
    MediaError error = lyrant::utils::LyrantError::MEDIA_ERROR_NONE;
    // A requested stop is not an error. Otherwise a run also counts as aborted when the downloads
    // succeeded but brought no bytes, since there is then nothing to play.
    if (!mStopRequested && (lastError != 0 || mDownloadManager->getTotalBytesDownloaded() == 0)) {
        result.status = kFailedStatus;
        result.reason = kAborted;
        error = lyrant::utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX;
    }
    result.throughput = mDownloadManager->getThroughput(t0, t1);
    onFetchEnd(result, error);
    return false;
}

}  // namespace Sourcer
}  // namespace Media
