// The three peak limiters: look-ahead delays, attacks that land on the
// threshold, hold and release, output never above the threshold, the frame
// target's margin, clamps, the four-band limiter's band sum and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "nonfinite_burst.h"
#include "port/testing/log_capture.h"
#include "voxdsp/limiters.h"

namespace {

using voxdsp::AlignedBuffer;
using voxdsp::ConfLimiter;
using voxdsp::ConfLimiterV2;
using voxdsp::ConfMBLimiter;
using voxdsp::FilterBank;
using voxdsp::Frame;
using voxdsp::Limiter;
using voxdsp::MBLimiter;
using voxdsp::MBMixer;
using voxdsp::MchLimiter;

constexpr int32_t kRate = 48000;
constexpr int32_t kFrame = 480;

void fill(AlignedBuffer &buffer, std::initializer_list<float> values) {
    buffer.resize(static_cast<int32_t>(values.size()), 16);
    int32_t i = 0;
    for (float v : values) buffer[i++] = v;
}

// Deterministic noise in [−scale, scale].
struct Noise {
    uint32_t seed = 12345;
    float next(float scale) {
        seed = seed * 1664525u + 1013904223u;
        return scale * (2.0f * static_cast<float>(seed >> 8) / 16777216.0f - 1.0f);
    }
};

// Runs one channel through an AfeBlock frame by frame.
std::vector<float> runMono(voxdsp::AfeBlock &block, const std::vector<float> &signal, int32_t channels = 1) {
    Frame<float> in(channels, kFrame), out(channels, kFrame);
    std::vector<float> result;
    for (size_t start = 0; start + kFrame <= signal.size(); start += kFrame) {
        for (int32_t i = 0; i < kFrame; ++i) in.at(0, i) = signal[start + i];
        block.process(in, out);
        result.insert(result.end(), out.data, out.data + kFrame);
    }
    return result;
}

TEST(MchLimiter, SilenceIsDelayedAndBypassHasNoLatency) {
    MchLimiter limiter(2, kFrame, kRate, 0);
    EXPECT_EQ(limiter.lookAheadSamples(), 96);
    EXPECT_EQ(limiter.getLatency(), 96);
    std::vector<float> signal(2 * kFrame, 0.0f);
    signal[10] = 0.25f;
    const std::vector<float> out = runMono(limiter, signal, 2);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i == 106 ? 0.25f : 0.0f) << i;
    EXPECT_EQ(limiter.gain(), 1.0f);
    limiter.setBypass(true);
    EXPECT_EQ(limiter.getLatency(), 0);
}

TEST(MchLimiter, AnAttackLandsOnTheThresholdAndFadesTheDelay) {
    MchLimiter limiter(1, kFrame, kRate, 0);
    limiter.setThreshold(0.5f);
    std::vector<float> signal(2 * kFrame, 0.0f);
    for (int32_t i = 0; i < 100; ++i) signal[i] = 0.1f;
    signal[100] = 1.0f;
    const std::vector<float> out = runMono(limiter, signal);
    EXPECT_NEAR(out[100 + 96], 0.5f, 1e-6f);
    // The 95 earlier samples still in the delay: scaled between r = 0.5 and 1,
    // less the closer they are to the attack.
    for (int32_t i = 5; i < 100; ++i) {
        EXPECT_GE(out[i + 96], 0.05f - 1e-6f) << i;
        EXPECT_LE(out[i + 96], 0.1f) << i;
        if (i > 5) {
            EXPECT_LE(out[i + 96], out[i + 95] + 1e-7f) << i;
        }
    }
    EXPECT_LT(out[99 + 96], 0.06f);
}

TEST(MchLimiter, HoldsThenReleasesInAStraightLineToExactlyOne) {
    MchLimiter limiter(1, 1, kRate, 0);
    limiter.setThreshold(0.5f);
    Frame<float> in(1, 1), out(1, 1);
    in.at(0, 0) = 1.0f;
    limiter.process(in, out);
    const float held = limiter.gain();
    ASSERT_NEAR(held, 0.5f, 1e-6f);
    in.at(0, 0) = 0.0f;
    const int32_t hold = limiter.holdSamples(), release = limiter.releaseSamples();
    EXPECT_EQ(hold, 19);  // 48000 × 0.001 × 0.41666666, truncated
    EXPECT_EQ(release, 8640);
    for (int32_t n = 1; n < hold; ++n) {
        limiter.process(in, out);
        ASSERT_EQ(limiter.gain(), held) << n;
    }
    float last = held;
    for (int32_t n = 0; n < release; ++n) {
        limiter.process(in, out);
        ASSERT_GE(limiter.gain(), last) << n;
        ASSERT_LE(limiter.gain(), 1.0f) << n;
        if (n < release - 10) {
            ASSERT_GT(limiter.gain(), last) << n;
        }
        last = limiter.gain();
    }
    limiter.process(in, out);
    EXPECT_EQ(limiter.gain(), 1.0f);
}

TEST(MchLimiter, OutputNeverExceedsTheThreshold) {
    for (const float thresholdDb : {-1.0f, -6.0f, -20.0f, -40.0f}) {
        MchLimiter limiter(2, kFrame, kRate, 1);
        ConfLimiter record;
        record.thresh = thresholdDb;
        record.inVol = 6.0f;
        record.release = 200.0f;
        record.lookAhead = 1.0f;
        limiter.applySettings(record);
        EXPECT_EQ(limiter.lookAheadSamples(), 48);
        Frame<float> in(3, kFrame), out(3, kFrame);
        Noise noise;
        float top = 0.0f;
        for (int32_t frame = 0; frame < 40; ++frame) {
            const float scale = frame % 7 == 3 ? 4.0f : 0.8f;
            for (int32_t c = 0; c < 3; ++c)
                for (int32_t i = 0; i < kFrame; ++i) in.at(c, i) = noise.next(scale);
            limiter.process(in, out);
            for (int32_t c = 1; c < 3; ++c)
                for (int32_t i = 0; i < kFrame; ++i) top = std::max(top, std::fabs(out.at(c, i)));
        }
        EXPECT_LE(top, limiter.threshold() * (1.0f + 1e-6f)) << thresholdDb;
        EXPECT_GT(top, limiter.threshold() * 0.9f) << thresholdDb;
    }
}

TEST(MchLimiter, SettingsClampAndLimitingOffOnlyDelays) {
    MchLimiter limiter(1, kFrame, kRate, 0);
    ConfLimiter record;
    record.inVol = 30.0f;
    record.lookAhead = 5.0f;
    record.release = 1000.0f;
    port::testing::LogCapture log;
    limiter.applySettings(record);
    EXPECT_TRUE(log.contains("limiter invol Set to 30.000000dB")) << log.dump();
    EXPECT_FLOAT_EQ(limiter.inputGain(), 3.1622777f);
    EXPECT_EQ(limiter.lookAheadSamples(), 96);
    EXPECT_EQ(limiter.releaseSamples(), 19200);
    limiter.setReleaseTime(10.0f);
    EXPECT_EQ(limiter.releaseSamples(), 8640);
    limiter.limiting = false;
    std::vector<float> signal(2 * kFrame, 0.0f);
    signal[3] = 2.0f;
    const std::vector<float> out = runMono(limiter, signal);
    EXPECT_EQ(out[99], 2.0f);

    // Too few channels for the block: logged, output untouched; NaN then reset recovers.
    MchLimiter wide(3, kFrame, kRate, 1);
    Frame<float> small(2, kFrame), out2(2, kFrame);
    out2.at(0, 0) = 7.0f;
    wide.process(small, out2);
    EXPECT_TRUE(log.contains("MchLimiter: frame of 2/2 channels")) << log.dump();
    EXPECT_EQ(out2.at(0, 0), 7.0f);
    Frame<float> in(4, kFrame), out4(4, kFrame);
    in.at(1, 0) = NAN;
    wide.process(in, out4);
    wide.reset();
    in.at(1, 0) = 3.0f;
    wide.process(in, out4);
    wide.process(in, out4);
    for (int32_t i = 0; i < kFrame; ++i) ASSERT_TRUE(std::isfinite(out4.at(1, i))) << i;
}

ConfLimiterV2 limiterRecord(float thresholdDb, float holdMs, float releaseMs) {
    ConfLimiterV2 r;
    r.thresholdDb = thresholdDb;
    r.lookAheadMs = 2.0f;
    r.holdTimeMs = holdMs;
    r.releaseTimeMs = releaseMs;
    r.processChannels.resize(1, 16);
    r.processChannels.ints()[0] = 0;
    return r;
}

TEST(Limiter, DelaysByItsLookAheadAndTheTargetMargin) {
    Limiter limiter(1, kFrame, kRate, 0);
    limiter.applySettings(limiterRecord(-6.0f, 24.0f, 50.0f));
    ASSERT_EQ(limiter.lookAheadSamples(), 96);
    const float threshold = limiter.threshold();
    // A peak exactly at the threshold: target 1, the input comes out late.
    std::vector<float> signal(3 * kFrame, 0.0f);
    signal[200] = threshold;
    signal[900] = -0.5f * threshold;
    std::vector<float> out = runMono(limiter, signal);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i >= 96 ? signal[i - 96] : 0.0f) << i;
    EXPECT_EQ(limiter.gain(), 1.0f);
    // Just above: the gain falls below 1 by the margin and the peak stays under.
    signal[1200] = std::nextafter(threshold, 2.0f);
    out = runMono(limiter, signal);
    EXPECT_LT(limiter.gain(), 1.0f);
    EXPECT_LT(std::fabs(out[1296]), threshold);
}

TEST(Limiter, OutputNeverExceedsTheThresholdAndReleasesAfterTheHold) {
    for (const float holdMs : {0.0f, 24.0f}) {
        Limiter limiter(1, kFrame, kRate, 0);
        limiter.applySettings(limiterRecord(-6.0f, holdMs, 20.0f));
        Noise noise;
        std::vector<float> signal(30 * kFrame);
        // Ten frames of the same peak (a 1 kHz sine), then quiet noise.
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = i < 10 * kFrame ? 3.0f * std::sin(2.0f * 3.14159265f * 1000.0f * i / kRate) : noise.next(0.05f);
        Frame<float> in(1, kFrame), out(1, kFrame);
        float top = 0.0f;
        int32_t firstRise = -1;
        for (int32_t frame = 0; frame < 30; ++frame) {
            for (int32_t i = 0; i < kFrame; ++i) in.at(0, i) = signal[frame * kFrame + i];
            const float before = limiter.gain();
            limiter.process(in, out);
            for (int32_t i = 0; i < kFrame; ++i) top = std::max(top, std::fabs(out.at(0, i)));
            if (frame >= 10 && firstRise < 0 && limiter.gain() > before) firstRise = frame;
        }
        EXPECT_LE(top, limiter.threshold()) << holdMs;
        // The last attack is frame 9: hold 0 releases on frame 10, 24 ms (2
        // frames plus the history) two frames later.
        EXPECT_EQ(firstRise, 10 + limiter.holdFrames()) << holdMs;
        EXPECT_GT(limiter.gain(), 0.9f) << holdMs;
    }
}

// After an attack the gain glides back to 1 as g ← c·g + (1 − c)·1 per
// sample with c = 0.37^(1 / (t·fs)): its distance from 1 falls to 37 % in
// the release time t. Measured on a steady level below the threshold.
// An infinite sample is cut to nothing instead of being scaled for ever;
// the limiter then releases as after any attack, NaN passes without an
// attack, and the output is finite again once they have left the delay.
TEST(MchLimiter, NonFiniteSamplesAreSurvivedAndTheGainRecovers) {
    for (const float bad : {INFINITY, -INFINITY, NAN}) {
        MchLimiter limiter(1, kFrame, kRate, 0);
        ConfLimiter settings;
        settings.thresh = -6.0f;
        settings.release = 200.0f;
        settings.lookAhead = 2.0f;
        limiter.applySettings(settings);
        std::vector<float> signal(40 * kFrame, 0.1f);
        signal[100] = bad;
        const std::vector<float> out = runMono(limiter, signal);
        EXPECT_TRUE(std::isfinite(limiter.gain())) << bad;
        EXPECT_NEAR(limiter.gain(), 1.0f, 1e-6f) << bad;
        for (size_t i = 2 * kFrame; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << bad << " " << i;
        EXPECT_NEAR(out.back(), 0.1f, 1e-6f) << bad;
    }
}

TEST(Limiter, ReleaseTimeIsTheThirtySevenPercentPoint) {
    constexpr float kLoud = 2.0f, kQuiet = 0.1f;
    constexpr int32_t kLookAhead = 96;  // 2 ms
    for (const float releaseMs : {8.0f, 20.0f, 60.0f, 150.0f, 400.0f}) {
        Limiter limiter(1, kFrame, kRate, 0);
        limiter.applySettings(limiterRecord(-6.0f, 0.0f, releaseMs));
        const int32_t frames = 2 + static_cast<int32_t>(3.0f * releaseMs * kRate / 1000.0f) / kFrame + 2;
        std::vector<float> signal(static_cast<size_t>(frames) * kFrame, kQuiet);
        std::fill(signal.begin(), signal.begin() + kFrame, kLoud);
        const std::vector<float> out = runMono(limiter, signal);
        // From the first quiet sample out of the delay on, the output is the level times the gain.
        const size_t from = kFrame + kLookAhead;
        const double start = out[from] / kQuiet;
        ASSERT_LT(start, 0.3) << releaseMs;
        size_t at = from;
        while (at < out.size() && 1.0 - out[at] / kQuiet > 0.37 * (1.0 - start)) ++at;
        ASSERT_LT(at, out.size()) << releaseMs;
        const double measuredMs = 1000.0 * static_cast<double>(at - from) / kRate;
        EXPECT_NEAR(measuredMs, releaseMs, 0.1 * releaseMs) << releaseMs;
    }
}

TEST(Limiter, ClampsItsSettings) {
    Limiter limiter(1, kFrame, kRate, 0);
    Limiter reference(1, kFrame, kRate, 0);
    reference.setReleaseTime(8.0f);
    limiter.setReleaseTime(2.0f);
    EXPECT_EQ(limiter.releaseCoefficient(), reference.releaseCoefficient());
    reference.setReleaseTime(400.0f);
    limiter.setReleaseTime(1000.0f);
    EXPECT_EQ(limiter.releaseCoefficient(), reference.releaseCoefficient());
    limiter.applySettings(limiterRecord(3.0f, 0, 50));
    EXPECT_EQ(limiter.threshold(), 1.0f);
    limiter.applySettings(limiterRecord(-40.0f, 0, 50));
    EXPECT_EQ(limiter.threshold(), Limiter::kMinThreshold);
    limiter.setHoldTime(0.0f);
    EXPECT_EQ(limiter.holdFrames(), 0);
    limiter.setHoldTime(500.0f);
    EXPECT_EQ(limiter.holdFrames(), 20);
    limiter.setLookAhead(0.1f);
    EXPECT_EQ(limiter.lookAheadSamples(), 24);
}

TEST(Limiter, ExcursionEstimateLimitsToo) {
    Limiter limiter(1, kFrame, kRate, 0);
    ConfLimiterV2 r = limiterRecord(0.0f, 0, 50);
    r.excursionLimiterEnabled = true;
    r.excursionFullscaleMm = 5.0f;
    r.excursionThresholdMm = 1.0f;  // 0.2 of full scale
    fill(r.m_coeffBiQuad1, {0, 0, 2.0f, 0, 0});
    fill(r.m_coeffBiQuad2, {0, 0, 1.0f, 0, 0});
    limiter.applySettings(r);
    std::vector<float> signal(2 * kFrame, 0.5f);
    runMono(limiter, signal);
    // Excursion 2 × 0.5 = 1 against 0.2: the gain goes to 0.2, below the
    // signal path's own target of 1.
    EXPECT_NEAR(limiter.gain(), 0.2f, 1e-6f);
}

ConfMBLimiter mbLimiterRecord(float thresholdDb) {
    ConfMBLimiter r;
    r.numBands = 4;
    r.numChannels = 2;
    r.m_lookAheadLen_ms = 1.0f;
    fill(r.filterBankFC, {100, 500, 4000});
    for (AlignedBuffer *b : {&r.m_inVol1, &r.m_holdTime_ms}) fill(*b, {0, 0, 0, 0});
    fill(r.m_thresh_dB, {thresholdDb, thresholdDb, thresholdDb, thresholdDb});
    fill(r.m_releaseTime_ms, {50, 50, 50, 50});
    r.processBands.resize(4, 16);
    r.processChannels.resize(2, 16);
    for (int32_t i = 0; i < 4; ++i) r.processBands.ints()[i] = i;
    for (int32_t i = 0; i < 2; ++i) r.processChannels.ints()[i] = i;
    return r;
}

// A burst of NaN or infinite samples passes through the crossover and the
// band limiters: a few frames later the output is finite again and that of
// a block that was given silence instead, without a reset.
TEST(MBLimiter, ANonFiniteBurstIsSurvivedWithoutAReset) {
    for (const float bad : {NAN, INFINITY, -INFINITY}) {
        const ConfMBLimiter r = mbLimiterRecord(-6.0f);
        MBLimiter hit(kFrame, kRate, r), clean(kFrame, kRate, r);
        voxdsp_test::expectRecoveredFrom(hit, clean, {bad, 2, 0, 10, 30}, kFrame, 40, 0.5f);
    }
}

TEST(MBLimiter, QuietInputIsTheCrossoverBandSumLateByTheLookAhead) {
    ConfMBLimiter r;
    r.numBands = 4;
    r.numChannels = 2;
    r.m_lookAheadLen_ms = 1.0f;
    fill(r.filterBankFC, {100, 500, 4000});
    for (AlignedBuffer *b : {&r.m_inVol1, &r.m_thresh_dB, &r.m_holdTime_ms}) fill(*b, {0, 0, 0, 0});
    fill(r.m_releaseTime_ms, {50, 50, 50, 50});
    r.processBands.resize(4, 16);
    r.processChannels.resize(2, 16);
    for (int32_t i = 0; i < 4; ++i) r.processBands.ints()[i] = i;
    for (int32_t i = 0; i < 2; ++i) r.processChannels.ints()[i] = i;
    MBLimiter block(kFrame, kRate, r);
    EXPECT_EQ(block.getBandThreshold(2), 0.0f);
    FilterBank bank(2, kFrame, kRate);
    bank.setCrossover(100, 0);
    bank.setCrossover(500, 1);
    bank.setCrossover(4000, 2);
    MBMixer mixer(2, 4, kFrame);
    Frame<float> in(2, kFrame), out(2, kFrame), bands(8, kFrame), sum(2, kFrame);
    std::vector<float> got[2], expected[2];
    Noise noise;
    for (int32_t frame = 0; frame < 4; ++frame) {
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kFrame; ++i) in.at(c, i) = noise.next(0.2f);
        block.process(in, out);
        bank.process(in, bands);
        mixer.sumBands(bands, sum);
        for (int32_t c = 0; c < 2; ++c) {
            got[c].insert(got[c].end(), &out.at(c, 0), &out.at(c, 0) + kFrame);
            expected[c].insert(expected[c].end(), &sum.at(c, 0), &sum.at(c, 0) + kFrame);
        }
    }
    for (int32_t c = 0; c < 2; ++c)
        for (size_t i = 48; i < got[c].size(); ++i) ASSERT_NEAR(got[c][i], expected[c][i - 48], 1e-6f) << c << " " << i;
}

}  // namespace
