// Gain ramp-up: initial gains, the hold before the ramp, the continuity of
// the ramp across frames, the linear ceiling, the frame budget, the reboot
// parameter set and bypass.
#include <gtest/gtest.h>

#include <cmath>

#include "port/testing/log_capture.h"
#include "voxdsp/gain_ramp_up.h"

namespace {

using voxdsp::Frame;
using voxdsp::GainRampUp;
using voxdsp::GainRampUpConfig;

constexpr int32_t kLength = 128, kRate = 16000;  // 8 ms frames

// Fills the normal and the reboot set alike, so a test need not care which one is active. The
// reboot test changes one field afterwards to tell them apart.
GainRampUpConfig config(float timeMs, float gainDb, float delayMs, int32_t mode) {
    GainRampUpConfig c;
    c.m_alphaTimeMs = c.rebootAlphaTimeMs = timeMs;
    c.m_gainInitdB = c.m_rebootGainInitdB = gainDb;
    c.m_delayCounter = c.rebootDelayCounter = delayMs;
    c.m_rampMode = c.rebootRampMode = mode;
    return c;
}

Frame<float> ones(int32_t channels) {
    Frame<float> f(channels, kLength);
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t j = 0; j < kLength; ++j) f.at(c, j) = 1.0f;
    return f;
}

TEST(GainRampUp, InitialGainIsMinus90DbUnlessConfiguredBelow) {
    port::testing::LogCapture quiet;
    // The requested -20 dB is pulled down to -90 dB, which is 10^(-90/20) = 10^-4.5. The -120 dB
    // in the next check is already lower and is kept as 10^-6.
    EXPECT_FLOAT_EQ(GainRampUp(config(100, -20, 0, 0), 1, kLength, kRate).currentGain(), std::pow(10.0f, -4.5f));
    EXPECT_FLOAT_EQ(GainRampUp(config(100, -120, 0, 0), 1, kLength, kRate).currentGain(), 1e-6f);
    const GainRampUp ramp(config(100, -20, 20, 0), 1, kLength, kRate);
    EXPECT_EQ(ramp.normalSet().delayFrames, 2);   // 20 ms / 8 ms
    // 100 / 8 is 12.5, cut to 12 before doubling; rounding after the doubling would give 25.
    EXPECT_EQ(ramp.normalSet().rampFrames, 24);   // 2 · int(100 / 8)
    // The time enters in seconds: 2.2 / 16000 / 0.1 = 0.001375, so alpha is about 0.00137 per
    // sample.
    EXPECT_FLOAT_EQ(ramp.normalSet().alpha, static_cast<float>(1.0 - std::exp((-2.2 / kRate) / 0.1)));
}

TEST(GainRampUp, HoldThenAContinuousExponentialRiseOnEveryChannel) {
    port::testing::LogCapture quiet;
    GainRampUp ramp(config(50, -120, 16, GainRampUp::kExp), 2, kLength, kRate);
    const Frame<float> in = ones(2);
    Frame<float> out(2, kLength);
    for (int i = 0; i < 2; ++i) {  // the 16 ms hold
        ramp.process(in, out);
        EXPECT_FLOAT_EQ(out.at(1, kLength - 1), 1e-6f);
    }
    float last = 1e-6f;
    for (int i = 0; i < 5; ++i) {
        ramp.process(in, out);
        // A gain is applied before it is advanced, so the first ramp frame still opens with the
        // held gain of 1e-6.
        EXPECT_EQ(out.at(0, 0), last);  // repeats the previous frame's last gain
        for (int32_t j = 1; j < kLength; ++j) ASSERT_GT(out.at(0, j), out.at(0, j - 1));
        EXPECT_EQ(out.at(1, 77), out.at(0, 77));
        last = out.at(0, kLength - 1);
    }
}

TEST(GainRampUp, LinearRampStopsAtUnityThenPassesThrough) {
    port::testing::LogCapture quiet;
    GainRampUp ramp(config(16, -120, 0, GainRampUp::kLinear), 1, kLength, kRate);
    const Frame<float> in = ones(1);
    Frame<float> out(1, kLength);
    int frames = 0;
    // The frame limit only keeps the loop from running forever if the budget never falls.
    while (ramp.rampFramesLeft() > 0 && frames < 100) {
        ramp.process(in, out);
        for (int32_t j = 0; j < kLength; ++j) ASSERT_LE(out.at(0, j), 1.0f);
        ++frames;
    }
    EXPECT_LE(frames, 4);  // the budget is 2 · int(16 / 8) frames
    EXPECT_GE(ramp.currentGain(), 1.0f - 1e-5f);
    Frame<float> half(1, kLength);
    for (int32_t j = 0; j < kLength; ++j) half.at(0, j) = 0.25f;
    // With the ramp over, an input other than one shows that samples pass through unchanged, not
    // that the output is fixed at one.
    ramp.process(half, out);
    EXPECT_EQ(out.at(0, 5), 0.25f);
}

TEST(GainRampUp, ExponentialRampOutOfBudgetJumpsToUnity) {
    port::testing::LogCapture quiet;
    // int(8 / 8) is 1, doubled to a budget of two frames.
    GainRampUp ramp(config(8, -120, 0, GainRampUp::kExp), 1, kLength, kRate);  // two ramp frames
    const Frame<float> in = ones(1);
    Frame<float> out(1, kLength);
    ramp.process(in, out);
    ramp.process(in, out);
    EXPECT_LT(out.at(0, kLength - 1), 1.0f);
    EXPECT_EQ(ramp.rampFramesLeft(), 0);
    // The budget is spent while the gain is still below one, so this frame starts at unity without
    // continuing from the last gain.
    ramp.process(in, out);
    EXPECT_EQ(out.at(0, 0), 1.0f);
}

TEST(GainRampUp, RebootSetUntilTheFirstFrame) {
    port::testing::LogCapture log;
    GainRampUpConfig c = config(100, -120, 0, GainRampUp::kExp);
    // Only the reboot gain is changed, so the current gain reveals which set is in use: 10^-7.5
    // for reboot, 10^-6 for normal.
    c.m_rebootGainInitdB = -150;
    GainRampUp ramp(c, 1, kLength, kRate);
    EXPECT_TRUE(log.contains("Skipping GainRampUp Reset for first call after reboot and using Reboot Gain Ramp parameters"));
    // No frame has been processed yet, so this reset keeps the reboot set. The process call below
    // ends that state, and the next reset loads the normal set.
    ramp.reset();
    EXPECT_FLOAT_EQ(ramp.currentGain(), std::pow(10.0f, -7.5f));  // still the reboot set
    const Frame<float> in = ones(1);
    Frame<float> out(1, kLength);
    ramp.process(in, out);
    ramp.reset();
    EXPECT_FLOAT_EQ(ramp.currentGain(), 1e-6f);
    EXPECT_TRUE(log.contains("GainRampUp Reset "));
    // The reset left the gain at about 1e-6, so an output of one can only come from skipping it.
    ramp.bypass = true;
    ramp.process(in, out);
    EXPECT_EQ(out.at(0, 9), 1.0f);
}

}  // namespace
