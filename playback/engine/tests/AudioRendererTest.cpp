// The PCM renderer against a track that answers what the test scripts and
// an output that records every call; waits and polls on a clock the test
// moves.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "lyrant/AudioRenderer.h"
#include "lyrant/MetricNames.h"
#include "lyrant/testing/ManualEngineClock.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TrackSupport.h"
#include "port/testing/eventually.h"

using namespace lyrant;
namespace lt = lyrant::testing;
using lyrant::testing::LogRecorder;
using lyrant::testing::RecordingMetricsDelegate;
using lyrant::testing::ScopedManualClock;

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// Answers getNextBuffer from a script; with the script used up it answers
// STATE_BUFFERING. Records what the renderer tells it.
class ScriptedTrack : public AudioTrack {
public:
    ScriptedTrack(MetricsDelegate &metrics, const std::string &name)
        : AudioTrack(std::make_shared<lt::TextToken>("token-" + name), "", name, metrics) {}

    void answer(State state, std::shared_ptr<PcmBuffer> buffer = nullptr) {
        std::lock_guard<std::mutex> guard(mMutex);
        mScript.push_back({state, std::move(buffer)});
    }
    // Runs `then` on the render thread once the answer before it is given,
    // before the renderer acts on that answer.
    void answerThen(State state, std::function<void()> then) {
        std::lock_guard<std::mutex> guard(mMutex);
        mScript.push_back({state, nullptr});
        mThen = std::move(then);
    }
    State getNextBuffer(std::shared_ptr<PcmBuffer> &out) override {
        std::function<void()> then;
        State state = STATE_BUFFERING;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            ++mAsked;
            if (mScript.empty()) return STATE_BUFFERING;
            auto step = mScript.front();
            mScript.pop_front();
            out = step.second;
            state = step.first;
            if (mScript.empty()) then = std::move(mThen);
        }
        if (then) then();
        return state;
    }
    void releaseBuffer(std::shared_ptr<PcmBuffer> buffer) override {
        std::lock_guard<std::mutex> guard(mMutex);
        mReleased.push_back(buffer);
    }
    void onRenderError(int error) override {
        std::lock_guard<std::mutex> guard(mMutex);
        mErrors.push_back(error);
    }
    void onFirstAudioRendered(TimePoint) override {
        std::lock_guard<std::mutex> guard(mMutex);
        ++mFirstAudio;
    }
    void onRenderComplete() override {
        std::lock_guard<std::mutex> guard(mMutex);
        ++mCompletions;
    }
    size_t released() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mReleased.size();
    }
    std::vector<int> errors() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mErrors;
    }
    int firstAudio() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mFirstAudio;
    }
    int completions() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mCompletions;
    }
    bool scriptDone() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mScript.empty();
    }
    int asked() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mAsked;
    }

    void initialize() override {}
    uint32_t getPositionMs() const override { return 0; }
    uint32_t getDurationMs() const override { return 0; }
    void setProgressReportDelay(unsigned int) override {}
    void setProgressReportInterval(unsigned int) override {}
    bool seek(unsigned int, bool, bool) override { return false; }
    bool isSeeking() const override { return false; }
    void setPlayDuration(unsigned int) override {}
    State getState() override { return STATE_PLAYING; }
    bool play(long long) override { return true; }
    bool pause() override { return true; }
    bool stop() override { return true; }
    bool isDecodeBufferPrimed() override { return true; }
    void onFetchComplete() override {}
    void onNewBitrateAdded() override {}
    void onDiscontinuity() override {}
    uint32_t bufferedData() const override { return 0; }

private:
    mutable std::mutex mMutex;
    std::deque<std::pair<State, std::shared_ptr<PcmBuffer>>> mScript;
    std::function<void()> mThen;
    std::vector<std::shared_ptr<PcmBuffer>> mReleased;
    std::vector<int> mErrors;
    int mFirstAudio = 0;
    int mCompletions = 0;
    int mAsked = 0;
};

// A buffer of `frames` 16-bit stereo frames at 48 kHz; sample i is i.
std::shared_ptr<PcmBuffer> pcm(int64_t pts, uint32_t frames, AudioFormat format = AUDIO_FORMAT_S16,
                               int32_t rate = 48000) {
    auto buffer = std::shared_ptr<PcmBuffer>(new PcmBuffer, PcmBufferDeleter());
    buffer->capacity = frames * 4;
    buffer->data = new uint8_t[buffer->capacity ? buffer->capacity : 1];
    auto *samples = reinterpret_cast<int16_t *>(buffer->data);
    for (uint32_t i = 0; i < frames * 2; ++i) samples[i] = static_cast<int16_t>(i);
    buffer->size = frames * 4;
    buffer->pts = pts;
    buffer->format = format;
    buffer->channels = 2;
    buffer->layout = LAYOUT_STEREO;
    buffer->sampleRate = rate;
    buffer->durationNs = rate > 0 ? static_cast<int64_t>(frames) * kNanosPerSecond / rate : 0;
    return buffer;
}

std::string bytesOf(const std::shared_ptr<PcmBuffer> &buffer) {
    return std::string(reinterpret_cast<const char *>(buffer->data), buffer->size);
}

class RendererTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedTrack> track(const std::string &name = "music") {
        return std::make_shared<ScriptedTrack>(metrics, name);
    }
    size_t counted(const std::string &metric) const {
        size_t count = 0;
        for (const auto &recorded : metrics.metrics()) {
            if (recorded.kind == lt::RecordedMetric::COUNT && recorded.name == metric) count += recorded.value;
        }
        return count;
    }

    LogRecorder recorder;
    RecordingMetricsDelegate metrics;
    lt::SteadyTimeDelegate time;
    std::shared_ptr<lt::RecordingPlaybackDelegate> output = std::make_shared<lt::RecordingPlaybackDelegate>();
    std::unique_ptr<AudioRenderer> renderer = std::make_unique<AudioRenderer>(metrics, output, time);
};

// The first buffer's format starts the output, its frames are written at
// its local time, and the next one is expected where it ends.
TEST_F(RendererTest, AFormatChangeStartsTheOutputAndWritesTheBuffer) {
    time.setOffsetNs(7000);
    auto t = track();
    auto first = pcm(kNanosPerSecond, 1200);
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, first);
    ASSERT_TRUE(renderer->render(t));
    ASSERT_TRUE(output->waitForWrites(1));
    const auto starts = output->starts();
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ(AUDIO_FORMAT_S16, starts[0].format);
    EXPECT_EQ(2, starts[0].channels);
    EXPECT_EQ(48000, starts[0].sampleRate);
    EXPECT_EQ(LAYOUT_STEREO, starts[0].layout);
    const auto writes = output->writes();
    EXPECT_EQ(kNanosPerSecond + 7000, writes[0].ptsNs);
    EXPECT_EQ(1200u, writes[0].offered);
    EXPECT_TRUE(port::testing::eventually([&] { return t->released() == 1; }));
    EXPECT_TRUE(bytesOf(first) == output->pcm());
    EXPECT_EQ(1u, recorder.count("Lyrant:AudioRenderer:render", "metrics name=music"));
}

// With a drift of 1 ppm the drift correction drops a frame at once after
// each restart and not again for a million frames: a buffer 4 ms from where
// the last ended continues, one 4 ms and 1 ns away restarts it.
TEST_F(RendererTest, TheDriftCorrectionRestartsBeyondFourMilliseconds) {
    time.setDriftPpm(1);
    auto t = track();
    const int64_t start = kNanosPerSecond;
    const int64_t length = 25000000;  // 1200 frames
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, pcm(start, 1200));
    t->answer(AudioTrack::STATE_PLAYING, pcm(start + length + 4000000, 1200));
    t->answer(AudioTrack::STATE_PLAYING, pcm(start + 2 * length + 4000000 + 4000001, 1200));
    renderer->render(t);
    ASSERT_TRUE(output->waitForWrites(3));
    const auto writes = output->writes();
    EXPECT_EQ(1199u, writes[0].offered);
    EXPECT_EQ(1200u, writes[1].offered);
    EXPECT_EQ(1199u, writes[2].offered);
}

TEST_F(RendererTest, APartialWriteIsContinuedWhereItStopped) {
    output->acceptAtMost(500);
    auto t = track();
    auto buffer = pcm(kNanosPerSecond, 1200);
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, buffer);
    renderer->render(t);
    ASSERT_TRUE(output->waitForWrites(3));
    const auto writes = output->writes();
    ASSERT_EQ(3u, writes.size());
    EXPECT_EQ(1200u, writes[0].offered);
    EXPECT_EQ(700u, writes[1].offered);
    EXPECT_EQ(200u, writes[2].offered);
    EXPECT_EQ(kNanosPerSecond + 500 * kNanosPerSecond / 48000, writes[1].ptsNs);
    EXPECT_EQ(kNanosPerSecond + 2 * (500 * kNanosPerSecond / 48000), writes[2].ptsNs);
    EXPECT_TRUE(bytesOf(buffer) == output->pcm());
}

TEST_F(RendererTest, UnderrunsAreSignalledOncePerAnswerWhileStarted) {
    auto t = track();
    t->answer(AudioTrack::STATE_UNDERRUN);
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, pcm(0, 100));
    for (int i = 0; i < 3; ++i) t->answer(AudioTrack::STATE_UNDERRUN);
    t->answer(AudioTrack::STATE_PLAYING, pcm(100 * kNanosPerSecond / 48000, 100));
    renderer->render(t);
    ASSERT_TRUE(output->waitForWrites(2));
    // Before the output started, the first underrun was not signalled.
    EXPECT_EQ(3u, output->underrunSignals());
    EXPECT_TRUE(t->errors().empty());
}

// Each track hears of its first audio once, when the output first knows it.
TEST_F(RendererTest, FirstAudioIsReportedOnce) {
    output->knowFirstRenderedAtWrite(2);
    auto t = track();
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, pcm(0, 100));
    for (int i = 1; i < 4; ++i) t->answer(AudioTrack::STATE_PLAYING, pcm(i * 100 * kNanosPerSecond / 48000, 100));
    t->answer(AudioTrack::STATE_FINISHED);
    renderer->render(t);
    ASSERT_TRUE(port::testing::eventually([&] { return t->completions() == 1; }));
    EXPECT_EQ(1, t->firstAudio());
    // The next track is told too.
    auto next = track("next");
    next->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, pcm(0, 100));
    next->answer(AudioTrack::STATE_FINISHED);
    renderer->render(next);
    ASSERT_TRUE(port::testing::eventually([&] { return next->completions() == 1; }));
    EXPECT_EQ(1, next->firstAudio());
}

TEST_F(RendererTest, TheEndOfATrackDrainsTheOutputAndIdles) {
    auto t = track();
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, pcm(0, 100));
    t->answer(AudioTrack::STATE_FINISHED);
    renderer->render(t);
    EXPECT_TRUE(renderer->waitForIdle(20000));
    EXPECT_EQ(1, t->completions());
    EXPECT_EQ(std::vector<StopBehavior>{DRAIN}, output->stops());
    EXPECT_EQ(1u, recorder.count("Lyrant:AudioRenderer:hwStop", "id=token-music,behavior=0"));
}

struct Ending {
    const char *name;
    AudioTrack::State state;
    StopBehavior stop;
};

void PrintTo(const Ending &c, std::ostream *out) { *out << c.name; }

class Endings : public RendererTest, public ::testing::WithParamInterface<Ending> {};

// A track that pauses, stops or fails is withdrawn and the output stopped.
TEST_P(Endings, WithdrawTheTrack) {
    auto t = track();
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, pcm(0, 100));
    t->answer(GetParam().state);
    renderer->render(t);
    ASSERT_TRUE(renderer->waitForIdle(20000));
    EXPECT_EQ(std::vector<StopBehavior>{GetParam().stop}, output->stops());
    EXPECT_EQ(0, t->completions());
    // play() hands the track to the renderer again.
    t->answer(AudioTrack::STATE_PLAYING, pcm(100 * kNanosPerSecond / 48000, 100));
    EXPECT_TRUE(renderer->render(t));
    ASSERT_TRUE(output->waitForWrites(2));
    // The stopped output is started again for the write.
    EXPECT_EQ(2u, output->starts().size());
}

INSTANTIATE_TEST_SUITE_P(States, Endings,
                         ::testing::Values(Ending{"paused", AudioTrack::STATE_PAUSED, IMMEDIATE},
                                           Ending{"stopped", AudioTrack::STATE_STOPPED, IMMEDIATE},
                                           Ending{"error", AudioTrack::STATE_ERROR, IMMEDIATE}));

// The track's resume hands it to the renderer again while the render thread
// holds its "paused" answer: the track stays, and plays on.
TEST_F(RendererTest, AResumeMeetingThePauseBeingHandledKeepsTheTrack) {
    auto t = track();
    std::weak_ptr<ScriptedTrack> weak = t;
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, pcm(0, 100));
    t->answerThen(AudioTrack::STATE_PAUSED, [this, weak] {
        auto resumed = weak.lock();
        resumed->answer(AudioTrack::STATE_PLAYING, pcm(100 * kNanosPerSecond / 48000, 100));
        EXPECT_FALSE(renderer->render(resumed)) << "the track being rendered";
    });
    EXPECT_TRUE(renderer->render(t));
    ASSERT_TRUE(output->waitForWrites(2));
    EXPECT_EQ(std::vector<StopBehavior>{IMMEDIATE}, output->stops()) << "the pause stopped the output";
    EXPECT_EQ(2u, output->starts().size());
}

TEST_F(RendererTest, RenderingTheSameTrackAgainChangesNothingAndNoneWithdrawsIt) {
    auto t = track();
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, pcm(0, 100));
    EXPECT_TRUE(renderer->render(t));
    EXPECT_FALSE(renderer->render(t));
    ASSERT_TRUE(output->waitForWrites(1));
    EXPECT_TRUE(renderer->render(nullptr));
    EXPECT_TRUE(renderer->waitForIdle(20000));
    ASSERT_TRUE(port::testing::eventually([&] { return !output->stops().empty(); }));
    EXPECT_EQ(DRAIN, output->stops().front());
}

struct Failure {
    const char *name;
    std::function<void(lt::RecordingPlaybackDelegate &, lt::SteadyTimeDelegate &)> arrange;
    std::shared_ptr<PcmBuffer> buffer;
    const char *metric;
    const char *logged;
    int status;
};

void PrintTo(const Failure &c, std::ostream *out) { *out << c.name; }

class Failures : public RendererTest, public ::testing::WithParamInterface<Failure> {};

// A failure is counted, the track told and withdrawn.
TEST_P(Failures, ReachTheTrackAsARenderError) {
    const Failure &c = GetParam();
    c.arrange(*output, time);
    auto t = track();
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, c.buffer);
    renderer->render(t);
    ASSERT_TRUE(renderer->waitForIdle(20000));
    EXPECT_EQ(std::vector<int>{c.status}, t->errors());
    EXPECT_EQ(1u, counted(std::string(c.metric) + "_music"));
    EXPECT_EQ(1u, recorder.count(c.logged)) << recorder.dump();
    EXPECT_EQ(1u, t->released());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Failures,
    ::testing::Values(
        Failure{"start", [](lt::RecordingPlaybackDelegate &o, lt::SteadyTimeDelegate &) { o.failStarts(-5); },
                pcm(0, 100), TRACK_RENDERER_INIT_ERROR, "Lyrant:AudioRenderer:hwStart", -5},
        Failure{"write", [](lt::RecordingPlaybackDelegate &o, lt::SteadyTimeDelegate &) { o.failWrites(-32); },
                pcm(0, 100), TRACK_RENDERER_WRITE_ERROR, "Lyrant:AudioRenderer:renderBuffer", -32},
        Failure{"time", [](lt::RecordingPlaybackDelegate &, lt::SteadyTimeDelegate &t) { t.failWith(3); },
                pcm(0, 100), TRACK_RENDERER_WRITE_ERROR, "Lyrant:AudioRenderer:renderBufferFailed", 3},
        // A format without a sample size or a rate of 0 is refused before
        // the output is asked.
        Failure{"format", [](lt::RecordingPlaybackDelegate &, lt::SteadyTimeDelegate &) {},
                pcm(0, 100, static_cast<AudioFormat>(12)), TRACK_RENDERER_INIT_ERROR, "Lyrant:AudioRenderer:hwStart",
                -EINVAL},
        Failure{"rate", [](lt::RecordingPlaybackDelegate &, lt::SteadyTimeDelegate &) {}, pcm(0, 100, AUDIO_FORMAT_S16, 0),
                TRACK_RENDERER_INIT_ERROR, "Lyrant:AudioRenderer:hwStart", -EINVAL}));

TEST_F(RendererTest, ARefusedFormatNeverReachesTheOutput) {
    auto t = track();
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, pcm(0, 100, AUDIO_FORMAT_S16, 0));
    renderer->render(t);
    ASSERT_TRUE(renderer->waitForIdle(20000));
    EXPECT_TRUE(output->starts().empty());
    EXPECT_TRUE(output->writes().empty());
}

// Tests on the engine clock: the renderer's 1 ms poll and waitForIdle's
// time-out wait for the test to move it.
class ClockedRendererTest : public RendererTest {
protected:
    void TearDown() override { renderer.reset(); }
    // Renders `first` of `t`, whose script is then used up: the renderer
    // polls, waiting for the clock.
    void renderThenPoll(const std::shared_ptr<ScriptedTrack> &t, const std::shared_ptr<PcmBuffer> &first) {
        t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, first);
        renderer->render(t);
        ASSERT_TRUE(output->waitForWrites(1));
        ASSERT_TRUE(clock->waitForWaiters(1));
    }
    ScopedManualClock clock;
};

// A flush stops the output on the next pass and drops that pass's buffer;
// later buffers are written.
TEST_F(ClockedRendererTest, AFlushDropsTheNextBuffer) {
    auto t = track();
    auto first = pcm(0, 100);
    ASSERT_NO_FATAL_FAILURE(renderThenPoll(t, first));
    renderer->flush();
    auto dropped = pcm(100 * kNanosPerSecond / 48000, 100);
    auto kept = pcm(200 * kNanosPerSecond / 48000, 100);
    t->answer(AudioTrack::STATE_PLAYING, dropped);
    t->answer(AudioTrack::STATE_PLAYING, kept);
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(output->waitForWrites(2));
    EXPECT_EQ(std::vector<StopBehavior>{IMMEDIATE}, output->stops());
    EXPECT_TRUE(bytesOf(first) + bytesOf(kept) == output->pcm());
    EXPECT_TRUE(port::testing::eventually([&] { return t->released() == 3; }));
    EXPECT_EQ(1u, recorder.count("Lyrant:AudioRenderer:renderThread", "name=music,flushing,state=2"));
    // Stopped by the flush, the output starts again for the next write.
    EXPECT_EQ(2u, output->starts().size());
}

// An underrun met with the output stopped (a flush stopped it) cannot be
// signalled, and nothing would hold the pass: the renderer waits as for a
// buffering track (on the clock, or until woken) instead of asking again
// at once.
TEST_F(ClockedRendererTest, AnUnderrunWithTheOutputStoppedWaitsAsBufferingDoes) {
    auto t = track();
    ASSERT_NO_FATAL_FAILURE(renderThenPoll(t, pcm(0, 100)));
    const int before = t->asked();
    renderer->flush();
    t->answer(AudioTrack::STATE_UNDERRUN);
    auto next = pcm(100 * kNanosPerSecond / 48000, 100);
    t->answer(AudioTrack::STATE_PLAYING, next);
    clock->advance(std::chrono::milliseconds(1));
    // Waiting with the underrun taken and the buffer behind it not yet asked for.
    ASSERT_TRUE(port::testing::eventually([&] { return t->asked() == before + 1 && clock->waiters() == 1; }));
    EXPECT_FALSE(t->scriptDone());
    EXPECT_EQ(0u, output->underrunSignals());
    renderer->wake();
    ASSERT_TRUE(output->waitForWrites(2));
    EXPECT_EQ(std::vector<StopBehavior>{IMMEDIATE}, output->stops());
}

// A wake-up tells whether a pass was waiting for it: the track that woke
// the renderer lets it run first only then.
TEST_F(ClockedRendererTest, AWakeUpTellsWhetherAPassWaitedForIt) {
    EXPECT_FALSE(renderer->wake());  // nothing to render: no pass polls
    auto t = track();
    ASSERT_NO_FATAL_FAILURE(renderThenPoll(t, pcm(0, 100)));
    EXPECT_TRUE(renderer->wake());
}

// Stopping the writing of a track whose pass waits for it to fill ends that
// wait at once: the track's stop (which waits for the renderer to let go)
// does not wait for the poll, the clock standing still.
TEST_F(ClockedRendererTest, StoppingTheWritingEndsTheBufferingWait) {
    auto t = track();
    ASSERT_NO_FATAL_FAILURE(renderThenPoll(t, pcm(0, 100)));
    t->answer(AudioTrack::STATE_STOPPED);
    renderer->stopWriting(t);
    auto idle = std::async(std::launch::async, [&] { return renderer->waitForIdle(100); });
    const bool ended = idle.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) clock->advance(std::chrono::milliseconds(100));  // ends the waits, so the test does
    EXPECT_TRUE(ended);
    idle.get();
}

// A wake-up (a track's queue got a buffer) ends the wait for a buffering
// track at once: the clock, and with it the poll, stands still.
TEST_F(ClockedRendererTest, AWakeUpEndsTheWaitForABufferingTrack) {
    auto t = track();
    auto first = pcm(0, 100);
    ASSERT_NO_FATAL_FAILURE(renderThenPoll(t, first));
    auto next = pcm(100 * kNanosPerSecond / 48000, 100);
    t->answer(AudioTrack::STATE_PLAYING, next);
    renderer->wake();
    ASSERT_TRUE(output->waitForWrites(2));
    EXPECT_TRUE(bytesOf(first) + bytesOf(next) == output->pcm());
}

// A track that primes wakes the renderer: the buffer it queued is written
// with the clock standing still, and a wake-up given while the renderer is
// busy ends its next wait.
TEST_F(ClockedRendererTest, APrimedTrackEndsTheBufferingWaitAtOnce) {
    auto t = track();
    auto first = pcm(0, 100);
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, first);
    renderer->render(t);
    ASSERT_TRUE(output->waitForWrites(1));
    ASSERT_TRUE(clock->waitForWaiters(1));
    auto second = pcm(100 * kNanosPerSecond / 48000, 100);
    t->answer(AudioTrack::STATE_PLAYING, second);
    renderer->wake();
    ASSERT_TRUE(output->waitForWrites(2));
    ASSERT_TRUE(clock->waitForWaiters(1));
    // Woken between two waits (the track primes while the renderer acts on
    // its last answer): the next wait ends at once too.
    auto third = pcm(200 * kNanosPerSecond / 48000, 100);
    t->answerThen(AudioTrack::STATE_BUFFERING, [&] {
        t->answer(AudioTrack::STATE_PLAYING, third);
        renderer->wake();
    });
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(output->waitForWrites(3));
    EXPECT_TRUE(bytesOf(first) + bytesOf(second) + bytesOf(third) == output->pcm());
}

TEST_F(ClockedRendererTest, WaitingForIdleTimesOutOnTheEngineClock) {
    auto t = track();
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, pcm(0, 100));
    renderer->render(t);
    ASSERT_TRUE(clock->waitForWaiters(1));
    auto waited = std::async(std::launch::async, [&] { return renderer->waitForIdle(100); });
    ASSERT_TRUE(clock->waitForWaiters(2));
    clock->advance(std::chrono::milliseconds(99));
    EXPECT_EQ(std::future_status::timeout, waited.wait_for(std::chrono::milliseconds(0)));
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(waited.get());
    EXPECT_EQ(1u, counted(std::string(TRACK_RENDERER_FAILED_TO_FINISH_ERROR) + "_music"));
    EXPECT_EQ(1u, recorder.count("Lyrant:AudioRenderer:waitForIdle", "renderer did not finish"));
    // Withdrawn before the time-out, the wait ends at that moment.
    auto second = std::async(std::launch::async, [&] { return renderer->waitForIdle(100); });
    ASSERT_TRUE(clock->waitForWaiters(2));
    t->answer(AudioTrack::STATE_FINISHED);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(second.get());
}

TEST(RendererLifeTest, ItsThreadIsNamedAndItsLastActStopsTheOutput) {
    RecordingMetricsDelegate metrics;
    lt::SteadyTimeDelegate time;
    auto output = std::make_shared<lt::RecordingPlaybackDelegate>();
    const size_t before = lt::threadsNamed("LyrantRenderT");
    auto renderer = std::make_unique<AudioRenderer>(metrics, output, time);
    EXPECT_EQ(before + 1, lt::threadsNamed("LyrantRenderT"));
    auto t = std::make_shared<ScriptedTrack>(metrics, "music");
    t->answer(AudioTrack::STATE_PLAYING_FORMAT_CHANGE, pcm(0, 100));
    renderer->render(t);
    ASSERT_TRUE(output->waitForWrites(1));
    EXPECT_EQ(lt::stereo48k().defaultRate, renderer->getPlaybackConfiguration().defaultRate);
    renderer.reset();
    EXPECT_EQ(std::vector<StopBehavior>{IMMEDIATE}, output->stops());
    EXPECT_EQ(before, lt::threadsNamed("LyrantRenderT"));
    EXPECT_EQ("NONE", AudioRenderer::getTrackId(nullptr));
    EXPECT_EQ("token-music", AudioRenderer::getTrackId(t));
}

}  // namespace
