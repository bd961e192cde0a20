/*
 * Runs one render thread that pulls decoded frames from a source and writes them to an audio
 * output. render() places the source in mSource under mMutex; the thread takes it over as mServed,
 * repeats renderPass until that returns false, and then lets the source go. The output state and
 * mFormat are touched by the render thread alone, which is why the hw methods take no lock. Other
 * threads reach it through mMutex with mCondition and through the atomic flush flag.
 * PlaybackDelegateAdapter turns the frame-based calls into raw byte writes for a PlaybackDelegate.
 */
#include "lyrant/ElementaryStreamRenderer.h"

#include "lyrant/ChannelLayouts.h"
#include "lyrant/EngineClock.h"
#include "lyrant/Log.h"
#include "lyrant/MetricNames.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace lyrant {

namespace {
const char *const kRendererComponent = "ElementaryStreamRenderer";
const char *const kAdapterComponent = "PlaybackDelegateAdapter";
constexpr std::chrono::milliseconds kNotReadyPoll{1};
// The output's states: 0 never started, then these.
constexpr int32_t kStarted = 1;
// hwResume acts in this state only, so a write cannot start an output that was never given a
// format.
constexpr int32_t kStopped = 2;
}  // namespace

ElementaryStreamPlaybackDelegate::~ElementaryStreamPlaybackDelegate() = default;

PlaybackDelegateAdapter::PlaybackDelegateAdapter(std::shared_ptr<PlaybackDelegate> playbackDelegate)
    : mPlaybackDelegate(std::move(playbackDelegate)) {}

PlaybackDelegateAdapter::~PlaybackDelegateAdapter() = default;

std::shared_ptr<MediaDescriptor> PlaybackDelegateAdapter::getCurrentFormat() { return mCurrentFormat; }

int PlaybackDelegateAdapter::start(std::shared_ptr<MediaDescriptor> descriptor) {
    // The cast gives null for a descriptor that is not audio, and getCurrentFormat then returns
    // null too.
    mCurrentFormat = std::dynamic_pointer_cast<AudioDescriptor>(descriptor);
    if (!mCurrentFormat) {
        LogEntry::log(LogLevel::ERROR, LogEntry(kAdapterComponent, "start").kv("reason", "nonAudioFormat"));
        return -1;
    }
    // Two channels of 16-bit samples make 2 * 2 = 4 bytes per frame. An unknown sample format has
    // size 0, and putFrameImpl refuses to write while the product is 0.
    const int bytesPerSample = av_get_bytes_per_sample(avSampleFormatOf(mCurrentFormat->getFormat()));
    mBytesPerFrame = std::max(0, bytesPerSample) * static_cast<int32_t>(mCurrentFormat->getChannels());
    return mPlaybackDelegate->start(mCurrentFormat->getFormat(), static_cast<int32_t>(mCurrentFormat->getChannels()),
                                    mCurrentFormat->getSampleRate(), mCurrentFormat->getLayout());
}

int PlaybackDelegateAdapter::putFrameImpl(MediaFramePtr frame) {
    if (mBytesPerFrame == 0) {
        LogEntry::log(LogLevel::ERROR, LogEntry(kAdapterComponent, "putFrameImpl").kv("reason", "notInitialized"));
        return -1;
    }
    const auto bytes = frame->getBuffer();
    // Whole frames are counted: 4096 bytes at 4 bytes per frame are 1024, and a partial frame at
    // the end is left out.
    uint32_t frames = static_cast<uint32_t>(bytes->size() / static_cast<size_t>(mBytesPerFrame));
    return mPlaybackDelegate->write(frame->getTimestampNs(), bytes->data(), &frames);
}

int PlaybackDelegateAdapter::stop(StopBehavior behavior) {
    mPlaybackDelegate->stop(behavior == STOP_IMMEDIATE ? IMMEDIATE : DRAIN);
    return 0;
}

PlaybackConfig PlaybackDelegateAdapter::getPlaybackConfiguration() const {
    return mPlaybackDelegate->getPlaybackConfiguration();
}

int PlaybackDelegateAdapter::getFirstRenderedTime(TimePoint &time) {
    // reportFirstAudio compares the result with 1, so the bool is mapped to exactly that value.
    return mPlaybackDelegate->getFirstRenderedTime(time) ? 1 : 0;
}

ElementaryStreamRenderer::ElementaryStreamRenderer(MetricsDelegate &metrics,
                                                   std::shared_ptr<ElementaryStreamPlaybackDelegate> delegate,
                                                   CommonTimeDelegate &)
    : mMetrics(metrics), mPlaybackDelegate(std::move(delegate)) {
    // The thread holds its own reference to the mAlive flag, so it can still read the flag after
    // the renderer has been destroyed on that same thread.
    mRenderThread = std::thread([this, alive = mAlive] { renderThread(*alive); });
}

ElementaryStreamRenderer::~ElementaryStreamRenderer() {
    if (mRenderThread.get_id() == std::this_thread::get_id()) {
        // The render thread let go of a source whose owner held the
        // renderer last (a track keeps the renderer it plays on and may
        // outlive the pipeline). The thread holds no lock here and ends as
        // soon as this returns.
        hwStop(ElementaryStreamPlaybackDelegate::STOP_IMMEDIATE);
        // letGo reads this flag right after the release that led here, and the thread then returns
        // without touching a member. Joining is impossible on the own thread, and a std::thread
        // still joinable at destruction would terminate the program.
        mAlive->store(false);
        mRenderThread.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // Both end flags are set under the mutex of their waiter. Otherwise the thread could test
        // the flag, miss the notification that follows, and sleep on while join waits for it.
        mRunning = false;
    }
    {
        std::lock_guard<std::mutex> guard(mPollMutex);
        mPollEnding = true;
    }
    mCondition.notify_all();
    mPollCondition.notify_all();
    if (mRenderThread.joinable()) mRenderThread.join();
}

bool ElementaryStreamRenderer::render(std::shared_ptr<MediaFrameSourceInterface> frameSource,
                                      std::shared_ptr<Observer> observer, const std::string &name,
                                      const std::string &trackId) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // Counted before the early return, because a repeated play of the same source has to be
        // visible to endSource even though nothing is replaced.
        ++mRenderRequests;
        if (mSource && mSource->frameSource == frameSource) return false;
        // A source still waiting to be served is simply overwritten. One being served goes on
        // until the thread sees that mSource and mServed differ.
        mSource = std::make_shared<Source>(Source{std::move(observer), std::move(frameSource), name, trackId});
    }
    mCondition.notify_all();
    return true;
}

PlaybackConfig ElementaryStreamRenderer::getPlaybackConfiguration() const {
    return mPlaybackDelegate->getPlaybackConfiguration();
}

// Idle means that the thread has cleared mSource. A timeout of zero or less only asks for the
// present state, and false after a wait means that the time ran out.
bool ElementaryStreamRenderer::waitForIdle(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mSource) return true;
    if (timeoutMs <= 0) return false;
    EngineClock::get()->waitFor(mCondition, lock, std::chrono::milliseconds(timeoutMs), [this] { return !mSource; });
    return !mSource;
}

// Raises a flag for the next renderPass, since the output may be stopped by the render thread
// only. Several calls before that pass count as one flush.
void ElementaryStreamRenderer::flush() { mFlushRequested.store(true); }

std::string ElementaryStreamRenderer::getTrackId(const std::shared_ptr<Source> &source) const {
    return source ? source->trackId : "NONE";
}

int ElementaryStreamRenderer::hwStart(const std::shared_ptr<MediaDescriptor> &descriptor) {
    // A running output counts as success and keeps its old format, so a format change has to stop
    // it first.
    if (mHwState == kStarted) return 0;
    const int status = mPlaybackDelegate->start(descriptor);
    if (status != 0) {
        LogEntry::log(
            LogLevel::ERROR,
            LogEntry(kRendererComponent, "hwStart").kv("id", getTrackId(mServed)).kv("mHWStartStatus", status));
        return status;
    }
    mHwState = kStarted;
    return 0;
}

void ElementaryStreamRenderer::hwStop(ElementaryStreamPlaybackDelegate::StopBehavior behavior) {
    if (mHwState != kStarted) return;
    LogEntry::log(LogLevel::INFO, LogEntry(kRendererComponent, "hwStop")
                                      .kv("id", getTrackId(mServed))
                                      .kv("behavior", static_cast<int>(behavior)));
    mPlaybackDelegate->stop(behavior);
    mHwState = kStopped;
}

int ElementaryStreamRenderer::hwPause() {
    // The 1 tells that nothing was running, which leaves a never-started output out of the stopped
    // state.
    if (mHwState != kStarted) return 1;
    mPlaybackDelegate->stop(ElementaryStreamPlaybackDelegate::STOP_IMMEDIATE);
    mHwState = kStopped;
    return 0;
}

int ElementaryStreamRenderer::hwResume() { return mHwState == kStopped ? hwStart(mFormat) : 1; }

int ElementaryStreamRenderer::hwWrite(const MediaFramePtr &frame) {
    // After a flush, a pause or an ended source the next frame may have the same format as before.
    // renderPass then sees no change and does not call hwStart, so the restart happens here.
    if (mHwState == kStopped) hwResume();
    return mHwState == kStarted ? mPlaybackDelegate->putFrame(frame) : 1;
}

void ElementaryStreamRenderer::reportFirstAudio(const std::shared_ptr<Source> &source, bool &firstAudioReported) {
    ElementaryStreamPlaybackDelegate::TimePoint time;
    if (!mPlaybackDelegate || !source || !source->observer) return;
    // The flag stays false until the output knows a time, so the question is asked again after
    // later frames and answered once per source.
    if (mPlaybackDelegate->getFirstRenderedTime(time) != 1) return;
    source->observer->onFirstAudioRendered(time);
    firstAudioReported = true;
}

void ElementaryStreamRenderer::countError(const std::shared_ptr<Source> &source, const char *metric) {
    mMetrics.recordCount(composeMetricName(source->name, metric), 1, {});
}

void ElementaryStreamRenderer::pollPause() {
    // Waiting on a mutex of its own keeps render and waitForIdle unblocked during the pause.
    std::unique_lock<std::mutex> lock(mPollMutex);
    // The end of the renderer ends the pause, whatever the clock does.
    EngineClock::get()->waitFor(mPollCondition, lock, kNotReadyPoll, [this] { return mPollEnding; });
}

void ElementaryStreamRenderer::endSource(const std::shared_ptr<Source> &current, bool &firstAudioReported) {
    // Last chance for a short source that ended before the output could tell its first rendered
    // time.
    if (!firstAudioReported) reportFirstAudio(current, firstAudioReported);
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // The source reported that it was not playing, but a render() call came after it was taken
        // up, say count 6 against a served count of 5. It stays in mSource and is served again;
        // clearing it would lose that play.
        if (mSource == current && mServedPaused && mRenderRequests != mServedRequests) return;
        // Another source may have been placed meanwhile, and that one must stay.
        if (mSource == current) mSource.reset();
    }
    mCondition.notify_all();
}

// True asks for another pass with the same source, false means it is done with, whether ended,
// paused or failed.
bool ElementaryStreamRenderer::renderPass(const std::shared_ptr<Source> &current, bool &firstAudioReported) {
    mServedPaused = false;
    // The exchange takes the request before the next frame is fetched, so old audio is dropped
    // first. A flush that comes in later is left to the next pass.
    const bool flushing = mFlushRequested.exchange(false);
    if (flushing) {
        LogEntry::log(LogLevel::DEBUG,
                      LogEntry(kRendererComponent, "renderThread").kv("name", current->name).m("flushing"));
        hwStop(ElementaryStreamPlaybackDelegate::STOP_IMMEDIATE);
        LogEntry::log(LogLevel::DEBUG, LogEntry(kRendererComponent, "renderThread")
                                           .kv("name", current->name)
                                           .m("flushing")
                                           .m("gettingNextBuffer"));
    }
    MediaFramePtr frame;
    const int status = current->frameSource->getNextFrame(frame);
    bool formatChange = false;
    if (status == kFrame && frame) {
        auto descriptor = frame->getDescriptor();
        // mFormat outlives the source, so a following source of equal format goes on without an
        // output restart.
        if (!mFormat || !mFormat->equals(*descriptor)) {
            mFormat = descriptor;
            formatChange = true;
        }
    }
    if (flushing) {
        LogEntry::log(
            LogLevel::INFO,
            LogEntry(kRendererComponent, "renderThread").kv("name", current->name).m("flushing").kv("state", status));
    }
    switch (status) {
        case kFrame: {
            if (!frame) return true;
            int result = 0;
            if (formatChange) {
                // Draining lets the audio of the old format play out; without the stop, hwStart
                // would return at once and keep that format.
                hwStop(ElementaryStreamPlaybackDelegate::STOP_DRAIN);
                result = hwStart(mFormat);
                if (result != 0) countError(current, TRACK_RENDERER_INIT_ERROR);
            }
            if (result == 0) {
                result = renderBuffer(frame);
                if (result != 0) countError(current, TRACK_RENDERER_WRITE_ERROR);
                if (!firstAudioReported) reportFirstAudio(current, firstAudioReported);
            }
            if (result == 0) return true;
            if (current->observer) current->observer->onRenderError(result);
            return false;
        }
        case kEnded:
            // The output is drained before completion is reported, while a pause below cuts it off
            // at once.
            hwStop(ElementaryStreamPlaybackDelegate::STOP_DRAIN);
            if (current->observer) current->observer->onRenderComplete();
            return false;
        case kNotReady:
            pollPause();
            return true;
        case kNotPlaying:
            hwPause();
            // Tells endSource that this source may be asked to play again.
            mServedPaused = true;
            return false;
        default:
            hwStop(ElementaryStreamPlaybackDelegate::STOP_IMMEDIATE);
            return false;
    }
}

// Releasing the source may free the renderer's last owner and so destroy the renderer on this
// thread. Call it without mMutex held, and after false touch no member. The explicit reset makes
// the release happen before the flag is read.
bool ElementaryStreamRenderer::letGo(std::shared_ptr<Source> source, const std::atomic<bool> &alive) {
    source.reset();
    return alive.load();
}

void ElementaryStreamRenderer::renderThread(const std::atomic<bool> &alive) {
    bool firstAudioReported = false;
    for (;;) {
        bool running = true;
        std::shared_ptr<Source> replaced;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            while (mRunning && !mServed && !mSource) {
                mCondition.wait(lock);
                LogEntry::log(LogLevel::DEBUG, LogEntry(kRendererComponent, "renderThread").kv("reason", "after wait"));
            }
            if (mSource != mServed) {
                // The observer is called with mMutex held here, so its callback must not enter
                // render or waitForIdle.
                if (mServed && !firstAudioReported) reportFirstAudio(mServed, firstAudioReported);
                firstAudioReported = false;
                // Moved out under the lock but released after it, because the release may run the
                // renderer's destructor.
                replaced = std::move(mServed);
            }
            mServed = mSource;
            // Taken under the same lock as the source, so that endSource can tell a later request
            // from the one being served.
            mServedRequests = mRenderRequests;
            running = mRunning;
        }
        if (replaced && !letGo(std::move(replaced), alive)) return;
        if (!running) {
            hwStop(ElementaryStreamPlaybackDelegate::STOP_IMMEDIATE);
            mServed.reset();
            return;
        }
        if (!mServed) {
            hwStop(ElementaryStreamPlaybackDelegate::STOP_DRAIN);
            continue;
        }
        if (renderPass(mServed, firstAudioReported)) continue;
        endSource(mServed, firstAudioReported);
        // The move also empties mServed, which lets the next round wait until a source is placed.
        if (!letGo(std::move(mServed), alive)) return;
    }
}

}  // namespace lyrant
