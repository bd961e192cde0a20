/*
 * Plays a DASH manifest by downloading its segments in order, and keeps a live manifest up to date
 * meanwhile. start() runs on the fetching thread: it prepares the playlist, loops over segments
 * and reports the outcome through finish. For live streams a second thread rereads the manifest
 * and appends new entries to the shared mPlaylist, which mDASHLiveUrlAddedMutex guards; a reader
 * that has run out of entries waits on mUrlAddedCondition for them. After each media segment the
 * bitrate selector may change the variant. Errors of the refresh thread travel through
 * mThreadError and come out in finish.
 */
#include "media/playlists/DASHMediaSource.h"

#include <algorithm>
#include <ctime>

#include "media/common/FileDateUtil.h"
#include "media/common/Logger.h"
#include "media/playlists/PlaylistParser.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;
using Common::TrackedGuard;
using PlaylistGuard = Common::BasicTrackedGuard<std::recursive_timed_mutex>;

namespace {
const char *const kTag = "DASHMediaSource";
const char *const kLiveNotGrowing = "livePlaylistNotGrowing";
const char *const kRefreshThreadName = "LyrantDASHRefT";
const char *const kRefreshEvent = "liveRefreshPlaylist";
const char *const kRefreshFailedMetric = "LivePlaylist.RefreshFailed";
const char *const kRefreshSuccessMetric = "LivePlaylist.RefreshSuccess";
constexpr int kFailedStatus = 2;
// Any nonzero last result makes finish look at the fetch as failed, so this one stands for
// failures that did not come from a download.
constexpr int kFailedResult = 3;
constexpr long long kHalfSecondMs = 500;
constexpr long long kSecondMs = 1000;
// An availability time beyond this is waited for as if this far: a
// manifest's absurd date must not overflow the wait's deadline.
constexpr int64_t kLongestAvailabilityWaitSeconds = 100LL * 365 * 24 * 3600;

// Whole seconds, the unit in which waitUntilAvailable compares the clock with an entry's
// availabilityTime.
int64_t manifestSeconds(std::chrono::system_clock::time_point t) {
    return Common::DateUtil::getSecondsOf(std::chrono::system_clock::to_time_t(t));
}
}  // namespace

// What one run of start() hands between its steps. lastResult begins as failed, so a run that
// downloads nothing is not mistaken for a success.
struct DASHMediaSource::FetchState {
    Network::DownloadManagerInterface::TimePoint startTime;
    int lastResult = kFailedResult;
    bool isLive = false;
    int refreshDelay = kDefaultRefreshDelay;
    double targetSeconds = 0.0;
    std::vector<std::string> segmentHeaders;
};

// The parser is copied into the base class and moved into the selector afterwards. Bases are
// initialised before members, so the copy is made while the pointer is still set.
DASHMediaSource::DASHMediaSource(const Common::MediaConfig &config, const std::string &url,
                                 std::shared_ptr<Network::DownloadManager> downloadManager,
                                 std::shared_ptr<PlaylistParser> playlistParser, std::chrono::milliseconds startOffset,
                                 std::chrono::milliseconds endOffset, std::shared_ptr<MediaSinkInterface> sink,
                                 MediaFetcherDelegateInternal &delegate, PlaybackContextHeaders &headers,
                                 std::shared_ptr<Network::ClockInterface> clock, std::shared_ptr<Playlist> playlist)
    : BaseMediaSource(config, url, std::move(downloadManager), playlistParser, startOffset, endOffset,
                      std::move(sink), delegate, headers, std::move(clock), DASH),
      mPlaylist(std::move(playlist)),
      mBitrateSelector(config, std::move(playlistParser), delegate) {
    // The callback captures this, so the destructor drops the registration before it does anything
    // else to the object's state.
    mWallTimeMoved = mClock->onWallTimeMoved([this] { wakeTimedWaits(); });
}

// The owner stops the source (or lets start() return) before destroying
// it; a refresh thread still running here would outlive the object, so it
// is ended as a last resort.
DASHMediaSource::~DASHMediaSource() {
    Common::log(Common::LOG_INFO, entry("~DASHMediaSource").addText("destructor"));
    mWallTimeMoved.reset();
    // Set before the notify, so that a woken refresh thread finds its reason to leave.
    mFinishThread = true;
    mLiveRefreshCondition.notify_all();
    std::lock_guard<std::mutex> lock(mRefreshThreadMutex);
    if (mLiveRefreshThread.joinable()) mLiveRefreshThread.join();
}

LogEntry DASHMediaSource::entry(const char *event) const {
    LogEntry e(kTag, event);
    e.add("name", mConfig.name).add("id", mConfig.id);
    return e;
}

// The lock covers reading the pointer, not later use of the playlist. Callers that read or change
// its contents while the refresh thread may run take the mutex themselves.
std::shared_ptr<Playlist> DASHMediaSource::getPlaylist() {
    PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, "getPlaylist");
    return mPlaylist;
}

// There may be no playlist before start() has read the manifest; the answer is then false.
bool DASHMediaSource::isLive() {
    PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, "isLive");
    return mPlaylist && mPlaylist->isLive();
}

std::pair<long, long> DASHMediaSource::getPlayableBitrateRange() {
    PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, "getPlayableBitrateRange");
    return mPlaylist ? mPlaylist->getPlayableBitrateRange() : std::pair<long, long>(0, 0);
}

std::chrono::milliseconds DASHMediaSource::getStartOffset() {
    const long long adjusted = mAdjustedStartOffset;
    // A negative value means that no seek has landed, so the requested offset stands. Otherwise
    // this is the start of the segment where handleSeek landed.
    return adjusted >= 0 ? std::chrono::milliseconds(adjusted) : mStartOffset;
}

// Joining the refresh thread may take as long as a manifest reading in progress. The join step
// also sets mFinishThread, which releases a reader waiting at the live edge.
void DASHMediaSource::stop() {
    BaseMediaSource::stop();
    stopAndJoinLiveRefreshThread();
    wakeTimedWaits();
}

void DASHMediaSource::wakeReader() {
    PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, "wakeReader");
    mUrlAddedCondition.notify_one();
}

// Every wait reads its condition and the clock again: after stop(), or
// after the calendar was moved by hand. Each is notified under its own
// lock, so that a wait about to begin cannot miss it.
void DASHMediaSource::wakeTimedWaits() {
    {
        TrackedGuard guard(mDASHLiveRefreshMutex, kTag, "wakeTimedWaits");
        mLiveRefreshCondition.notify_all();
    }
    wakeReader();
    std::lock_guard<std::mutex> lock(mAvailabilityMutex);
    mAvailabilityCondition.notify_all();
}

// Always returns false, so that a failing step can report and leave in one statement.
// fail("selectFirstVariantFailed") reports "startFailed,reason=selectFirstVariantFailed".
bool DASHMediaSource::fail(const std::string &reason) {
    MediaFetchResult result;
    result.status = kFailedStatus;
    result.reason = "startFailed,reason=" + reason;
    onFetchEnd(result, lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_UNUSABLE);
    return false;
}

// Returns true just when the download ended in a write error because another playlist type was
// detected; no fetch end is reported then. In the other cases it returns false after the outcome
// was reported, by fail or by finish.
bool DASHMediaSource::start() {
    onFetchStart();
    FetchState state;
    state.startTime = mClock->now();
    if (!preparePlaylist(state)) return false;
    if (mStartOffset.count() != 0) {
        // The target is rounded to the nearest whole second: 12600 ms gives 13 and 12400 ms gives
        // 12.
        state.targetSeconds = static_cast<double>((mStartOffset.count() + kHalfSecondMs) / kSecondMs);
        mDelegate.onMediaSourceSeek(0, false);
    }
    state.segmentHeaders = Network::HttpHeaderUtil::getHeadersFromConfig(mHeaders[AUDIO_SEGMENT]);
    if (state.isLive) startLiveRefresh();
    // If a stop has already been requested the loop is skipped, and finish then disregards this
    // value.
    state.lastResult = kFailedResult;
    if (!mStopRequested) segmentLoop(state);
    if (state.lastResult == Network::HttpHandlerInterface::DOWNLOAD_WRITE_ERROR && mPlaylistDetected) {
        Common::log(Common::LOG_WARN, entry("start")
                                          .add("reason", "playlistChangeDetected")
                                          .add("type", PlaylistParseUtil::playlistTypeToString(mPlaylistType)));
        stopAndJoinLiveRefreshThread();
        return true;
    }
    finish(state);
    return false;
}

// The playlist to play, parsed unless one was handed over, with its first
// variant chosen; false after the failure was reported.
bool DASHMediaSource::preparePlaylist(FetchState &state) {
    std::shared_ptr<Playlist> playlist = getPlaylist();
    if (!playlist) {
        // Parsed without the mutex, so isLive() and the other getters do not block while the
        // manifest is read.
        playlist = parsePlaylist(mUrl);
        PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, "start");
        mPlaylist = playlist;
    }
    PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, "start");
    // The codec and sampling rate limits must be in place before selectFirstVariant asks the
    // manager for a variant.
    playlist->getVariantManager().nonAllowedCodecs(mDelegate.getNonAllowedCodecs());
    playlist->getVariantManager().allowedSamplingRatesHz(mDelegate.getAllowedSamplingRates());
    const PlaylistParseResult parsed = playlist->result();
    if (parsed.exitReason != PARSER_EXIT_SUCCESS) {
        Common::log(Common::LOG_ERROR,
                    entry("start").add("reason", "failedToParsePlaylist").add("error", parsed.errorMessage));
        return fail(parsed.errorMessage);
    }
    Common::log(Common::LOG_INFO, entry("start")
                                      .add("reason", "startingTrackDownloads")
                                      .add("segmentCount", playlist->playlistEntriesCount()));
    if (!mBitrateSelector.selectFirstVariant(playlist, mDownloadManager->getBitrateEstimate())) {
        Common::log(Common::LOG_ERROR, entry("start").add("reason", "failedToSelectInitialVariant"));
        return fail("selectFirstVariantFailed");
    }
    state.isLive = playlist->isLive();
    return true;
}

// The first refresh falls due one refresh delay after the first reading,
// however late the refresh thread begins; it is set before it is reported.
void DASHMediaSource::startLiveRefresh() {
    int delay = 0;
    {
        PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, kRefreshEvent);
        delay = getRefreshDelay(mPlaylist);
    }
    const WallTime due = mClock->wallNow() + std::chrono::seconds(delay);
    Common::log(Common::LOG_INFO, LogEntry(kTag, "start").addText("DASH live stream detected!"));
    // Held while the thread object is assigned, so that a stop on another thread does not join it
    // halfway through.
    std::lock_guard<std::mutex> lock(mRefreshThreadMutex);
    mLiveRefreshThread = std::thread(&DASHMediaSource::liveRefreshPlaylist, this, due);
    lyrant::utils::ThreadUtil::setThreadName(mLiveRefreshThread, kRefreshThreadName);
}

// Runs until the entries end, a download fails or a stop is requested, and leaves the reason in
// state.lastResult. The playlist pointer is taken once; the refresh thread appends to the same
// object, so new entries still show up here.
void DASHMediaSource::segmentLoop(FetchState &state) {
    const std::shared_ptr<Playlist> playlist = getPlaylist();
    PlaylistEntry current;
    for (;;) {
        if (!getNextMediaInfo(playlist, current, state.isLive, state.refreshDelay)) {
            state.lastResult = kFailedResult;
            return;
        }
        // The end of the list. lastResult keeps the outcome of the last download, so an end after
        // good segments counts as success, while a list that gave no download at all still counts
        // as failed.
        if (current.url.empty()) {
            Common::log(Common::LOG_INFO, entry("start").add("reason", "emptyURL"));
            return;
        }
        if (state.isLive) waitUntilAvailable(current);
        // Initialisation sections are not skipped during a seek, because the media segments that
        // follow cannot be decoded without them.
        if (!current.isMediaInitSection && mStartOffset.count() > 0 && handleSeek(current, state.targetSeconds)) {
            if (mStopRequested) return;
            continue;
        }
        std::vector<std::string> headers = current.headers;
        headers.insert(headers.end(), state.segmentHeaders.begin(), state.segmentHeaders.end());
        const auto began = mClock->now();
        state.lastResult = mDownloadManager->download(current.url, headers, kSegmentAttempts);
        if (state.lastResult != Network::HttpHandlerInterface::DOWNLOAD_SUCCESS) {
            // A write error after another playlist type was detected is how the loop is left for
            // the new type, so it is not logged as a failed download.
            if (state.lastResult != Network::HttpHandlerInterface::DOWNLOAD_WRITE_ERROR || !mPlaylistDetected) {
                Common::log(Common::LOG_ERROR, entry("start").add("reason", "downloadTrackFailed"));
            }
            return;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(mClock->now() - began);
        Common::log(Common::LOG_STATS, entry("start").add("segment download duration", took.count()));
        // Initialisation sections carry no playing time, so they neither advance the downloaded
        // duration nor lead to a switch.
        if (!current.isMediaInitSection) {
            PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, "start");
            // The byte count is taken after the download, so it marks the end of this segment,
            // which is where a newly chosen variant begins. The mutex is held because the refresh
            // thread appends to the same playlist.
            mBitrateSelector.switchVariant(playlist, current, mDownloadManager, bytesWrittenToSink());
        }
        if (mStopRequested) return;
    }
}

// True when the entry ends before the seek target and is skipped.
bool DASHMediaSource::handleSeek(const PlaylistEntry &current, double target) {
    const std::shared_ptr<Playlist> playlist = getPlaylist();
    PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, "start");
    const double downloaded = static_cast<double>(playlist->getDurationDownloaded());
    const double length = current.duration;
    // With 6 s segments and a target of 13, the segments at 0 and 6 are skipped: the second ends
    // at 12. onSeek moves the position on, since a skipped segment does not pass through
    // switchVariant. The one at 12 ends at 18 and is played.
    if (!(downloaded + length > target)) {
        mBitrateSelector.onSeek(playlist, downloaded + length);
        return true;
    }
    // Segments after the landing start beyond the target and return here, so the seek is reported
    // once.
    if (downloaded > target || !(target - downloaded < length)) return false;
    const long long adjusted = static_cast<long long>(downloaded * 1000.0);
    mAdjustedStartOffset = adjusted;
    Common::log(Common::LOG_INFO, entry("start")
                                      .add("reason", "seekComplete")
                                      .add("requestedOffset", mStartOffset.count())
                                      .add("actualOffset", adjusted)
                                      .add("chunkOffset", target - downloaded));
    mDelegate.onSeekComplete(std::chrono::milliseconds(adjusted));
    // How far into the segment playback should begin: a request for 13000 ms that landed at 12000
    // leaves 1000. It can be negative because the target was rounded up: a request for 12600 that
    // lands at 13000 gives -400, and there is then nothing to skip.
    const long long chunk = mStartOffset.count() - adjusted;
    if (chunk <= 0) return false;
    mDelegate.onMediaSourceSeek(chunk, false);
    if (mSecondDuration.count() > 0) {
        // What remains from the start of the landing segment. With a total of 60000, a request for
        // 13000 and a chunk of 1000 this is 48000, the same as 60000 minus the landing at 12000.
        const long long duration = mSecondDuration.count() + chunk - mStartOffset.count();
        Common::log(Common::LOG_INFO, entry("start").add("mediaSourceDuration", duration));
        mDelegate.onMediaSourcePlayDuration(static_cast<unsigned>(duration));
    }
    return false;
}

// A live segment listed ahead of its time is fetched once it is available.
// The wait ends early when the source stops, so that a manifest with a far
// availability time cannot hold the fetcher's thread.
void DASHMediaSource::waitUntilAvailable(const PlaylistEntry &current) {
    const WallTime wallNow = mClock->wallNow();
    const int64_t now = manifestSeconds(wallNow);
    // An entry whose time is now or already past is fetched at once.
    if (current.availabilityTime <= now) return;
    // The cap works out to 3153600000 seconds. The log line below still shows the uncapped
    // distance.
    const int64_t seconds = std::min(current.availabilityTime - now, kLongestAvailabilityWaitSeconds);
    const WallTime deadline = wallNow + std::chrono::seconds(seconds);
    Common::log(Common::LOG_INFO, entry("waitUntilAvailable")
                                      .add("reason", "segmentNotYetAvailable")
                                      .add("seconds", static_cast<long long>(current.availabilityTime - now)));
    // This wait has its own mutex, so the refresh thread can go on appending entries while the
    // reader sleeps.
    std::unique_lock<std::mutex> lock(mAvailabilityMutex);
    Network::waitForWallTime(*mClock, mAvailabilityCondition, lock, deadline, [this] { return mStopRequested.load(); });
}

void DASHMediaSource::finish(FetchState &state) {
    // Taken first, so that rereading the manifest below does not lower the reported throughput.
    const auto endTime = mClock->now();
    if (mFailureReported) {
        // The fetch was already reported as failed: one report per fetch.
        stopAndJoinLiveRefreshThread();
        return;
    }
    if (state.lastResult != 0 && state.isLive) {
        Common::log(Common::LOG_INFO, LogEntry(kTag, "start").addText("Parsing DASH manifest to check that stream is still live."));
        // A failed segment may just mean that the broadcast is over. If the manifest is no longer
        // live, the failure is turned into a normal end.
        const std::shared_ptr<Playlist> again = parsePlaylist(mUrl);
        if (again && !again->isLive()) {
            Common::log(Common::LOG_INFO, LogEntry(kTag, "start").addText(
                "DASH stream switched from live to on-demand. Segment download failure will signal end of stream instead!"));
            state.lastResult = 0;
        }
    }
    MediaFetchResult result;
    MediaError error = lyrant::utils::LyrantError::MEDIA_ERROR_NONE;
    // The first matching cause wins. A stalled live stream also ends with an empty entry, so it is
    // tested before the general download failure. A requested stop rules out the first two causes,
    // but an error of the refresh thread is still reported.
    if (!mStopRequested && mLiveNotGrowing) {
        result.status = kFailedStatus;
        result.reason = kLiveNotGrowing;
        error = lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_TIMED_OUT;
    } else if (!mStopRequested && (state.lastResult != 0 || mDownloadManager->getTotalBytesDownloaded() == 0)) {
        result.status = kFailedStatus;
        result.reason = "downloadFailed";
        error = lyrant::utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX;
    } else if (mThreadError != 0) {
        result.status = kFailedStatus;
        result.reason = "liveStreamingDownloadFailed";
        error = static_cast<MediaError>(mThreadError.load());
    }
    result.throughput = mDownloadManager->getThroughput(state.startTime, endTime);
    // Reported before the join, which may have to wait for a manifest reading in progress.
    onFetchEnd(result, error);
    stopAndJoinLiveRefreshThread();
}

// Takes the next entry together with the live flag and delay that belong to it; the caller holds
// mDASHLiveUrlAddedMutex so that the three match. It returns false just when a stop was requested,
// with the URL cleared. The parameter hides the logging helper of the same name, hence
// this->entry.
bool DASHMediaSource::playlistReadHelper(const std::shared_ptr<Playlist> &playlist, PlaylistEntry &entry,
                                         bool &isLive, int &refreshDelay) {
    if (mStopRequested) {
        Common::log(Common::LOG_INFO, this->entry("playlistReadHelper").add("reason", "stopRequested"));
        entry.url.clear();
        return false;
    }
    entry = playlist->nextPlaylistEntry();
    mCurrentEntry = entry;
    isLive = playlist->isLive();
    refreshDelay = getRefreshDelay(playlist);
    return true;
}

// Returns the next entry, waiting at the live edge if there is none yet. True with an empty URL
// means the end of the list; false means a stop. Call it without holding mDASHLiveUrlAddedMutex:
// that mutex is recursive, so a wait would give up one level of ownership and an outer one would
// keep the refresh thread out.
bool DASHMediaSource::getNextMediaInfo(const std::shared_ptr<Playlist> &playlist, PlaylistEntry &entry, bool &isLive,
                                       int &refreshDelay) {
    const char *const event = "getNextMediaInfo";
    bool ok = false;
    {
        PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, event);
        ok = playlistReadHelper(playlist, entry, isLive, refreshDelay);
    }
    int waits = 0;
    const int maxWaits = static_cast<int>(mConfig.liveEdgeWaits);
    while (!mStopRequested && entry.url.empty() && ok && isLive && waits < maxWaits) {
        const bool first = waits == 0;
        ++waits;
        Common::log(Common::LOG_WARN, this->entry(event)
                                          .add("reason", "nextURLIsEmptyOnLiveStream")
                                          .add("waitNum", waits)
                                          .add("refreshDelay", refreshDelay));
        PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, event);
        // Entries may have been appended between the first reading and this lock, and the flag
        // that tells of them is cleared below. Reading again under the lock finds them without a
        // wait.
        if (first) {
            ok = playlistReadHelper(playlist, entry, isLive, refreshDelay);
            if (!entry.url.empty()) break;
        }
        mUrlAdded = false;
        // The slack leaves time for the manifest to be read after its refresh has fallen due.
        const WallTime deadline = mClock->wallNow() + std::chrono::seconds(refreshDelay) + mConfig.liveEdgeWaitSlack;
        // Also woken when the refresh thread has ended: no entries come then.
        const auto woken = [this, &playlist] {
            return mUrlAdded || mStopRequested || mFinishThread || mThreadError != 0 || !playlist->isLive();
        };
        if (!Network::waitForWallTime(*mClock, mUrlAddedCondition, guard, deadline, woken)) {
            Common::log(Common::LOG_WARN, this->entry(event).add("reason", "waitingOnUrlAddedTimedout").add("waitNum", waits));
        }
        // Read again however the wait ended. This also renews isLive, so a stream that has just
        // turned on-demand leaves the loop as a normal end.
        ok = playlistReadHelper(playlist, entry, isLive, refreshDelay);
    }
    // Still live, still refreshed without error, and nothing new after every
    // wait: the stream has stopped, which is no normal end.
    if (!mStopRequested && ok && isLive && entry.url.empty() && mThreadError == 0 && waits >= maxWaits) {
        Common::log(Common::LOG_ERROR, this->entry(event)
                                           .add("reason", kLiveNotGrowing)
                                           .add("liveEdgeWaits", mConfig.liveEdgeWaits));
        mLiveNotGrowing = true;
    }
    // An entry can carry a parse error of its own. It is reported here at once, and
    // mFailureReported keeps finish from sending a second report.
    if (entry.exitReason != PARSER_EXIT_SUCCESS && !mStopRequested && !mFailureReported) {
        mFailureReported = true;
        fail(entry.errorMessage);
    }
    return ok;
}

// Half the interval the playlist asks for, in whole seconds and at least 1: 10 gives 5, 5 gives 2
// and 1 gives 1. Without a playlist or a positive interval the default applies, unhalved.
int DASHMediaSource::getRefreshDelay(const std::shared_ptr<Playlist> &playlist) {
    int delay = kDefaultRefreshDelay;
    if (playlist && playlist->refreshDelay() > 0) delay = playlist->refreshDelay() < 2 ? 1 : playlist->refreshDelay() / 2;
    Common::log(Common::LOG_DEBUG, entry("getRefreshDelay").add("refresh delay", delay));
    return delay;
}

// Serves both as the loop test and as the wait's condition in liveRefreshPlaylist, so whatever
// ends the loop also cuts the wait short. A single reason is enough.
bool DASHMediaSource::shouldStopLiveRefresh() {
    // Only this thread writes the live flag, so it reads it unguarded.
    const bool live = !mPlaylist || mPlaylist->isLive();
    if (!mFinishThread && !mStopRequested && mThreadError == 0 && live) return false;
    Common::log(Common::LOG_DEBUG, entry("operator()")
                                       .addText("stopped downloading DASH live contents.")
                                       .add("mFinishThread", mFinishThread.load())
                                       .add("mStopRequested", mStopRequested.load())
                                       .add("mThreadError", mThreadError.load()));
    return true;
}

void DASHMediaSource::liveRefreshPlaylist(WallTime due) {
    Common::log(Common::LOG_DETAIL, entry(kRefreshEvent).add("reason", "starting"));
    while (!shouldStopLiveRefresh()) {
        {
            TrackedGuard guard(mDASHLiveRefreshMutex, kTag, kRefreshEvent);
            Network::waitForWallTime(*mClock, mLiveRefreshCondition, guard, due,
                                     [this] { return shouldStopLiveRefresh(); });
        }
        // The wait may have ended for a stop instead of the due time, and no further reading
        // should begin then.
        if (shouldStopLiveRefresh()) break;
        // Runs after the guard is released, so stopAndJoinLiveRefreshThread can notify without
        // waiting for a manifest reading.
        due = refreshOnce();
    }
    // A reader waiting at the live edge learns that no entries will come.
    wakeReader();
}

// One reading of the live manifest. Returns when the next one falls due,
// fixed before the reading is reported: whoever acts on the report (moves
// the calendar, say) finds the next wait already set.
DASHMediaSource::WallTime DASHMediaSource::refreshOnce() {
    std::shared_ptr<Playlist> refreshed = parsePlaylist(mUrl);
    // Must come before appending, since the variant decides which segment entries the refreshed
    // playlist offers.
    selectPlayedVariant(refreshed);
    const ParserExitReason reason = refreshed->result().exitReason;
    if (reason == PARSER_EXIT_SUCCESS) return appendRefreshed(refreshed);
    return onRefreshFailure(reason);
}

DASHMediaSource::WallTime DASHMediaSource::appendRefreshed(const std::shared_ptr<Playlist> &refreshed) {
    // One good reading ends a run of failures, so scattered failures do not add up to the limit.
    mConsecutiveParseFailures = 0;
    unsigned appended = 0;
    int delay = 0;
    {
        PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, kRefreshEvent);
        delay = getRefreshDelay(refreshed);
        mPlaylist->setRefreshDelay(delay);
        // Once this turns false the refresh loop ends, and its final wakeReader releases a reader
        // for whom nothing was appended.
        mPlaylist->setIsLive(refreshed->isLive());
        // The sequence numbers must line up before append, because they decide how the two lists
        // are ordered against each other.
        setLivePlaylistBase(refreshed);
        appended = mPlaylist->append(refreshed);
        if (appended > 0) {
            // Set and notified under the mutex the reader waits with, so the reader cannot miss it
            // between testing its condition and falling asleep.
            mUrlAdded = true;
            mUrlAddedCondition.notify_one();
        }
    }
    const WallTime due = mClock->wallNow() + std::chrono::seconds(delay);
    Common::log(Common::LOG_INFO, entry(kRefreshEvent)
                                      .add("reason", "appendedURL")
                                      .add("numAppended", appended)
                                      .add("refreshDelay", delay)
                                      .add("isLive", refreshed->isLive()));
    ++mRefreshSuccessCount;
    return due;
}

DASHMediaSource::WallTime DASHMediaSource::onRefreshFailure(ParserExitReason reason) {
    int delay = 0;
    {
        PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, kRefreshEvent);
        delay = getRefreshDelay(mPlaylist);
    }
    const WallTime due = mClock->wallNow() + std::chrono::seconds(delay);
    const std::string text = parserExitReasonToString(reason);
    Common::log(Common::LOG_ERROR, entry(kRefreshEvent).add("reason", text));
    Common::counter(kRefreshFailedMetric, 1, {{"error", text}});
    // Successes are counted silently and sent when a failure occurs, so the two metrics can be set
    // against each other.
    emitLivePlaylistParsingSuccessMetric();
    // The count is tested before it is raised. With a limit of 3, three failures in a row are
    // retried and the fourth ends the refresh.
    if (mConsecutiveParseFailures < kMaxConsecutiveRefreshFailures) {
        Common::log(Common::LOG_WARN, entry(kRefreshEvent)
                                          .add("reason", "playlistParseFailure")
                                          .add("consecutiveFailures", mConsecutiveParseFailures.load()));
        ++mConsecutiveParseFailures;
        return due;
    }
    Common::log(Common::LOG_ERROR, entry(kRefreshEvent).add("reason", "maxConsecutiveParseFailureReached"));
    // Stored before the thread ends and wakes the reader, so that the reader stops waiting and
    // finish can report this error.
    mThreadError = toMediaError(reason);
    mFinishThread = true;
    mConsecutiveParseFailures = 0;
    return due;
}

// The refreshed manifest is read in the variant being played, so that its
// segments line up with the played ones. The owner is not told: a refresh
// is not the start of a new adaptive stream.
void DASHMediaSource::selectPlayedVariant(const std::shared_ptr<Playlist> &refreshed) {
    long played = 0;
    {
        PlaylistGuard guard(mDASHLiveUrlAddedMutex, kTag, kRefreshEvent);
        // The lock is needed for mPlaylist alone; the refreshed playlist is not shared with the
        // reader.
        played = mPlaylist->currentVariantBitrate();
    }
    PlaylistVariant variant = refreshed->getVariantManager().getVariantFromBitrate(played);
    // Manifests may change their bitrates. If the played one is gone, the current bandwidth
    // estimate decides; if that gives nothing valid either, the playlist keeps its own choice.
    if (!variant.info.isValid()) variant = refreshed->getVariant(mDownloadManager->getBitrateEstimate(), false);
    if (variant.info.isValid()) refreshed->switchToVariantIfRequired(variant);
}

// Numbers the refreshed list so that its entries fall in line with the played ones, using its
// entry 1 as the anchor. The caller holds the playlist mutex. If both lists have the same entry 1
// the window has not moved, and the numbers stay as they are.
void DASHMediaSource::setLivePlaylistBase(const std::shared_ptr<Playlist> &refreshed) {
    const PlaylistEntry played = mPlaylist->getPlaylistEntry(1);
    const PlaylistEntry wanted = refreshed->getPlaylistEntry(1);
    if (played == wanted) return;
    const std::vector<PlaylistEntry> entries = mPlaylist->getPlaylistEntries();
    const uint64_t base = mPlaylist->baseSequenceNumber();
    // Searched from the newest entry back, so with duplicates the latest match counts. An empty
    // list skips the loop.
    for (size_t m = entries.size(); m-- > 0;) {
        if (entries[m] != wanted) continue;
        if (base + m == 0) {
            // The refreshed entry 0 would need the number below 0. Numbers
            // only order the two lists, so the played list moves up by one.
            mPlaylist->setBaseSequenceNumber(1);
            refreshed->setBaseSequenceNumber(0);
            return;
        }
        // The refreshed entry 1 takes the number of the match.
        refreshed->setBaseSequenceNumber(base + m - 1);
        return;
    }
    // Without a match the lists do not overlap, and the refreshed one is placed right behind the
    // played one: base 100 with 5 entries gives 105.
    refreshed->setBaseSequenceNumber(base + entries.size());
}

void DASHMediaSource::emitLivePlaylistParsingSuccessMetric() {
    if (mRefreshSuccessCount == 0) return;
    Common::counter(kRefreshSuccessMetric, static_cast<int32_t>(mRefreshSuccessCount));
    // Cleared after sending, so each success is counted once.
    mRefreshSuccessCount = 0;
}

void DASHMediaSource::stopAndJoinLiveRefreshThread() {
    mFinishThread = true;
    {
        // The flag is set before this lock is taken. A refresh thread about to wait has either
        // seen it already or is waiting by now and gets the notify.
        TrackedGuard guard(mDASHLiveRefreshMutex, kTag, "stopAndJoinLiveRefreshThread");
        mLiveRefreshCondition.notify_one();
    }
    // Keeps two callers, such as stop() and finish, from joining at the same time. It is held
    // during the join, so code run by the refresh thread must not take it.
    std::lock_guard<std::mutex> lock(mRefreshThreadMutex);
    // Also reached for on-demand playlists, which have no refresh thread, and on a second call
    // after the join.
    if (!mLiveRefreshThread.joinable()) {
        Common::log(Common::LOG_ERROR,
                    entry("stopAndJoinLiveRefreshThread").add("reason", "LiveRefreshThreadNotJoinable!"));
        return;
    }
    // std::thread::join signals failure by throwing, for example when a thread tries to join
    // itself; the exception is logged and does not reach the caller.
    try {
        mLiveRefreshThread.join();
    } catch (const std::exception &e) {
        Common::log(Common::LOG_INFO, entry("stopAndJoinLiveRefreshThread")
                                          .add("reason", "unableToJoinLiveRefreshThread")
                                          .add("exception", e.what()));
    }
}

}  // namespace Sourcer
}  // namespace Media
