extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>

#include "media/common/Logger.h"
#include "media/common/MetricNames.h"
#include "media/common/StringUtil.h"
#include "media/network/PlaylistDownloader.h"
#include "media/playlists/DASHMediaSource.h"
#include "media/playlists/HLSMediaSource.h"
#include "media/playlists/PLSMediaSource.h"
#include "media/sources/BaseMediaSource.h"
#include "media/sources/MediaFetcher.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;
using Common::TrackedGuard;
using std::chrono::milliseconds;

namespace {
const char *const kTag = "MediaFetcher";
const char *const kThreadName = "LyrantDownloadT";
constexpr long kInitialBandwidthEstimate = 460000;
constexpr unsigned kBandwidthWindowBytes = 2000000;
constexpr unsigned kBandwidthWindowSamples = 5;
// 2^30 bytes, 1 GiB; seekTo() still accepts this very offset and refuses larger ones.
constexpr long long kMaxSeekOffset = 1073741824;
constexpr long long kUnknownSize = -1;
// Keeps the low 16 bits, where SEEK_SET, SEEK_CUR and SEEK_END lie, and drops libavformat's flags
// above them: AVSEEK_FORCE | SEEK_SET is 0x20000, which masks to 0 and counts as an absolute seek.
constexpr int kAbsoluteSeekMask = 0xffff;
constexpr auto kStartOffsetWait = std::chrono::seconds(5);
}  // namespace

const char *const MediaFetcherImpl::kUserAgent = "Tessel/1.0(QVRT)";
// Shared by all fetchers of the process, so measurements made for one URL are there for the next.
std::shared_ptr<Network::BandwidthMonitor> MediaFetcherImpl::sBandwidthMonitor =
    std::make_shared<Network::BandwidthMonitor>(kInitialBandwidthEstimate, Network::ClockInterface::defaultClock(),
                                                Network::MovingWindowAverage(kBandwidthWindowBytes,
                                                                             kBandwidthWindowSamples));

std::shared_ptr<MediaFetcherInterface> MediaFetcherInterface::create(
    const Common::MediaConfig &config, const std::string &url, milliseconds startOffset,
    milliseconds requestedDuration, std::shared_ptr<MediaSinkInterface> sink, MediaFetcherDelegate &delegate,
    std::shared_ptr<Network::DownloadListenerInterface> listener, PlaybackContextHeaders headers,
    std::shared_ptr<Network::ClockInterface> clock) {
    return std::make_shared<MediaFetcherImpl>(config, url, startOffset, requestedDuration, std::move(sink), delegate,
                                              std::move(listener), std::move(headers), std::move(clock));
}

// The kind first comes from the URL's suffix and may be corrected by the response's content type
// once start() runs. The parser and the default listener get `this` before construction is done,
// so they must not call back until the constructor returns.
MediaFetcherImpl::MediaFetcherImpl(const Common::MediaConfig &config, const std::string &url,
                                   milliseconds startOffset, milliseconds requestedDuration,
                                   std::shared_ptr<MediaSinkInterface> sink, MediaFetcherDelegate &delegate,
                                   std::shared_ptr<Network::DownloadListenerInterface> listener,
                                   PlaybackContextHeaders headers, std::shared_ptr<Network::ClockInterface> clock)
    : mConfig(config),
      mPlaylistType(INVALID),
      mUrl(url),
      mClock(std::move(clock)),
      mDelegate(delegate),
      mStartOffset(startOffset.count()),
      mRequestedDuration(requestedDuration),
      mDownloadListener(std::move(listener)),
      mSink(std::move(sink)),
      mABRMetrics(mConfig),
      mPlaybackContextHeaders(std::move(headers)) {
    if (!mSink) mSink = std::make_shared<LyrantMediaSink>(mConfig, mClock, nullptr);
    // A listener handed in by the caller replaces this one, and with it the wiring to
    // onIcyHeaders(), which then has to be called from outside for a stream to be treated as ICY.
    if (!mDownloadListener) {
        // The listener lives as long as the fetcher, which owns it.
        mDownloadListener = std::make_shared<Network::DefaultDownloadListener>(
            mConfig, [this](const std::map<std::string, std::string> &h) { onIcyHeaders(h); });
    }
    mCookieStorage = std::make_shared<Network::RAMCookieStorage>();
    mDownloadManager = std::make_shared<Network::DownloadManager>(
        mConfig, new Network::CURLHttpHandler(mConfig, kUserAgent, mCookieStorage, nullptr), mDownloadListener,
        sBandwidthMonitor, mClock);
    mPlaylistParser = std::make_shared<PlaylistParser>(
        mConfig, std::make_shared<Network::PlaylistDownloader>(mConfig, mPlaybackContextHeaders, mCookieStorage), *this,
        mClock);
    mBitrateSwitchDetector.setSourceId(mConfig.id);
    mDiscontinuityTracker.setSourceId(mConfig.id);
    mABRHistory.setSourceId(mConfig.id);
    PlaylistType type = PlaylistParseUtil::checkPlaylistExtension(url);
    if (type == INVALID_URL) type = INVALID;
    mPlaylistType = type;
    mABRHistory.updatePlaylistType(type);
    // The client hears this before create() has returned, so its callback cannot use the new
    // fetcher yet.
    mDelegate.onPlaylistTypeUpdated(type, url);
}

namespace {
// The fetcher whose download thread this is, if any.
thread_local const MediaFetcherImpl *tRunningFetcher = nullptr;
}  // namespace

// Stops first, since joining alone would wait for the download to run to its end. The members may
// go only after the threads counted in mActiveThreads are done with them.
MediaFetcherImpl::~MediaFetcherImpl() {
    stop();
    joinDownloadThread();
    {
        // A download thread destroying the fetcher was detached above and
        // counts itself.
        const int self = tRunningFetcher == this ? 1 : 0;
        std::unique_lock<std::mutex> lock(mActiveMutex);
        mActiveCondition.wait(lock, [&] { return mActiveThreads <= self; });
    }
    mSink->onWriteComplete();
}

Common::LogEntry MediaFetcherImpl::entry(const char *event) const {
    LogEntry e(kTag, event);
    e.add("name", mConfig.name).add("id", mConfig.id);
    return e;
}

std::string MediaFetcherImpl::getUrl() const {
    std::lock_guard<std::mutex> lock(mUrlMutex);
    return mUrl;
}

// Waits for the thread to end but does not ask it to: without a stop() before it, a long download
// is sat out. Does nothing when no thread was started or it was joined already. The handle is
// moved out under the lock, so two callers cannot join the same thread.
void MediaFetcherImpl::joinDownloadThread() {
    std::thread previous;
    {
        std::lock_guard<std::mutex> lock(mThreadMutex);
        if (!mDownloadThread.joinable()) return;
        if (mDownloadThread.get_id() == std::this_thread::get_id()) {
            mDownloadThread.detach();  // destroyed from its own thread: it ends by itself
            return;
        }
        previous = std::move(mDownloadThread);
    }
    // Joined outside the lock: the thread may still ask for it on its way out.
    previous.join();
}

// The old thread is joined before mStopped is cleared, or it could miss the stop and carry on.
// mResetInProgress is cleared after the join as well, so that the old fetch still ends with status
// 3. On the download thread itself this would mean waiting for itself, hence the early return.
void MediaFetcherImpl::start() {
    if (tRunningFetcher == this) {
        Common::log(Common::LOG_WARN, entry("start").add("reason", "startOnDownloadThread"));
        return;
    }
    // A previous fetch's thread ends before the next one begins.
    joinDownloadThread();
    mSink->start();
    mStopped = false;
    mResetInProgress = false;
    if (!installSource()) return;
    // Held until mDownloadThread is assigned, so joinDownloadThread() cannot meet a thread that
    // runs but has no handle yet. The count goes up before the thread exists, so the destructor
    // cannot overlook it.
    std::lock_guard<std::mutex> lock(mThreadMutex);
    {
        std::lock_guard<std::mutex> active(mActiveMutex);
        ++mActiveThreads;
    }
    mDownloadThread = std::thread(&MediaFetcherImpl::downloadThread, this);
    lyrant::utils::ThreadUtil::setThreadName(mDownloadThread, kThreadName);
}

// Building a source also registers it as the download manager's sink. playlistForRestart() looks
// at the previous source, so this has to run before installSource() replaces mMediaSource.
std::shared_ptr<BaseMediaSource> MediaFetcherImpl::makeSource() {
    const std::shared_ptr<Playlist> playlist = playlistForRestart();
    const PlaylistType type = mPlaylistType;
    const milliseconds offset(mStartOffset.load());
    if (type == INVALID) {
        return std::make_shared<BaseMediaSource>(mConfig, getUrl(), mDownloadManager, mPlaylistParser, offset,
                                                 mRequestedDuration, mSink, *this, mPlaybackContextHeaders, mClock,
                                                 INVALID);
    }
    if (type == PLS) {
        return std::make_shared<PLSMediaSource>(mConfig, getUrl(), mDownloadManager, mPlaylistParser, offset,
                                                mRequestedDuration, mSink, *this, mPlaybackContextHeaders, mClock,
                                                playlist);
    }
    if (type == HLS) {
        return std::make_shared<HLSMediaSource>(mConfig, getUrl(), mDownloadManager, mPlaylistParser, offset,
                                                mRequestedDuration, mSink, *this, mPlaybackContextHeaders, mClock,
                                                playlist);
    }
    if (type == DASH) {
        return std::make_shared<DASHMediaSource>(mConfig, getUrl(), mDownloadManager, mPlaylistParser, offset,
                                                 mRequestedDuration, mSink, *this, mPlaybackContextHeaders, mClock,
                                                 playlist);
    }
    return nullptr;
}

// Runs on the caller's thread from start() and on the download thread after a change of kind. With
// no source nothing will write, so the sink is completed for a reader that may be waiting, and the
// failure is reported from here because there is no source to do it.
bool MediaFetcherImpl::installSource() {
    const std::shared_ptr<BaseMediaSource> source = makeSource();
    {
        std::lock_guard<std::mutex> lock(mSourceMutex);
        mMediaSource = source;
    }
    if (source) return true;
    mSink->onWriteComplete();
    MediaFetchResult result;
    result.status = 2;
    result.reason = "unsupportedPlaylistType";
    mDelegate.onFetchEnd(mPlaylistType, result, lyrant::utils::LyrantError::MEDIA_ERROR_NONE);
    Common::log(Common::LOG_WARN, entry("start").add("reason", "unsupportedPlaylistType").add("type", static_cast<int>(mPlaylistType.load())));
    mFetchComplete = true;
    return false;
}

void MediaFetcherImpl::downloadThread() {
    tRunningFetcher = this;
    runDownload();
    tRunningFetcher = nullptr;
    // The last touch of the fetcher: its destructor may go on once this
    // count drops.
    std::lock_guard<std::mutex> lock(mActiveMutex);
    // Counted down and notified under the lock: a waiting destructor cannot go on, and destroy the
    // condition, before the notification is done.
    --mActiveThreads;
    mActiveCondition.notify_all();
}

// Each turn runs one source to its end. Example: a URL without a playlist suffix starts as INVALID
// and the response turns out to be HLS. start() returns true, mPlaylistType is now HLS while the
// old source still says INVALID, so the next turn runs an HLSMediaSource.
void MediaFetcherImpl::runDownload() {
    for (;;) {
        mFetchComplete = false;
        std::shared_ptr<BaseMediaSource> source;
        {
            std::lock_guard<std::mutex> lock(mSourceMutex);
            source = mMediaSource;
        }
        const bool restart = source->start();
        {
            const bool playlistType = PlaylistParseUtil::isValidPlaylistType(source->getPlaylistType());
            std::lock_guard<std::mutex> lock(mABRMutex);
            mABRHistory.setPlayableBitrateRange(playlistType ? source->getPlayableBitrateRange()
                                                             : std::pair<long, long>(0, 0));
        }
        // A restart needs a kind that really changed; without this check a source could be
        // replaced by one of its own kind, over and over.
        if (!restart || mPlaylistType == source->getPlaylistType() || mStopped) break;
        Common::log(Common::LOG_DEBUG, entry("downloadThread")
                                           .addText("RestartDownload")
                                           .add("was", PlaylistParseUtil::playlistTypeToString(source->getPlaylistType()))
                                           .add("now", PlaylistParseUtil::playlistTypeToString(mPlaylistType)));
        // Plain audio has no segments to align to, so the requested offset is final:
        // getStartOffset() need not wait for a correction, and the demuxer is told to do the seek
        // itself.
        if (mPlaylistType == INVALID) {
            mStartOffsetAdjusted = true;
            mStartOffsetAdjustedCondition.notify_all();
            onMediaSourceSeek(mStartOffset, true);
        }
        // The source of the kind found fetches on this same thread. A stop
        // coming after the source is in place stops it; one before is seen
        // here.
        if (!installSource() || mStopped) break;
    }
    mFetchComplete = true;
}

// Only the first call since the last start() does the work, so the metrics go out once although
// seekTo() and the destructor both stop. The download manager is told first, then the source, and
// the sink last.
void MediaFetcherImpl::stop() {
    if (mStopped.exchange(true)) return;
    mDownloadManager->stop();
    std::shared_ptr<BaseMediaSource> source;
    {
        std::lock_guard<std::mutex> lock(mSourceMutex);
        source = mMediaSource;
    }
    if (source) source->stop();
    mSink->stop();
    {
        std::lock_guard<std::mutex> lock(mABRMutex);
        mABRHistory.end();
        mABRMetrics.processABRHistory(mABRHistory);
    }
    // Outside the lock above: reportMetrics() takes mABRMutex again, and std::mutex is not
    // recursive.
    reportMetrics();
}

// The average is a plain mean of the non-zero estimates: 400000 and 600000 give 1000000 / 2 =
// 500000. With no samples it is 0, which is logged but not sent as a counter.
void MediaFetcherImpl::reportMetrics() {
    const PlaylistType type = mPlaylistType;
    const std::string suffix = PlaylistParseUtil::playlistTypeToString(type) + "_" + mConfig.name;
    const uint32_t average =
        mBandwidthSampleCount == 0 ? 0 : static_cast<uint32_t>(mCumulativeBandwidth / mBandwidthSampleCount);
    if (average != 0) {
        Common::counter(Common::suffixedMetricName(Common::MetricNames::kAverageBandwidth, suffix), static_cast<int>(average));
    }
    Common::log(Common::LOG_STATS, entry("reportMetrics").add("bandwidthEstimateAcrossTheTrack", average));
    if (!PlaylistParseUtil::isValidPlaylistType(type)) return;
    Common::log(Common::LOG_STATS, entry("reportMetrics").add("playlistType", PlaylistParseUtil::playlistTypeToString(type)));
    Common::counter(Common::suffixedMetricName(Common::MetricNames::kTrackTypePlayed, suffix), 1);
    if (mStartOffset != 0) Common::counter(Common::suffixedMetricName(Common::MetricNames::kTrackSeek, suffix), 1);
    std::lock_guard<std::mutex> lock(mABRMutex);
    mABRMetrics.reportMetrics(mABRHistory);
}

// Made on first use and then shared. shared_from_this() needs the fetcher to be held by a
// shared_ptr already, as create() arranges. The frame source gets only a weak pointer back, or the
// two would keep each other alive.
std::shared_ptr<Demuxer::DemuxedFrameSourceImpl> MediaFetcherImpl::getDemuxedFrameSource() {
    std::shared_ptr<Demuxer::DemuxedFrameSourceImpl> frameSource;
    bool created = false;
    {
        TrackedGuard guard(mFrameSourceInstantiationMutex, kTag, "getDemuxedFrameSource");
        if (!mFrameSource) {
            mFrameSource = std::make_shared<Demuxer::DemuxedFrameSourceImpl>(
                mConfig, std::weak_ptr<Demuxer::DemuxedFrameSourceImpl::Delegate>(shared_from_this()),
                milliseconds(mStartOffset.load()), mRequestedDuration);
            created = true;
        }
        frameSource = mFrameSource;
    }
    // Only the call that created the frame source does this, after releasing the lock. A plain
    // file has no segment to begin at, so the demuxer has to seek to the start offset; playlist
    // kinds skip this.
    if (created && mStartOffset != 0 && isSeekableMidPlayback()) {
        frameSource->onMediaSourceSeek(static_cast<unsigned>(mStartOffset.load()), true);
    }
    return frameSource;
}

// Keeps mReadPosition, which seekTo() compares against. It is 0 after a boundary because the next
// demuxer counts its input from there, so its seek to 0 before the first read needs no new
// download. Other results of zero or less leave it alone.
int MediaFetcherImpl::readData(unsigned char *buffer, int size) {
    const int n = readBounded(buffer, size);
    if (n > 0) {
        mReadPosition += n;
    } else if (n == AVERROR_EOF) {
        // The bytes after a boundary start the next demuxer's input.
        mReadPosition = 0;
    }
    return n;
}

// A read does not cross a format boundary. With size 4096, a bitrate change 1000 bytes ahead and a
// discontinuity 3000 ahead, 1000 bytes are asked for. The next call finds 0 left, drops the change
// and returns AVERROR_EOF, and the one after that reads the new format.
int MediaFetcherImpl::readBounded(unsigned char *buffer, int size) {
    if (size <= 0) return 0;
    for (;;) {
        unsigned allowed = 0;
        {
            std::lock_guard<std::mutex> lock(mTrackerMutex);
            bool endOfBitrate = false;
            const unsigned inBitrate =
                mBitrateSwitchDetector.remainingBytesInBitrate(static_cast<unsigned>(size), endOfBitrate);
            if (inBitrate == 0) {
                mBitrateSwitchDetector.doneReadingBitrate();
                return AVERROR_EOF;
            }
            bool atDiscontinuity = false;
            const unsigned tillBreak =
                mDiscontinuityTracker.remainingBytesTillDiscontinuity(static_cast<unsigned>(size), atDiscontinuity);
            if (tillBreak == 0) {
                mDiscontinuityTracker.removeDiscontinuity();
                return AVERROR_EOF;
            }
            allowed = std::min(inBitrate, tillBreak);
        }
        // The sink read may block; the tracker lock is not held across it.
        const int n = takeBytes(buffer, allowed);
        if (n <= 0) return n;
        const unsigned kept = keepWithinFormat(buffer, static_cast<unsigned>(n));
        // Everything read lay past a boundary recorded meanwhile: the next
        // turn ends the pass there.
        if (kept > 0) return static_cast<int>(kept);
    }
}

// Held-back bytes came out of the sink before anything still in it, so they go first. The answer
// may be shorter than asked, and the sink is not touched, so such a call does not wait for data.
int MediaFetcherImpl::takeBytes(unsigned char *buffer, unsigned size) {
    if (mHeldBack.empty()) return mSink->read(buffer, size);
    const size_t n = std::min(static_cast<size_t>(size), mHeldBack.size());
    std::copy(mHeldBack.begin(), mHeldBack.begin() + static_cast<long>(n), buffer);
    mHeldBack.erase(mHeldBack.begin(), mHeldBack.begin() + static_cast<long>(n));
    return static_cast<int>(n);
}

// Example: 4096 bytes were read, but a switch was recorded 1500 bytes in while the read waited:
// 1500 are kept and 2596 held back. The trackers count only the kept bytes; the others are counted
// when they are handed out later.
unsigned MediaFetcherImpl::keepWithinFormat(const unsigned char *buffer, unsigned count) {
    std::lock_guard<std::mutex> lock(mTrackerMutex);
    // A switch or a discontinuity recorded while the read waited for data
    // may lie inside what it brought: the bytes after it belong to the next
    // format and are held back, in front of any held back before, for the
    // reader's next pass.
    bool ignored = false;
    const unsigned inBitrate = mBitrateSwitchDetector.remainingBytesInBitrate(count, ignored);
    const unsigned tillBreak = mDiscontinuityTracker.remainingBytesTillDiscontinuity(count, ignored);
    const unsigned kept = std::min({count, inBitrate, tillBreak});
    if (kept < count) {
        Common::log(Common::LOG_DETAIL,
                    entry("readData").add("reason", "heldBackPastBoundary").add("bytes", count - kept));
        mHeldBack.insert(mHeldBack.begin(), buffer + kept, buffer + count);
    }
    mBitrateSwitchDetector.addBytesRead(kept);
    mDiscontinuityTracker.addBytesRead(kept);
    return kept;
}

std::shared_ptr<Playlist> MediaFetcherImpl::playlistForRestart() {
    std::shared_ptr<BaseMediaSource> previous;
    {
        std::lock_guard<std::mutex> lock(mSourceMutex);
        previous = mMediaSource;
    }
    // A playlist of another kind is no use to the new source.
    if (!previous || previous->getPlaylistType() != mPlaylistType) return nullptr;
    std::shared_ptr<Playlist> playlist = previous->getPlaylist();
    if (!playlist) return nullptr;
    // The default VariantInfo replaces the choice left by the last fetch, and the iteration starts
    // over; otherwise the new source would carry on where the old one ended.
    playlist->getVariantManager().selectVariant(VariantInfo());
    playlist->resetIteration();
    return playlist;
}

VariantInfo MediaFetcherImpl::getCurrentVariantInfo() const {
    std::lock_guard<std::mutex> lock(mTrackerMutex);
    return mBitrateSwitchDetector.getCurrentVariantInfo();
}

std::vector<BitrateSwitchReport> MediaFetcherImpl::getLatestBitrateSwitchReports(const milliseconds &now) {
    std::lock_guard<std::mutex> lock(mTrackerMutex);
    return mBitrateSwitchDetector.getLatestBitrateSwitchReports(now);
}

void MediaFetcherImpl::updatePlaybackOffset(const milliseconds &offset) {
    mABRMetrics.updatePlaybackOffset(mConfig.id, offset);
}

// The source is copied under the lock and asked outside it; the shared_ptr keeps it alive if a
// restart replaces it meanwhile. The list is empty when there is no source or it has no playlist,
// as for plain audio.
std::vector<VariantInfo> MediaFetcherImpl::getAvailableBitrates() {
    std::shared_ptr<BaseMediaSource> source;
    {
        std::lock_guard<std::mutex> lock(mSourceMutex);
        source = mMediaSource;
    }
    const std::shared_ptr<Playlist> playlist = source ? source->getPlaylist() : nullptr;
    if (!playlist) return {};
    return playlist->getVariantManager().getAvailableBitrates();
}

// Takes effect only once the source has a playlist; a choice made earlier is logged and dropped,
// not remembered for later.
void MediaFetcherImpl::overrideCurrentBitrate(VariantInfo &variant) {
    std::shared_ptr<BaseMediaSource> source;
    {
        std::lock_guard<std::mutex> lock(mSourceMutex);
        source = mMediaSource;
    }
    if (!source) return;
    const std::shared_ptr<Playlist> playlist = source->getPlaylist();
    if (!playlist) {
        Common::log(Common::LOG_INFO, entry("overrideCurrentBitrate").add("reason", "Bitrate not overriden"));
        return;
    }
    playlist->getVariantManager().selectVariant(variant);
    Common::log(Common::LOG_DEBUG, entry("overrideCurrentBitrate").add("newBitrate", variant.bitrate));
}

bool MediaFetcherImpl::isLiveStream() const {
    std::lock_guard<std::mutex> lock(mSourceMutex);
    return mMediaSource && mMediaSource->isLive();
}

bool MediaFetcherImpl::isSeekable() const { return !isLiveStream() && !mIcyStream; }

bool MediaFetcherImpl::isSeekableMidPlayback() const { return mPlaylistType == INVALID && !mIcyStream; }

// Waits before taking mSourceMutex: held across the wait, the mutex would block installSource()
// and stop() for up to five seconds.
milliseconds MediaFetcherImpl::getStartOffset() const {
    if (mStartOffset != 0 && mPlaylistType == DASH) waitForAdjustedStartOffset();
    std::lock_guard<std::mutex> lock(mSourceMutex);
    return mMediaSource ? mMediaSource->getStartOffset() : milliseconds(mStartOffset.load());
}

// Answers size queries, treats a seek to the present position as done, and turns another move
// within a plain file into a stop, a reset and a new download. Returns the position taken, which
// can be lower than the one asked for, or -1 when refused.
long long MediaFetcherImpl::seekTo(long long offset, int whence) {
    Common::log(Common::LOG_STATS, entry("seekTo").add("reason", "begin").add("type", PlaylistParseUtil::playlistTypeToString(mPlaylistType)));
    if (offset > kMaxSeekOffset || !isSeekable()) return -1;
    Common::log(Common::LOG_INFO, entry("seekTo").add("offset", offset).add("flags", whence));
    const bool mediaFile = mPlaylistType == UNKNOWN || mPlaylistType == INVALID;
    // AVSEEK_SIZE asks for the total length and moves nothing. A length of 0 becomes -1, so that
    // the demuxer does not take a stream of unknown length for an empty one.
    if (whence & AVSEEK_SIZE) {
        // A stream of segments has no size a demuxer could seek by; an
        // unknown size keeps it from seeking to a made-up end.
        if (!mediaFile) return kUnknownSize;
        const auto begin = mClock->now();
        const long long length = static_cast<long long>(mDownloadManager->getContentLength());
        Common::log(Common::LOG_DETAIL, entry("seekTo").add("contentLength", length));
        Common::Logger::getLogger()->logTimerMetric(
            Common::suffixedMetricName(Common::MetricNames::kSeekSizeTime, mConfig.name + "_Http"),
            std::chrono::duration_cast<milliseconds>(mClock->now() - begin).count(), {});
        return length > 0 ? length : -1;
    }
    if ((whence & kAbsoluteSeekMask) != SEEK_SET) return -1;
    // The demuxer going back to where it already is (libavformat does after
    // probing) needs no new download.
    if (offset == mReadPosition) {
        Common::log(Common::LOG_DETAIL, entry("seekTo").add("reason", "atReadPosition").add("offset", offset));
        return offset;
    }
    // A byte position elsewhere in a stream of segments names nothing a
    // server could start at.
    if (!mediaFile) {
        Common::log(Common::LOG_WARN, entry("seekTo").add("reason", "byteSeekInSegmentedStream").add("offset", offset));
        return -1;
    }
    const auto begin = mClock->now();
    // Set before stop(), so that the fetch being broken off reports status 3 and the client does
    // not take it for the end of the track. start() clears it.
    mResetInProgress = true;
    stop();
    if (mediaFile) {
        // There is nothing to fetch past the end, so the last byte is asked for instead: with an
        // end of 5000, offset 6000 becomes 4999. An end of 0 or less changes nothing.
        const long long end = mDownloadManager->getEndPosition();
        if (end > 0 && offset >= end) {
            Common::log(Common::LOG_WARN, entry("seekTo").add("reason", "out of range seek attempt").add("offset", offset).add("endPosition", end));
            offset = end - 1;
        }
    }
    resetFetcherForSeek(offset);
    start();
    Common::Logger::getLogger()->logTimerMetric(Common::suffixedMetricName(Common::MetricNames::kSeekTime, mConfig.name + "_Http"),
                                                std::chrono::duration_cast<milliseconds>(mClock->now() - begin).count(),
                                                {});
    return offset;
}

// Expects a stopped fetch, as it waits for the download thread before it empties what that thread
// writes to. Old boundaries and held-back bytes belong to the old position and would break up the
// new stream, so they go too. mHeldBack has no lock, so no read may run meanwhile. The caller
// starts the next download.
void MediaFetcherImpl::resetFetcherForSeek(long long offset) {
    joinDownloadThread();
    mSink->onWriteComplete();
    mSink->resetSink();
    {
        std::lock_guard<std::mutex> lock(mTrackerMutex);
        mBitrateSwitchDetector.reset();
        mDiscontinuityTracker.reset();
    }
    mHeldBack.clear();
    mReadPosition = offset;
    mDownloadManager->reset();
    Common::log(Common::LOG_DETAIL, entry("resetFetcherForSeek").add("downloadOffset", offset));
    mDownloadManager->startFrom(static_cast<unsigned long long>(offset));
}

// Takes the stream back to byte 0 and leaves reaching the time to the next source and the demuxer.
// It neither stops the old fetch nor starts a new one. makeSource() picks up mStartOffset at the
// next start(), and clearing mStartOffsetAdjusted makes getStartOffset() wait for the new segment
// start.
void MediaFetcherImpl::seekToTime(milliseconds offset) {
    Common::log(Common::LOG_INFO, entry("seekToTime").add("targetTime", offset));
    if (!isSeekable()) return;
    resetFetcherForSeek(0);
    mStartOffset = offset.count();
    mStartOffsetAdjusted = false;
    std::shared_ptr<Demuxer::DemuxedFrameSourceImpl> frameSource;
    {
        TrackedGuard guard(mFrameSourceInstantiationMutex, kTag, "seekToTime");
        frameSource = mFrameSource;
    }
    if (frameSource) frameSource->resetDemuxer(offset);
}

// The download thread returns at once, since it runs the very source whose onSeekComplete() is
// awaited. After a timeout the flag is set anyway, so that later callers do not each wait five
// seconds again; the offset known by then has to do.
void MediaFetcherImpl::waitForAdjustedStartOffset() const {
    if (tRunningFetcher == this) {
        Common::log(Common::LOG_WARN, entry("getStartOffset").add("reason", "getStartOffsetInDownloaderThread"));
        return;
    }
    TrackedGuard guard(mStartOffsetAdjustedAccessMutex, kTag, "getStartOffset");
    if (mStartOffsetAdjusted) return;
    mStartOffsetAdjustedCondition.wait_until(guard, std::chrono::steady_clock::now() + kStartOffsetWait,
                                             [this] { return mStartOffsetAdjusted.load(); });
    if (!mStartOffsetAdjusted) {
        Common::log(Common::LOG_WARN, entry("getStartOffset").add("reason", "waitForAdjustedOffsetTimeout"));
        mStartOffsetAdjusted = true;
    }
}

bool MediaFetcherImpl::requestSinkCapacity(unsigned int seconds, unsigned int bitrate) {
    return mSink->requestSinkCapacity(seconds, bitrate);
}

// An interval that is no number is logged and not set, yet the headers still reach the client as
// metadata and the stream still counts as ICY. Nothing clears mIcyStream, so the fetcher stays
// unseekable from here on.
void MediaFetcherImpl::onIcyHeaders(const std::map<std::string, std::string> &headers) {
    for (const auto &header : headers) {
        if (!Network::HttpHeaderUtil::isIcyMetaIntHeader(header.first)) continue;
        const int interval = Common::StringUtil::convertString<int>(header.second, -1);
        if (interval == -1) {
            Common::log(Common::LOG_ERROR, entry("onIcyHeaders").add("reason", "invalidIcyMetaInt").add(header.first, header.second));
            break;
        }
        mDownloadManager->setIcyMetaInterval(interval, [this](const std::map<std::string, std::string> &m) { onMetadata(m); });
    }
    onMetadata(headers);
    mIcyStream = true;
}

void MediaFetcherImpl::onFetchStart(PlaylistType type) { mDelegate.onFetchStart(type); }

void MediaFetcherImpl::onFetchEnd(PlaylistType type, MediaFetchResult result, MediaError error) {
    // Replaces whatever status the source gave, 0 and 2 alike; reason and throughput stay as
    // reported.
    if (mResetInProgress) result.status = 3;
    mDelegate.onFetchEnd(type, std::move(result), error);
}

// The two locks are taken one after the other, not together, and the client is called with neither
// held, so its callback may ask the fetcher for the current variant without a deadlock.
void MediaFetcherImpl::onABREnabled(const VariantInfo &variant) {
    {
        std::lock_guard<std::mutex> lock(mTrackerMutex);
        mBitrateSwitchDetector.enableABR(variant);
    }
    {
        std::lock_guard<std::mutex> lock(mABRMutex);
        mABRHistory.enableABR(milliseconds(mStartOffset.load()), variant);
    }
    mDelegate.onABREnabled(variant);
}

void MediaFetcherImpl::onNewBitrateAdded(const VariantInfo &previous, const VariantInfo &next, float startSeconds,
                                         unsigned byteOffset) {
    {
        std::lock_guard<std::mutex> lock(mTrackerMutex);
        mBitrateSwitchDetector.addNewBitrate(previous, next, startSeconds, byteOffset);
    }
    {
        std::lock_guard<std::mutex> lock(mABRMutex);
        // Seconds become whole milliseconds, cut and not rounded: 12.5 gives 12500.
        mABRHistory.addBitrate(milliseconds(static_cast<long long>(startSeconds * 1000.0f)), next, byteOffset);
        mABRHistory.purgeABRHistory(mABRMetrics.processABRHistory(mABRHistory));
    }
    mDelegate.onNewBitrateAdded(previous, next, startSeconds, byteOffset);
    std::shared_ptr<Demuxer::DemuxedFrameSourceImpl> frameSource;
    {
        TrackedGuard guard(mFrameSourceInstantiationMutex, kTag, "onNewBitrateAdded");
        frameSource = mFrameSource;
    }
    if (frameSource) frameSource->onNewBitrateAdded(next.bitrate);
}

void MediaFetcherImpl::onDiscontinuity(unsigned byteOffset) {
    bool added = false;
    {
        std::lock_guard<std::mutex> lock(mTrackerMutex);
        added = mDiscontinuityTracker.addDiscontinuity(byteOffset);
    }
    mDelegate.onDiscontinuity(byteOffset);
    // A refused offset is no boundary the reader will meet.
    if (!added) return;
    std::shared_ptr<Demuxer::DemuxedFrameSourceImpl> frameSource;
    {
        TrackedGuard guard(mFrameSourceInstantiationMutex, kTag, "onDiscontinuity");
        frameSource = mFrameSource;
    }
    // The reader ends its pass at a discontinuity just as at a bitrate switch, so the frame source
    // gets the same call, with 0 because there is no new bitrate to name.
    if (frameSource) frameSource->onNewBitrateAdded(0);
}

std::set<std::string> MediaFetcherImpl::getNonAllowedCodecs() { return mDelegate.getNonAllowedCodecs(); }
std::set<long> MediaFetcherImpl::getAllowedSamplingRates() { return mDelegate.getAllowedSamplingRates(); }
bool MediaFetcherImpl::isMidStreamABRSupported(const VariantInfo &v) { return mDelegate.isMidStreamABRSupported(v); }
bool MediaFetcherImpl::shouldLimitABRToSameFormat(const VariantInfo &v) { return mDelegate.shouldLimitABRToSameFormat(v); }

void MediaFetcherImpl::onMediaSourceSeek(long long offset, bool useDemux) {
    Common::log(Common::LOG_INFO,
                entry("onMediaSourceSeek").add("reason", "mediaSourceSeek").add("offset", offset).add("useDemux", useDemux));
    mDelegate.onMediaSourceSeek(offset, useDemux);
    getDemuxedFrameSource()->onMediaSourceSeek(static_cast<unsigned>(offset), useDemux);
}

void MediaFetcherImpl::onMediaSourcePlayDuration(unsigned duration) { mDelegate.onMediaSourcePlayDuration(duration); }
void MediaFetcherImpl::onMetadata(const std::map<std::string, std::string> &metadata) { mDelegate.onMetadata(metadata); }

// BaseMediaSource calls it from its header callback, inside start(), so the new kind is in place
// when runDownload() compares it with the source's. An empty url keeps the old one.
void MediaFetcherImpl::onPlaylistTypeUpdated(PlaylistType type, const std::string &url) {
    mPlaylistType = type;
    if (!url.empty()) {
        std::lock_guard<std::mutex> lock(mUrlMutex);
        mUrl = url;
    }
    {
        std::lock_guard<std::mutex> lock(mABRMutex);
        mABRHistory.updatePlaylistType(type);
    }
    mDelegate.onPlaylistTypeUpdated(type, url);
}

void MediaFetcherImpl::onProtectionInfo(const std::string &, bool) {}
// From here on the switch detector and the history count from the start of the segment found,
// which need not be the offset that was asked for.
void MediaFetcherImpl::onSeekComplete(const milliseconds &segmentStart) {
    mStartOffsetAdjusted = true;
    mStartOffsetAdjustedCondition.notify_all();
    {
        std::lock_guard<std::mutex> lock(mTrackerMutex);
        mBitrateSwitchDetector.setStartOffset(segmentStart);
    }
    std::lock_guard<std::mutex> lock(mABRMutex);
    mABRHistory.setStartOffset(segmentStart);
}

void MediaFetcherImpl::onDownloadDurationUpdate(const milliseconds &duration) {
    std::lock_guard<std::mutex> lock(mABRMutex);
    mABRHistory.updateDownloadDuration(duration);
}

// Zero estimates are left out, so that they do not pull down the mean that reportMetrics() works
// out.
void MediaFetcherImpl::onNewBandwidthEstimate(long bandwidth) {
    if (bandwidth != 0) {
        ++mBandwidthSampleCount;
        mCumulativeBandwidth += static_cast<uint64_t>(bandwidth);
    }
    Common::log(Common::LOG_STATS, entry("onNewBandwidthEstimate")
                                       .add("bandwidth", bandwidth)
                                       .add("sampleCount", mBandwidthSampleCount)
                                       .add("cumulative", static_cast<unsigned long long>(mCumulativeBandwidth)));
}

void MediaFetcherImpl::onABRLimited(const VariantInfo &current, const VariantInfo &limit) {
    mABRMetrics.abrLimited(current, limit);
}

}  // namespace Sourcer
}  // namespace Media
