/*
 * Wraps one run of the library's fetcher: it builds the fetcher with a sink and a download
 * listener, forwards calls to it and turns its callbacks into calls on the owner and the observer.
 * A session runs once, so a restart needs a new one. Failures arrive by two ways, the library's
 * report at the end of a fetch and the reader of the frames, and both go through reportError,
 * which tells the observer once at most and nothing after a stop. The forwardSeeks setting decides
 * whether the library's seek and duration requests reach the observer or are left to the frame
 * source.
 */
#include "MediaSession.h"

#include "lyrant/Log.h"
#include "media/network/DownloadListener.h"
#include "media/playlists/PlaylistTypes.h"

namespace lyrant {
namespace audioFetchers {

namespace {

const char *const kComponent = "MediaSession";
const char *const kDefaultTempDir = "/tmp";
constexpr long kFirstErrorStatus = 400;
constexpr long kFirstSuccessStatus = 200;
constexpr long kFirstRedirectStatus = 300;

using Media::FetcherQueue::FetcherQueueInterface;

FetcherRateMode engineRateMode(FetcherQueueInterface::FetcherRateMode mode) {
    switch (mode) {
        case FetcherQueueInterface::Halt:
            return FETCHER_RATE_HALT;
        case FetcherQueueInterface::Trickle:
            return FETCHER_RATE_TRICKLE;
        case FetcherQueueInterface::Full:
            return FETCHER_RATE_FULL;
        // A library mode without a counterpart becomes "unchanged", so the observer does not get a
        // number that its own enum lacks.
        default:
            return FETCHER_RATE_UNCHANGED;
    }
}

PlaybackAttributes attributesOf(const Media::Sourcer::VariantInfo &variant) {
    PlaybackAttributes attributes;
    attributes.name = variant.streamName;
    attributes.codec = variant.codecs;
    attributes.samplingRateHz = variant.samplingRate;
    attributes.dataRateBps = variant.bitrate;
    return attributes;
}

}  // namespace

MediaSessionSettings MediaSessionSettings::of(const std::string &url, const std::string &sourceId,
                                              const std::string &playerName, const PlaybackContextHeaders &headers,
                                              const std::shared_ptr<ClientConfigDelegate> &clientConfig,
                                              int64_t startOffsetMs, int64_t endOffsetMs, bool forwardSeeks) {
    MediaSessionSettings settings;
    settings.url = url;
    settings.sourceId = sourceId;
    settings.playerName = playerName;
    settings.headers = headers;
    // The delegate is optional, and without one temporary files go to the default directory.
    settings.tempDir = clientConfig ? clientConfig->getTempDir() : kDefaultTempDir;
    settings.startOffsetMs = startOffsetMs;
    settings.endOffsetMs = endOffsetMs;
    settings.forwardSeeks = forwardSeeks;
    return settings;
}

// The library's listener, which also keeps the status of the last error
// answer (the library's own failure report has none for a plain file).
class MediaSession::StatusListener : public Media::Network::DefaultDownloadListener {
public:
    StatusListener(const Media::Common::MediaConfig &config,
                   std::function<void(const std::map<std::string, std::string> &)> icyHeaders)
        : DefaultDownloadListener(config, std::move(icyHeaders)) {}
    void onHttpStatus(long status) override {
        // An error answer is kept until a success clears it: 404 stores 404, a following 302
        // leaves it and a 200 resets it to 0. A download that failed once and then succeeded is
        // therefore not blamed for a later demuxing failure.
        if (status >= kFirstErrorStatus) {
            mErrorStatus = status;
        } else if (status >= kFirstSuccessStatus && status < kFirstRedirectStatus) {
            mErrorStatus = 0;
        }
        DefaultDownloadListener::onHttpStatus(status);
    }
    long errorStatus() const { return mErrorStatus.load(); }

private:
    // Atomic because the download callback writes it while the thread reading frames or ending the
    // fetch may read it.
    std::atomic<long> mErrorStatus{0};
};

// Only stores the settings; the fetcher is made in build(). The owner is held by plain reference,
// so it has to outlive every callback that reaches it, while the observer is held weakly and may
// go at any time.
MediaSession::MediaSession(const MediaSessionSettings &settings,
                           std::weak_ptr<AudioFetcher::AudioFetcherObserver> observer, AudioFetcher &owner)
    : mSettings(settings),
      mObserver(std::move(observer)),
      mOwner(owner),
      mConfig(Media::Common::MediaConfigBuilder(settings.sourceId, settings.playerName)
                  .setTempDir(settings.tempDir)
                  .build()) {}

std::shared_ptr<MediaSession> MediaSession::create(const MediaSessionSettings &settings,
                                                   std::weak_ptr<AudioFetcher::AudioFetcherObserver> observer,
                                                   AudioFetcher &owner) {
    // A shared_ptr must own the session before build() runs, because build() calls
    // shared_from_this(), which fails inside a constructor.
    std::shared_ptr<MediaSession> session(new MediaSession(settings, std::move(observer), owner));
    session->build();
    return session;
}

// The listener and the sink come first because the fetcher is created with them. The header
// callback looks mFetcher up when it is called, and while that is still null the cast gives null
// and the headers are dropped.
void MediaSession::build() {
    // ICY headers only come once the fetcher runs, which it does by then.
    mListener = std::make_shared<StatusListener>(mConfig, [this](const std::map<std::string, std::string> &headers) {
        if (auto impl = std::dynamic_pointer_cast<Media::Sourcer::MediaFetcherImpl>(mFetcher)) {
            impl->onIcyHeaders(headers);
        }
    });
    mSink = std::make_shared<Media::Sourcer::LyrantMediaSink>(mConfig, Media::Network::ClockInterface::defaultClock(),
                                                              nullptr);
    // A weak reference, since the session owns the sink: a strong one would form a cycle and
    // neither would be freed.
    mSink->setObserver(std::weak_ptr<FetcherQueueInterface::Observer>(shared_from_this()));
    mFetcher = Media::Sourcer::MediaFetcherInterface::create(
        mConfig, mSettings.url, std::chrono::milliseconds(mSettings.startOffsetMs),
        std::chrono::milliseconds(mSettings.endOffsetMs), mSink, *this, mListener, mSettings.headers);
}

MediaSession::~MediaSession() {
    // The library's threads end before what they call goes.
    if (mFetcher) mFetcher->stop();
    // The fetcher is dropped here, while the sink, the listener and the settings still exist, so
    // its release does not depend on the order in which the members are declared.
    mFetcher.reset();
}

void MediaSession::start() {
    // Repeated and simultaneous calls start the fetcher once. A stopped session does not run again
    // through start(), as the flag is already used up. The started mark is set before the fetcher
    // starts, so it already holds when the first callbacks arrive.
    std::call_once(mStarted, [this] {
        mStartedOnce = true;
        LogEntry::log(LogLevel::INFO, LogEntry(kComponent, "start")
                                          .kv("name", mSettings.playerName)
                                          .kv("id", mSettings.sourceId)
                                          .kv("startOffsetMs", mSettings.startOffsetMs));
        mFetcher->start();
    });
}

void MediaSession::stop() {
    // The mark comes before the stop, because stopping can itself make the library report an end
    // or a failure. onFetchEnd and reportError see the mark and stay silent, where the other order
    // could show a wanted stop as an error.
    mStopped = true;
    mFetcher->stop();
}

int32_t MediaSession::readData(uint8_t *buffer, int32_t capacity) {
    const int32_t read = mFetcher->readData(buffer, capacity);
    // Only real bytes count as a start. A read of 0 or a negative result tells the owner nothing.
    if (read > 0) mOwner.maybeFetchStarted();
    return read;
}

int64_t MediaSession::seekTo(int64_t offset, int32_t whence) { return mFetcher->seekTo(offset, whence); }
bool MediaSession::isSeekable() const { return mFetcher->isSeekable(); }
bool MediaSession::isSeekableMidPlayback() const { return mFetcher->isSeekableMidPlayback(); }
bool MediaSession::isLiveStream() const { return mFetcher->isLiveStream(); }
int64_t MediaSession::startOffsetMs() const {
    // INVALID is the type of a plain file. When seeks are forwarded, its bytes run from the
    // beginning of the file and the track does the seeking, so times count from 0 even with a
    // start offset of 30000. In the other cases the fetcher's own offset holds.
    if (mSettings.forwardSeeks && mFetcher->getPlaylistType() == Media::Sourcer::INVALID) return 0;
    return mFetcher->getStartOffset().count();
}
Media::Sourcer::PlaylistType MediaSession::playlistType() const { return mFetcher->getPlaylistType(); }

std::string MediaSession::playlistTypeName() const {
    return Media::Sourcer::PlaylistParseUtil::playlistTypeToString(mFetcher->getPlaylistType());
}

bool MediaSession::playbackAttributes(PlaybackAttributes &attributes) const {
    const auto variant = mFetcher->getCurrentVariantInfo();
    // Without a valid variant the caller's attributes stay as they were, so they count only when
    // the result is true.
    if (!variant.isValid()) return false;
    attributes = attributesOf(variant);
    return true;
}

PlaybackReports MediaSession::playbackReports(int64_t offsetMs) {
    PlaybackReports reports;
    for (const auto &report : mFetcher->getLatestBitrateSwitchReports(std::chrono::milliseconds(offsetMs))) {
        PlaybackReport made;
        made.startOffset = report.startOffset;
        made.endOffset = report.endOffset;
        made.playbackAttributes = attributesOf(report.variantInfo);
        // The duration is derived from the two offsets: a variant played from 10000 to 25000 gets
        // 15000.
        made.duration = report.endOffset - report.startOffset;
        reports.push_back(made);
    }
    return reports;
}

void MediaSession::updatePlaybackOffset(int64_t offsetMs) {
    mFetcher->updatePlaybackOffset(std::chrono::milliseconds(offsetMs));
}

void MediaSession::setForeground(bool foreground) { mSink->setForeground(foreground); }

uint32_t MediaSession::bytesBuffered() const { return mSink->buffer()->bytesOnHand(); }

void MediaSession::setSourceBitrate(uint32_t bitsPerSecond) {
    // A rate of 0 is ignored and the sink keeps its capacity. Otherwise the sink is asked for room
    // for the configured buffer time at this rate.
    if (bitsPerSecond == 0) return;
    mSink->requestSinkCapacity(static_cast<unsigned>(mConfig.bufferTimeSec.count()), bitsPerSecond);
}

// Can be null, so the callers test the result before they use it.
std::shared_ptr<Media::Demuxer::DemuxedFrameSourceImpl> MediaSession::frameSource() {
    return mFetcher->getDemuxedFrameSource();
}

void MediaSession::reportError(const std::string &message, utils::LyrantError::MediaError error) {
    // One failure often shows twice, at the end of the fetch and in the broken read, possibly on
    // two threads. The exchange lets exactly one of them through. The stop is tested first, so a
    // silenced error does not use up the single report.
    if (mStopped || mErrorReported.exchange(true)) return;
    LogEntry::log(LogLevel::ERROR, LogEntry(kComponent, "fetchFailed")
                                       .kv("name", mSettings.playerName)
                                       .kv("id", mSettings.sourceId)
                                       .kv("message", message)
                                       .kv("error", static_cast<int>(error)));
    if (auto told = observer()) told->onFetchError(message, error);
}

void MediaSession::reportStreamError() {
    // A demuxer starved by a refused download fails too, so the HTTP status is looked at first.
    // With 403 the message is "fetchFailed,httpStatus=403" and the error follows from the status;
    // only with 0 is the stream itself called impossible to demux.
    const long status = mListener->errorStatus();
    if (status != 0) {
        reportError("fetchFailed,httpStatus=" + std::to_string(status),
                    utils::LyrantError::mediaErrorFromDownloaderError(status));
        return;
    }
    reportError("demuxFailed", utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX);
}

void MediaSession::onFetchStart(Media::Sourcer::PlaylistType type) {
    // A plain file's bytes start at its beginning: its track is to seek to
    // the start offset (the library asks so only for a URL it took for a
    // playlist first).
    if (type != Media::Sourcer::INVALID || mSettings.startOffsetMs <= 0) return;
    // Going through onMediaSourceSeek applies its two checks here as well: nothing is sent unless
    // seeks are forwarded, and the start seek is sent once even if the library asks for it too.
    onMediaSourceSeek(mSettings.startOffsetMs, true);
}

void MediaSession::onFetchEnd(Media::Sourcer::PlaylistType, Media::Sourcer::MediaFetchResult result,
                              Media::Sourcer::MediaError error) {
    constexpr int32_t kEnded = 0;
    constexpr int32_t kEndedEncrypted = 1;
    constexpr int32_t kFailed = 2;
    if (mStopped) return;
    // An encrypted stream that ends counts as complete, like a plain end. A status that is none of
    // the three is ignored, so it neither completes nor fails the fetch.
    if (result.status == kEnded || result.status == kEndedEncrypted) {
        mOwner.maybeFetchComplete();
        return;
    }
    if (result.status != kFailed) return;
    // An error answer of the server names the failure best.
    const long status = mListener->errorStatus();
    // The HTTP status comes first, then the library's own error. A failure that arrives with
    // MEDIA_ERROR_NONE becomes UNKNOWN, since the observer would otherwise hear of a failure whose
    // code says there was none.
    utils::LyrantError::MediaError reported = error;
    if (status != 0) {
        reported = utils::LyrantError::mediaErrorFromDownloaderError(status);
    } else if (reported == utils::LyrantError::MEDIA_ERROR_NONE) {
        reported = utils::LyrantError::MEDIA_ERROR_UNKNOWN;
    }
    // A reason of "timeout" with status 503 gives "timeout,httpStatus=503", and an empty reason
    // with status 0 gives plain "fetchFailed".
    std::string message = result.reason.empty() ? "fetchFailed" : result.reason;
    if (status != 0) message += ",httpStatus=" + std::to_string(status);
    reportError(message, reported);
}

void MediaSession::onABREnabled(const Media::Sourcer::VariantInfo &) {}

void MediaSession::onNewBitrateAdded(const Media::Sourcer::VariantInfo &, const Media::Sourcer::VariantInfo &, float,
                                     unsigned) {
    if (auto told = observer()) told->onNewBitrateAdded();
}

void MediaSession::onDiscontinuity(unsigned) {
    if (auto told = observer()) told->onDiscontinuity();
}

std::set<std::string> MediaSession::getNonAllowedCodecs() { return {}; }
std::set<long> MediaSession::getAllowedSamplingRates() { return {}; }
// Variants may change in mid-stream, also to another format. The frame source copes with that,
// since it makes a new descriptor as soon as the codec parameters differ.
bool MediaSession::isMidStreamABRSupported(const Media::Sourcer::VariantInfo &) { return true; }
bool MediaSession::shouldLimitABRToSameFormat(const Media::Sourcer::VariantInfo &) { return false; }

void MediaSession::onMediaSourceSeek(long long offset, bool useDemux) {
    // The library asks a plain file's track to seek to the start offset,
    // also when that is 0, where the track already is.
    if (!mSettings.forwardSeeks || offset <= 0) return;
    // The start seek can be asked for by the library and by onFetchStart. With a start offset of
    // 30000 the first request for 30000 passes and the next is dropped, while one for 45000 does
    // not touch the mark and passes.
    if (offset == mSettings.startOffsetMs && mStartSeekSent.exchange(true)) return;
    if (auto told = observer()) told->onFetcherSeek(static_cast<uint32_t>(offset), useDemux);
}

void MediaSession::onMediaSourcePlayDuration(unsigned duration) {
    // Without forwarded seeks the frame source ends the stream itself, so the observer is not
    // given a duration to stop at.
    if (!mSettings.forwardSeeks) return;
    if (auto told = observer()) told->onFetcherPlayDuration(duration);
}

void MediaSession::onMetadata(const std::map<std::string, std::string> &metadata) {
    if (auto told = observer()) told->onMetadata(metadata);
}

void MediaSession::onPlaylistTypeUpdated(Media::Sourcer::PlaylistType, const std::string &) {}

void MediaSession::onReadBlocked(int64_t milliseconds) {
    if (auto told = observer()) told->onFetcherBlocked(milliseconds);
}

void MediaSession::onRateModeChange(FetcherQueueInterface::FetcherRateMode previous,
                                    FetcherQueueInterface::FetcherRateMode current) {
    if (auto told = observer()) told->onFetcherRateChange(engineRateMode(previous), engineRateMode(current));
}

}  // namespace audioFetchers
}  // namespace lyrant
