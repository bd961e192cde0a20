// The elementary-stream renderer and its adapter over a recording PCM
// output: frames written in order as whole sample frames, a new format
// restarting the output, the end, errors and a paused source reported as
// the observer expects, a source that is not ready polled on the engine
// clock, and waitForIdle.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>

#include "lyrant/ElementaryStreamRenderer.h"
#include "lyrant/MetricNames.h"
#include "lyrant/testing/ManualEngineClock.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TrackSupport.h"
#include "port/testing/eventually.h"

using namespace lyrant;
namespace lt = lyrant::testing;

namespace {

std::shared_ptr<AudioDescriptor> pcmFormat(int rate, uint8_t channels = 2) {
    auto descriptor = std::make_shared<AudioDescriptor>();
    descriptor->setFormatType(MediaDescriptor::FORMAT_TYPE_PCM);
    descriptor->setFormat(AUDIO_FORMAT_S16);
    descriptor->setChannels(channels);
    descriptor->setLayout(channels == 1 ? LAYOUT_MONO : LAYOUT_STEREO);
    descriptor->setSampleRate(rate);
    return descriptor;
}

MediaFramePtr pcmFrame(std::shared_ptr<MediaDescriptor> descriptor, size_t bytes, uint8_t fill, int64_t ptsNs) {
    auto frame =
        std::make_shared<MediaFrame>(std::move(descriptor), std::make_shared<std::vector<uint8_t>>(bytes, fill));
    frame->setTimestampNs(ptsNs);
    return frame;
}

// Answers a script of statuses and frames, then `after` for ever.
class ScriptedFrames : public MediaFrameSourceInterface {
public:
    struct Step {
        int status;
        MediaFramePtr frame;
    };
    explicit ScriptedFrames(std::deque<Step> steps, int after = ElementaryStreamRenderer::kEnded)
        : mSteps(std::move(steps)), mAfter(after) {}
    size_t calls() const { return mCalls.load(); }
    void add(Step step) {
        std::lock_guard<std::mutex> guard(mMutex);
        mSteps.push_back(std::move(step));
    }
    // Runs on the render thread once the last step is given, before the
    // renderer acts on it.
    void thenRun(std::function<void()> then) {
        std::lock_guard<std::mutex> guard(mMutex);
        mThen = std::move(then);
    }

protected:
    int getNextFrameImpl(MediaFramePtr &out) override {
        ++mCalls;
        std::function<void()> then;
        int status = mAfter;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            if (mSteps.empty()) return mAfter;
            auto step = mSteps.front();
            mSteps.pop_front();
            out = step.frame;
            status = step.status;
            if (mSteps.empty()) then = std::move(mThen);
        }
        if (then) then();
        return status;
    }

private:
    std::mutex mMutex;
    std::deque<Step> mSteps;
    std::function<void()> mThen;
    int mAfter;
    std::atomic<size_t> mCalls{0};
};

class RecordingRenderObserver : public ElementaryStreamRenderer::Observer {
public:
    void onFirstAudioRendered(std::chrono::steady_clock::time_point) override { ++firstAudio; }
    void onRenderComplete() override { ++completes; }
    void onRenderError(int error) override {
        std::lock_guard<std::mutex> guard(mMutex);
        errors.push_back(error);
    }
    std::vector<int> errorList() {
        std::lock_guard<std::mutex> guard(mMutex);
        return errors;
    }
    std::atomic<int> firstAudio{0};
    std::atomic<int> completes{0};

private:
    std::mutex mMutex;
    std::vector<int> errors;
};

// Holds the renderer, as a track keeps the renderer it plays on.
class OwningObserver : public ElementaryStreamRenderer::Observer {
public:
    OwningObserver(std::shared_ptr<ElementaryStreamRenderer> renderer, std::atomic<int> &completes)
        : mRenderer(std::move(renderer)), mCompletes(completes) {}
    void onFirstAudioRendered(std::chrono::steady_clock::time_point) override {}
    void onRenderComplete() override { ++mCompletes; }
    void onRenderError(int) override {}

private:
    const std::shared_ptr<ElementaryStreamRenderer> mRenderer;
    std::atomic<int> &mCompletes;
};

class ElementaryStreamRendererTest : public ::testing::Test {
protected:
    size_t counted(const std::string &name) const {
        size_t n = 0;
        for (const auto &m : metrics.metrics()) n += m.kind == lt::RecordedMetric::COUNT && m.name == name ? 1 : 0;
        return n;
    }

    lt::LogRecorder recorder;
    lt::RecordingMetricsDelegate metrics;
    lt::SteadyTimeDelegate time;
    std::shared_ptr<lt::RecordingPlaybackDelegate> output = std::make_shared<lt::RecordingPlaybackDelegate>();
    std::shared_ptr<PlaybackDelegateAdapter> adapter = std::make_shared<PlaybackDelegateAdapter>(output);
    std::shared_ptr<RecordingRenderObserver> observer = std::make_shared<RecordingRenderObserver>();
};

// One format's frames are written in order as whole sample frames (a
// trailing partial frame dropped), then the end drains the output and is
// reported once; the same frame source is not taken twice.
TEST_F(ElementaryStreamRendererTest, FramesAreWrittenAndTheEndReportedOnce) {
    auto format = pcmFormat(48000);
    auto frames = std::make_shared<ScriptedFrames>(std::deque<ScriptedFrames::Step>{
        {0, pcmFrame(format, 4000, 1, 0)},
        {0, pcmFrame(pcmFormat(48000), 4003, 2, 20833333)},
        {0, nullptr},
    });
    output->knowFirstRenderedAtWrite(1);
    ElementaryStreamRenderer renderer(metrics, adapter, time);
    EXPECT_TRUE(renderer.render(frames, observer, "music", "req-1"));
    EXPECT_FALSE(renderer.render(frames, observer, "music", "req-1"));
    ASSERT_TRUE(renderer.waitForIdle(20000));
    ASSERT_EQ(1u, output->starts().size());
    EXPECT_EQ(48000, output->starts()[0].sampleRate);
    EXPECT_EQ(2, output->starts()[0].channels);
    EXPECT_EQ(std::string(4000, '\1') + std::string(4000, '\2'), output->pcm());
    ASSERT_EQ(2u, output->writes().size());
    EXPECT_EQ(20833333, output->writes()[1].ptsNs);
    EXPECT_EQ((std::vector<StopBehavior>{DRAIN}), output->stops());
    EXPECT_EQ(1, observer->completes.load());
    EXPECT_EQ(1, observer->firstAudio.load());
    EXPECT_TRUE(observer->errorList().empty());
}

// A frame of another format stops the output (draining) and starts it
// with the new format before it is written.
TEST_F(ElementaryStreamRendererTest, ANewFormatRestartsTheOutput) {
    auto frames = std::make_shared<ScriptedFrames>(std::deque<ScriptedFrames::Step>{
        {0, pcmFrame(pcmFormat(48000), 400, 1, 0)},
        {0, pcmFrame(pcmFormat(24000, 1), 200, 2, 0)},
    });
    ElementaryStreamRenderer renderer(metrics, adapter, time);
    renderer.render(frames, observer, "music", "req-2");
    ASSERT_TRUE(renderer.waitForIdle(20000));
    ASSERT_EQ(2u, output->starts().size());
    EXPECT_EQ(24000, output->starts()[1].sampleRate);
    EXPECT_EQ(1, output->starts()[1].channels);
    EXPECT_EQ((std::vector<StopBehavior>{DRAIN, DRAIN}), output->stops());
    EXPECT_EQ(std::string(400, '\1') + std::string(200, '\2'), output->pcm());
}

TEST_F(ElementaryStreamRendererTest, StartAndWriteFailuresAreRenderErrorsWithTheirMetric) {
    const struct {
        const char *name;
        bool failStart;
        const char *metric;
    } cases[] = {{"start", true, TRACK_RENDERER_INIT_ERROR}, {"write", false, TRACK_RENDERER_WRITE_ERROR}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        output = std::make_shared<lt::RecordingPlaybackDelegate>();
        adapter = std::make_shared<PlaybackDelegateAdapter>(output);
        observer = std::make_shared<RecordingRenderObserver>();
        if (c.failStart) {
            output->failStarts(-7);
        } else {
            output->failWrites(-7);
        }
        auto frames = std::make_shared<ScriptedFrames>(
            std::deque<ScriptedFrames::Step>{{0, pcmFrame(pcmFormat(48000), 400, 1, 0)}});
        ElementaryStreamRenderer renderer(metrics, adapter, time);
        renderer.render(frames, observer, "music", "req-3");
        ASSERT_TRUE(renderer.waitForIdle(20000));
        EXPECT_EQ(std::vector<int>{-7}, observer->errorList());
        EXPECT_EQ(0, observer->completes.load());
        EXPECT_EQ(1u, counted(std::string(c.metric) + "_music"));
        // The source was dropped after its failure: nothing more was asked.
        EXPECT_EQ(1u, frames->calls());
    }
    EXPECT_EQ(1u, recorder.count("Lyrant:ElementaryStreamRenderer:hwStart", "id=req-3,mHWStartStatus=-7"));
}

// A paused source detaches after the output stopped at once; rendered
// again, its next frame resumes the output in the format it had.
// The source's resume hands it to the renderer again while the render
// thread holds its "not playing" answer: the source stays, and plays on.
TEST_F(ElementaryStreamRendererTest, AResumeMeetingThePauseBeingHandledKeepsTheSource) {
    auto format = pcmFormat(44100);
    auto frames = std::make_shared<ScriptedFrames>(std::deque<ScriptedFrames::Step>{
        {0, pcmFrame(format, 400, 1, 0)},
        {ElementaryStreamRenderer::kNotPlaying, nullptr},
    });
    ElementaryStreamRenderer renderer(metrics, adapter, time);
    std::weak_ptr<ScriptedFrames> weak = frames;
    frames->thenRun([&renderer, weak, format, this] {
        auto resumed = weak.lock();
        resumed->add({0, pcmFrame(format, 400, 2, 0)});
        EXPECT_FALSE(renderer.render(resumed, observer, "music", "req-4")) << "the source being rendered";
    });
    EXPECT_TRUE(renderer.render(frames, observer, "music", "req-4"));
    ASSERT_TRUE(renderer.waitForIdle(20000));
    EXPECT_EQ(1, observer->completes.load()) << "played on to its end";
    EXPECT_EQ(2u, output->starts().size()) << "the pause stopped the output, the frame after it started it";
}

TEST_F(ElementaryStreamRendererTest, APausedSourceDetachesAndResumesInItsFormat) {
    auto format = pcmFormat(44100);
    auto frames = std::make_shared<ScriptedFrames>(std::deque<ScriptedFrames::Step>{
        {0, pcmFrame(format, 400, 1, 0)},
        {ElementaryStreamRenderer::kNotPlaying, nullptr},
    });
    ElementaryStreamRenderer renderer(metrics, adapter, time);
    renderer.render(frames, observer, "music", "req-4");
    ASSERT_TRUE(renderer.waitForIdle(20000));
    EXPECT_EQ((std::vector<StopBehavior>{IMMEDIATE}), output->stops());
    EXPECT_EQ(0, observer->completes.load());
    auto resumed = std::make_shared<ScriptedFrames>(std::deque<ScriptedFrames::Step>{{0, pcmFrame(format, 400, 2, 0)}});
    renderer.render(resumed, observer, "music", "req-4");
    ASSERT_TRUE(renderer.waitForIdle(20000));
    ASSERT_EQ(2u, output->starts().size());
    EXPECT_EQ(44100, output->starts()[1].sampleRate);
    EXPECT_EQ(std::string(400, '\1') + std::string(400, '\2'), output->pcm());
}

// A source that has no frame ready is asked again once 1 ms of the engine
// clock has passed, and the output is not touched meanwhile; waitForIdle
// with 0 answers at once.
TEST_F(ElementaryStreamRendererTest, ASourceNotReadyIsPolledEveryMillisecond) {
    lt::ScopedManualClock clock;
    auto frames =
        std::make_shared<ScriptedFrames>(std::deque<ScriptedFrames::Step>{}, ElementaryStreamRenderer::kNotReady);
    ElementaryStreamRenderer renderer(metrics, adapter, time);
    EXPECT_TRUE(renderer.waitForIdle(0));
    renderer.render(frames, observer, "music", "req-5");
    ASSERT_TRUE(clock->waitForWaiters(1));
    EXPECT_EQ(1u, frames->calls());
    EXPECT_FALSE(renderer.waitForIdle(0));
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(port::testing::eventually([&] { return frames->calls() >= 2; }));
    EXPECT_TRUE(output->starts().empty());
    EXPECT_TRUE(output->stops().empty());
    // A waiting caller is answered when the clock passes its deadline.
    std::atomic<bool> answered{false};
    std::atomic<bool> idle{true};
    std::thread waiter([&] {
        idle = renderer.waitForIdle(5);
        answered = true;
    });
    ASSERT_TRUE(clock->waitForWaiters(2));
    clock->advance(std::chrono::milliseconds(5));
    waiter.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(idle);
}

// A track may outlive the pipeline that made it and its renderer: the
// render thread letting go of the track's source, ended or replaced by
// another, then drops the renderer's last owner. The renderer goes on that
// thread (the end still reported) instead of the thread waiting for itself.
TEST_F(ElementaryStreamRendererTest, ARendererWhoseLastOwnerIsItsSourceGoesWhenTheThreadLetsGo) {
    const struct {
        const char *name;
        int status;
        bool replaced;
    } cases[] = {{"ended", ElementaryStreamRenderer::kEnded, false},
                 {"replaced", ElementaryStreamRenderer::kNotReady, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto ownAdapter = std::make_shared<PlaybackDelegateAdapter>(output);
        const std::weak_ptr<PlaybackDelegateAdapter> gone = ownAdapter;
        auto renderer = std::make_shared<ElementaryStreamRenderer>(metrics, std::move(ownAdapter), time);
        std::atomic<int> completes{0};
        auto owner = std::make_shared<OwningObserver>(renderer, completes);
        auto frames = std::make_shared<ScriptedFrames>(std::deque<ScriptedFrames::Step>{{c.status, nullptr}}, c.status);
        // The render thread holds the source until the test let go.
        std::promise<void> entered;
        std::promise<void> released;
        std::shared_future<void> letGo = released.get_future().share();
        frames->thenRun([&entered, letGo] {
            entered.set_value();
            letGo.wait();
        });
        ASSERT_TRUE(renderer->render(frames, owner, "music", "req-7"));
        ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(std::chrono::seconds(30)));
        if (c.replaced) {
            auto next = std::make_shared<ScriptedFrames>(std::deque<ScriptedFrames::Step>{});
            ASSERT_TRUE(renderer->render(next, observer, "music", "req-8"));
        }
        owner.reset();
        renderer.reset();
        released.set_value();
        EXPECT_TRUE(port::testing::eventually([&] { return gone.expired(); })) << "the renderer went";
        EXPECT_EQ(c.replaced ? 0 : 1, completes.load());
    }
}

// The adapter refuses a format that is not audio and a write before a
// start; an output never started is not stopped (nor logged).
TEST_F(ElementaryStreamRendererTest, TheAdapterRefusesWhatItCannotWrite) {
    EXPECT_EQ(-1, adapter->putFrame(pcmFrame(pcmFormat(48000), 4, 0, 0)));
    EXPECT_EQ(1u, recorder.count("Lyrant:PlaybackDelegateAdapter:putFrameImpl", "reason=notInitialized"));
    EXPECT_EQ(-1, adapter->start(std::make_shared<MediaDescriptor>()));
    EXPECT_FALSE(adapter->getCurrentFormat());
    EXPECT_EQ(1u, recorder.count("Lyrant:PlaybackDelegateAdapter:start", "reason=nonAudioFormat"));
    auto ended = std::make_shared<ScriptedFrames>(std::deque<ScriptedFrames::Step>{});
    {
        ElementaryStreamRenderer renderer(metrics, adapter, time);
        renderer.render(ended, observer, "music", "req-6");
        ASSERT_TRUE(renderer.waitForIdle(20000));
    }
    EXPECT_EQ(1, observer->completes.load());
    EXPECT_TRUE(output->stops().empty());
    EXPECT_EQ(0u, recorder.count("Lyrant:ElementaryStreamRenderer:hwStop"));
}

}  // namespace
