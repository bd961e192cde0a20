// The elementary-stream track: its decoding thread turns the resource's
// frames into decoded frames in the frame queue (a new decoder for frames of
// other codec parameters, on the same timeline), and the render thread takes
// them out through getNextFrameImpl once enough is queued.
#include "lyrant/ElementaryStreamTrack.h"

#include <limits>
#include <system_error>

#include "LibavLogBridge.h"
#include "lyrant/DecoderDelegateFactory.h"
#include "lyrant/MetricNames.h"

namespace lyrant {

namespace {

const char *const kComponent = "ElementaryStreamTrack";
const char *const kDecoderMutex = "mDecoderMutex";
constexpr int64_t kNanosPerMilli = 1000000;
// Marks "no timestamp saved"; ensureDecoder then leaves the track's first timestamp alone.
constexpr int64_t kNoFirstTimestamp = std::numeric_limits<int64_t>::max();
constexpr int64_t kStopWaitMs = 500;
// The queue's bound before and after play, and the priming after an
// underrun, for the first buffering profile's resources and the others.
constexpr int64_t kFirstQueueMs = 2500;
constexpr int64_t kOtherQueueMs = 500;
constexpr int64_t kFirstPlayingMs = 5000;
constexpr int64_t kOtherPlayingMs = 750;

int64_t initialQueueMs(AudioTrack::ResourceType type) {
    return type == AudioTrack::RESOURCE_TYPE_DEMUXED_FIRST ? kFirstQueueMs : kOtherQueueMs;
}

}  // namespace

std::shared_ptr<AudioTrack> AudioTrack::create(const std::string &name, MetricsDelegate &metrics,
                                               std::shared_ptr<Token> token,
                                               std::shared_ptr<ElementaryStreamResourceInterface> resource,
                                               int pcmSourceSampleRate,
                                               std::shared_ptr<ElementaryStreamRenderer> renderer,
                                               std::shared_ptr<AudioTrack::Observer> observer,
                                               std::shared_ptr<TagStripDelegate> tagStripDelegate,
                                               std::shared_ptr<ClientConfigDelegate> clientConfig,
                                               std::shared_ptr<MediaFramePoolInterface> framePool,
                                               ResourceType resourceType) {
    return ElementaryStreamTrack::create(name, metrics, std::move(token), std::move(resource), pcmSourceSampleRate,
                                         std::move(renderer), std::move(observer), std::move(tagStripDelegate),
                                         std::move(clientConfig), std::move(framePool), resourceType,
                                         std::make_shared<AVWrapper>());
}

std::shared_ptr<ElementaryStreamTrack> ElementaryStreamTrack::create(
    const std::string &name, MetricsDelegate &metrics, std::shared_ptr<Token> token,
    std::shared_ptr<ElementaryStreamResourceInterface> resource, int pcmSourceSampleRate,
    std::shared_ptr<ElementaryStreamRenderer> renderer, std::shared_ptr<AudioTrack::Observer> observer,
    std::shared_ptr<TagStripDelegate> tagStripDelegate, std::shared_ptr<ClientConfigDelegate> clientConfig,
    std::shared_ptr<MediaFramePoolInterface> framePool, ResourceType resourceType, std::shared_ptr<AVWrapper> facade) {
    // Put in place before the track exists, and thus before its decoding thread calls into libav.
    installLibavLogBridge();
    if (!facade) facade = std::make_shared<AVWrapper>();
    // play() needs a shared pointer to the track itself, so the new object goes straight into
    // shared ownership.
    return own(new ElementaryStreamTrack(name, metrics, std::move(token), std::move(resource), pcmSourceSampleRate,
                                         std::move(renderer), std::move(observer), std::move(tagStripDelegate),
                                         resourceType, std::move(clientConfig), std::move(framePool),
                                         std::move(facade)));
}

// The resource and the frame pool are copied for the base class and moved into the members
// afterwards. The base is initialized first, so moving them there would leave the members empty.
ElementaryStreamTrack::ElementaryStreamTrack(const std::string &name, MetricsDelegate &metrics,
                                             std::shared_ptr<Token> token,
                                             std::shared_ptr<ElementaryStreamResourceInterface> resource,
                                             int pcmSourceSampleRate,
                                             std::shared_ptr<ElementaryStreamRenderer> renderer,
                                             std::shared_ptr<AudioTrack::Observer> observer,
                                             std::shared_ptr<TagStripDelegate> tagStripDelegate,
                                             ResourceType resourceType,
                                             std::shared_ptr<ClientConfigDelegate> clientConfig,
                                             std::shared_ptr<MediaFramePoolInterface> framePool,
                                             std::shared_ptr<AVWrapper> facade)
    : LibavAudioTrack(name, metrics, std::move(token), resource, pcmSourceSampleRate, nullptr, std::move(observer),
                      std::move(tagStripDelegate), resourceType, std::move(clientConfig), framePool,
                      std::move(facade)),
      mFrameQueue(std::make_shared<MediaFrameQueue>(std::chrono::milliseconds(initialQueueMs(resourceType)),
                                                    std::move(framePool))),
      mEsRenderer(std::move(renderer)),
      mEsResource(std::move(resource)) {
    // Decoders are opened against this configuration, so it has to be known before the first frame
    // arrives.
    mPlaybackConfig = mEsRenderer ? mEsRenderer->getPlaybackConfiguration() : PlaybackConfig::defaultConfig();
}

ElementaryStreamTrack::~ElementaryStreamTrack() {
    LogEntry::log(LogLevel::DEBUG, esEntry("~ElementaryStreamTrack").kv("reason", "begin"));
    // The decoding thread uses members of this class, so it has to end before they are destroyed;
    // the base destructor would come too late. The qualified name makes plain that no override is
    // called.
    ElementaryStreamTrack::stopDecodingThread();
    LogEntry::log(LogLevel::DEBUG, esEntry("~ElementaryStreamTrack").kv("reason", "end"));
}

LogEntry ElementaryStreamTrack::esEntry(const char *event) const {
    const auto info = trackInformation();
    LogEntry made(kComponent, event);
    made.kv("name", info->name).kv("id", info->idText());
    return made;
}

// The first profile gets 2500 ms before play and 5000 ms after, the others 500 and 750. The
// playing value is also the amount to refill after an underrun.
int64_t ElementaryStreamTrack::maxBufferMs(bool playing) const {
    if (!playing) return initialQueueMs(mResourceType);
    return mResourceType == RESOURCE_TYPE_DEMUXED_FIRST ? kFirstPlayingMs : kOtherPlayingMs;
}

bool ElementaryStreamTrack::play(long long commonTime) {
    LogEntry::log(LogLevel::INFO, esEntry("play").kv("commonTime", commonTime));
    if (mState.load() == STATE_PLAYING) return false;
    // The larger bound is set before the renderer starts to take frames, which gives the decoding
    // thread room to work ahead.
    mFrameQueue->setMaxBufferTime(std::chrono::milliseconds(maxBufferMs(true)));
    bool moved = false;
    const State state = mState.load();
    // A buffering track is left as it is here; getNextFrameImpl reports it as playing with its
    // first frame.
    if (state == STATE_PAUSED || state == STATE_STOPPED) {
        LogEntry::log(LogLevel::DEBUG, esEntry("playWasPaused"));
        moved = reportState(STATE_PLAYING);
    }
    // Stored before render(), because the render thread adds it to the frame timestamps as soon as
    // it is served this track.
    mPlayStartNs = commonTime;
    if (!mEsRenderer) return moved;
    // The renderer keeps the track as both frame source and observer, so it needs shared ownership
    // and not a bare pointer.
    auto self = std::static_pointer_cast<ElementaryStreamTrack>(weak_from_this().lock());
    if (!self) {
        LogEntry::log(LogLevel::WARNING, esEntry("play").m("BadWeakPointer"));
        return moved;
    }
    const auto token = getToken();
    const std::string tokenText = token ? token->toString() : "";
    // Called even when the track was only paused: the renderer counts the request and so does not
    // drop a source it is just letting go.
    const bool rendered = mEsRenderer->render(self, self, trackInformation()->name, tokenText);
    return moved || rendered;
}

bool ElementaryStreamTrack::stop() {
    LogEntry::log(LogLevel::INFO, esEntry("stop"));
    if (mState.load() == STATE_STOPPED) return false;
    // The state has to change first. The render thread then gets kNotPlaying from getNextFrameImpl
    // and releases the track, which is what waitForIdle waits for; false means it took longer than
    // 500 ms.
    setAndReportState(STATE_STOPPED);
    return mEsRenderer ? mEsRenderer->waitForIdle(kStopWaitMs) : true;
}

bool ElementaryStreamTrack::seek(unsigned int offsetMs, bool useDecoderSeek, bool reset) {
    LogEntry::log(LogLevel::INFO, esEntry("seek")
                                      .kv("offsetMs", offsetMs)
                                      .kv("useDecoderSeek", useDecoderSeek)
                                      .kv("positionMs", mPositionMs.load())
                                      .kv("reset", reset));
    if (!mEsResource || !mEsResource->isSeekable()) return false;
    // A reset records the position and leaves the decoding thread and the queued frames alone.
    if (reset) {
        mPositionMs = offsetMs;
        return true;
    }
    if (!useDecoderSeek) {
        LogEntry::log(LogLevel::ERROR, esEntry("seek").m("iterativeSeekingIsDeprecated"));
        return false;
    }
    mUseDecoderSeek = true;
    mSeekTargetMs = offsetMs;
    // Raised last, since the decoding thread reads the target once it sees this flag. True means
    // the seek is accepted, not that it has been carried out.
    mSeekPending = true;
    return true;
}

// Covers the wait for the decoding thread only: the flag falls when the seek begins, before the
// first frame of the new position.
bool ElementaryStreamTrack::isSeeking() const { return mSeekPending.load(); }

bool ElementaryStreamTrack::isDecodeBufferPrimed() {
    // A threshold of 500 ms is met from 500000000 ns of queued audio on; a threshold of 0 is met
    // by an empty queue too.
    return mFrameQueue->durationNs().count() >= mPrimingThresholdMs.load() * kNanosPerMilli;
}

void ElementaryStreamTrack::onRenderError(int error) { LibavAudioTrack::onRenderError(error); }
void ElementaryStreamTrack::onFirstAudioRendered(TimePoint time) { LibavAudioTrack::onFirstAudioRendered(time); }
void ElementaryStreamTrack::onRenderComplete() { LibavAudioTrack::onRenderComplete(); }

void ElementaryStreamTrack::endTrack() {
    {
        std::lock_guard<std::mutex> guard(mStaleFramesMutex);
        // The flag and the null end marker go in under one lock. dropFramesBeforeSeek thus either
        // empties the queue before the marker is there or sees the flag and leaves the queue
        // alone; a marker thrown away would keep the track from ending.
        mDecodingEnded = true;
        mFrameQueue->putFrame(nullptr);
    }
    // What remains may be shorter than the threshold and has to play out all the same.
    mPrimingThresholdMs = 0;
    std::atomic_store(&mFrameDecoder, std::shared_ptr<DecoderDelegateInterface2>());
}

void ElementaryStreamTrack::flushQueues() {
    mFrameQueue->flush();
    LibavAudioTrack::flushQueues();
}

void ElementaryStreamTrack::stopDecodingThread() {
    {
        // Waits for a holder; decoding is off from here on, so that the
        // thread ends even when its resource has more frames.
        auto lock = lockTraced(mDecoderMutex, kDecoderMutex, kComponent, "stopDecodingThread");
        mPerformDecoding = false;
    }
    // Comes after decoding is switched off: a decoder waiting for room in the full queue gets on
    // and then finds that it has to end.
    flushQueues();
    if (!mDecodingThread.joinable()) return;
    if (mDecodingThread.get_id() == std::this_thread::get_id()) {
        // The track freed at the end of its own thread: nothing to wait for.
        mDecodingThread.detach();
        return;
    }
    // A failed join is logged and not passed on, because the destructor runs through here.
    try {
        mDecodingThread.join();
    } catch (const std::system_error &error) {
        LogEntry::log(LogLevel::WARNING, esEntry("stopDecodingThread").kv("joinException", error.what()));
    }
}

// AUDIO_FORMAT_NONE when there is no decoder or its output is not audio; as the format to keep,
// that value leaves the choice to openDecoder.
int ElementaryStreamTrack::outputFormat() const {
    const auto current = frameDecoder();
    if (!current) return AUDIO_FORMAT_NONE;
    const auto audio = std::dynamic_pointer_cast<AudioDescriptor>(current->mOutputDescriptor);
    return audio ? static_cast<int>(audio->getFormat()) : AUDIO_FORMAT_NONE;
}

void ElementaryStreamTrack::decodingThread() {
    mAVWrapper->registerAll();
    LogEntry::log(LogLevel::INFO, esEntry("decodingThread").kv("reason", "start"));
    mKeepFormat = outputFormat();
    mSavedFirstTs = kNoFirstTimestamp;
    if (!isDecoding("decodingThread")) return;
    // Raw PCM needs no decoder, so it takes a path of its own past the frame loop.
    if (mResourceType == RESOURCE_TYPE_RAW_PCM) {
        transferPcm();
        return;
    }
    // After a discontinuity the state stays as it was, with no return to buffering.
    if (!mDiscontinuity.load()) setAndReportState(STATE_BUFFERING);
    if (!isDecoding("decodingThread")) return;
    LogEntry::log(LogLevel::INFO, esEntry("decodingThread").kv("reason", "bitrateDecodingStarted"));
    const auto source = mEsResource ? mEsResource->getFrameSource() : nullptr;
    // False means that the end or the error has been dealt with already. A missing source goes
    // straight to finishDecoding, so the track ends empty instead of waiting for frames.
    if (source && !decodeFrames(*source)) return;
    finishDecoding();
}

bool ElementaryStreamTrack::seekSource(ElementaryStreamFrameSource &source) {
    // From the flush (flushing) to the first frame after it (rebuffer), one
    // of the two is always up.
    mSeekFlushing = true;
    // Cleared before the target is read: a seek() that comes in from here on raises it again and
    // is carried out in the next round.
    mSeekPending = false;
    if (!source.seek(static_cast<int64_t>(mSeekTargetMs.load()))) {
        mSeekFlushing = false;
        recordCount(TRACK_RENDERER_SEEK_ERROR);
        onTrackError(utils::LyrantError::MEDIA_ERROR_SEEK_FAILED, "Seek failed", true);
        return false;
    }
    // Old audio sits in two places, this queue and the output. The queue is emptied here and the
    // output through the renderer's flush below; the new threshold holds playback back until
    // enough of the new position is queued.
    mFrameQueue->flush();
    mPrimingThresholdMs = bufferingProfile().initialBufferTimeMs;
    if (mEsRenderer) mEsRenderer->flush();
    mRebufferAfterSeek = true;
    {
        // dropFramesBeforeSeek tests the flag and empties the queue under this lock. Taking it
        // here ensures that a flush decided on the old value is over before the first frame of the
        // new position is queued.
        std::lock_guard<std::mutex> guard(mStaleFramesMutex);
        mSeekFlushing = false;
    }
    LogEntry::log(LogLevel::INFO, esEntry("decodingThread").m("flushedBuffersForSeek"));
    return true;
}

// True is returned at the end of the source only, and the caller then drains the decoder. On false
// the track has been ended or an error reported.
bool ElementaryStreamTrack::decodeFrames(ElementaryStreamFrameSource &source) {
    for (;;) {
        // Checked in each round, so that stopDecodingThread ends the loop after the frame in hand.
        if (!isDecoding("readFrame")) {
            endTrack();
            return false;
        }
        // The seek runs between two reads on this thread, so this loop does not read from the
        // source while it moves.
        if (mSeekPending.load() && mUseDecoderSeek.load() && !seekSource(source)) return false;
        MediaFramePtr frame;
        // A nonzero status is taken as the end of the source.
        if (source.getNextFrame(frame) != 0) return true;
        // A frame read while a new seek came in belongs to the old position.
        if (!frame || (mSeekPending.load() && mUseDecoderSeek.load())) continue;
        const auto descriptor = frame->getDescriptor();
        if (frameDecoder() && descriptor->getCodecParameters() != mDecoderParameters) {
            LogEntry::log(LogLevel::INFO, esEntry("decodingThread").m("formatChangeDetected"));
            // The order matters: the format is read while the old decoder still exists, then its
            // last frames are drained into the queue ahead of the new ones, then the timeline is
            // saved, and only then is the decoder dropped. The kept format spares the output a
            // change in the middle of the track.
            mKeepFormat = outputFormat();
            flushDecoder();
            mSavedFirstTs = trackInformation()->firstTimestamp;
            std::atomic_store(&mFrameDecoder, std::shared_ptr<DecoderDelegateInterface2>());
        }
        if (!frameDecoder() && !ensureDecoder(frame)) return false;
        const int result = frameDecoder()->putFrame(frame);
        if (result == DecoderDelegateInterface2::FRAME_CONSUMED) continue;
        // Invalid data costs this one frame; other failures below end the track.
        if (result == DecoderDelegateInterface2::FRAME_INVALID) {
            LogEntry::log(LogLevel::WARNING, esEntry("skipReadFrame").kv("reason", "receivedInvalidEncodedData"));
            continue;
        }
        recordCount(TRACK_RENDERER_DECODE_ERROR);
        onTrackError(utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, "Failed to decode", false);
        // Queues the end marker behind the frames decoded so far, so these still play before the
        // track ends.
        endTrack();
        return false;
    }
}

bool ElementaryStreamTrack::ensureDecoder(const MediaFramePtr &frame) {
    const auto descriptor = frame->getDescriptor();
    // The callback holds a bare pointer to the track, so a decoder may deliver frames only while
    // the track exists.
    auto consumer = std::make_shared<FrameConsumerCallback<MediaFramePtr>>(
        [this](MediaFramePtr decoded) { return onDecodedFrame(std::move(decoded)); });
    std::shared_ptr<DecoderDelegateInterface2> made;
    // A factory of the client comes first. When there is none, or it returns null, the libav
    // decoder is used, and that is the one to which the kept format is passed.
    if (auto factory = mClientConfig->getCustomDecoderFactory()) {
        made = factory->createFrameDecoderDelegate(descriptor, trackInformation(), mPlaybackConfig, mFrameQueue,
                                                   consumer);
    }
    if (!made) {
        made = AVDecoderDelegate2::create(descriptor, trackInformation(), mPlaybackConfig, mAVWrapper,
                                          static_cast<AudioFormat>(mKeepFormat), mFrameQueue, consumer);
    }
    if (!made) {
        recordCount(TRACK_RENDERER_INIT_ERROR);
        onTrackError(utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX, "Could not decode audio stream", true);
        return false;
    }
    // Compared with the next frames in decodeFrames, where a difference calls for a new decoder.
    mDecoderParameters = descriptor->getCodecParameters();
    const AudioTrackInfo info = getTrackInfo();
    setStreamInfo(mAVWrapper->getName(*descriptor), info.bitrate, info.sampleRate);
    // A codec change goes on on the timeline of the frames before it.
    if (mSavedFirstTs != kNoFirstTimestamp) trackInformation()->firstTimestamp = mSavedFirstTs;
    // Published after the stream data and first timestamp are set, so whoever finds the decoder
    // finds these settled too.
    std::atomic_store(&mFrameDecoder, made);
    return true;
}

int ElementaryStreamTrack::onDecodedFrame(MediaFramePtr frame) {
    // Null and non-PCM frames are dropped. A null from a decoder would otherwise pass for the end
    // marker, which is endTrack's to queue.
    if (frame && frame->getDescriptor()->getFormatType() == MediaDescriptor::FORMAT_TYPE_PCM) {
        mFrameQueue->putFrame(std::move(frame));
    }
    return 0;
}

void ElementaryStreamTrack::flushDecoder() {
    // With decoding switched off the held-back frames are no longer wanted.
    if (!isDecoding("flushDecoder")) return;
    const auto current = frameDecoder();
    if (!current) return;
    LogEntry::log(LogLevel::INFO, esEntry("decodingLastFrame"));
    // Draining makes the decoder hand out the frames it still holds, and they reach the queue
    // through onDecodedFrame like the others.
    const int result = current->flushBuffers(DecoderDelegateInterface2::FLUSH_DRAIN);
    if (result == DecoderDelegateInterface2::FRAME_CONSUMED) return;
    // Invalid data at the very end is logged and tolerated, as it is for a frame in the middle.
    if (result == DecoderDelegateInterface2::FRAME_INVALID) {
        LogEntry::log(LogLevel::WARNING,
                      esEntry("decodePacketError").m("Received invalid encoded data upon finishing decoding"));
        return;
    }
    recordCount(TRACK_RENDERER_DECODE_ERROR);
    onTrackError(utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, "Failed to decode", false);
}

void ElementaryStreamTrack::finishDecoding() {
    LogEntry::log(LogLevel::INFO, esEntry("decodingThread").kv("reason", "bitrateDecodingFinished"));
    // Has to come before endTrack, or the last decoded frames would land behind the end marker.
    flushDecoder();
    const State state = mState.load();
    // A stream of 300 ms cannot reach a threshold of 500 ms. Setting the threshold to 0 lets the
    // render thread start on what there is.
    if ((state == STATE_BUFFERING || state == STATE_UNDERRUN) && mPrimingThresholdMs.exchange(0) > 0) {
        LogEntry::log(LogLevel::INFO,
                      esEntry("decodingThread").m("Done with current decoder, triggering play from un-primed buffer"));
    }
    endTrack();
}

void ElementaryStreamTrack::enterUnderrun() {
    const std::string &name = trackInformation()->name;
    recordCount(PLAYBACK_UNDERRUN_COUNT);
    // Stopped by getNextFrameImpl once a frame can be taken in the underrun state.
    metrics().startTimer(composeMetricName(name, PLAYBACK_UNDERRUN_DURATION));
    reportPlaybackState(STATE_UNDERRUN);
    // Set before the ended flag is read, while endTrack raises that flag before it sets the
    // threshold to 0. Whichever thread comes last, an ended track is left with 0.
    mPrimingThresholdMs = maxBufferMs(true);
    // Decoding that ended meanwhile adds nothing more: waiting for the
    // threshold would wait for ever in front of the end marker.
    if (mDecodingEnded.load()) mPrimingThresholdMs = 0;
}

bool ElementaryStreamTrack::dropFramesBeforeSeek() {
    std::lock_guard<std::mutex> guard(mStaleFramesMutex);
    // The flushing flag is raised before the pending one is cleared, and
    // only cleared under this lock after the seek's flush.
    const bool seekOutstanding = (mSeekPending.load() && mUseDecoderSeek.load()) || mSeekFlushing.load();
    // Decoding that ended carries out no seek: what it queued plays out.
    if (!seekOutstanding || mDecodingEnded.load()) return false;
    // Emptying the queue also lets a decoder waiting for room go on to the
    // seek, which it would otherwise wait for while nothing is taken.
    if (mFrameQueue->size() > 0) mFrameQueue->flush();
    // True even with an empty queue: until the seek is done, what arrives still belongs to the old
    // position and must not be played.
    return true;
}

int ElementaryStreamTrack::getNextFrameImpl(MediaFramePtr &out) {
    out.reset();
    State state = mState.load();
    if (state != STATE_BUFFERING && state != STATE_PLAYING && state != STATE_UNDERRUN) {
        // Makes the renderer stop its output and let go of the track; a later play() has to hand
        // the track over again.
        return ElementaryStreamRenderer::kNotPlaying;
    }
    if (dropFramesBeforeSeek()) {
        // A playing track falls back to buffering, while an underrun keeps its state and its
        // running timer.
        if (state == STATE_PLAYING) reportPlaybackState(STATE_BUFFERING);
        return ElementaryStreamRenderer::kNotReady;
    }
    if (!isDecodeBufferPrimed()) {
        if (state != STATE_UNDERRUN) reportPlaybackState(STATE_BUFFERING);
        return ElementaryStreamRenderer::kNotReady;
    }
    // Reached with nothing queued when the threshold is 0, that is during playback or after
    // decoding ended.
    if (mFrameQueue->size() == 0) {
        // A queue emptied by a seek is not an underrun, so it must not be counted or timed as one.
        const bool seeking = mSeekFlushing.load() || mRebufferAfterSeek.load();
        if (state == STATE_PLAYING && !seeking) {
            enterUnderrun();
        } else if (state == STATE_PLAYING) {
            reportPlaybackState(STATE_BUFFERING);
        }
        return ElementaryStreamRenderer::kNotReady;
    }
    if (state == STATE_UNDERRUN) {
        metrics().recordEndTimer(composeMetricName(trackInformation()->name, PLAYBACK_UNDERRUN_DURATION), {});
    }
    // The queue may have refilled before the render thread looked, so it never saw the gap. Going
    // through buffering makes the branch below set the new position and report playing again.
    if (mRebufferAfterSeek.exchange(false) && state == STATE_PLAYING) {
        reportPlaybackState(STATE_BUFFERING);
        state = STATE_BUFFERING;
    }
    // Once playback runs, the queue may sink below the threshold without a stop; an underrun or a
    // seek raises it again.
    mPrimingThresholdMs = 0;
    MediaFramePtr frame;
    // The null end marker comes out here, behind the last frame, and ends the source.
    if (mFrameQueue->getNextFrame(frame) != MediaFrameQueue::FRAME || !frame) return ElementaryStreamRenderer::kEnded;
    if (state != STATE_PLAYING) {
        // Set before playing is reported, so an observer that asks finds the new position: a
        // timestamp of 40000000 ns gives 40 ms.
        mPositionMs = static_cast<uint32_t>(frame->getTimestampNs() / kNanosPerMilli);
        LogEntry::log(LogLevel::DEBUG, esEntry("getNextFrameImpl")
                                           .kv("bufferedNs", mFrameQueue->durationNs().count() + frame->getDurationNs())
                                           .kv("frameOffsetMs", mPositionMs.load()));
        reportPlaybackState(STATE_PLAYING);
    }
    const auto descriptor = frame->getDescriptor();
    if (!mCurrentDescriptor || !mCurrentDescriptor->equals(*descriptor)) {
        LogEntry::log(LogLevel::DEBUG, esEntry("getNextFrameImpl").kv("formatChanged", ""));
        mCurrentDescriptor = std::dynamic_pointer_cast<AudioDescriptor>(descriptor);
    }
    // The cast above leaves null for a frame that is not audio, and such a frame ends the source.
    if (!mCurrentDescriptor) return ElementaryStreamRenderer::kEnded;
    mPositionMs = static_cast<uint32_t>(frame->getTimestampNs() / kNanosPerMilli);
    // Shifts the frame from track time to common time: 40000000 ns with a play start of 1000000000
    // becomes 1040000000. The position is taken before this line, or it would include the play
    // start.
    frame->setTimestampNs(frame->getTimestampNs() + mPlayStartNs.load());
    out = std::move(frame);
    return ElementaryStreamRenderer::kFrame;
}

}  // namespace lyrant
