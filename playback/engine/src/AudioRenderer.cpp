/*
 * Plays one audio track at a time on a dedicated thread, pulling PCM buffers from the track and
 * writing them to the playback delegate. Callers place a track in mTrackToRender under
 * mTrackToRenderMutex; each pass of the render thread adopts what it finds there, asks the track
 * for its next buffer and acts on the state that comes back. Buffers then go through renderBuffer,
 * which converts the timestamp, corrects clock drift and writes the frames. The thread sleeps on
 * one condition while there is no track, and on another, in short polls, while a track has nothing
 * to give yet.
 */
#include "lyrant/AudioRenderer.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <cerrno>
#include <limits>

#include "lyrant/ChannelLayouts.h"
#include "lyrant/EngineClock.h"
#include "lyrant/Log.h"
#include "lyrant/MetricNames.h"
#include "lyrant/utils/LyrantError.h"

namespace lyrant {

namespace {

const char *const kComponent = "AudioRenderer";
const char *const kMutexName = "mTrackToRenderMutex";
const char *const kThreadName = "LyrantRenderT";
constexpr int64_t kNanosPerSecond = 1000000000;
// How far a buffer may start from where the last one ended before the
// drift correction starts over.
constexpr __int128 kResyncBoundNs = 4000000;
constexpr uint32_t kResamplingHeadroomFrames = 4;
constexpr std::chrono::milliseconds kBufferingPoll{1};
// A start whose format has no sample size or whose rate is none.
constexpr int32_t kUnplayableFormat = -EINVAL;

// getTrackInfo takes the track's own mutex, so this is called outside mTrackToRenderMutex and the
// two locks do not nest.
std::string trackName(const std::shared_ptr<AudioTrack> &track) { return track ? track->getTrackInfo().name : ""; }

}  // namespace

PlaybackDelegate::~PlaybackDelegate() = default;
int64_t PlaybackDelegate::getLatencyNs() { return -1; }
uint32_t PlaybackDelegate::getPendingFrames() { return 0; }
void PlaybackDelegate::interruptWrite() {}
// With this default firstAudioCheck never notifies a track; an output that knows when its first
// frame sounded overrides it.
bool PlaybackDelegate::getFirstRenderedTime(TimePoint &) { return false; }
CommonTimeDelegate::~CommonTimeDelegate() = default;

AudioRenderer::AudioRenderer(MetricsDelegate &metrics, std::shared_ptr<PlaybackDelegate> playbackDelegate,
                             CommonTimeDelegate &timeDelegate)
    : mMetrics(metrics),
      mPlaybackDelegate(std::move(playbackDelegate)),
      mTimeDelegate(timeDelegate),
      mExpectedLocalNs(std::numeric_limits<int64_t>::max()) {
    // Started in the constructor body, once the members the thread reads are initialized. The
    // thread gets its own reference to the alive flag, so it can still read the flag after the
    // renderer is gone.
    mRenderThread = std::thread([this, alive = mAlive] { renderThread(alive); });
    utils::ThreadUtil::setThreadName(mRenderThread, kThreadName);
}

// Each flag is set under the mutex of the condition it belongs to. Set without it, a waiter that
// has just tested its predicate could go to sleep after the notification and miss the shutdown.
AudioRenderer::~AudioRenderer() {
    {
        auto lock = lockTraced(mTrackToRenderMutex, kMutexName, kComponent, "~AudioRenderer");
        mRunning = false;
    }
    mTrackToRenderCondition.notify_all();
    {
        std::lock_guard<std::mutex> guard(mPollMutex);
        mStopping = true;
    }
    mPollCondition.notify_all();
    // The last reference to the renderer can be dropped by a track released on the render thread
    // itself. A thread cannot join itself, so the output is stopped here, the thread is detached,
    // and the cleared flag tells renderThread to return without touching a member.
    if (mRenderThread.get_id() == std::this_thread::get_id()) {
        mAlive->store(false);
        hwStop(IMMEDIATE);
        mRenderThread.detach();
        return;
    }
    if (mRenderThread.joinable()) mRenderThread.join();
}

std::string AudioRenderer::getTrackId(const std::shared_ptr<AudioTrack> &track) {
    if (!track) return "NONE";
    const auto token = track->getToken();
    return token ? token->toString() : "";
}

// Swaps the wanted track and returns whether it changed; null asks the render thread to drain and
// go idle. The swap takes effect at the start of the next pass, not in this call.
bool AudioRenderer::render(std::shared_ptr<AudioTrack> track) {
    const std::string name = trackName(track);
    // Let go of only after the renderer's last use: it may own the renderer.
    std::shared_ptr<AudioTrack> previous;
    {
        auto lock = lockTraced(mTrackToRenderMutex, kMutexName, kComponent, "render");
        // Counted even when the track is the same, so that withdraw can see a request that arrived
        // while a paused track was being put away.
        ++mRenderRequests;
        if (track == mTrackToRender) return false;
        previous = std::move(mTrackToRender);
        mTrackToRender = track;
        if (track) {
            // Kept when the track becomes null, so a metric recorded afterwards still carries the
            // name of the last track.
            mMetricsName = name;
            LogEntry::log(LogLevel::INFO, LogEntry(kComponent, "render").kv("metrics name", name));
        }
    }
    mTrackToRenderCondition.notify_all();
    return true;
}

PlaybackConfig AudioRenderer::getPlaybackConfiguration() { return mPlaybackDelegate->getPlaybackConfiguration(); }

// Idle means that mTrackToRender is empty, whether the render thread withdrew the track or a
// caller rendered null. On timeout an error metric is counted and the track stays in place.
bool AudioRenderer::waitForIdle(int64_t timeoutMs) {
    auto lock = lockTraced(mTrackToRenderMutex, kMutexName, kComponent, "waitForIdle");
    auto clock = EngineClock::get();
    const auto deadline = clock->steadyNow() + std::chrono::milliseconds(timeoutMs);
    clock->waitUntilTime(mTrackToRenderCondition, lock, deadline, [this] { return !mTrackToRender; });
    if (!mTrackToRender) return true;
    mMetrics.recordCount(composeMetricName(mMetricsName, TRACK_RENDERER_FAILED_TO_FINISH_ERROR), 1, {});
    LogEntry::log(LogLevel::ERROR, LogEntry(kComponent, "waitForIdle").m("renderer did not finish"));
    return false;
}

void AudioRenderer::stopWriting(const std::shared_ptr<AudioTrack> &track) {
    {
        auto lock = lockTraced(mTrackToRenderMutex, kMutexName, kComponent, "stopWriting");
        // A call for a track that has already been replaced must not interrupt the writes of its
        // successor.
        if (!track || track != mTrackToRender) return;
    }
    mPlaybackDelegate->interruptWrite();
    // A pass waiting for the track to fill finds it stopped now, not at the
    // end of its poll: the stop waits for that pass.
    wake();
}

void AudioRenderer::flush() { mFlushRequested.store(true); }

// Returns whether a pass was in pollWait at that moment. The count goes up under mPollMutex, so
// the change cannot fall between the waiter's test and its sleep.
bool AudioRenderer::wake() {
    bool waiting = false;
    {
        std::lock_guard<std::mutex> guard(mPollMutex);
        ++mPollWakeups;
        waiting = mPollWaiting;
    }
    mPollCondition.notify_all();
    return waiting;
}

// Copies the name under the lock and records the metric after releasing it, so the metrics
// delegate is not called with the mutex held.
void AudioRenderer::countError(const char *metric) {
    std::string name;
    {
        auto lock = lockTraced(mTrackToRenderMutex, kMutexName, kComponent, "countError");
        name = mMetricsName;
    }
    mMetrics.recordCount(composeMetricName(name, metric), 1, {});
}

void AudioRenderer::renderThread(const std::shared_ptr<std::atomic<bool>> &alive) {
    Pass pass;
    for (;;) {
        const bool more = renderPass(pass);
        // Out of the renderer's code: a track let go of may free it now.
        pass.retired.clear();
        // Must come before anything that touches a member: clearing the retired tracks may just
        // have destroyed the renderer on this thread.
        if (!alive->load()) return;
        if (!more) return;
    }
}

// Runs one step of the render loop and returns false only at shutdown. Tracks it lets go of are
// parked in pass.retired, so their destructors do not run while renderer code is still on the
// stack.
bool AudioRenderer::renderPass(Pass &pass) {
    bool replacedReported = true;
    bool running = false;
    std::shared_ptr<AudioTrack> replaced;
    {
        auto lock = lockTraced(mTrackToRenderMutex, kMutexName, kComponent, "renderThread");
        // Does not wait while pass.current is set: a track swapped for null still has to be
        // retired and the output drained.
        while (mRunning && !pass.current && !mTrackToRender) {
            mTrackToRenderCondition.wait(lock);
            LogEntry::log(LogLevel::DEBUG, LogEntry(kComponent, "renderThread").kv("reason", "after wait"));
        }
        if (mTrackToRender != pass.current) {
            replaced = std::move(pass.current);
            replacedReported = pass.firstAudioReported;
            pass.current = mTrackToRender;
            pass.firstAudioReported = false;
        }
        // Taken under the same lock as the track, so a later difference means that render was
        // called after this pass looked.
        pass.requestsSeen = mRenderRequests;
        running = mRunning;
    }
    // The track left behind hears of its first audio if the output knows
    // of it by now (the lock is not held while a track or the output is called).
    firstAudioCheck(replaced, replacedReported);
    if (replaced) pass.retired.push_back(std::move(replaced));
    std::shared_ptr<AudioTrack> track = pass.current;
    if (!running) {
        hwStop(IMMEDIATE);
        return false;
    }
    if (!track) {
        hwStop(DRAIN);
        return true;
    }
    // Taken only when there is a track, so a flush requested while idle stays pending until a pass
    // has one.
    const bool flushing = mFlushRequested.exchange(false);
    const std::string name = flushing ? trackName(track) : "";
    if (flushing) {
        LogEntry::log(LogLevel::DEBUG, LogEntry(kComponent, "renderThread").kv("name", name).m("flushing"));
        hwStop(IMMEDIATE);
        LogEntry::log(LogLevel::DEBUG,
                      LogEntry(kComponent, "renderThread").kv("name", name).m("flushing").m("gettingNextBuffer"));
    }
    std::shared_ptr<PcmBuffer> buffer;
    // Read before the track is asked. If the count is 7 here and a wake makes it 8 before pollWait
    // starts, the wait ends at once; read after getNextBuffer, that wake would go unnoticed until
    // the poll ran out.
    pass.wakeupsSeen = mPollWakeups.load();
    const AudioTrack::State state = track->getNextBuffer(buffer);
    if (flushing) {
        LogEntry::log(LogLevel::INFO,
                      LogEntry(kComponent, "renderThread").kv("name", name).m("flushing").kv("state", state));
    }
    handleState(state, pass, buffer, flushing);
    return true;
}

void AudioRenderer::handleState(AudioTrack::State state, Pass &pass, const std::shared_ptr<PcmBuffer> &buffer,
                                bool flushing) {
    const std::shared_ptr<AudioTrack> track = pass.current;
    switch (state) {
    case AudioTrack::STATE_BUFFERING: pollWait(pass); return;
    case AudioTrack::STATE_PLAYING: {
        if (!buffer) return;
        if (flushing) {
            // The output was stopped for the flush, so a buffer handed over in the same pass is
            // returned unplayed.
            track->releaseBuffer(buffer);
            return;
        }
        const int32_t status = renderBuffer(track, buffer->pts, buffer->size, buffer->data);
        if (status != 0) countError(TRACK_RENDERER_WRITE_ERROR);
        firstAudioCheck(track, pass.firstAudioReported);
        // The buffer goes back before the error is reported or the track withdrawn, so it is
        // returned on success and on failure alike.
        track->releaseBuffer(buffer);
        if (status == 0) return;
        track->onRenderError(status);
        withdraw(pass);
        return;
    }
    case AudioTrack::STATE_PLAYING_FORMAT_CHANGE: formatChange(pass, buffer); return;
    case AudioTrack::STATE_PAUSED:
        hwPause();
        // If render was called for this track during the pass, it stays current and the next pass
        // asks it again. The later write restarts the output through hwWrite.
        withdraw(pass, true);
        return;
    case AudioTrack::STATE_UNDERRUN:
        // A stopped output (a flush stops it) takes no underrun signal, so
        // nothing would hold the pass: it waits as a buffering one does
        // instead of asking the track again at once, on a core the decoding
        // thread may need.
        if (mOutputState != OUTPUT_STARTED) {
            pollWait(pass);
            return;
        }
        hwUnderrun();
        return;
    case AudioTrack::STATE_FINISHED:
        // Queued audio is drained before the track hears that rendering is complete.
        hwStop(DRAIN);
        track->onRenderComplete();
        withdraw(pass);
        return;
    default:
        hwStop(IMMEDIATE);
        withdraw(pass);
        return;
    }
}

void AudioRenderer::formatChange(Pass &pass, const std::shared_ptr<PcmBuffer> &buffer) {
    const std::shared_ptr<AudioTrack> track = pass.current;
    if (!buffer) return;
    // The resampler is tied to a sample format and channel count, so it is rebuilt for each format
    // change.
    mResampler.reset(LinearResampler::create(buffer->format, buffer->channels));
    // Has to precede hwStart, which returns success without applying anything while the output is
    // started. Draining lets audio in the old format play out first.
    hwStop(DRAIN);
    int32_t status = hwStart(buffer->format, buffer->channels, buffer->layout, buffer->sampleRate);
    if (status != 0) {
        countError(TRACK_RENDERER_INIT_ERROR);
    } else {
        status = renderBuffer(track, buffer->pts, buffer->size, buffer->data);
        if (status != 0) countError(TRACK_RENDERER_WRITE_ERROR);
    }
    track->releaseBuffer(buffer);
    if (status == 0) return;
    track->onRenderError(status);
    withdraw(pass);
}

// Tells a track about its first audio at most once. The output may not know the time right after a
// write, so the question is repeated on later passes until it has an answer.
void AudioRenderer::firstAudioCheck(const std::shared_ptr<AudioTrack> &track, bool &firstAudioReported) {
    if (!track || firstAudioReported) return;
    PlaybackDelegate::TimePoint time;
    if (!mPlaybackDelegate->getFirstRenderedTime(time)) return;
    track->onFirstAudioRendered(time);
    firstAudioReported = true;
}

// Ends the pass's hold on its track. The shared slot is emptied only if it still holds that track,
// so a newer one set by render survives and is adopted by the next pass.
void AudioRenderer::withdraw(Pass &pass, bool unlessAskedAgain) {
    firstAudioCheck(pass.current, pass.firstAudioReported);
    {
        auto lock = lockTraced(mTrackToRenderMutex, kMutexName, kComponent, "renderThread");
        if (mTrackToRender == pass.current) {
            // With requestsSeen at 5, a repeated render of the same track makes the count 6, and
            // the track is kept.
            if (unlessAskedAgain && mRenderRequests != pass.requestsSeen) return;
            mTrackToRender.reset();
        }
    }
    mTrackToRenderCondition.notify_all();
    pass.retired.push_back(std::move(pass.current));
}

// Until the track's queue moved on since the pass looked (the bound is for
// tracks whose queues do not tell).
void AudioRenderer::pollWait(const Pass &pass) {
    std::unique_lock<std::mutex> lock(mPollMutex);
    mPollWaiting = true;
    EngineClock::get()->waitFor(mPollCondition, lock, kBufferingPoll,
                                [&] { return mStopping.load() || mPollWakeups.load() != pass.wakeupsSeen; });
    mPollWaiting = false;
}

// Copies the pointer under the lock and asks for the id after it, since getTrackId calls into the
// track.
std::string AudioRenderer::trackToRenderId() {
    std::shared_ptr<AudioTrack> track;
    {
        auto lock = lockTraced(mTrackToRenderMutex, kMutexName, kComponent, "getTrackId");
        track = mTrackToRender;
    }
    return getTrackId(track);
}

int32_t AudioRenderer::hwStart(AudioFormat format, int32_t channels, SpeakerLayout layout, int32_t sampleRate) {
    // The arguments are not compared with the running format; a caller that wants a new one stops
    // the output first.
    if (mOutputState == OUTPUT_STARTED) return 0;
    const int bytesPerSample = av_get_bytes_per_sample(avSampleFormatOf(format));
    // Buffers of such a format could not be counted in frames: refused.
    const int32_t status = bytesPerSample <= 0 || channels <= 0 || sampleRate <= 0
                               ? kUnplayableFormat
                               : mPlaybackDelegate->start(format, channels, sampleRate, layout);
    if (status != 0) {
        LogEntry::log(LogLevel::ERROR,
                      LogEntry(kComponent, "hwStart").kv("id", trackToRenderId()).kv("mHWStartStatus", status));
        return status;
    }
    // Recorded only after a successful start, so a refused format leaves the previous values for
    // hwResume. Two-byte samples in two channels make 4 bytes per frame.
    mOutputState = OUTPUT_STARTED;
    mSampleRate = sampleRate;
    mBytesPerFrame = bytesPerSample * channels;
    mChannels = channels;
    mLayout = layout;
    mFormat = format;
    return 0;
}

void AudioRenderer::hwStop(StopBehavior behavior) {
    if (mOutputState != OUTPUT_STARTED) return;
    LogEntry::log(LogLevel::INFO, LogEntry(kComponent, "hwStop").kv("id", trackToRenderId()).kv("behavior", behavior));
    mPlaybackDelegate->stop(behavior);
    mOutputState = OUTPUT_STOPPED;
}

int32_t AudioRenderer::hwPause() {
    if (mOutputState != OUTPUT_STARTED) return 1;
    mPlaybackDelegate->stop(IMMEDIATE);
    mOutputState = OUTPUT_STOPPED;
    return 0;
}

// Restarts with the last format that started successfully. An output that has never started is not
// in the stopped state and yields 1.
int32_t AudioRenderer::hwResume() {
    if (mOutputState != OUTPUT_STOPPED) return 1;
    return hwStart(mFormat, mChannels, mLayout, mSampleRate);
}

// Signals the underrun with a write of no data and zero frames.
void AudioRenderer::hwUnderrun() {
    if (mOutputState != OUTPUT_STARTED) return;
    uint32_t frames = 0;
    mPlaybackDelegate->write(0, nullptr, &frames);
}

int32_t AudioRenderer::hwWrite(int64_t localPts, uint32_t &frames, const void *data) {
    // Brings the output back after a flush or a pause. If the restart fails, the state check below
    // turns it into a write error.
    if (mOutputState == OUTPUT_STOPPED) hwResume();
    if (mOutputState != OUTPUT_STARTED) return 1;
    return mPlaybackDelegate->write(localPts, data, &frames);
}

// Grows but never shrinks, so steady playback does not allocate. Growth can move the storage, so
// data() is taken after this call.
void AudioRenderer::reallocResamplingBuffer(size_t bytes) {
    if (mResamplingBuffer.size() < bytes) mResamplingBuffer.resize(bytes);
}

bool AudioRenderer::stillRendering(const std::shared_ptr<AudioTrack> &track) {
    // A stopped track's audio is dropped, not played out.
    if (track->getState() == AudioTrack::STATE_STOPPED) return false;
    auto lock = lockTraced(mTrackToRenderMutex, kMutexName, kComponent, "renderBuffer");
    return mRunning && mTrackToRender == track;
}

// Returns 0 when the buffer was written or deliberately abandoned, otherwise the status of the
// step that failed.
int32_t AudioRenderer::renderBuffer(const std::shared_ptr<AudioTrack> &track, int64_t pts, uint32_t size,
                                    const uint8_t *data) {
    int64_t local = 0;
    const int32_t converted = mTimeDelegate.commonToLocal(pts, local);
    if (converted != 0) {
        LogEntry::log(LogLevel::ERROR,
                      LogEntry(kComponent, "renderBufferFailed").kv("id", getTrackId(track)).kv("status", converted));
        return converted;
    }
    // Before any start nothing can be counted or written.
    if (mBytesPerFrame <= 0 || mSampleRate <= 0) return 1;
    // Widened to 128 bits because mExpectedLocalNs starts at the int64 maximum, from which
    // subtracting a negative time would overflow. That start value also puts the first buffer
    // outside the bound. Later, a buffer expected at 100 ms that starts at 105 ms is 5 ms off and
    // restarts the correction; one at 103 ms does not.
    const __int128 off = static_cast<__int128>(mExpectedLocalNs) - local;
    if (mResampler && (off > kResyncBoundNs || off < -kResyncBoundNs)) mResampler->init(mTimeDelegate.getDriftPPM());
    uint32_t frames = size / static_cast<uint32_t>(mBytesPerFrame);
    // Uses the frame count before resampling: 4096 bytes at 4 bytes per frame are 1024 frames,
    // which at 48000 Hz puts the next buffer 21333333 ns later.
    mExpectedLocalNs = local + static_cast<int64_t>(frames) * kNanosPerSecond / mSampleRate;
    const uint8_t *out = data;
    // The drift correction works on 16-bit samples only.
    if (mResampler && mFormat == AUDIO_FORMAT_S16 && mResampler->needResample()) {
        // The corrected output can be slightly longer than its input, so 1024 frames get room for
        // 1028.
        const uint32_t room = frames + kResamplingHeadroomFrames;
        reallocResamplingBuffer(static_cast<size_t>(room) * static_cast<size_t>(mBytesPerFrame));
        unsigned int consumed = frames;
        unsigned int produced = room;
        mResampler->resample(consumed, data, produced, mResamplingBuffer.data());
        // If nothing was produced, the uncorrected input is written instead.
        if (produced != 0) {
            out = mResamplingBuffer.data();
            frames = produced;
        }
    }
    uint32_t accepted = frames;
    int32_t status = hwWrite(local, accepted, out);
    while (status == 0 && accepted < frames) {
        // Leaving because the track was stopped or replaced is not an error, so the caller does
        // not report one.
        if (!stillRendering(track)) return 0;
        if (accepted > 0) {
            out += static_cast<size_t>(accepted) * static_cast<size_t>(mBytesPerFrame);
            frames -= accepted;
            // The remainder keeps its own start time: after 400 of 1024 frames at 48000 Hz, 624
            // are left and begin 8333333 ns later.
            local += static_cast<int64_t>(accepted) * kNanosPerSecond / mSampleRate;
        }
        accepted = frames;
        status = hwWrite(local, accepted, out);
    }
    if (status != 0) {
        LogEntry::log(LogLevel::ERROR,
                      LogEntry(kComponent, "renderBuffer").kv("id", getTrackId(track)).kv("reason", "hwWriteFailed"));
    }
    return status;
}

}  // namespace lyrant
