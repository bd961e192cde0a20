/*
 * Downloads a track over HTTP or HTTPS with a media library and feeds it to a pipeline fork. The
 * constructor builds the settings, the sink and the listener and hands them to the library's media
 * fetcher, which then reports back through the callbacks in the second half of the class. Chunks
 * given to onData() are pushed downstream, and onFetchEnd() decides whether the end of a download
 * completes the fork. That decision rests on flags for a requested stop, a running seek and a
 * write reset, which the control methods set and clear. updatePipelineFork() readies the same
 * fetcher for another fork.
 */
#include "oxad/HttpAudioFetcher.h"

#include <curl/curl.h>
#include <strings.h>

#include <sstream>

#include "oxad/AudioPipelineManager.h"
#include "oxad/DeviceCluster.h"
#include "oxad/HttpDownloadListener.h"
#include "oxad/HttpMediaSink.h"
#include "oxad/Log.h"
#include "oxad/OSInterface.h"
#include "oxad/Vp.h"
#include "port/port_path.h"

namespace Oxad {
namespace {
constexpr const char *kTempDirectory = "/data/oxa/tmp";
constexpr int kFetchWriteSuccess = 0;
constexpr int kFetchWriteEncrypted = 1;
constexpr int kFetchWriteFailure = 2;
constexpr int kFetchWriteReset = 3;
constexpr std::chrono::milliseconds kSlowAbort{10000};

std::string joined(const char *operation, const std::string &text) {
    return std::string("HttpAudioFetcher:") + operation + ":" + text;
}

bool iStartsWith(const std::string &text, const char *prefix) {
    const size_t n = std::char_traits<char>::length(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// A plain file, or a type not listed here, gives an empty name.
std::string playlistName(int type) {
    switch (type) {
        case HttpAudioFetcher::kHls: return "HLS";
        case HttpAudioFetcher::kPls: return "PLS";
        case HttpAudioFetcher::kDash: return "DASH";
        default: return std::string();
    }
}
}  // namespace

MediaLogger HttpAudioFetcher::sMediaLogger;

std::string AbrPlaybackAttributes::toString() const {
    std::ostringstream out;
    out << "requestId:" << requestId << ", contentId: " << contentId << ", clusterId:" << clusterId
        << ", streamName: " << streamName << ", codec: " << codec << ", samplingRateHz: " << samplingRateHz
        << ", bitrateBps: " << bitrateBps << ", startOffsetMs: " << startOffsetMs;
    return out.str();
}

// The two scales run in opposite directions: library level 1 becomes 15, level 3 becomes 14 and
// level 17 becomes 0. The table starts at level 1, hence the subtraction, and a level outside 1 to
// 17 is logged as information.
int MediaLogger::engineLevel(int libraryLevel) {
    static const int kLevels[] = {15, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 5, 3, 2, 1, 0};
    if (libraryLevel < 1 || libraryLevel > 17) return kLogInfo;
    return kLevels[libraryLevel - 1];
}

void MediaLogger::log(Media::Common::LogLevel level, const char *event, const char *pairs) {
    OSInterface *osi = Vp::mosi;
    // With no OS interface there is nowhere to log to, so the message is dropped.
    if (!osi) return;
    // Either pointer may be null and then counts as empty text, since building a std::string from
    // null is undefined.
    const std::string line = std::string(event ? event : "") + ":" + (pairs ? pairs : "");
    osi->log(OSInterface::LogLevel(engineLevel(int(level))), "%s", line.c_str());
}

void MediaLogger::logCounterMetric(const std::string &name, int value, std::map<std::string, std::string> &dimensions) {
    OXAD_LOG(kLogInfo, "MediaLogger:logCounterMetric:name=%s, value=%d", name.c_str(), value);
    if (OSInterface *osi = Vp::mosi) osi->recordCounterMetric("oxad", "lyrant_media", name, value, dimensions, metrics::kEmptyTaviraMetricId);
}

void MediaLogger::logTimerMetric(const std::string &name, long long value,
                                 std::map<std::string, std::string> &dimensions) {
    OXAD_LOG(kLogInfo, "MediaLogger:logTimerMetric:name=%s, value=%lld", name.c_str(), value);
    if (OSInterface *osi = Vp::mosi) osi->recordTimerMetric("oxad", "lyrant_media", name, value, dimensions, metrics::kEmptyTaviraMetricId);
}

// Has to run before curl is used elsewhere in the process, and needs one cleanup() for each call.
void HttpAudioFetcher::initialize() { curl_global_init(CURL_GLOBAL_SSL); }

void HttpAudioFetcher::cleanup() { curl_global_cleanup(); }

bool HttpAudioFetcher::supportsAudioSource(const AudioSource &source) {
    const std::string url = source.url();
    return iStartsWith(url, "http://") || iStartsWith(url, "https://");
}

// Answers whether a new download would finish before the buffered audio runs out. With 1200000
// bytes buffered at 40000 bytes a second and 10 s elapsed, 20 s are left; 3000000 bytes at 200000
// bytes a second take 15 s, so the answer is true. At 100000 bytes a second they take 30 s and it
// is false.
bool HttpAudioFetcher::shouldRedownloadTrack(unsigned byteRate, unsigned bytesInBuffer, float downloadRateBytesPerSec,
                                             unsigned bytesToDownload, std::chrono::seconds elapsed) {
    // Both values are divisors below. Without them no estimate is possible, and the answer is no.
    if (byteRate == 0 || downloadRateBytesPerSec == 0) {
        OXAD_LOG(kLogError, "HttpAudioFetcher:shouldRedownloadTrack:byterate =%u downloadRateBytePerSec=%f", byteRate,
                 double(downloadRateBytesPerSec));
        return false;
    }
    const float timeToDownload = float(bytesToDownload) / downloadRateBytesPerSec;
    const float timeBeforeUnderrun = float(bytesInBuffer) / float(byteRate) - float(elapsed.count());
    OXAD_LOG(kLogInfo, "HttpAudioFetcher:shouldRedownloadTrack:time to download = %f sec, time before underun = %f sec",
             double(timeToDownload), double(timeBeforeUnderrun));
    return timeToDownload <= timeBeforeUnderrun;
}

// Builds one of two sets of limits, for a download from the cloud or for one from another device.
// mcStream changes the stall count and the retry at the start for the cloud only; the label at the
// end follows it in both cases.
Media::Common::MediaConfig HttpAudioFetcher::mediaConfig(int cid, bool cloud, int uniqueIdentifier, int peerTuning,
                                                         bool mcStream) {
    Media::Common::NetworkSettings network;
    network.connectTimeoutSeconds = cloud ? 8 : 5;
    network.maxReceiveSpeed = cloud ? 0 : 262144;
    network.httpHeaders = {"UniqueIdentifier: " + std::to_string(uniqueIdentifier)};
    Media::Common::DownloadSettings download;
    download.stallThresholdSeconds = std::chrono::seconds(cloud ? 10 : 25);
    // The cloud uses 2 stalls for an mcStream and 5 otherwise, while other sources use peerTuning.
    // That value must not be negative, as the cast would turn it into a huge count.
    download.stallsBeforeAbortOrRetry = cloud ? (mcStream ? 2u : 5u) : unsigned(peerTuning);
    download.maxStallRetries = cloud ? 1 : 0;
    download.retryOnTimeoutAtStart = cloud ? !mcStream : true;
    download.allowRetries = cloud;
    download.bufferTimeSec = std::chrono::seconds(cloud ? 10 : 30);
    Media::Common::FileSettings files;
    files.tempDir = port::path(kTempDirectory);
    files.fileOption = 2;
    return Media::Common::MediaConfig(std::to_string(cid), network, download, files, mcStream ? "MC" : "QRN");
}

// The media fetcher is created last, because it receives the settings, the sink, the listener and
// this object as its delegate. The unnamed string parameter is not used.
HttpAudioFetcher::HttpAudioFetcher(std::shared_ptr<AudioPipeline::Fork> fork, const std::string &url,
                                   bool fetchingFromCloud, std::chrono::milliseconds startOffset,
                                   std::chrono::milliseconds secondOffset, int uniqueIdentifier, int peerTuning,
                                   const std::string &, bool useDemuxedSource, bool mcStream)
    : AudioFetcher(fork, "HttpAudioFetcher", url),
      mFetchingFromCloud(fetchingFromCloud),
      mStartOffset(startOffset.count()),
      mSecondOffset(secondOffset),
      mMediaConfig(mediaConfig(fork ? int(fork->id()) : InvalidCid, fetchingFromCloud, uniqueIdentifier, peerTuning,
                               mcStream)),
      mUseDemuxedSource(useDemuxedSource) {
    mSink = std::make_shared<HttpMediaSink>(mMediaConfig, fork, this);
    mListener = std::make_shared<HttpDownloadListener>(mMediaConfig, fetchingFromCloud, fork, url, mcStream,
                                                       useDemuxedSource, this);
    // The library's subscriber list is not locked: subscribe once.
    static std::once_flag subscribed;
    std::call_once(subscribed, [] { Media::Common::Logger::getLogger()->subscribe(&sMediaLogger); });
    // No playback context asks for headers of its own here.
    Media::Sourcer::PlaybackContextHeaders headers;
    // In this case the library is given a null sink and supplies its own. mSink is created all the
    // same, so activate(), trickle() and the like can call it without a check.
    const bool librarySink = useDemuxedSource && fetchingFromCloud;
    mMediaFetcher = Media::Sourcer::MediaFetcherInterface::create(
        mMediaConfig, url, startOffset, secondOffset,
        librarySink ? std::shared_ptr<Media::Sourcer::MediaSinkInterface>() : mSink, *this, mListener, headers);
    OXAD_LOG(kLogInfo, "HttpAudioFetcher:Constructor:httpAudioFetcherCreated with %s,id=%d,fork=%u",
             librarySink ? "LyrantMediaSink" : "HttpMediaSink", cid(), fork ? fork->forkId() : 0u);
}

HttpAudioFetcher::~HttpAudioFetcher() {
    // Comes first so that a library thread held up in push() can return; otherwise ending the
    // media fetcher could wait for it.
    cancelPush();
    // The library's threads call into the sink, the listener and this
    // delegate: they end with the media fetcher, before those go.
    mMediaFetcher.reset();
    OXAD_LOG(kLogInfo, "HttpAudioFetcher:Destructor:httpAudioFetcherDeleted,id=%d,fork=%u", cid(),
             mFork ? mFork->forkId() : 0u);
}

// Without a media fetcher the answer is the same as for a plain file.
int HttpAudioFetcher::playlistType() const {
    return mMediaFetcher ? int(mMediaFetcher->getPlaylistType()) : kNoPlaylist;
}

// The offset is only logged here: the start position was given to the library in the constructor.
void HttpAudioFetcher::start(int64_t offset) {
    OXAD_LOG(kLogInfo, "%s", joined("start", "id=" + std::to_string(cid()) + ", offset=" + std::to_string(offset)).c_str());
    if (mMediaFetcher) mMediaFetcher->start();
}

int64_t HttpAudioFetcher::seekCallback(int64_t offset, int whence) {
    return mMediaFetcher ? mMediaFetcher->seekTo(offset, whence) : -1;
}

// Only the first call reaches the library, until updatePipelineFork() clears the flag. The flag is
// set before the library is stopped, so an onFetchEnd() caused by the stop already sees it.
void HttpAudioFetcher::stop() {
    OXAD_LOG(kLogInfo, "%s",
             joined("stop", "id=" + std::to_string(cid()) + ", mStopRequested=" + (mStopRequested ? "1" : "0")).c_str());
    if (mStopRequested.exchange(true)) return;
    mIgnoreNextSuccess = false;
    if (mMediaFetcher) mMediaFetcher->stop();
}

void HttpAudioFetcher::activate() {
    mActive = true;
    OXAD_LOG(kLogInfo, "HttpAudioFetcher:activate:activatingTransfer,id=%d", cid());
    // Only the sink is told; the library's download is neither started nor stopped by this call or
    // by deactivate().
    mSink->setActive(true);
}

void HttpAudioFetcher::deactivate() {
    mActive = false;
    OXAD_LOG(kLogInfo, "HttpAudioFetcher:deactivate:deactivatingTransfer,id=%d", cid());
    mSink->setActive(false);
}

void HttpAudioFetcher::trickle() { mSink->trickle(); }

void HttpAudioFetcher::rateMode(FetcherRateMode mode, const std::string &reason) { mSink->rateMode(mode, reason); }

// The result is the negated start offset: a source that starts at 1500 ms gives -1500 ms. The
// demuxed source is asked first, then the media fetcher for a playlist, and a plain file needs no
// adjustment.
std::chrono::milliseconds HttpAudioFetcher::offsetAdjustment() {
    if (!mMediaFetcher) return std::chrono::milliseconds(0);
    if (mUseDemuxedSource) {
        auto source = mMediaFetcher->getDemuxedFrameSource();
        return source ? -source->getStartOffset() : std::chrono::milliseconds(0);
    }
    if (isSeekHandler()) return -mMediaFetcher->getStartOffset();
    return std::chrono::milliseconds(0);
}

// Applies only to a plain file that is still downloading; otherwise it returns false and changes
// nothing. Unlike stop() it leaves mStopRequested alone, so a later stop() still reaches the
// library.
bool HttpAudioFetcher::abortCurrentTransfer() {
    if (!mMediaFetcher || playlistType() != kNoPlaylist || mMediaFetcher->isFetchComplete()) return false;
    const auto before = std::chrono::steady_clock::now();
    mMediaFetcher->stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    OXAD_LOG(kLogInfo, "HttpAudioFetcher:%s:Original transfer successfully aborted.",
             "virtual bool Oxad::HttpAudioFetcher::abortCurrentTransfer()");
    if (took > kSlowAbort)
        OXAD_LOG(kLogWarning, "%s",
                 joined("abortCurrentTransfer", "Abort current transfer latency = " + std::to_string(took.count()))
                     .c_str());
    return true;
}

// Asks the download manager once and keeps the answer. A negative value means the length is not
// known yet, so the next call asks again. A playlist has no single length and gives -1.
int64_t HttpAudioFetcher::contentLength() {
    if (playlistType() != kNoPlaylist) {
        OXAD_LOG(kLogWarning, "%s", joined("contentLength", "Got called for playlist content, returning invalid!").c_str());
        return -1;
    }
    const int64_t known = mContentLength;
    if (known >= 0) return known;
    auto manager = mMediaFetcher ? mMediaFetcher->getDownloadManager() : nullptr;
    if (!manager) return -1;
    const int64_t length = int64_t(manager->getContentLength());
    mContentLength = length;
    return length;
}

// Playlists are the sources for which the fetcher handles seeking; a plain file is not one of
// them.
bool HttpAudioFetcher::isSeekHandler() const { return playlistType() != kNoPlaylist; }

bool HttpAudioFetcher::finished() const { return mMediaFetcher && mMediaFetcher->isFetchComplete(); }

std::shared_ptr<Media::Demuxer::DemuxedFrameSourceInterface> HttpAudioFetcher::getDemuxedFrameSource() {
    return mMediaFetcher ? mMediaFetcher->getDemuxedFrameSource() : nullptr;
}

// Clears what belongs to the previous fork, so that stop() works again, the length is asked for
// anew and verifySink() builds a new downstream sink. The listener comes last because the pointer
// is moved into it.
void HttpAudioFetcher::updatePipelineFork(std::shared_ptr<AudioPipeline::Fork> fork) {
    AudioFetcher::updatePipelineFork(fork);
    mStopRequested = false;
    mContentLength = -1;
    mSinkVerified = false;
    mListener->updatePipelineFork(std::move(fork));
}

// Works only with a demuxed source and returns false without one. The new start offset is stored
// in either case, and verifySink() and onABREnabled() use it from then on.
bool HttpAudioFetcher::seekToTime(std::chrono::milliseconds offset) {
    OXAD_LOG(kLogInfo, "%s",
             joined("seekToTime", "id=" + std::to_string(cid()) + ", seekOffset=" + std::to_string(offset.count()))
                 .c_str());
    mStartOffset = offset.count();
    // Set before the library is asked to seek, so that an onFetchEnd() arriving during the seek
    // does not push an end of stream or complete the fork.
    mSeekActive = true;
    auto source = mMediaFetcher ? mMediaFetcher->getDemuxedFrameSource() : nullptr;
    if (source) source->seekToTime(offset);
    mIgnoreNextSuccess = false;
    mSeekActive = false;
    return source != nullptr;
}

void HttpAudioFetcher::onData(Chunk chunk) { push(std::move(chunk)); }

void HttpAudioFetcher::verifySink() {
    // The exchange lets a single caller through per fork, even if several threads arrive together.
    // It also sets the flag when there is no fork; updatePipelineFork() clears it again.
    if (mSinkVerified.exchange(true) || !mFork) return;
    mFork->buildHttpFetcherDownstreamSink(mFetchingFromCloud, mFork->outputMimeType(),
                                          std::chrono::milliseconds(mStartOffset.load()), mSecondOffset);
}

bool HttpAudioFetcher::setMaximumTransferSpeed(long bytesPerSecond) {
    auto manager = mMediaFetcher ? mMediaFetcher->getDownloadManager() : nullptr;
    return manager && manager->setMaximumReceiveSpeed(bytesPerSecond);
}

void HttpAudioFetcher::setIcyMetaInterval(int interval) {
    OXAD_LOG(kLogInfo, "HttpAudioFetcher:setIcyMetaInterval:interval=%d", interval);
    auto manager = mMediaFetcher ? mMediaFetcher->getDownloadManager() : nullptr;
    if (!manager) return;
    // The callback captures a bare this and relies on the destructor ending the media fetcher
    // before the object goes.
    manager->setIcyMetaInterval(interval,
                                [this](const std::map<std::string, std::string> &metadata) { onMetadata(metadata); });
}

// Combines a variant with the fork's current identifiers and stores the result, so that
// onPipelineInfoChanged() can send it again. Without a fork the identifiers keep their defaults.
AbrPlaybackAttributes HttpAudioFetcher::addAbrAttributes(const Media::Sourcer::VariantInfo &variant,
                                                         std::chrono::milliseconds startOffset) {
    AbrPlaybackAttributes a;
    if (mFork) {
        a.requestId = mFork->messageId();
        a.contentId = mFork->contentId();
        a.clusterId = mFork->clusterId();
    }
    a.streamName = variant.streamName;
    a.codec = variant.codecs;
    a.samplingRateHz = uint32_t(variant.samplingRate);
    a.bitrateBps = uint32_t(variant.bitrate);
    // 32 bits of milliseconds reach to about 24 days.
    a.startOffsetMs = int32_t(startOffset.count());
    OXAD_LOG(kLogInfo, "HttpAudioFetcher:addAbrAttributes:variant=%s,messageId=%s,contentId=%s,clusterId=%s",
             a.toString().c_str(), a.requestId.c_str(), a.contentId.c_str(), a.clusterId.c_str());
    std::lock_guard<std::mutex> lock(mAbrMutex);
    mAbrAttributes.insert(a);
    return a;
}

void HttpAudioFetcher::sendAbrAttributes(const AbrPlaybackAttributes &attributes) {
    // The work manager has no adaptive-bitrate queue yet: the event is logged.
    OXAD_LOG(kLogInfo, "HttpAudioFetcher:sendAbrAttributes:attributes=%s", attributes.toString().c_str());
}

// Sends the stored attributes again with the identifiers the fork has now. Only the copies are
// changed; the stored entries keep the identifiers they were added with.
void HttpAudioFetcher::onPipelineInfoChanged() {
    std::vector<AbrPlaybackAttributes> stored;
    {
        // Copies under the lock and sends after it, so that addAbrAttributes() is not held up by
        // the sending.
        std::lock_guard<std::mutex> lock(mAbrMutex);
        stored.assign(mAbrAttributes.begin(), mAbrAttributes.end());
    }
    for (AbrPlaybackAttributes a : stored) {
        if (mFork) {
            a.requestId = mFork->messageId();
            a.contentId = mFork->contentId();
            a.clusterId = mFork->clusterId();
        }
        sendAbrAttributes(a);
    }
}

void HttpAudioFetcher::onFetchStart(Media::Sourcer::PlaylistType type) {
    // The pointer is null until create() returns in the constructor, and again from the moment the
    // destructor resets it, while library threads may still be calling.
    if (!mMediaFetcher) {
        OXAD_LOG(kLogWarning, "%s", joined("onFetchStart", "Lyrant has a reference to a dead MediaFetcherDelegate").c_str());
        return;
    }
    mListener->updatePlaylistType(int(type));
    if (type == kHls || type == kPls) {
        // Playlists get their type here, except DASH, for which onABREnabled() passes on the
        // codecs of the variant. A plain file from another device has its headers requested
        // instead.
        mListener->onMimeType("");
    } else if (type != kDash && !mFetchingFromCloud) {
        if (auto manager = mMediaFetcher->getDownloadManager()) manager->requestHeaders(mSourceUrl);
    }
    if (OSInterface *osi = Vp::mosi) {
        if (mFork) osi->onFirstByteRead(mFork->messageId(), mFork->contentId(), mFork->clusterId());
    }
}

// Sorts the outcomes in a fixed order: a reset, and the success that follows it, end here first,
// then a requested stop, then a failure, then a running seek. Only what is left pushes an end of
// stream and completes the fork as successful.
void HttpAudioFetcher::onFetchEnd(Media::Sourcer::PlaylistType type, Media::Sourcer::MediaFetchResult result,
                                  Media::Sourcer::MediaError error) {
    OXAD_LOG(kLogInfo, "HttpAudioFetcher:onFetchEnd:id=%d,writeResult=%d,error=%d,reason=%s,ignore=%d", cid(),
             int(result.status), int(error), result.reason.c_str(), mIgnoreNextSuccess ? 1 : 0);
    mListener->onHttpStatus(502);
    switch (result.status) {
        case kFetchWriteSuccess:
        case kFetchWriteEncrypted:
            // A reset is followed by a success that does not mean the track is done. The exchange
            // uses the flag up, so that one is skipped and the next success counts.
            if (mIgnoreNextSuccess.exchange(false)) {
                OXAD_LOG(kLogInfo, "HttpAudioFetcher:onFetchEnd:id=%d,ignoring SUCCESS due to previous WRITE_RESET", cid());
                return;
            }
            break;
        case kFetchWriteFailure:
            OXAD_LOG(kLogError, "HttpAudioFetcher:onFetchEnd:id=%d,reason=%s,error=%d", cid(), result.reason.c_str(),
                     int(error));
            // This comes before the check for a requested stop, so a failure after stop() is still
            // reported, although it no longer completes the fork.
            if (mFork) {
                mFork->reportDownloadTrackFailureWithMetadata("FailedDownloadTrackFromCloud", "1", false, nullptr);
                mFork->reportDownloadTrackFailureWithMetadata("FailedDownloadTrackFromCloud_error",
                                                              "MediaFetchWriteAborted_" + std::to_string(int(error)),
                                                              true, int(error), nullptr);
                mFork->onTearDownExpected("");
            }
            break;
        case kFetchWriteReset:
            OXAD_LOG(kLogInfo, "HttpAudioFetcher:onFetchEnd:id=%d,ignoring WRITE_RESET", cid());
            mIgnoreNextSuccess = true;
            return;
        default: break;
    }
    if (type == kNoPlaylist && !mFetchingFromCloud) {
        // The metric takes an integer, so the factor of 1000 keeps three decimals: 12.5 is
        // recorded as 12500.
        if (OSInterface *osi = Vp::mosi)
            osi->recordCounterMetric("oxad", "TransferHealth", "ThroughputMbps_MasterToSlave",
                                     int(result.throughput * 1000), {}, metrics::kEmptyTaviraMetricId);
    }
    // Whoever called stop() is done with this transfer, so the fork gets neither an end of stream
    // nor a completion.
    if (mStopRequested) {
        OXAD_LOG(kLogInfo, "HttpAudioFetcher:onFetchEnd:stop is requested, exiting for id=%d", cid());
        return;
    }
    // An encrypted fetch is a success with extra figures to report, so it carries on below and
    // completes like the plain one.
    if (result.status == kFetchWriteEncrypted) {
        if (std::shared_ptr<AudioPipelineManager> manager = Vp::mapm)
            manager->onEncryptedFetchComplete(result.segments, result.decryptionFailures);
    }
    if (result.status == kFetchWriteFailure) {
        if (mFork) mFork->onFetchComplete(false);
        return;
    }
    // After a seek there is more to play, and completing the fork now would end the track early.
    if (mSeekActive) {
        OXAD_LOG(kLogInfo, "%s",
                 joined("onFetchEnd", "seeking active! Ignoring fetch end for fetcher =" + std::to_string(cid())).c_str());
        return;
    }
    // The end of stream goes down before the fork is told of the completion. With a demuxed source
    // none is pushed.
    if (!mUseDemuxedSource) pushEos();
    if (mFork) mFork->onFetchComplete(true);
}

// Passes the chosen variant's bitrate, sample rate and codecs on to the fork, the pipeline and the
// listener. Without a fork it does nothing, and the pipeline is skipped if it no longer exists.
void HttpAudioFetcher::onABREnabled(const Media::Sourcer::VariantInfo &variant) {
    if (!mFork) return;
    mFork->bitrate(uint32_t(variant.bitrate));
    if (std::shared_ptr<AudioPipeline> pipeline = mFork->pipeline().lock()) {
        const int32_t rate = variant.samplingRate;
        // A rate outside the accepted range is passed on as 0: 44100 goes through unchanged, while
        // -1 becomes 0.
        pipeline->upstreamSampleRate(rate >= 1 && rate <= 2147483646 ? int(rate) : 0);
    }
    mListener->onMimeType(variant.codecs);
    sendAbrAttributes(addAbrAttributes(variant, std::chrono::milliseconds(mStartOffset.load())));
}

void HttpAudioFetcher::onNewBitrateAdded(const Media::Sourcer::VariantInfo &, const Media::Sourcer::VariantInfo &next,
                                         float timeOffsetSec, unsigned) {
    if (mFork) mFork->bitrate(uint32_t(next.bitrate));
    // The time of the switch becomes the start offset in whole milliseconds, so 12.5 s is sent as
    // 12500.
    sendAbrAttributes(addAbrAttributes(next, std::chrono::milliseconds(int64_t(timeOffsetSec * 1000))));
}

void HttpAudioFetcher::onDiscontinuity(unsigned) {
    if (!mFork) return;
    // The fork holds the pipeline weakly, so it may be gone, and then there is no flag to set.
    if (std::shared_ptr<AudioPipeline> pipeline = mFork->pipeline().lock()) pipeline->setDiscontFlag(true);
}

std::set<std::string> HttpAudioFetcher::getNonAllowedCodecs() {
    // Every member plays every DASH codec the library offers here.
    return {};
}

std::set<long> HttpAudioFetcher::getAllowedSamplingRates() { return {22050, 44100, 48000}; }

// Without a fork or a cluster the answer is false, which leads the two callers below to their
// stricter rules.
bool HttpAudioFetcher::singletonCluster() const {
    std::shared_ptr<DeviceCluster> cluster = mFork ? mFork->cluster() : nullptr;
    return cluster && cluster->configuredDeviceIds().size() == 1;
}

// With more than one device only Opus may change bitrate in mid-stream. A single device also
// allows FLAC and codecs that begin with "mp4a.".
bool HttpAudioFetcher::isMidStreamABRSupported(const Media::Sourcer::VariantInfo &variant) {
    const bool isOpus = variant.codecs == "opus";
    // compare() shortens the range to the text it has, so a short name simply does not match:
    // "mp4a.40.2" does, "mp4a" does not.
    const bool isAppleMusic = variant.codecs.compare(0, 5, "mp4a.") == 0;
    const bool isFlac = variant.codecs == "flac";
    if (!singletonCluster()) return isOpus;
    OXAD_LOG(10, "HttpAudioFetcher:isMidStreamABRSupported:bitrate=%ld,codecs=%s,isOpus=%d,isAppleMusic=%d,isSingleton=%d",
             long(variant.bitrate), variant.codecs.c_str(), isOpus, isAppleMusic, 1);
    return isOpus || isAppleMusic || isFlac;
}

// Returns true unless a single device plays a playlist that leaves the choice open. HLS is then
// free to change format, and DASH is too, except for the codecs tested at the end.
bool HttpAudioFetcher::shouldLimitABRToSameFormat(const Media::Sourcer::VariantInfo &variant) {
    if (!singletonCluster()) return true;
    const int type = playlistType();
    if (type == kHls) return false;
    if (type != kDash) return true;
    // "mha1" may appear anywhere in the text, but "ec-3" has to be the whole of it, so a list that
    // merely contains "ec-3" does not match.
    return variant.codecs.find("mha1") != std::string::npos || variant.codecs == "ec-3";
}

// Ends the seek state, so that the next successful onFetchEnd() counts as the end of the track
// again.
void HttpAudioFetcher::onMediaSourceSeek(long long offset, bool useDemux) {
    OXAD_LOG(kLogInfo, "%s",
             joined("onMediaSourceSeek", "media fetcher seeking complete. id=" + std::to_string(cid()) +
                                             ", offset=" + std::to_string(offset) + ", useDemux=" + (useDemux ? "1" : "0"))
                 .c_str());
    mIgnoreNextSuccess = false;
    mSeekActive = false;
}

// The identifiers come from the fork, so metadata that arrives without one is dropped.
void HttpAudioFetcher::onMetadata(const std::map<std::string, std::string> &metadata) {
    if (OSInterface *osi = Vp::mosi) {
        if (mFork) osi->onStreamMetadataExtracted(mFork->messageId(), mFork->contentId(), metadata);
    }
}

// The fork is told even for a plain file, in which case the name is empty.
void HttpAudioFetcher::onPlaylistTypeUpdated(Media::Sourcer::PlaylistType type, const std::string &) {
    const std::string name = playlistName(int(type));
    OXAD_LOG(kLogInfo, "HttpAudioFetcher:onPlaylistTypeUpdated:playlistType=%s,id=%d", name.c_str(), cid());
    if (mFork) mFork->onPlaylistTypeUpdated(name);
}

}  // namespace Oxad
