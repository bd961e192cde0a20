// The reference delay estimator on scenes of tests/refdelay_ref.py (delays
// of 20, 40 and 200 ms against the lag scipy.signal.correlate finds, a delay
// that moves, a microphone ahead of its reference, a silent and a periodic
// reference) with its worker thread, and the reference delay line.
#include <gtest/gtest.h>

#include "port/testing/eventually.h"

#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/ref_delay.h"

namespace {

using voxdsp::Frame;
using voxdsp::RefDelayEstimator;

constexpr int32_t kLength = 128, kRefLength = 384;
constexpr int32_t kMicRate = 16000;
constexpr int32_t kOffset = 128;     // the estimator reports 8 ms short of the lag
constexpr int32_t kOneMs = kMicRate / 1000;

const voxdsp_test::DspReference &ref() { return voxdsp_test::reference("refdelay_ref.py"); }

// Feeds `seconds` of the scene at the pace of a real device: a window the
// worker has not taken yet is waited for before the next frame.
std::vector<int32_t> run(RefDelayEstimator &estimator, const std::vector<float> &reference, size_t refChannelLength,
                         const std::vector<float> &mic, double seconds) {
    Frame<float> r(2, kRefLength), m(4, kLength);
    std::vector<int32_t> published;
    const size_t frames = static_cast<size_t>(seconds * kMicRate / kLength);
    for (size_t f = 0; f < frames && (f + 1) * kLength <= mic.size(); ++f) {
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t n = 0; n < kRefLength; ++n) r.at(c, n) = reference[c * refChannelLength + f * kRefLength + n];
        for (int32_t n = 0; n < kLength; ++n) m.at(0, n) = mic[f * kLength + n];
        estimator.process(r, m);
        // The window's work runs on its own thread: waited for, with a bound.
        EXPECT_TRUE(port::testing::eventually([&] { return !estimator.windowPending(); }, std::chrono::seconds(20),
                                              std::chrono::milliseconds(1)))
            << "frame " << f;
        if (published.empty() || published.back() != estimator.estimatedDelay())
            published.push_back(estimator.estimatedDelay());
        EXPECT_GE(estimator.divergenceCounter(), 0);
        EXPECT_LE(estimator.divergenceCounter(), 7);
    }
    return published;
}

const std::vector<float> &scene() {
    static const std::vector<float> r = ref().f32("rd_ref");
    return r;
}

TEST(RefDelayEstimator, DelaysOf20_40And200MsArePublishedWithinOneMillisecond) {
    port::testing::LogCapture log;
    const size_t refChannel = scene().size() / 2;
    for (const char *ms : {"20", "40", "200"}) {
        const int32_t lag = ref().i32(std::string("rd_lag_") + ms).at(0);
        RefDelayEstimator estimator(2, kLength, kMicRate, 48000);
        const std::vector<int32_t> published = run(estimator, scene(), refChannel, ref().f32(std::string("rd_mic_") + ms), 17.0);
        EXPECT_NEAR(estimator.estimatedDelay(), lag - kOffset, kOneMs) << ms << " ms, scipy lag " << lag;
        // Nothing but 0 and the delay was ever published.
        EXPECT_LE(published.size(), 2u) << ms;
        EXPECT_GE(estimator.windowsAnalysed(), 6);
    }
    EXPECT_TRUE(log.contains("m_alphaCrossCorr: 0.864665"));
    EXPECT_TRUE(log.contains("m_refChannelIdx: 0"));
    EXPECT_TRUE(log.contains("asyncProcess : process @@@"));
}

TEST(RefDelayEstimator, AMovingDelayIsTakenAfterSixConsistentWindows) {
    port::testing::LogCapture log;
    const size_t refChannel = scene().size() / 2;
    RefDelayEstimator estimator(2, kLength, kMicRate, 48000);
    const std::vector<float> mic = ref().f32("rd_mic_moving");
    run(estimator, scene(), refChannel, mic, 16.0);
    const int32_t first = estimator.estimatedDelay();
    EXPECT_NEAR(first, ref().i32("rd_lag_40").at(0) - kOffset, kOneMs);
    // The rest of the scene, from 16 s on, in the same estimator.
    std::vector<float> restRef, restMic(mic.begin() + 16 * kMicRate, mic.end());
    for (int32_t c = 0; c < 2; ++c)
        restRef.insert(restRef.end(), scene().begin() + c * refChannel + 16 * 48000, scene().begin() + (c + 1) * refChannel);
    const std::vector<int32_t> published = run(estimator, restRef, refChannel - 16 * 48000, restMic, 18.0);
    EXPECT_NEAR(estimator.estimatedDelay(), ref().i32("rd_lag_moving").at(0) - kOffset, kOneMs);
    EXPECT_EQ(published.front(), first);  // held until the jump was confirmed
    EXPECT_TRUE(log.contains("estDelay divergence detected")) << log.dump();
}

TEST(RefDelayEstimator, OutOfRangeSilentAndPeriodicReferencesPublishNothing) {
    port::testing::LogCapture log;
    const size_t refChannel = scene().size() / 2;
    {
        RefDelayEstimator ahead(2, kLength, kMicRate, 48000);
        run(ahead, scene(), refChannel, ref().f32("rd_mic_ahead"), 12.0);
        EXPECT_EQ(ahead.estimatedDelay(), 0);
        EXPECT_TRUE(log.contains("RefDlyEstimation Active source: discarded pos not in range")) << log.dump();
    }
    {
        RefDelayEstimator silent(2, kLength, kMicRate, 48000);
        const std::vector<float> zeros(scene().size(), 0.0f);
        run(silent, zeros, refChannel, ref().f32("rd_mic_40"), 7.0);
        EXPECT_EQ(silent.estimatedDelay(), 0);
        EXPECT_TRUE(log.contains("RefDlyEstimation: maxRxy 0.000000"));
    }
    {
        RefDelayEstimator periodic(2, kLength, kMicRate, 48000);
        const std::vector<float> tone = ref().f32("rd_tone_ref");
        const std::vector<int32_t> published = run(periodic, tone, tone.size() / 2, ref().f32("rd_tone_mic"), 16.0);
        EXPECT_EQ(published, (std::vector<int32_t>{0}));
        EXPECT_GE(periodic.windowsAnalysed(), 5);
        EXPECT_TRUE(log.contains("estDelay discarded due to")) << log.dump();
    }
}

TEST(RefDelayLine, DelaysFramesAndMovesByZerosOrDrops) {
    voxdsp::RefDelayLine line(2, 4, 48000);
    Frame<float> in(2, 4), out(2, 4);
    EXPECT_EQ(line.delay(), 0);
    float next = 1.0f;
    auto fill = [&] {
        for (int32_t n = 0; n < 4; ++n) {
            in.at(0, n) = next;
            in.at(1, n) = -next;
            next += 1.0f;
        }
    };
    fill();
    line.pushPop(in, out);
    EXPECT_EQ(out.at(0, 0), 1.0f);  // no delay: straight through
    line.setDelay(0);
    EXPECT_EQ(line.delay(), 0);
    line.setDelay(6);  // zeros first
    fill();
    line.pushPop(in, out);
    EXPECT_EQ(out.at(0, 0), 0.0f);
    EXPECT_EQ(out.at(1, 3), 0.0f);
    fill();
    line.pushPop(in, out);
    EXPECT_EQ(out.at(0, 1), 0.0f);
    EXPECT_EQ(out.at(0, 2), 5.0f);
    EXPECT_EQ(out.at(1, 3), -6.0f);
    EXPECT_EQ(line.delay(), 6);
    line.setDelay(2);  // drops the four oldest samples
    fill();
    line.pushPop(in, out);
    EXPECT_EQ(out.at(0, 0), 11.0f);
    EXPECT_EQ(line.delay(), 2);
    line.setDelay(voxdsp::RefDelayLine::kRing);  // would fill the ring: not moved
    EXPECT_EQ(line.delay(), 2);
}

}  // namespace
