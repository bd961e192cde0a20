// Voice activity detection: the three features against numpy, the vote and
// the 50-frame hangover on tone and speech-like bursts in noise, the levels
// and the multi-channel combination.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp_reference.h"
#include "voxdsp/vad.h"

namespace {

using voxdsp::Frame;
using voxdsp::MultiChannelVad;
using voxdsp::VadCore;
using voxdsp_test::reference;

// 128 samples at 16 kHz last 8 ms, so the 50-frame hangover lasts 400 ms.
constexpr int32_t kFrame = 128;
constexpr float kFs = 16000.0f;
constexpr float kPi = 3.14159265358979f;

const voxdsp_test::DspReference &ref() { return reference("vad_ref.py"); }

TEST(VadFeatures, MatchNumpyForNoiseTonesHarmonicsAndSilence) {
    const std::vector<float> frames = ref().f32("frames");
    const std::vector<double> energy = ref().f64("energy");
    const std::vector<double> weighted = ref().f64("weighted");
    const std::vector<double> periodicity = ref().f64("periodicity");
    const std::vector<double> autocorr = ref().f64("autocorr");
    // The loop reads kFrame samples for each energy value, so a mismatch must stop the test before
    // it reads past the end.
    ASSERT_EQ(frames.size(), energy.size() * kFrame);
    voxdsp::VadFeatures features(kFrame);
    for (size_t f = 0; f < energy.size(); ++f) {
        features.compute(frames.data() + f * kFrame);
        // Lag 0 is the largest value an autocorrelation can take. The tolerance for each lag
        // scales with it, since other lags may lie near zero where a relative bound would be too
        // tight.
        const double r0 = autocorr[f * kFrame];
        // The absolute 1e-6 keeps the bound above zero for the silent frame, whose reference
        // energy is 0.
        EXPECT_NEAR(features.bandEnergy(), energy[f], 1e-4 * energy[f] + 1e-6) << f;
        EXPECT_NEAR(features.weightedSum(), weighted[f], 1e-4 * weighted[f] + 1e-6) << f;
        EXPECT_NEAR(features.periodicity(), periodicity[f], 2e-3) << f;
        for (int32_t i = 0; i < kFrame; ++i)
            ASSERT_NEAR(features.autocorrelation()[i], autocorr[f * kFrame + i], 1e-5 * r0 + 1e-6) << f << " " << i;
    }
    // The silent frame: everything 0.
    features.compute(frames.data() + 3 * kFrame);
    // Exact comparison also fails on NaN, which a division by zero energy would give. The frame is
    // computed again after louder ones, so nothing may carry over from them.
    EXPECT_EQ(features.bandEnergy(), 0.0f);
    EXPECT_EQ(features.periodicity(), 0.0f);
    EXPECT_EQ(features.autocorrelation()[0], 0.0f);
}

// A scene of white noise with bursts of a tone or of a harmonic, amplitude-
// modulated "voiced" signal, at the scale the VAD block hands on (×32768).
struct Scene {
    std::vector<float> samples;
    std::vector<bool> burst;  // per frame
};

// The fixed seed and one noise draw per sample, burst or not, give scenes of equal length the same
// noise within a build. A burst covers frames burstStart up to but not including burstStart +
// burstLength; a length of 0 leaves plain noise.
Scene makeScene(bool harmonic, int32_t frames, int32_t burstStart, int32_t burstLength, float burstLevel) {
    Scene scene;
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss(0.0f, 300.0f);
    scene.samples.resize(static_cast<size_t>(frames) * kFrame);
    scene.burst.assign(static_cast<size_t>(frames), false);
    for (int32_t f = 0; f < frames; ++f) {
        const bool on = f >= burstStart && f < burstStart + burstLength;
        scene.burst[f] = on;
        for (int32_t j = 0; j < kFrame; ++j) {
            // Counting from the start of the scene keeps the tone's phase continuous across
            // frames.
            const int32_t n = f * kFrame + j;
            const float t = static_cast<float>(n) / kFs;
            float s = gauss(rng);
            if (on) {
                if (!harmonic) {
                    s += burstLevel * std::sin(2 * kPi * 1500.0f * t);
                } else {
                    float v = 0.0f;
                    // 24 harmonics of 140 Hz reach 3360 Hz. The phase offset of h radians keeps
                    // their peaks from piling up at t = 0.
                    for (int h = 1; h < 25; ++h) v += std::sin(2 * kPi * 140.0f * h * t + h) / std::sqrt(float(h));
                    // The 4 Hz modulation moves the amplitude between 0.2 and 1.0 of its peak.
                    s += burstLevel * 0.3f * v * (0.6f + 0.4f * std::sin(2 * kPi * 4.0f * t));
                }
            }
            scene.samples[n] = s;
        }
    }
    return scene;
}

// The parameter selects the burst: false for the 1500 Hz tone, true for the harmonic signal.
class BurstDetection : public ::testing::TestWithParam<bool> {};

TEST_P(BurstDetection, DetectsTheBurstAndHoldsFiftyFrames) {
    // 200 frames of noise let the detector adapt before the burst, and the 160 after it leave room
    // for the tail and the whole hangover.
    constexpr int32_t kFrames = 400, kStart = 200, kLength = 40;
    const Scene scene = makeScene(GetParam(), kFrames, kStart, kLength, 6000.0f);
    VadCore vad(kFrame);
    Frame<float> frame(1, kFrame);
    int32_t detected = 0, falseAlarms = 0, firstDetection = -1, lastDetection = -1;
    float speechAtLast = 0.0f, noiseAtLast = 0.0f;
    std::vector<int32_t> counters(kFrames);
    for (int32_t f = 0; f < kFrames; ++f) {
        std::copy_n(scene.samples.data() + f * kFrame, kFrame, frame.data);
        // 9 is no valid decision, so the check below fails if process() leaves the output
        // unwritten.
        uint8_t decision = 9;
        // Two results come back: the hangover counter as the return value, and this frame's own
        // decision, without hangover, through the pointer.
        counters[f] = vad.process(frame, 0, &decision);
        ASSERT_LE(decision, 1);
        if (decision && scene.burst[f]) ++detected;
        // The smoothed features trail the burst's end by a few tens of frames.
        const bool tail = f >= kStart + kLength && f < kStart + kLength + 40;
        // Frames 0 to 20 are exempt while the detector settles.
        if (decision && !scene.burst[f] && !tail && f > 20) ++falseAlarms;
        if (decision) {
            if (firstDetection < 0) firstDetection = f;
            lastDetection = f;
            // Levels are kept from the last speech frame, because later frames go on changing
            // them.
            speechAtLast = vad.speechLevel();
            noiseAtLast = vad.noiseLevel();
        }
    }
    EXPECT_GE(firstDetection, kStart);
    EXPECT_LE(firstDetection, kStart + 3);
    EXPECT_GE(detected, kLength * 3 / 4);
    EXPECT_EQ(falseAlarms, 0);
    // The counter: 50 on the last speech frame, then one less per frame.
    ASSERT_GT(lastDetection, 0);
    EXPECT_EQ(counters[lastDetection], VadCore::kHangoverFrames);
    for (int32_t k = 1; k <= 50; ++k) EXPECT_EQ(counters[lastDetection + k], 50 - k) << k;
    // Once it has reached 0 the counter stays there and doesn't go negative.
    EXPECT_EQ(counters[lastDetection + 60], 0);
    EXPECT_GT(speechAtLast, 3.0f * noiseAtLast);
}

INSTANTIATE_TEST_SUITE_P(ToneAndHarmonic, BurstDetection, ::testing::Values(false, true));

TEST(VadCore, SpeechAndNoiseLevelsFollowTheHangoverRules) {
    const Scene scene = makeScene(false, 300, 100, 30, 6000.0f);
    VadCore vad(kFrame);
    Frame<float> frame(1, kFrame);
    uint8_t decision = 0;
    int32_t last = -1;
    float speechAtLast = 0.0f;
    for (int32_t f = 0; f < 300; ++f) {
        std::copy_n(scene.samples.data() + f * kFrame, kFrame, frame.data);
        // 1.0 is the level's floor, so such a value isn't a tracked estimate. Storing 0 skips the
        // smoothing check further down.
        const float noiseBefore = vad.noiseLevel() <= 1.0f ? 0.0f : vad.noiseLevel();
        const int32_t counter = vad.process(frame, 0, &decision);
        const float energy = vad.features().bandEnergy();
        if (decision) {
            last = f;
            speechAtLast = vad.speechLevel();
            continue;
        }
        if (last < 0) continue;
        const int32_t since = f - last;
        // During the hangover the speech level is frozen at its value from the last speech frame.
        if (since < 50) {
            EXPECT_EQ(vad.speechLevel(), speechAtLast) << since;
            EXPECT_EQ(counter, 50 - since);
        } else if (since == 50) {
            // On the frame where the counter reaches 0, the level drops by 5 % and is then
            // smoothed towards the frame's energy. From 1000 with an energy of 100: 0.99 × 950 +
            // 0.01 × 100 = 941.5.
            EXPECT_NEAR(vad.speechLevel(), 0.99f * 0.95f * speechAtLast + 0.01f * energy, 1e-3f * speechAtLast);
        }
        // Noise follows the energy on every non-speech frame, hangover included, by 0.6 % of the
        // difference: from 100 towards 200 it moves to 100.6.
        if (noiseBefore > 1.0f) {
            EXPECT_NEAR(vad.noiseLevel(), noiseBefore + 0.006f * (energy - noiseBefore),
                        1e-4f * std::max(noiseBefore, energy));
        }
    }
    // Without a detection the loop would have checked nothing, so this guards against an empty
    // pass.
    ASSERT_GE(last, 100);
}

TEST(VadCore, TwoFlaggedFeaturesOfThreeDecideSpeech) {
    // Trackers are fed directly: a single flagged feature votes 1/3.
    voxdsp::AdaptiveFeatureTracker a, b, c;
    a.setMultiplier(2.0f);
    b.setMultiplier(2.0f);
    c.setMultiplier(2.0f);
    // Thirty equal values set the baseline; the jump to 100 then raises the flag in a and b, while
    // c stays at the baseline.
    for (int i = 0; i < 30; ++i) {
        a.update(1.0f);
        b.update(1.0f);
        c.update(1.0f);
    }
    for (int i = 0; i < 10; ++i) {
        a.update(100.0f);
        b.update(100.0f);
        c.update(1.0f);
    }
    EXPECT_TRUE(a.flag());
    EXPECT_TRUE(b.flag());
    EXPECT_FALSE(c.flag());
    // Flags add up as 0 or 1, so two of them give 0.67. With the next two checks, the threshold
    // must lie above 1/3 and at most 2/3.
    const float vote = (a.flag() + b.flag() + c.flag()) / 3.0f;
    EXPECT_GE(vote, VadCore::kVoteThreshold);
    EXPECT_LT(1.0f / 3.0f, VadCore::kVoteThreshold);
    // Ratio of the classes, and the guard for a non-positive noise mean.
    voxdsp::AdaptiveFeatureTracker zero;
    zero.update(0.0f);
    // With a noise mean of 0 the ratio can't be formed, and a tiny positive constant is returned
    // instead.
    zero.adaptClasses(0.0f);
    EXPECT_FLOAT_EQ(zero.ratio(), 0.000001f);
}

TEST(VadCore, SilentFramesGiveZeroFeaturesAndNoiseLevelAtLeastOne) {
    VadCore vad(kFrame);
    Frame<float> frame(1, kFrame);
    // Starting at 1 proves that process() wrote the 0 expected below.
    uint8_t decision = 1;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(vad.process(frame, 0, &decision), 0);
    EXPECT_EQ(decision, 0);
    EXPECT_EQ(vad.features().periodicity(), 0.0f);
    EXPECT_EQ(vad.features().bandEnergy(), 0.0f);
    EXPECT_EQ(vad.noiseLevel(), 1.0f);
    vad.setFlag(3);
    EXPECT_EQ(vad.flag(), 3);
}

TEST(MultiChannelVad, OneChannelWithSpeechDecidesTheFrame) {
    // The burst would start at frame 1000 of 120 and has no length, so this scene is noise alone.
    const Scene quiet = makeScene(false, 120, 1000, 0, 0.0f);
    const Scene loud = makeScene(true, 120, 60, 40, 6000.0f);
    MultiChannelVad vad(3, kFrame);
    // Before the first frame the block reports speech.
    EXPECT_EQ(vad.decision(), 1);
    Frame<float> frame(3, kFrame);
    int32_t combined = 0;
    for (int32_t f = 0; f < 120; ++f) {
        for (int32_t j = 0; j < kFrame; ++j) {
            // Input here is scaled to ±1, hence the division. Channel 1 carries the same noise at
            // half the level, which must not trigger it either.
            frame.at(0, j) = quiet.samples[f * kFrame + j] / 32768.0f;
            frame.at(1, j) = quiet.samples[f * kFrame + j] / 32768.0f * 0.5f;
            frame.at(2, j) = loud.samples[f * kFrame + j] / 32768.0f;
        }
        vad.process(frame);
        combined += vad.decision();
        EXPECT_EQ(vad.channelDecision(0) | vad.channelDecision(1), 0) << f;
        // With channels 0 and 1 at 0, the combined decision has to equal that of channel 2.
        EXPECT_EQ(vad.decision(), vad.channelDecision(2)) << f;
    }
    EXPECT_GE(combined, 30);
    voxdsp::VadMetrics metrics;
    vad.getMetrics(&metrics);
    EXPECT_EQ(metrics.reserved, 0);
    float a = 0.0f, b = 0.0f;
    for (int c = 0; c < 3; ++c) {
        a += vad.detector(c).speechLevel() / 3.0f;
        b += vad.detector(c).noiseLevel() / 3.0f;
    }
    // Each metric is the channels' mean cut to an integer; the extra 1 covers rounding that falls
    // on the other side of a whole number.
    EXPECT_NEAR(metrics.speechLevel, static_cast<int32_t>(a), 1e-5 * a + 1);
    EXPECT_NEAR(metrics.noiseLevel, static_cast<int32_t>(b), 1e-5 * b + 1);
}

TEST(MultiChannelVad, SaturatesLargeMetricsAndZeroesThemWhenBypassed) {
    const Scene loud = makeScene(false, 80, 10, 60, 30000.0f);
    MultiChannelVad vad(1, kFrame);
    Frame<float> frame(1, kFrame);
    for (int32_t f = 0; f < 80; ++f) {
        for (int32_t j = 0; j < kFrame; ++j) frame.at(0, j) = loud.samples[f * kFrame + j] / 32768.0f;
        vad.process(frame);
    }
    // At this scale a level above about 2147.5 exceeds the int32 range, and the metric must stop
    // at the maximum instead of wrapping.
    vad.setOutputScales(1e6f, 1e6f);
    voxdsp::VadMetrics metrics;
    vad.getMetrics(&metrics);
    EXPECT_EQ(metrics.speechLevel, 2147483647);
    EXPECT_EQ(metrics.noiseLevel, 2147483647);
    // Bypass reports speech, so later stages see an active frame, but both levels read 0.
    vad.setBypass(true);
    vad.process(frame);
    vad.getMetrics(&metrics);
    EXPECT_EQ(vad.decision(), 1);
    EXPECT_EQ(metrics.speechLevel, 0);
    EXPECT_EQ(metrics.noiseLevel, 0);
    // Bypass is lifted first so that the decision of 1 comes from the disabled state alone.
    vad.setBypass(false);
    vad.setEnable(false);
    vad.process(frame);
    EXPECT_EQ(vad.decision(), 1);
}

}  // namespace
