// The FFmpeg track's renderer side: buffers handed out and taken back,
// buffering and underruns, position and progress, play, pause and stop.
#include "lyrant/AudioRenderer.h"
#include "lyrant/ChannelLayouts.h"
#include "lyrant/LibavAudioTrack.h"
#include "lyrant/MetricNames.h"

namespace lyrant {

namespace {

const char *const kComponent = "LibavAudioTrack";
const char *const kEndTrackMutex = "mEndTrackMutex";
constexpr int64_t kNanosPerMilli = 1000000;
constexpr int64_t kNoTimestamp = -1;
constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr int64_t kStopWaitMs = 500;

}  // namespace

bool LibavAudioTrack::isDecodeBufferPrimed() {
    return mQueue->durationNs() / kNanosPerMilli >= mPrimingThresholdMs.load();
}

uint32_t LibavAudioTrack::bufferedData() const { return mQueue->bufferedData(); }

uint32_t LibavAudioTrack::getPositionMs() const {
    if (mState.load() == STATE_STOPPED && isSeeking()) return mSeekTargetMs.load();
    const uint32_t position = mPositionMs.load();
    LogEntry::log(LogLevel::DEBUG, entry("getPositionMs").kv("trackPositionMs", position));
    return position;
}

void LibavAudioTrack::setProgressReportInterval(unsigned int ms) {
    if (ms == 0) return;
    mNextProgressReportMs = ms;
    mProgressReportIntervalMs = ms;
}

int32_t LibavAudioTrack::getDecoderSampleRate() const {
    const auto current = decoder();
    return current ? current->mSampleRate.load() : 0;
}

uint64_t LibavAudioTrack::getDecoderChannelLayout() const {
    const auto current = decoder();
    return channelMaskOf(current ? current->mLayout.load() : LAYOUT_STEREO);
}

// The renderer's thread moves the state as the queue fills and drains,
// from a state it read a moment before: the decoding thread may have
// failed the track meanwhile (a failed track ends with the end mark too).
// The error is what the track ended with; no buffering, underrun, playing
// or finished state read before it replaces it.
void LibavAudioTrack::reportPlaybackState(State newState) { reportState(newState, true); }

// The queue was seen empty: whether that is an underrun, or the end of a
// track whose end mark a flush took away. The track may have ended since,
// its last buffers queued meanwhile: then it is neither, and they are
// played (STATE_PLAYING). The end is read before the queue, under the lock
// the end is marked with, so an ended track found empty has nothing left.
AudioTrack::State LibavAudioTrack::underrunOrEnd(State state) {
    const std::string &name = trackInformation()->name;
    if (state == STATE_BUFFERING) return STATE_UNDERRUN;
    if (state == STATE_PLAYING && mRebufferAfterSeek.load()) {
        reportPlaybackState(STATE_BUFFERING);
        return STATE_BUFFERING;
    }
    bool ended = false;
    {
        auto lock = lockTraced(mEndTrackMutex, kEndTrackMutex, kComponent, "getNextBuffer");
        ended = mTrackEnded;
        if (ended && mQueue->size() != 0) return STATE_PLAYING;
        if (!ended && state == STATE_PLAYING) mPrimingThresholdMs = bufferingProfile().underrunBufferTimeMs;
    }
    if (state == STATE_PLAYING) {
        recordCount(PLAYBACK_UNDERRUN_COUNT);
        metrics().startTimer(composeMetricName(name, PLAYBACK_UNDERRUN_DURATION));
    }
    if (ended) return STATE_FINISHED;
    if (state == STATE_PLAYING) reportPlaybackState(STATE_UNDERRUN);
    return STATE_UNDERRUN;
}

AudioTrack::State LibavAudioTrack::getNextBuffer(std::shared_ptr<PcmBuffer> &out) {
    out.reset();
    State state = mState.load();
    if (state != STATE_BUFFERING && state != STATE_PLAYING && state != STATE_UNDERRUN) return state;
    if (!isDecodeBufferPrimed()) {
        if (state == STATE_UNDERRUN) return STATE_UNDERRUN;
        reportPlaybackState(STATE_BUFFERING);
        return STATE_BUFFERING;
    }
    // Nothing queued, not even the end mark.
    bool endedEmpty = false;
    if (mQueue->size() == 0) {
        const State answer = underrunOrEnd(state);
        if (answer == STATE_FINISHED) {
            endedEmpty = true;
        } else if (answer != STATE_PLAYING) {
            return answer;
        }
    }
    const std::string &name = trackInformation()->name;
    if (state == STATE_UNDERRUN) metrics().recordEndTimer(composeMetricName(name, PLAYBACK_UNDERRUN_DURATION), {});
    if (mRebufferAfterSeek.exchange(false) && state == STATE_PLAYING) {
        reportPlaybackState(STATE_BUFFERING);
        state = STATE_BUFFERING;
    }
    mPrimingThresholdMs = 0;
    // An ended track whose queue is empty is over: waiting for a buffer
    // would wait for ever.
    if (endedEmpty) return STATE_FINISHED;
    std::shared_ptr<PcmBuffer> buffer;
    if (!mQueue->tryPop(buffer)) {
        // A flush emptied the queue meanwhile. The track is over only if
        // nothing was queued since it ended; else the next call plays it.
        bool over = false;
        {
            auto lock = lockTraced(mEndTrackMutex, kEndTrackMutex, kComponent, "getNextBuffer");
            over = mTrackEnded && mQueue->size() == 0;
        }
        return over ? STATE_FINISHED : STATE_BUFFERING;
    }
    if (!buffer) return STATE_FINISHED;
    if (state != STATE_PLAYING) {
        if (buffer->pts == kNoTimestamp) {
            if (state != STATE_UNDERRUN) {
                mRenderedNs = 0;
                mPositionMs = 0;
            }
        } else {
            mPositionMs = static_cast<uint32_t>(buffer->pts / kNanosPerMilli);
        }
        LogEntry::log(LogLevel::DEBUG, entry("getNextBuffer")
                                           .kv("bufferedNs", buffer->durationNs + mQueue->durationNs())
                                           .kv("frameOffsetMs", mPositionMs.load()));
        reportPlaybackState(STATE_PLAYING);
    }
    State result = STATE_PLAYING;
    if (buffer->channels != mLastChannels || buffer->format != mLastFormat || buffer->sampleRate != mLastSampleRate) {
        LogEntry::log(LogLevel::DEBUG, entry("getNextBuffer").kv("formatChanged", static_cast<int>(buffer->format)));
        mLastChannels = buffer->channels;
        mLastFormat = buffer->format;
        mLastSampleRate = buffer->sampleRate;
        result = STATE_PLAYING_FORMAT_CHANGE;
    }
    if (buffer->pts != kNoTimestamp) buffer->pts += mPlayStartNs.load();
    out = std::move(buffer);
    return result;
}

void LibavAudioTrack::releaseBuffer(std::shared_ptr<PcmBuffer> buffer) {
    if (!buffer || !isDecoding("releaseBuffer")) return;
    uint32_t position = 0;
    if (buffer->pts == kNoTimestamp) {
        const int64_t rendered = mRenderedNs.fetch_add(buffer->durationNs) + buffer->durationNs;
        position = static_cast<uint32_t>(static_cast<uint64_t>(rendered) / kNanosPerMilli);
    } else {
        position = static_cast<uint32_t>((buffer->pts - mPlayStartNs.load()) / kNanosPerMilli);
    }
    mQueue->releaseBuffer(std::move(buffer));
    mPositionMs = position;
    uint32_t delay = mProgressReportDelayMs.load();
    if (position >= delay && mProgressReportDelayMs.compare_exchange_strong(delay, kNever)) {
        withSelf([&](const std::shared_ptr<AudioTrack> &self) { mObserver->onProgressReportDelay(self, position); });
    }
    uint32_t next = mNextProgressReportMs.load();
    if (position >= next &&
        mNextProgressReportMs.compare_exchange_strong(next, next + mProgressReportIntervalMs.load())) {
        withSelf([&](const std::shared_ptr<AudioTrack> &self) { mObserver->onProgressReportInterval(self, position); });
    }
}

bool LibavAudioTrack::play(long long commonTime) {
    LogEntry::log(LogLevel::INFO, entry("play").kv("commonTime", commonTime));
    if (mState.load() == STATE_PLAYING) return false;
    mQueue->setMaxBufferTime(bufferingProfile().maxBufferTimeMs);
    bool reported = false;
    const State state = mState.load();
    if (state == STATE_PAUSED || state == STATE_STOPPED) {
        LogEntry::log(LogLevel::DEBUG, entry("playWasPaused"));
        reported = reportState(STATE_PLAYING);
    }
    mPlayStartNs = commonTime;
    bool rendered = false;
    if (mRenderer) {
        std::shared_ptr<AudioTrack> self = weak_from_this().lock();
        if (self) {
            rendered = mRenderer->render(self);
        } else {
            LogEntry::log(LogLevel::WARNING, entry("play").m("BadWeakPointer"));
        }
    }
    return reported || rendered;
}

bool LibavAudioTrack::pause() {
    LogEntry::log(LogLevel::INFO, entry("pause"));
    if (mState.load() == STATE_PAUSED) return false;
    setAndReportState(STATE_PAUSED);
    return true;
}

bool LibavAudioTrack::stop() {
    LogEntry::log(LogLevel::INFO, entry("stop"));
    if (mState.load() == STATE_STOPPED) return false;
    setAndReportState(STATE_STOPPED);
    if (!mRenderer) return true;
    mRenderer->stopWriting(weak_from_this().lock());
    return mRenderer->waitForIdle(kStopWaitMs);
}

void LibavAudioTrack::onRenderError(int) {
    onTrackError(utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, "Error playing audio", false);
}

void LibavAudioTrack::onRenderComplete() {
    reportPlaybackState(isDecoding("onRenderComplete") ? STATE_FINISHED : STATE_STOPPED);
}

void LibavAudioTrack::onFirstAudioRendered(TimePoint time) {
    withSelf([&](const std::shared_ptr<AudioTrack> &self) { mObserver->onFirstAudioRendered(self, time); });
}

}  // namespace lyrant
