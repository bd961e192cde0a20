// The FFmpeg track's construction, its decoding thread and its error and
// state reports.
#include "lyrant/LibavAudioTrack.h"

#include <system_error>
#include <thread>

#include "LibavLogBridge.h"
#include "lyrant/AudioRenderer.h"
#include "lyrant/DecoderDelegateFactory.h"
#include "lyrant/MetricNames.h"

namespace lyrant {

namespace {

const char *const kComponent = "LibavAudioTrack";
const char *const kThreadName = "LyrantDecodingT";
const char *const kDecoderMutex = "mDecoderMutex";
const char *const kEndTrackMutex = "mEndTrackMutex";
constexpr uint32_t kQueueBuffers = 50;
// Size of the scratch block that transferPcm() reuses for each step.
constexpr size_t kPcmBlockBytes = 2048;
// Allowed for a whole segment, not in a row: a good chunk in between does not set the count back.
constexpr int kMostReadRetries = 1024;
// Counted in a row: a decoded chunk, an end of data or a new segment sets the count back to 0.
constexpr uint32_t kMostInvalidChunks = 10;

// The track whose decoding thread this is.
thread_local const LibavAudioTrack *tDecodingTrack = nullptr;

}  // namespace

std::shared_ptr<AudioTrack> AudioTrack::create(const std::string &name, MetricsDelegate &metrics,
                                               std::shared_ptr<Token> token,
                                               std::shared_ptr<ResourceInterface> resource, int pcmSourceSampleRate,
                                               std::shared_ptr<AudioRenderer> renderer,
                                               std::shared_ptr<Observer> observer,
                                               std::shared_ptr<TagStripDelegate> tagStripDelegate,
                                               std::shared_ptr<ClientConfigDelegate> clientConfig,
                                               std::shared_ptr<MediaFramePoolInterface> framePool,
                                               ResourceType resourceType) {
    return LibavAudioTrack::create(name, metrics, std::move(token), std::move(resource), pcmSourceSampleRate,
                                   std::move(renderer), std::move(observer), std::move(tagStripDelegate),
                                   std::move(clientConfig), std::move(framePool), resourceType,
                                   std::make_shared<AVWrapper>());
}

// Replaces a null facade with a real one, so callers may leave it out. The constructor starts no
// thread: decoding begins with initialize().
std::shared_ptr<LibavAudioTrack> LibavAudioTrack::create(
    const std::string &name, MetricsDelegate &metrics, std::shared_ptr<Token> token,
    std::shared_ptr<ResourceInterface> resource, int pcmSourceSampleRate, std::shared_ptr<AudioRenderer> renderer,
    std::shared_ptr<Observer> observer, std::shared_ptr<TagStripDelegate> tagStripDelegate,
    std::shared_ptr<ClientConfigDelegate> clientConfig, std::shared_ptr<MediaFramePoolInterface> framePool,
    ResourceType resourceType, std::shared_ptr<AVWrapper> facade) {
    installLibavLogBridge();
    if (!facade) facade = std::make_shared<AVWrapper>();
    return own(new LibavAudioTrack(name, metrics, std::move(token), std::move(resource), pcmSourceSampleRate,
                                   std::move(renderer), std::move(observer), std::move(tagStripDelegate),
                                   resourceType, std::move(clientConfig), std::move(framePool), std::move(facade)));
}

// The order of initialization matters. The base class comes first, so the URI is read before the
// resource is moved into its member. The playback configuration is read through mRenderer, because
// the parameter is empty after the move; mRenderer must therefore stay declared ahead of
// mPlaybackConfig. A null client config is replaced by a default one, which is why
// bufferingProfile() uses it without a check.
LibavAudioTrack::LibavAudioTrack(const std::string &name, MetricsDelegate &metrics, std::shared_ptr<Token> token,
                                 std::shared_ptr<ResourceInterface> resource, int pcmSourceSampleRate,
                                 std::shared_ptr<AudioRenderer> renderer, std::shared_ptr<Observer> observer,
                                 std::shared_ptr<TagStripDelegate> tagStripDelegate, ResourceType resourceType,
                                 std::shared_ptr<ClientConfigDelegate> clientConfig,
                                 std::shared_ptr<MediaFramePoolInterface> framePool, std::shared_ptr<AVWrapper> facade)
    : AudioTrack(std::move(token), resource ? resource->getUri() : "", name, metrics),
      mAVWrapper(facade ? std::move(facade) : std::make_shared<AVWrapper>()),
      mResource(std::move(resource)),
      mPcmSourceSampleRate(pcmSourceSampleRate),
      mRenderer(std::move(renderer)),
      mObserver(std::move(observer)),
      mResourceType(resourceType),
      mClientConfig(clientConfig ? std::move(clientConfig) : std::make_shared<ClientConfigDelegate>()),
      mTagStripDelegate(std::move(tagStripDelegate)),
      mPlaybackConfig(mRenderer ? mRenderer->getPlaybackConfiguration() : PlaybackConfig::defaultConfig()) {
    // Made in the body, not in the initializer list, because bufferingProfile() needs
    // mClientConfig and mResourceType to be set.
    mQueue = std::make_unique<BufferQueuePooled>(bufferingProfile().initialBufferTimeMs, std::move(framePool),
                                                 kQueueBuffers);
    // The renderer outlives the queue: this track holds it.
    // It wakes the renderer once the queue holds what the renderer waits
    // for: a wake-up at every buffer of a priming would take the decoding
    // thread's core from it for nothing. A renderer woken from its wait is
    // let run first: woken onto this thread's core, it would otherwise wait
    // for the decoding to use up its turn.
    if (mRenderer) {
        mQueue->setPushListener([this, renderer = mRenderer.get()] {
            if (isDecodeBufferPrimed() && renderer->wake()) std::this_thread::yield();
        });
    }
    // The buffered time the renderer waits for. endTrack() and an end of data while buffering
    // lower it to 0, so that whatever is queued is enough; a seek puts the profile's value back.
    mPrimingThresholdMs = bufferingProfile().initialBufferTimeMs;
    LogEntry::log(LogLevel::DEBUG_8, entry("LibavAudioTrack").kv("initialBufferTime(ms)", mPrimingThresholdMs.load()));
}

// The decoding thread uses the queue, the decoder and the mutexes, so it must be stopped before
// the members go. Destroying a std::thread that is still joinable would also terminate the
// process.
LibavAudioTrack::~LibavAudioTrack() {
    LogEntry::log(LogLevel::DEBUG, entry("~LibavAudioTrack").kv("reason", "begin"));
    LibavAudioTrack::stopDecodingThread();
    LogEntry::log(LogLevel::DEBUG, entry("~LibavAudioTrack").kv("reason", "end"));
}

// Gets rid of the track once nobody holds it. On a foreign thread it is deleted at once and the
// destructor waits for the decoding thread. On the decoding thread that is impossible: a thread
// cannot join itself, and the track's methods are still on its stack.
void LibavAudioTrack::release() {
    if (tDecodingTrack != this) {
        delete this;
        return;
    }
    // Its own decoding thread let go of the last pointer: the thread stops
    // decoding and frees the track once it is out of the track's code.
    mFreeWhenDecodingEnds.store(true);
    {
        auto lock = lockTraced(mDecoderMutex, kDecoderMutex, kComponent, "release");
        mPerformDecoding = false;
    }
    flushQueues();
}

void LibavAudioTrack::flushQueues() { mQueue->flush(); }

LogEntry LibavAudioTrack::entry(const char *event) const {
    const auto info = trackInformation();
    LogEntry made(kComponent, event);
    made.kv("name", info->name).kv("id", info->idText());
    return made;
}

// Asks the client config anew at each call, so a changed configuration takes effect with the next
// seek. Raw PCM gets the second profile, like every type other than RESOURCE_TYPE_DEMUXED_FIRST.
TrackConfig::Profile LibavAudioTrack::bufferingProfile() const {
    const TrackConfig config = mClientConfig->getTrackConfig();
    return mResourceType == RESOURCE_TYPE_DEMUXED_FIRST ? config.first : config.second;
}

void LibavAudioTrack::recordCount(const char *metric) {
    metrics().recordCount(composeMetricName(trackInformation()->name, metric), 1, {});
}

void LibavAudioTrack::initialize() {
    mDecodingThread = std::thread([this] {
        // Lets release() tell that it runs on this track's own decoding thread.
        tDecodingTrack = this;
        decodingThread();
        tDecodingTrack = nullptr;
        // Must stay the last statement, since nothing of the track may be touched after it. The
        // destructor then calls stopDecodingThread() on this very thread, which detaches it
        // instead of joining.
        if (mFreeWhenDecodingEnds.load()) delete this;
    });
    utils::ThreadUtil::setThreadName(mDecodingThread, kThreadName);
}

// Takes mDecoderMutex itself; code that already holds it uses isDecodingLocked(). The answer may
// be out of date as soon as the lock is gone, so the decoding loops ask again at each step.
bool LibavAudioTrack::isDecoding(const std::string &caller) {
    auto lock = lockTraced(mDecoderMutex, kDecoderMutex, kComponent, "isDecoding");
    return isDecodingLocked(caller);
}

// Called with mDecoderMutex held. The caller's name becomes the event of the warning that is
// logged when decoding has been stopped.
bool LibavAudioTrack::isDecodingLocked(const std::string &caller) {
    if (!mPerformDecoding) {
        const auto info = trackInformation();
        LogEntry::log(LogLevel::WARNING, LogEntry(kComponent, caller)
                                             .kv("name", info->name)
                                             .kv("id", info->idText())
                                             .kv("reason", "destructed"));
    }
    return mPerformDecoding;
}

// Ends decoding and waits for the thread to finish. It may be called again: a thread already
// joined, or not yet started, is no longer joinable, and the call then only logs and returns.
void LibavAudioTrack::stopDecodingThread() {
    {
        auto lock = lockTraced(mDecoderMutex, kDecoderMutex, kComponent, "stopDecodingThread");
        mPerformDecoding = false;
    }
    // Comes after the flag is cleared: the flush wakes a thread that waits for room in the queue,
    // and it must then find decoding stopped. The other way round it could fill the queue and wait
    // again.
    mQueue->flush();
    if (!mDecodingThread.joinable() || mDecodingThread.get_id() == std::this_thread::get_id()) {
        LogEntry::log(LogLevel::WARNING, entry("stopDecodingThread").kv("reason", "failedToJoinDecodingThread"));
        // On its own thread the thread cannot wait for itself: it ends by itself.
        if (mDecodingThread.joinable()) mDecodingThread.detach();
        return;
    }
    // Runs from the destructor too, where an exception that got out would terminate the process.
    try {
        mDecodingThread.join();
    } catch (const std::system_error &error) {
        LogEntry::log(LogLevel::WARNING, entry("stopDecodingThread").kv("joinException", error.what()));
    }
}

// Puts the end mark, a null buffer, behind the last audio. The lock keeps a concurrent seek() from
// flushing it: the seek either finishes before the mark is pushed or sees mTrackEnded and leaves
// the queue alone.
void LibavAudioTrack::endTrack() {
    auto lock = lockTraced(mEndTrackMutex, kEndTrackMutex, kComponent, "endTrack");
    mTrackEnded = true;
    mQueue->pushBuffer(nullptr);
    mPrimingThresholdMs = 0;
    // Stored atomically because other threads load the pointer. From here on isSeeking() returns
    // false, even if a request is still pending.
    std::atomic_store(&mDecoder, std::shared_ptr<DecoderDelegateInterface>());
    // Primed now with what it holds, the end mark last.
    if (mRenderer) mRenderer->wake();
}

// Moves the track to STATE_ERROR and tells the observer, the state change first and then the
// error. A track already in that state reports no second error but is still ended if asked. Once
// decoding has been stopped nothing is reported, and endAfterwards has no effect either.
void LibavAudioTrack::onTrackError(utils::LyrantError::MediaError error, const char *message, bool endAfterwards) {
    bool decoding = false;
    {
        auto lock = lockTraced(mDecoderMutex, kDecoderMutex, kComponent, "onTrackError");
        decoding = mPerformDecoding;
    }
    LogEntry::log(LogLevel::WARNING, entry("onTrackError").kv("mPerformDecoding", decoding));
    if (!isDecoding("onTrackError")) return;
    if (mState.load() != STATE_ERROR) {
        setAndReportState(STATE_ERROR);
        const uint32_t position = mPositionMs.load();
        withSelf([&](const std::shared_ptr<AudioTrack> &self) {
            mObserver->onTrackError(self, error, message, position);
        });
    }
    if (endAfterwards) endTrack();
}

void LibavAudioTrack::setAndReportState(State newState) { reportState(newState); }

// Changes the state and reports it, returning true only if this call made the change. With
// keepError set, a track in STATE_ERROR stays there.
bool LibavAudioTrack::reportState(State newState, bool keepError) {
    if (!isDecoding("setAndReportState")) return false;
    State old = mState.load();
    // A failed exchange loads the current state into old, and the checks run again on it. If two
    // threads both move from buffering to playing, one succeeds and the other finds old equal to
    // newState and returns false, so the observer hears of the change once.
    do {
        if (old == newState || (keepError && old == STATE_ERROR)) return false;
    } while (!mState.compare_exchange_weak(old, newState));
    const uint32_t position = mPositionMs.load();
    LogEntry::log(LogLevel::INFO, entry("setAndReportState")
                                      .kv("position", position)
                                      .kv("oldState", stateToString(old))
                                      .kv("newState", stateToString(newState)));
    withSelf([&](const std::shared_ptr<AudioTrack> &self) {
        mObserver->onTrackStateChange(self, old, newState, position);
    });
    return true;
}

void LibavAudioTrack::reportMetadata(const std::map<std::string, std::string> &metadata) {
    if (!isDecoding("reportMetadata")) return;
    const uint32_t position = mPositionMs.load();
    withSelf([&](const std::shared_ptr<AudioTrack> &self) { mObserver->onMetadata(self, metadata, position); });
}

// True means that the seek was accepted, not that it is done: the decoding thread carries it out
// before it reads its next chunk. With reset set, only the reported position moves, and the queue
// and the decoder are left as they are.
bool LibavAudioTrack::seek(unsigned int offsetMs, bool useDecoderSeek, bool reset) {
    LogEntry::log(LogLevel::INFO, entry("seek")
                                      .kv("offsetMs", offsetMs)
                                      .kv("useDecoderSeek", useDecoderSeek)
                                      .kv("positionMs", mPositionMs.load())
                                      .kv("reset", reset));
    if (!mResource || !mResource->isSeekable()) return false;
    if (reset) {
        mPositionMs = offsetMs;
        return true;
    }
    // The request and the drop of what is queued go under one lock, which
    // the decoding thread takes the request under: it decodes nothing of
    // the new position before the drop, which would take it away too.
    auto lock = lockTraced(mEndTrackMutex, kEndTrackMutex, kComponent, "seek");
    mUseDecoderSeek = useDecoderSeek;
    // A second request before the first is taken replaces it: seeks to 30000 and then 60000 lead
    // to one seek, to 60000.
    mSeekTargetMs = offsetMs;
    mSeekPending = true;
    if (auto current = decoder()) current->stopDecodingEarly();
    dropQueuedForSeek();
    return true;
}

// Clears the request as it reads it, so each one is carried out once. Taking the lock waits for a
// seek() that is still dropping the queue.
bool LibavAudioTrack::takeSeekRequest() {
    auto lock = lockTraced(mEndTrackMutex, kEndTrackMutex, kComponent, "takeSeekRequest");
    return mSeekPending.exchange(false);
}

// What is queued comes from before the target: it is not played, and a
// decoding thread waiting for room in the full queue wakes to carry the
// seek out (it waited for the renderer to play the old position first).
// The renderer buffers meanwhile instead of underrunning. An ended track
// keeps its queue and its end mark: its decoding thread seeks no more.
// Called with mEndTrackMutex held.
void LibavAudioTrack::dropQueuedForSeek() {
    if (mTrackEnded) return;
    mRebufferAfterSeek = true;
    mPrimingThresholdMs = bufferingProfile().initialBufferTimeMs;
    mQueue->flush();
}

// Without a decoder, so before the first segment is open and after the track has ended, this is
// false even with a request pending.
bool LibavAudioTrack::isSeeking() const {
    auto current = decoder();
    if (!current) return false;
    return current->isSeeking() || mSeekPending.load();
}

void LibavAudioTrack::setPlayDuration(unsigned int durationMs) {
    LogEntry::log(LogLevel::INFO, entry("setPlayDuration").kv("durationToPlay", durationMs));
    // Widened before the multiplication: 5000 ms are 5000000000 ns, more than 32 bits hold. The
    // value is read for each chunk, so a change applies from the next one decoded.
    mPlayDurationNs = static_cast<int64_t>(durationMs) * 1000000;
}

// Announces one more segment. decodingThread() takes one off the count for each segment it starts,
// and the discontinuity flag keeps openSegment() from reporting STATE_BUFFERING.
void LibavAudioTrack::onNewBitrateAdded() {
    mDiscontinuity = true;
    ++mBitrateCodecCount;
}

void LibavAudioTrack::onDiscontinuity() {
    mDiscontinuity = true;
    ++mBitrateCodecCount;
}

// Decodes one announced segment after another until none is left. With a count of 2 it runs two
// rounds, and the third finds 0 and ends the track. A stop request makes it return without
// starting another segment.
void LibavAudioTrack::decodingThread() {
    mAVWrapper->registerAll();
    bool codecChanged = false;
    for (;;) {
        if (mBitrateCodecCount.load() == 0 && !codecChanged) {
            endTrack();
            return;
        }
        LogEntry::log(LogLevel::INFO, entry("decodingThread")
                                          .kv("reason", "start")
                                          .kv("mBitrateCodecCount", mBitrateCodecCount.load())
                                          .kv("codecChanged", codecChanged));
        // After a codec change the rest of the same segment is opened anew, so it must not use up
        // another announced one.
        if (!codecChanged) --mBitrateCodecCount;
        codecChanged = false;
        if (!isDecoding("decodingThread")) return;
        // Raw PCM needs no demuxer. The one transfer takes the resource to its end and ends the
        // track, whatever the count still says.
        if (mResourceType == RESOURCE_TYPE_RAW_PCM) {
            transferPcm();
            return;
        }
        std::shared_ptr<AVDemuxerDelegate> demuxer;
        if (!openSegment(demuxer)) return;
        if (decodeSegment(demuxer, codecChanged) == Segment::Ended) return;
    }
}

// Sets up the demuxer and the decoder for the next segment. On false the error has been handed to
// onTrackError(), and the decoding thread must return.
bool LibavAudioTrack::openSegment(std::shared_ptr<AVDemuxerDelegate> &demuxer) {
    mInvalidDataFailures = 0;
    demuxer = AVDemuxerDelegate::create(trackInformation(), mResource, mAVWrapper);
    if (!demuxer) {
        recordCount(TRACK_RENDERER_INIT_ERROR);
        onTrackError(utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX, "Could not demux audio stream", true);
        return false;
    }
    // A segment after a switch goes on in the output and on the timeline
    // of the one before.
    const auto previous = decoder();
    const AudioFormat format = previous ? previous->mFormat : AUDIO_FORMAT_NONE;
    const int64_t lastPts = previous ? previous->mLastPtsNs : 0;
    mResource->setSourceBitrate(static_cast<uint32_t>(demuxer->getBitrate()));
    std::shared_ptr<DecoderDelegateInterface> made;
    // A client's own decoder has priority. If there is no factory, or it returns null, the
    // built-in decoder is made, and that one is also given the previous format and last timestamp.
    if (auto factory = mClientConfig->getCustomDecoderFactory()) {
        made = factory->createDecoderDelegate(demuxer, trackInformation(), mPlaybackConfig);
    }
    if (!made) made = AVDecoderDelegate::create(demuxer, trackInformation(), mPlaybackConfig, mAVWrapper, format, lastPts);
    if (!made) {
        recordCount(TRACK_RENDERER_INIT_ERROR);
        onTrackError(utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX, "Could not decode audio stream", true);
        return false;
    }
    // Published only once it is complete; until then seek() and isSeeking() still see the decoder
    // of the previous segment.
    std::atomic_store(&mDecoder, made);
    // A paused track stays paused, and a switch between segments does not show up as buffering.
    if (!mDiscontinuity.load() && mState.load() != STATE_PAUSED) setAndReportState(STATE_BUFFERING);
    setStreamInfo(demuxer->getCodecName(), demuxer->getBitrate(), demuxer->getSamplerate());
    mDurationMs = static_cast<uint32_t>(made->mDurationMs);
    if (isDecoding("decodingThread")) {
        const auto metadata = demuxer->getMetadata();
        const uint32_t position = mPositionMs.load();
        withSelf([&](const std::shared_ptr<AudioTrack> &self) { mObserver->onMetadata(self, metadata, position); });
        LogEntry::log(LogLevel::INFO, entry("reportMetadataComplete"));
    }
    return true;
}

// Reads and decodes chunks until the segment is over. Ended tells the decoding thread to return;
// Next sends it back to its count, with codecChanged saying whether the same segment is to be
// opened again.
LibavAudioTrack::Segment LibavAudioTrack::decodeSegment(const std::shared_ptr<AVDemuxerDelegate> &demuxer,
                                                        bool &codecChanged) {
    int attempts = 0;
    bool seekingEnabled = false;
    std::shared_ptr<DemuxerDataChunk> chunk;
    auto releaseChunk = [&] {
        if (chunk) demuxer->releaseChunk(chunk);
    };
    for (;;) {
        if (!isDecoding("readFrame")) {
            endTrack();
            return Segment::Ended;
        }
        // Checked ahead of every read, so that after a seek at most the chunk already in work
        // comes from the old position.
        if (takeSeekRequest() && mResource->isSeekable()) {
            const auto current = decoder();
            if (!current || !current->seek(mSeekTargetMs.load(), mPositionMs.load(), mUseDecoderSeek.load())) {
                recordCount(TRACK_RENDERER_SEEK_ERROR);
                onTrackError(utils::LyrantError::MEDIA_ERROR_SEEK_FAILED, "Seek failed", true);
                return Segment::Ended;
            }
        }
        const int32_t result = demuxer->getDemuxedChunk(chunk, seekingEnabled);
        // In the cases below, continue goes on with this segment, while break leads to the failure
        // handling after the switch.
        switch (result) {
        case DemuxerDelegateInterface::DEMUX_CHUNK:
            if (!decodeChunk(demuxer, chunk)) return Segment::Ended;
            continue;
        case DemuxerDelegateInterface::DEMUX_INVALID_DATA:
            if (attempts >= kMostReadRetries) break;
            ++attempts;
            // Stays on for the rest of the segment once invalid data has been met in a seekable
            // resource.
            if (mResource->isSeekable()) seekingEnabled = true;
            LogEntry::log(LogLevel::WARNING, entry("readFrameFailed")
                                                 .kv("attemptsMade", attempts)
                                                 .kv("seekingEnabledForNextAttempt", seekingEnabled));
            releaseChunk();
            continue;
        case DemuxerDelegateInterface::DEMUX_SKIP: releaseChunk(); continue;
        case DemuxerDelegateInterface::DEMUX_SEEK_STARTED: flushForSeek(); continue;
        case DemuxerDelegateInterface::DEMUX_SEEK_COMPLETED:
            LogEntry::log(LogLevel::INFO, entry("decodingThread").m("flushedBuffersAfterSeek").kv("pos", mPositionMs.load()));
            if (auto current = decoder()) current->flushBuffers(*mQueue, false);
            continue;
        case DemuxerDelegateInterface::DEMUX_SEEK_FAILED:
            recordCount(TRACK_RENDERER_SEEK_ERROR);
            releaseChunk();
            onTrackError(utils::LyrantError::MEDIA_ERROR_SEEK_FAILED, "Seek failed", true);
            return Segment::Ended;
        case DemuxerDelegateInterface::DEMUX_CODEC_CHANGED:
            LogEntry::log(LogLevel::INFO, entry("decodingThread").m("newCodecMidTrack"));
            // Makes the test after the switch pass even with no further segment announced: the old
            // decoder is drained, and the next round opens a new one.
            codecChanged = true;
            break;
        // A normal end does not end the track here: the next round in decodingThread() does that
        // if the count is 0.
        case DemuxerDelegateInterface::DEMUX_EXIT:
        case DemuxerDelegateInterface::DEMUX_END_OF_FILE: endSegment(demuxer, chunk); return Segment::Next;
        default: break;
        }
        // Another failure: the track ends unless a further segment follows.
        if (mBitrateCodecCount.load() == 0 && !codecChanged) {
            onTrackError(utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, "Failed to decode", true);
            return Segment::Ended;
        }
        endSegment(demuxer, chunk);
        return Segment::Next;
    }
}

// Clears the old position's audio when the demuxer begins a seek. Unlike dropQueuedForSeek() it
// also flushes the renderer. The queue goes first, or a flushed renderer could take old buffers
// from it again.
void LibavAudioTrack::flushForSeek() {
    mQueue->flush();
    mPrimingThresholdMs = bufferingProfile().initialBufferTimeMs;
    if (mRenderer) mRenderer->flush();
    LogEntry::log(LogLevel::INFO, entry("decodingThread").m("flushedBuffersForSeek"));
    mRebufferAfterSeek = true;
}

// Decodes one chunk into the queue and gives it back to the demuxer. True means go on with the
// segment; before each false the track has been ended.
bool LibavAudioTrack::decodeChunk(const std::shared_ptr<AVDemuxerDelegate> &demuxer,
                                  const std::shared_ptr<DemuxerDataChunk> &chunk) {
    if (demuxer->updatedMetadata()) reportMetadata(demuxer->getMetadata());
    if (mTagStripDelegate) {
        TagMaps tags;
        demuxer->stripTags(mTagStripDelegate, chunk, tags);
        for (const auto &tag : tags) reportMetadata(tag);
    }
    const auto current = decoder();
    // A missing decoder counts as a decoding error and ends the track through the default case.
    const int result = current ? current->decode(chunk, *mQueue, mPlayDurationNs.load())
                               : static_cast<int>(DecoderDelegateInterface::DECODE_ERROR);
    // Only after decoding, which still reads the chunk, and ahead of the switch, so that every
    // outcome gives it back.
    demuxer->releaseChunk(chunk);
    switch (result) {
    case DecoderDelegateInterface::DECODE_DONE: endTrack(); return false;
    case DecoderDelegateInterface::DECODE_DECODED: mInvalidDataFailures = 0; return true;
    case DecoderDelegateInterface::DECODE_END_OF_DATA: {
        const State state = mState.load();
        // Audio shorter than the threshold would otherwise leave the renderer waiting for more.
        // The exchange makes this happen once: with a threshold of 500 the first call gets 500 and
        // wakes the renderer, the next gets 0 and does not. The state is tested first, so a
        // playing track keeps its threshold.
        if ((state == STATE_BUFFERING || state == STATE_UNDERRUN) && mPrimingThresholdMs.exchange(0) > 0) {
            LogEntry::log(LogLevel::DEBUG_7, entry("decodingThread").m("EOF While buffering"));
            // Primed now with what it holds, and nothing more is pushed.
            if (mRenderer) mRenderer->wake();
        }
        mInvalidDataFailures = 0;
        return true;
    }
    case DecoderDelegateInterface::DECODE_INVALID_DATA:
        // The first ten bad chunks in a row are skipped; the eleventh makes the count 11 and ends
        // the track.
        if (++mInvalidDataFailures <= kMostInvalidChunks) {
            LogEntry::log(LogLevel::WARNING, entry("skipReadFrame").kv("reason", "receivedInvalidEncodedData"));
            return true;
        }
        LogEntry::log(LogLevel::ERROR,
                      entry("DecodeInvalidFailure").kv("consecutiveInvalidDataFailures", mInvalidDataFailures));
        recordCount(TRACK_RENDERER_DECODE_ERROR);
        recordCount(TRACK_DECODER_INVALID_FAILURES);
        onTrackError(utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, "Failed to decode", false);
        // Called here rather than through endAfterwards, because onTrackError() returns early on a
        // stopped track and would leave out the end mark.
        endTrack();
        return false;
    default:
        recordCount(TRACK_RENDERER_DECODE_ERROR);
        onTrackError(utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, "Failed to decode", false);
        endTrack();
        return false;
    }
}

// Drains what the decoder still holds into the queue, so that the last audio of a segment is
// played before the next one. It pushes no end mark, since another segment may follow. On a
// stopped track it does nothing.
void LibavAudioTrack::endSegment(const std::shared_ptr<AVDemuxerDelegate> &demuxer,
                                 const std::shared_ptr<DemuxerDataChunk> &chunk) {
    if (!isDecoding("decodingThread")) return;
    LogEntry::log(LogLevel::INFO, entry("decodingLastFrame"));
    const auto current = decoder();
    const int drained = current ? current->flushBuffers(*mQueue, true)
                                : static_cast<int>(DecoderDelegateInterface::DECODE_DONE);
    if (chunk) demuxer->releaseChunk(chunk);
    if (drained == DecoderDelegateInterface::DECODE_DONE || drained == DecoderDelegateInterface::DECODE_DECODED ||
        drained == DecoderDelegateInterface::DECODE_END_OF_DATA) {
        return;
    }
    // Bad data at the very end is only logged: the observer is not told, and the track goes on to
    // its next segment or its end.
    if (drained == DecoderDelegateInterface::DECODE_INVALID_DATA) {
        LogEntry::log(LogLevel::WARNING,
                      entry("decodePacketError").m("Received invalid encoded data upon finishing decoding"));
        return;
    }
    recordCount(TRACK_RENDERER_DECODE_ERROR);
    // Reports without ending the track: the caller still returns Next, and the end mark comes once
    // no segment is left.
    onTrackError(utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, "Failed to decode", false);
}

// Moves raw PCM from the resource into the queue, block by block, without demuxing.
void LibavAudioTrack::transferPcm() {
    const State state = mState.load();
    if (state != STATE_BUFFERING && state != STATE_PLAYING && state != STATE_UNDERRUN) {
        LogEntry::log(LogLevel::DEBUG, entry("transferPcm").kv("state", stateToString(state)));
        setAndReportState(STATE_BUFFERING);
    }
    // Kept local and not stored in mDecoder, so decoder() finds none during a PCM transfer.
    auto pcm = AVDecoderDelegate::create(trackInformation(), mPlaybackConfig, mAVWrapper);
    const std::vector<uint8_t> scratch(kPcmBlockBytes);
    while (isDecoding("transferPcm")) {
        // False ends the loop, as does a stop request. Both ways lead to endTrack(), so the
        // renderer gets its end mark in either case.
        if (!pcm->transferPcm(mResource, static_cast<uint32_t>(mPcmSourceSampleRate), scratch, *mQueue)) break;
    }
    endTrack();
}

}  // namespace lyrant
