#include "media/playlists/HLSMediaSource.h"

#include "media/common/Logger.h"
#include "media/network/AudioDownloader.h"
#include "media/playlists/HLSKeyRetriever.h"
#include "media/playlists/PlaylistParser.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;
using Common::TrackedGuard;

namespace {
const char *const kTag = "HLSMediaSource";
const char *const kRefreshThreadName = "LyrantHlsRefT";
const char *const kRetriesExhausted = "curlHlsRequestAbortedAfterMultipleRetries";
const char *const kDecryptionFailed = "segmentDecryptionFailed";
const char *const kLiveNotGrowing = "livePlaylistNotGrowing";
constexpr int kFailedStatus = 2;
constexpr int kEncryptedStatus = 1;
constexpr int kFailedResult = 3;
constexpr long long kHalfSecondMs = 500;
constexpr long long kSecondMs = 1000;
constexpr int kMaxConsecutiveRefreshFailures = 2;
const char *const kRefreshFailedMetric = "LivePlaylist.RefreshFailed";
const char *const kRefreshSuccessMetric = "LivePlaylist.RefreshSuccess";
const char *const kHtmlSegmentMetric = "Download.htmlSegment";
}  // namespace

struct HLSMediaSource::FetchState {
    int segmentsDecrypted = 0;
    int decryptionFailures = 0;
    unsigned decryptionFailuresInARow = 0;
    bool liveNotGrowing = false;
    bool failureReported = false;
    int lastResult = kFailedResult;
    Network::DownloadManagerInterface::TimePoint startTime;
    long long inSegmentSeek = 0;
};

HLSMediaSource::HLSMediaSource(const Common::MediaConfig &config, const std::string &url,
                               std::shared_ptr<Network::DownloadManager> downloadManager,
                               std::shared_ptr<PlaylistParser> playlistParser, std::chrono::milliseconds startOffset,
                               std::chrono::milliseconds secondDuration, std::shared_ptr<MediaSinkInterface> sink,
                               MediaFetcherDelegateInternal &delegate, PlaybackContextHeaders &headers,
                               std::shared_ptr<Network::ClockInterface> clock, std::shared_ptr<Playlist> playlist)
    : BaseMediaSource(config, url, std::move(downloadManager), playlistParser, startOffset, secondDuration,
                      std::move(sink), delegate, headers, std::move(clock), HLS),
      mStartOffsetMs(startOffset.count()),
      mPlaylist(std::move(playlist)),
      mPlaylistGiven(mPlaylist != nullptr),
      mBitrateSelector(config, std::move(playlistParser), delegate) {}

// The owner stops the source first; a thread still running here would
// outlive the object, so it is ended as a last resort.
HLSMediaSource::~HLSMediaSource() { stopAndJoinLiveRefreshThread(); }

LogEntry HLSMediaSource::entry(const char *event) const {
    LogEntry e(kTag, event);
    e.add("id", mConfig.id);
    return e;
}

std::shared_ptr<Playlist> HLSMediaSource::getPlaylist() {
    std::lock_guard<std::recursive_mutex> lock(mPlaylistMutex);
    return mPlaylist;
}

bool HLSMediaSource::isLive() {
    std::lock_guard<std::recursive_mutex> lock(mPlaylistMutex);
    return mPlaylist && mPlaylist->isLive();
}

std::pair<long, long> HLSMediaSource::getPlayableBitrateRange() {
    std::lock_guard<std::recursive_mutex> lock(mPlaylistMutex);
    return mPlaylist ? mPlaylist->getPlayableBitrateRange() : std::pair<long, long>(0, 0);
}

void HLSMediaSource::setCurrentEntry(const PlaylistEntry &entry) {
    std::lock_guard<std::mutex> lock(mCurrentEntryMutex);
    mCurrentEntry = entry;
}

bool HLSMediaSource::currentIsInitSection() {
    std::lock_guard<std::mutex> lock(mCurrentEntryMutex);
    return mCurrentEntry.isMediaInitSection;
}

bool HLSMediaSource::isReadyToWrite(bool downloadPaused) {
    if (encryptedManager()) return true;
    return BaseMediaSource::isReadyToWrite(downloadPaused);
}

bool HLSMediaSource::writeDecryptedChunk(const std::vector<char> &bytes) { return BaseMediaSource::writeChunk(bytes); }

bool HLSMediaSource::writeChunk(const std::vector<char> &chunk) {
    if (!encryptedManager()) return BaseMediaSource::writeChunk(chunk);
    if (currentIsInitSection()) {
        if (!mDecryptionManager->readMediaInitSection(chunk)) {
            Common::log(Common::LOG_ERROR, entry("writeChunk").add("reason", "couldNotWriteMediaInitSectionToEncryptionInfo"));
            return false;
        }
        Common::log(Common::LOG_DETAIL, entry("writeChunk").add("reason", "writeMediaInitSection").add("dataSize", chunk.size()));
        return true;
    }
    if (mDecryptionManager->readChunk(chunk)) return true;
    Common::log(Common::LOG_ERROR, entry("writeChunk").add("reason", "couldNotReadEncryptedHlsSegment"));
    return false;
}

bool HLSMediaSource::onContentTypeHeader(const Network::HttpHeaderUtil::ContentTypeHeader &header) {
    if (header.type == "text" && header.subtype == "html") {
        if (encryptedManager() && mDecryptionManager->getEncryptionInfo() &&
            mDecryptionManager->getEncryptionInfo()->type == EncryptionInfo::SAMPLE_AES) {
            Common::log(Common::LOG_ERROR, entry("onContentTypeHeader").add("reason", "textHtmlSegment"));
            return false;
        }
        Common::counter(kHtmlSegmentMetric, 1);
    }
    return BaseMediaSource::onContentTypeHeader(header);
}

void HLSMediaSource::stop() {
    BaseMediaSource::stop();
    stopAndJoinLiveRefreshThread();
    wakeReader();
}

void HLSMediaSource::cleanUp() {
    stopAndJoinLiveRefreshThread();
    {
        std::lock_guard<std::recursive_mutex> lock(mPlaylistMutex);
        mPlaylist.reset();
    }
    mDecryptionManager.reset();
}

bool HLSMediaSource::start() {
    onFetchStart();
    FetchState state;
    state.startTime = mClock->now();
    for (unsigned attempt = 0; attempt < kMaxRetries; ++attempt) {
        const AttemptOutcome outcome = runAttempt(state);
        if (outcome == AttemptOutcome::HandBack) return true;
        if (outcome == AttemptOutcome::Abandon) return false;
        if (outcome == AttemptOutcome::Finish) break;
    }
    finish(state);
    return false;
}

HLSMediaSource::AttemptOutcome HLSMediaSource::runAttempt(FetchState &state) {
    if (!mPlaylistGiven) {
        auto fresh = parsePlaylist(mUrl);
        std::lock_guard<std::recursive_mutex> lock(mPlaylistMutex);
        mPlaylist = fresh;
    }
    const std::shared_ptr<Playlist> playlist = getPlaylist();
    if (!playlist || !mBitrateSelector.selectFirstVariant(playlist, mDownloadManager->getBitrateEstimate())) {
        Common::log(Common::LOG_ERROR, entry("start").add("reason", "selectFirstVariantFailed"));
        MediaFetchResult result;
        result.status = kFailedStatus;
        result.reason = "startFailed,reason=selectFirstVariantFailed";
        onFetchEnd(result, lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_UNUSABLE);
        return AttemptOutcome::Abandon;
    }
    PlaylistEntry current;
    {
        std::lock_guard<std::recursive_mutex> lock(mPlaylistMutex);
        current = playlist->nextPlaylistEntry();
    }
    setCurrentEntry(current);
    if (current.isEncrypted() && !fetchFirstKey(current, state)) return AttemptOutcome::Finish;
    if (current.url.empty()) {
        Common::log(Common::LOG_ERROR, entry("start").add("reason", current.errorMessage));
        if (current.exitReason == PARSER_EXIT_TIMEOUT) return AttemptOutcome::Retry;
        MediaFetchResult result;
        result.status = kFailedStatus;
        result.reason = "startFailed,reason=" + current.errorMessage;
        onFetchEnd(result, lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_UNUSABLE);
        state.lastResult = kFailedResult;
        state.failureReported = true;
        return AttemptOutcome::Finish;
    }
    bool isLive = false;
    int refreshDelay = kDefaultRefreshDelay;
    {
        std::lock_guard<std::recursive_mutex> lock(mPlaylistMutex);
        Common::log(Common::LOG_INFO, entry("start")
                                          .add("reason", "startingSegmentDownloads")
                                          .add("segmentCount", playlist->playlistEntriesCount()));
        isLive = playlist->isLive();
        if (playlist->refreshDelay() >= 1) refreshDelay = playlist->refreshDelay();
    }
    if (isLive && !mStopRequested) {
        std::lock_guard<std::mutex> lock(mRefreshThreadMutex);
        mLiveRefreshThread = std::thread(&HLSMediaSource::hlsLiveRefreshPlaylist, this);
        lyrant::utils::ThreadUtil::setThreadName(mLiveRefreshThread, kRefreshThreadName);
    }
    PlaylistEntry pending;
    bool hasPending = false;
    if (mStartOffset.count() != 0 && applyStartOffset(current, pending, hasPending, state)) {
        return AttemptOutcome::HandBack;
    }
    if (mSecondDuration.count() > 0 && state.inSegmentSeek != 0) {
        const long long duration = mSecondDuration.count() - mStartOffset.count() + state.inSegmentSeek;
        Common::log(Common::LOG_INFO, entry("start").add("mediaSourceDuration", duration));
        mDelegate.onMediaSourcePlayDuration(static_cast<unsigned>(duration));
    }
    if (segmentLoop(current, pending, hasPending, isLive, refreshDelay, state)) return AttemptOutcome::HandBack;
    return AttemptOutcome::Finish;
}

bool HLSMediaSource::fetchFirstKey(PlaylistEntry &first, FetchState &state) {
    const std::string scheme = EncryptionInfo::typeToString(first.encryptionInfo->type);
    Common::log(Common::LOG_INFO, entry("start").add("reason", "onProtectionInfo").add("protectionScheme", scheme));
    onProtectionInfo(scheme, false);
    HLSKeyRetriever retriever(first.encryptionInfo->url, std::make_shared<AudioDownloader>(nullptr));
    const std::vector<uint8_t> &key = retriever.retrieveKey();
    if (!key.empty()) {
        first.encryptionInfo->key = key;
        mDecryptionManager.reset(new DecryptionManager(first.encryptionInfo, this, mConfig.maxEncryptedSegmentBytes));
        state.lastResult = 0;
        return true;
    }
    const AudioDownloader::AudioDownloaderError error = retriever.error();
    first.url.clear();
    if (auto listener = mDownloadManager->getListener()) listener->onHttpStatus(error.httpResponseCode);
    const MediaError mediaError = lyrant::utils::LyrantError::mediaErrorFromDownloaderError(error.httpResponseCode);
    Common::log(Common::LOG_ERROR, entry("start")
                                       .add("reason", "encryptionKeyFailure")
                                       .add("error", error.message)
                                       .add("responseCode", std::to_string(error.httpResponseCode))
                                       .add("curlCode", std::to_string(error.curlCode))
                                       .add("mediaError", lyrant::utils::LyrantError::toString(mediaError)));
    MediaFetchResult result;
    result.status = kFailedStatus;
    result.reason = "startFailed,reason=encryptedKeyFailure,errorMessage=" + error.message +
                    ",responseCode=" + std::to_string(error.httpResponseCode);
    onFetchEnd(result, mediaError);
    state.lastResult = kFailedResult;
    state.failureReported = true;
    return false;
}

bool HLSMediaSource::applyStartOffset(PlaylistEntry &current, PlaylistEntry &pending, bool &hasPending,
                                      FetchState &state) {
    const long long start = mStartOffset.count();
    const std::shared_ptr<Playlist> playlist = getPlaylist();
    std::unique_lock<std::recursive_mutex> lock(mPlaylistMutex);
    if (playlist->strategy() != Playlist::SEGMENTED) {
        if (playlist->playlistEntriesCount() == 1) {
            lock.unlock();
            Common::log(Common::LOG_INFO, entry("start").addText("restarting fetcher with").add("url", current.url));
            mDelegate.onPlaylistTypeUpdated(INVALID, current.url);
            cleanUp();
            return true;
        }
        Common::log(Common::LOG_WARN, entry("start").addText("seek requested on non chunked hls with multiple url. Ignoring seek"));
        return false;
    }
    mDelegate.onMediaSourceSeek(0, false);
    long long chunk = 0;
    playlist->getChunkOffset(start, chunk);
    const long long rounded = (chunk + kHalfSecondMs) / kSecondMs;
    Common::log(Common::LOG_INFO, entry("start").add("reason", "seekOffsetAdjusted").add("old", start).add("new", chunk).add("rounded", rounded));
    mBitrateSelector.onSeek(playlist, static_cast<double>(chunk) / 1000.0);
    // The entry is looked up at the requested start: the rounded chunk start
    // falls into the segment before when segments are not whole seconds long.
    const double startSeconds = static_cast<double>(start) / 1000.0;
    if (current.isMediaInitSection) {
        pending = playlist->mediaEntryAtTimeOffset(startSeconds);
        hasPending = true;
    } else {
        // The first entry was consumed already; the search counts time from
        // the start of the list.
        playlist->resetIteration();
        current = playlist->mediaEntryAtTimeOffset(startSeconds);
        lock.unlock();
        setCurrentEntry(current);
        hlsDecryptionHelper(playlist, current);
    }
    long long seek = start - chunk;
    const double segmentMs = (hasPending ? pending.duration : current.duration) * 1000.0;
    if (static_cast<double>(seek) >= segmentMs) seek = static_cast<long long>(segmentMs - kHalfSecondMs);
    if (seek < 0) seek = 0;
    Common::log(Common::LOG_INFO, entry("start").add("inChunkSeekValue", seek));
    mDelegate.onMediaSourceSeek(seek, false);
    state.inSegmentSeek = seek;
    mStartOffsetMs = chunk;
    return false;
}

bool HLSMediaSource::segmentLoop(PlaylistEntry current, PlaylistEntry pending, bool hasPending, bool isLive,
                                 int refreshDelay, FetchState &state) {
    const std::shared_ptr<Playlist> playlist = getPlaylist();
    std::string url = current.url;
    bool completed = false;
    while (!url.empty() && !mStopRequested) {
        const int result = mDownloadManager->download(url, current.headers, kSegmentAttempts);
        if (result == Network::HttpHandlerInterface::DOWNLOAD_WRITE_ERROR && mPlaylistDetected) {
            Common::log(Common::LOG_WARN, entry("start")
                                              .add("reason", "playlistChangeDetected")
                                              .add("type", PlaylistParseUtil::playlistTypeToString(mPlaylistType)));
            cleanUp();
            return true;
        }
        if (result != Network::HttpHandlerInterface::DOWNLOAD_SUCCESS) {
            state.lastResult = result;
            return false;
        }
        if (encryptedManager() && current.isMediaInitSection) {
            Common::log(Common::LOG_DETAIL, entry("start").add("reason", "writingMediaInitSection"));
            if (mDecryptionManager->writeMediaInitSection() == 0) {
                Common::log(Common::LOG_ERROR, entry("start").add("reason", "failedWritingMIS"));
            }
        }
        if (hasPending) {
            hasPending = false;
            current = pending;
            setCurrentEntry(current);
            url = current.url;
            if (!hlsDecryptionHelper(playlist, current)) {
                state.lastResult = kFailedResult;
                return false;
            }
            continue;
        }
        if (!decryptAndWrite(current, state)) {
            state.lastResult = kFailedResult;
            return false;
        }
        completed = true;
        if (!hlsLiveGetNextMediaInfo(playlist, current, isLive, refreshDelay, state)) {
            state.lastResult = kFailedResult;
            return false;
        }
        url = current.url;
        state.lastResult = 0;
    }
    if (completed) state.lastResult = 0;
    return false;
}

bool HLSMediaSource::decryptAndWrite(const PlaylistEntry &current, FetchState &state) {
    if (!encryptedManager()) return true;
    if (!current.isMediaInitSection) {
        Common::log(Common::LOG_DETAIL, entry("start").add("reason", "decryptAndWrite"));
        ++state.segmentsDecrypted;
        if (mDecryptionManager->decrypt()) {
            state.decryptionFailuresInARow = 0;
        } else {
            Common::log(Common::LOG_ERROR, entry("start").add("reason", "failedToDecryptHlsSegment"));
            ++state.decryptionFailures;
            // A wrong key decrypts nothing: the stream is given up instead
            // of downloaded to its end for no sound.
            if (++state.decryptionFailuresInARow >= mConfig.maxDecryptionFailuresInARow) {
                Common::log(Common::LOG_ERROR, entry("start")
                                                   .add("reason", "decryptionFailedTooOften")
                                                   .add("maxDecryptionFailuresInARow",
                                                        mConfig.maxDecryptionFailuresInARow));
                return false;
            }
        }
    }
    while (!mStopRequested && mDecryptionManager->hasDecryptedData()) {
        if (mSink->isReadyToWrite(false)) mDecryptionManager->writeChunkToSink();
        const auto before = mClock->now();
        mSink->waitIfPaused();
        const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(mClock->now() - before);
        mDownloadManager->addTimeSpentPaused(std::chrono::duration<float>(static_cast<float>(waited.count()) / 1e9f));
    }
    if (!current.isMediaInitSection && mDecryptionManager->hasDecryptedData()) mDecryptionManager->flushDataToSink();
    return true;
}

void HLSMediaSource::finish(FetchState &state) {
    const auto endTime = mClock->now();
    if (state.failureReported) {
        cleanUp();
        return;
    }
    MediaFetchResult result;
    MediaError error = lyrant::utils::LyrantError::MEDIA_ERROR_NONE;
    // Segments that could not be decrypted played nothing: a run of them,
    // or all there were, is a failed fetch, not a success with counts.
    const bool undecryptable = state.segmentsDecrypted != 0 &&
                               (state.decryptionFailuresInARow >= mConfig.maxDecryptionFailuresInARow ||
                                state.decryptionFailures == state.segmentsDecrypted);
    if (!mStopRequested && state.liveNotGrowing) {
        result.status = kFailedStatus;
        result.reason = kLiveNotGrowing;
        error = lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_TIMED_OUT;
    } else if (!mStopRequested && undecryptable) {
        result.status = kFailedStatus;
        result.reason = kDecryptionFailed;
        result.segments = state.segmentsDecrypted;
        result.decryptionFailures = state.decryptionFailures;
        error = lyrant::utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX;
    } else if (!mStopRequested && (state.lastResult != 0 || mDownloadManager->getTotalBytesDownloaded() == 0)) {
        result.status = kFailedStatus;
        result.reason = kRetriesExhausted;
        error = lyrant::utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX;
    } else if (mThreadError != 0) {
        result.status = kFailedStatus;
        result.reason = "liveStreamingDownloadFailed";
        error = static_cast<MediaError>(mThreadError.load());
    } else if (state.segmentsDecrypted != 0) {
        result.status = kEncryptedStatus;
        result.segments = state.segmentsDecrypted;
        result.decryptionFailures = state.decryptionFailures;
    }
    result.throughput = mDownloadManager->getThroughput(state.startTime, endTime);
    onFetchEnd(result, error);
    cleanUp();
}

bool HLSMediaSource::hlsLivePlaylistReadHelper(const std::shared_ptr<Playlist> &playlist, PlaylistEntry &entry,
                                               bool &isLive, int &refreshDelay) {
    if (mStopRequested) {
        Common::log(Common::LOG_INFO, this->entry("hlsLivePlaylistReadHelper").add("reason", "stopRequested"));
        entry.url.clear();
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mPlaylistMutex);
        if (!entry.isMediaInitSection && !isLive && mBitrateSelector.switchVariant(playlist, entry, mDownloadManager, bytesWrittenToSink()) &&
            mDecryptionManager) {
            // The new variant's initialization section is fetched again.
            mDecryptionManager->clearMediaInitSection();
        }
        entry = playlist->nextPlaylistEntry();
        isLive = playlist->isLive();
        if (playlist->refreshDelay() >= 1) refreshDelay = playlist->refreshDelay();
    }
    setCurrentEntry(entry);
    if (entry.discontinuity) mDelegate.onDiscontinuity(bytesWrittenToSink());
    return hlsDecryptionHelper(playlist, entry);
}

bool HLSMediaSource::hlsDecryptionHelper(const std::shared_ptr<Playlist> &, PlaylistEntry &entry) {
    if (!entry.isEncrypted() || !mDecryptionManager) return true;
    if (entry.encryptionInfo->key.empty()) {
        Common::log(Common::LOG_INFO, this->entry("hlsDecryptionHelper").add("reason", "encryptionInfoChanged"));
        HLSKeyRetriever retriever(entry.encryptionInfo->url, std::make_shared<AudioDownloader>(nullptr));
        const std::vector<uint8_t> &key = retriever.retrieveKey();
        if (!key.empty()) {
            entry.encryptionInfo->key = key;
            mDecryptionManager->reInitialize(entry.encryptionInfo);
            return true;
        }
        const AudioDownloader::AudioDownloaderError error = retriever.error();
        Common::log(Common::LOG_ERROR, this->entry("hlsDecryptionHelper")
                                           .add("reason", "encryptionKeyFailure")
                                           .add("message", error.message)
                                           .add("responseCode", error.httpResponseCode)
                                           .add("curlCode", error.curlCode));
        entry.url.clear();
        entry.errorMessage = error.message.empty() ? "encryptionKeyFailure" : error.message;
        entry.exitReason = PARSER_EXIT_DOWNLOAD_FAILED;
        if (auto listener = mDownloadManager->getListener()) listener->onHttpStatus(error.httpResponseCode);
        return false;
    }
    if (mDecryptionManager->getEncryptionInfo() != entry.encryptionInfo) {
        mDecryptionManager->reInitialize(entry.encryptionInfo);
    }
    return true;
}

bool HLSMediaSource::hlsLiveGetNextMediaInfo(const std::shared_ptr<Playlist> &playlist, PlaylistEntry &entry,
                                             bool &isLive, int &refreshDelay, FetchState &state) {
    bool ok = hlsLivePlaylistReadHelper(playlist, entry, isLive, refreshDelay);
    std::string url = entry.url;
    int waits = 0;
    const int maxWaits = static_cast<int>(mConfig.liveEdgeWaits);
    while (!mStopRequested && isLive && url.empty() && ok && waits < maxWaits && !mFinishThread) {
        ++waits;
        Common::log(Common::LOG_WARN, this->entry("hlsLiveGetNextMediaInfo")
                                          .add("reason", "nextURLIsEmptyOnLiveStream")
                                          .add("waitNum", waits)
                                          .add("refreshDelay", refreshDelay));
        TrackedGuard guard(mHlsLiveUrlAddedMutex, kTag, "hlsLiveGetNextMediaInfo");
        if (waits == 1) {
            ok = hlsLivePlaylistReadHelper(playlist, entry, isLive, refreshDelay);
            url = entry.url;
            if (!url.empty()) break;
        }
        mUrlAdded = false;
        const auto deadline =
            std::chrono::system_clock::now() + std::chrono::seconds(refreshDelay) + mConfig.liveEdgeWaitSlack;
        // Also woken when the refresh thread ends: no entries will come then.
        const auto woken = [this] { return mUrlAdded || mStopRequested || mThreadError != 0 || !this->isLive(); };
        if (!mUrlAddedCondition.wait_until(guard, deadline, woken)) {
            Common::log(Common::LOG_WARN,
                        this->entry("hlsLiveGetNextMediaInfo").add("reason", "waitingOnUrlAddedTimedout").add("waitNum", waits));
        }
        ok = hlsLivePlaylistReadHelper(playlist, entry, isLive, refreshDelay);
        url = entry.url;
    }
    // Still live, still refreshed without error, and nothing new after every
    // wait: the stream has stopped, which is no normal end.
    if (!mStopRequested && ok && isLive && url.empty() && mThreadError == 0 && waits >= maxWaits) {
        Common::log(Common::LOG_ERROR, this->entry("hlsLiveGetNextMediaInfo")
                                           .add("reason", kLiveNotGrowing)
                                           .add("liveEdgeWaits", mConfig.liveEdgeWaits));
        state.liveNotGrowing = true;
    }
    if (entry.exitReason != PARSER_EXIT_SUCCESS && !mStopRequested) {
        MediaFetchResult result;
        result.status = kFailedStatus;
        result.reason = "startFailed,reason=" + entry.errorMessage;
        onFetchEnd(result, lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_UNUSABLE);
        state.failureReported = true;
    }
    return ok;
}

bool HLSMediaSource::shouldStopRefresh() {
    const bool live = isLive() || !getPlaylist();
    if (!mFinishThread && !mStopRequested && mThreadError == 0 && live) return false;
    Common::log(Common::LOG_DEBUG, entry("operator()")
                                       .addText("stopped downloading HLS live contents.")
                                       .add("mFinishThread", mFinishThread.load())
                                       .add("mStopRequested", mStopRequested.load())
                                       .add("mThreadError", mThreadError.load()));
    return true;
}

int HLSMediaSource::refreshPeriod() {
    std::lock_guard<std::recursive_mutex> lock(mPlaylistMutex);
    const int delay = mPlaylist ? mPlaylist->refreshDelay() : 0;
    return delay >= 1 ? delay : kDefaultRefreshDelay;
}

void HLSMediaSource::hlsLiveRefreshPlaylist() {
    const char *const event = "hlsLiveRefreshPlaylist";
    Common::log(Common::LOG_DETAIL, entry(event).add("reason", "starting"));
    mThreadError = 0;
    int period = refreshPeriod();
    while (!shouldStopRefresh()) {
        {
            TrackedGuard guard(mHlsLiveRefreshMutex, kTag, event);
            const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(period);
            while (!shouldStopRefresh() &&
                   mLiveRefreshCondition.wait_until(guard, deadline) != std::cv_status::timeout) {
                Common::log(Common::LOG_INFO, entry(event)
                                                  .add("reason", "WokenFromSleep")
                                                  .add("mStopRequested", mStopRequested.load())
                                                  .add("isLive", isLive()));
            }
        }
        if (shouldStopRefresh()) break;
        std::string url = mUrl;
        {
            std::lock_guard<std::recursive_mutex> lock(mPlaylistMutex);
            if (mPlaylist && !mPlaylist->getVariantManager().isEmpty()) {
                url = mPlaylist->getVariant(mDownloadManager->getBitrateEstimate(), false).url;
            }
        }
        const std::shared_ptr<Playlist> fresh = parsePlaylist(url);
        if (fresh->result().exitReason == PARSER_EXIT_SUCCESS) {
            mConsecutiveParseFailures = 0;
            period = fresh->refreshDelay() >= 1 ? fresh->refreshDelay() : kDefaultRefreshDelay;
            unsigned appended = 0;
            {
                std::lock_guard<std::recursive_mutex> lock(mPlaylistMutex);
                if (!mPlaylist) break;
                mPlaylist->setRefreshDelay(period);
                mPlaylist->setIsLive(fresh->isLive());
                appended = mPlaylist->append(fresh);
            }
            if (appended > 0) {
                TrackedGuard guard(mHlsLiveUrlAddedMutex, kTag, event);
                mUrlAdded = true;
                mUrlAddedCondition.notify_one();
            }
            Common::log(Common::LOG_INFO, entry(event)
                                              .add("reason", "appendedURL")
                                              .add("numAppended", appended)
                                              .add("targetDuration", period)
                                              .add("isLive", fresh->isLive()));
            ++mRefreshSuccessCount;
            mConsecutiveParseFailures = 0;
            continue;
        }
        const std::string reason = parserExitReasonToString(fresh->result().exitReason);
        Common::log(Common::LOG_ERROR, entry(event).add("reason", reason));
        Common::counter(kRefreshFailedMetric, 1, {{"error", reason}});
        emitLivePlaylistParsingSuccessMetric();
        if (mConsecutiveParseFailures < kMaxConsecutiveRefreshFailures) {
            Common::log(Common::LOG_WARN, entry(event)
                                              .add("reason", "playlistParseFailure")
                                              .add("consecutiveFailures", mConsecutiveParseFailures.load()));
            std::lock_guard<std::recursive_mutex> lock(mPlaylistMutex);
            period = mPlaylist ? mPlaylist->refreshDelay() / 2 : 0;
            ++mConsecutiveParseFailures;
            continue;
        }
        Common::log(Common::LOG_ERROR, entry(event).add("reason", "maxConsecutiveParseFailureReached"));
        mThreadError = toMediaError(fresh->result().exitReason);
        mFinishThread = true;
        mConsecutiveParseFailures = 0;
    }
    mFinishThread = false;
    wakeReader();
}

void HLSMediaSource::wakeReader() {
    TrackedGuard guard(mHlsLiveUrlAddedMutex, kTag, "wakeReader");
    mUrlAddedCondition.notify_one();
}

void HLSMediaSource::stopAndJoinLiveRefreshThread() {
    mFinishThread = true;
    {
        TrackedGuard guard(mHlsLiveRefreshMutex, kTag, "stopAndJoinLiveRefreshThread");
        mLiveRefreshCondition.notify_one();
    }
    try {
        // stop() and the download thread's clean-up may both get here.
        std::lock_guard<std::mutex> lock(mRefreshThreadMutex);
        if (mLiveRefreshThread.joinable()) mLiveRefreshThread.join();
    } catch (const std::exception &e) {
        Common::log(Common::LOG_INFO, entry("stopAndJoinLiveRefreshThread")
                                          .add("reason", "unableToJoinLiveRefreshThread")
                                          .add("exception", e.what()));
    }
    mFinishThread = false;
}

void HLSMediaSource::emitLivePlaylistParsingSuccessMetric() {
    const uint64_t count = mRefreshSuccessCount.exchange(0);
    if (count == 0) return;
    Common::counter(kRefreshSuccessMetric, static_cast<int32_t>(count));
}

}  // namespace Sourcer
}  // namespace Media
