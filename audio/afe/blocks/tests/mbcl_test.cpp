// The multi-band compressor-limiter: its settings' clamps, the pre-filter,
// below-threshold band sum through the look-ahead delays, the output limit,
// power-mode re-application, the per-channel form and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nonfinite_burst.h"
#include "port/testing/log_capture.h"
#include "voxdsp/mbcl.h"

namespace {

using voxdsp::ConfMBCL;
using voxdsp::FilterBank;
using voxdsp::Frame;
using voxdsp::MultiBandCompLimiter;
using voxdsp::MultiChannelMBCL;
using voxdsp::PreFilter;

// At this rate the band compressors use their 768-sample look-ahead, which kLatency counts on; a
// 16 kHz block would not have that delay.
constexpr int32_t kRate = 48000;
// A frame is 10 ms, so the 960 samples of kLatency are exactly two frames: the first two outputs
// after a start hold no signal yet.
constexpr int32_t kFrame = 480;
// Compressor look-ahead, band limiter and full-band limiter look-aheads.
constexpr int32_t kLatency = 768 + 96 + 96;

// Builds a four-band record whose three crossovers separate the bands. limThreshold goes to the
// band limiters and to the full-band limiter alike, and what is not set here keeps the ConfMBCL
// defaults, so each test changes just the fields it is about.
ConfMBCL record(float compThreshold, float limThreshold) {
    ConfMBCL r;
    r.numBands = 4;
    r.filterBankFC = {100.0f, 500.0f, 4000.0f};
    r.bands.resize(4);
    for (auto &band : r.bands) {
        band.compressor.ratio = 4.0f;
        band.compressor.thresh = compThreshold;
        band.compressor.gainMin = -20.0f;
        band.limiter.thresh = limThreshold;
        band.limiter.release = 200.0f;
    }
    r.fullBandLimiter.thresh = limThreshold;
    r.fullBandLimiter.release = 200.0f;
    return r;
}

// Repeatable noise from a 32-bit congruential generator that relies on unsigned wrap-around. The
// low 8 bits, the least random ones, are shifted out; the remaining 24 bits fit a float exactly,
// and dividing by 2^24 gives [0, 1), stretched to [-1, 1) before scaling.
struct Noise {
    uint32_t seed = 99;
    float next(float scale) {
        seed = seed * 1664525u + 1013904223u;
        return scale * (2.0f * static_cast<float>(seed >> 8) / 16777216.0f - 1.0f);
    }
};

TEST(MultiBandCompLimiter, SettingsAreClampedAsTheyAreApplied) {
    ConfMBCL r = record(-10, 0);
    // 30 dB is beyond the range: the gain of 10 expected below is 10^(20/20), so the input volume
    // stops at 20 dB.
    r.inVol = 30.0f;
    // 80.9 tells truncation from rounding: the bank must report 80, not 81.
    r.filterBankFC = {80.9f, 170.2f, 2000.0f};
    // The three limiter settings each leave their range on purpose: 3 dB is cut to 0 dB (factor
    // 1), -30 dB is raised to -15 dB, and an input volume of 12 dB is cut to 10 dB (factor 3.162).
    r.bands[0].limiter.thresh = 3.0f;
    r.bands[1].limiter.thresh = -30.0f;
    r.bands[2].limiter.inVol = 12.0f;
    port::testing::LogCapture log;
    MultiBandCompLimiter mbcl(&r, 2, kFrame, kRate);
    EXPECT_FLOAT_EQ(mbcl.inputGain(), 10.0f);
    EXPECT_FLOAT_EQ(mbcl.bandLimiter(0).threshold(), 1.0f);
    EXPECT_NEAR(mbcl.bandLimiter(1).threshold(), std::pow(10.0, -15.0 / 20.0), 1e-7);
    EXPECT_NEAR(mbcl.bandLimiter(2).inputGain(), std::pow(10.0, 0.5), 1e-6);
    EXPECT_EQ(mbcl.filterBank().crossoverHz(0), 80);
    EXPECT_EQ(mbcl.filterBank().crossoverHz(1), 170);
    EXPECT_EQ(mbcl.filterBank().crossoverHz(2), 2000);
    // The log shows the values as requested, 30 and 12 dB, not the clamped ones. Band names in it
    // count from one, so m_mbcBand4 is bands[3].
    for (const char *line :
         {"MultiBandCompLimiter()", "MBCL setting, MBCL InpVol: 30.000000",
          "MBCL setting m_mbcBand4, compThresh: -10.000000", "MBCL setting m_mblBand3, LimInpVol: 12.000000",
          "MBCL setting - If 48k, Bypass MBC48k Look-Ahead Buffer: 0",
          "MBCL setting m_mblFullBand, thresh: 0.000000 release: 200.000000"})
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();

    // A power-mode change re-applies another record.
    r.inVol = -40.0f;
    r.m_bypassLkAhdBuffer48kMBC = true;
    mbcl.applySettings(r);
    // -40 dB is raised to the lower end of the range: 10^(-15/20) = 0.17782794.
    EXPECT_NEAR(mbcl.inputGain(), 0.17782794f, 1e-6f);
    EXPECT_TRUE(mbcl.bandCompressor(3).bypassLookAhead);

    // Too few bands and frequencies: logged, the rest neutral.
    ConfMBCL partial;
    partial.filterBankFC = {90.0f};
    partial.bands.resize(1);
    // Emptied so that the next check can match nothing but lines from the construction below.
    log.clear();
    MultiBandCompLimiter short_(&partial, 1, kFrame, kRate);
    EXPECT_TRUE(log.contains("MBCL: 1 crossover frequencies and 1 bands given")) << log.dump();
    EXPECT_EQ(short_.filterBank().crossoverHz(0), 90);
    // The record gives no third crossover, so this one must come from the block itself and not
    // from reading past the end of the one-element list.
    EXPECT_EQ(short_.filterBank().crossoverHz(2), 2250);
}

TEST(MultiBandCompLimiter, PreFilterRemovesTwentyHertzAndIsThreeSamplesLate) {
    PreFilter filter(1, 4800);
    Frame<float> frame(1, 4800);
    // A unit impulse shows delay and gain together: three zeros, then the first output sample at
    // 0.99446177 cubed, about 0.9835.
    frame.at(0, 0) = 1.0f;
    filter.process(frame);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(frame.at(0, i), 0.0f);
    EXPECT_NEAR(frame.at(0, 3), std::pow(0.99446177, 3), 1e-6);
    // Without the reset the tail of the impulse would leak into the sine measurement.
    filter.reset();
    double in = 0.0, out = 0.0;
    for (int32_t pass = 0; pass < 3; ++pass) {
        // The phase runs on across passes, so the filter sees one unbroken sine. A period is 2400
        // samples, so each pass sums two whole periods and the energies compare without a
        // partial-cycle error.
        for (int32_t i = 0; i < 4800; ++i) frame.at(0, i) = std::sin(2.0 * M_PI * 20.0 * (pass * 4800 + i) / kRate);
        for (int32_t i = 0; i < 4800; ++i) in += double(frame.at(0, i)) * frame.at(0, i);
        filter.process(frame);
        if (pass == 0) continue;  // the transient
        for (int32_t i = 0; i < 4800; ++i) out += double(frame.at(0, i)) * frame.at(0, i);
    }
    // The input energy covers three passes but the output energy just the last two, hence the
    // factor 2/3. Below -50 dB means less than 1/100000 of the power is left.
    EXPECT_LT(10.0 * std::log10(out / (in * 2.0 / 3.0)), -50.0);
    PreFilter off(1, 16);
    // Bypass must drop the three-sample delay as well as the filtering, so the sample stays at
    // index 5.
    off.bypass = true;
    Frame<float> same(1, 16);
    same.at(0, 5) = 0.3f;
    off.process(same);
    EXPECT_EQ(same.at(0, 5), 0.3f);
}

TEST(MultiBandCompLimiter, BelowThresholdTheOutputIsTheBandSumLateByTheLookAheads) {
    // With thresholds at 0 dB and noise peaks of 0.05, about -26 dB, no gain reduction should
    // occur, which leaves the band split and the delays to be compared.
    ConfMBCL r = record(0, 0);
    // The pre-filter would change the signal and add three samples of delay, and the reference
    // bank has no such stage.
    r.bypassPreFilter = true;
    MultiBandCompLimiter mbcl(&r, 2, kFrame, kRate);
    // The reference is a separate bank with the crossovers of record(). It keeps state between
    // frames, so it must be fed the same frames in the same order as the block.
    FilterBank bank(2, kFrame, kRate);
    bank.setCrossover(100, 0);
    bank.setCrossover(500, 1);
    bank.setCrossover(4000, 2);
    // Four bands of two channels make eight rows, with band b of channel c in row 2 * b + c.
    Frame<float> in(2, kFrame), out(2, kFrame), bands(8, kFrame);
    std::vector<float> got[2], expected[2];
    Noise noise;
    // Six frames are 2880 samples; after the 960 of latency, 1920 per channel remain to compare.
    for (int32_t frame = 0; frame < 6; ++frame) {
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kFrame; ++i) in.at(c, i) = noise.next(0.05f);
        mbcl.process(in, out);
        bank.process(in, bands);
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kFrame; ++i) {
                got[c].push_back(out.at(c, i));
                expected[c].push_back(bands.at(c, i) + bands.at(2 + c, i) + bands.at(4 + c, i) + bands.at(6 + c, i));
            }
    }
    for (int32_t c = 0; c < 2; ++c) {
        // The start must be exactly zero: a shorter delay would let signal in here, and a longer
        // one would fail the shifted comparison that follows.
        for (int32_t i = 0; i < kLatency; ++i) ASSERT_EQ(got[c][i], 0.0f) << i;
        for (size_t i = kLatency; i < got[c].size(); ++i)
            ASSERT_NEAR(got[c][i], expected[c][i - kLatency], 1e-6f) << c << " " << i;
    }
}

TEST(MultiBandCompLimiter, LoudInputStaysUnderTheFullBandThreshold) {
    ConfMBCL r = record(-20, -3);
    // 12 dB is a factor of about 4, so full-scale noise peaks near 4 against a full-band threshold
    // of -3 dB, about 0.71.
    r.inVol = 12.0f;
    MultiBandCompLimiter mbcl(&r, 2, kFrame, kRate);
    Frame<float> in(2, kFrame), out(2, kFrame);
    Noise noise;
    float top = 0.0f;
    for (int32_t frame = 0; frame < 60; ++frame) {
        // The level drops by 20 dB for five frames out of every ten, so the gains release and then
        // have to catch a new loud onset, not just hold a steady state.
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kFrame; ++i) in.at(c, i) = noise.next(1.0f) * (frame % 10 < 5 ? 1.0f : 0.1f);
        mbcl.process(in, out);
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kFrame; ++i) top = std::max(top, std::fabs(out.at(c, i)));
    }
    // threshold() is a linear amplitude; the relative margin of 1e-6 allows for float rounding.
    EXPECT_LE(top, mbcl.fullBandLimiter().threshold() * (1.0f + 1e-6f));
    // Guards the upper bound: a silent output would satisfy it too.
    EXPECT_GT(top, 0.3f);
}

TEST(MultiBandCompLimiter, BypassCopiesAndBadFramesAreRefused) {
    ConfMBCL r = record(-20, -3);
    // Bypass is a straight copy: the samples must match bit for bit at the same index, without the
    // 960-sample latency.
    r.bypass = true;
    MultiBandCompLimiter mbcl(&r, 2, kFrame, kRate);
    Frame<float> in(2, kFrame), out(2, kFrame);
    Noise noise;
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < kFrame; ++i) in.at(c, i) = noise.next(1.0f);
    mbcl.process(in, out);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < kFrame; ++i) ASSERT_EQ(out.at(c, i), in.at(c, i));

    // From here on the block processes, since the frame check and the reset are to be tested
    // outside bypass.
    mbcl.setBypass(false);
    Frame<float> narrow(1, kFrame);
    port::testing::LogCapture log;
    // A marker value: a refused frame must leave the output as it was, neither cleared nor partly
    // written.
    out.at(0, 0) = 5.0f;
    mbcl.process(narrow, out);
    EXPECT_EQ(out.at(0, 0), 5.0f);
    EXPECT_TRUE(log.contains("MultiBandCompLimiter: frame of 1/2 channels")) << log.dump();
    // The NaN enters the filters and delays. The reset has to clear it from both, as filter state
    // could otherwise carry it on indefinitely.
    in.at(1, 100) = NAN;
    mbcl.process(in, out);
    mbcl.reset();
    // The same input frame is used again, so the NaN must be taken out first, or each later call
    // would feed it in anew.
    in.at(1, 100) = 0.0f;
    // Four frames are 1920 samples, twice the latency, so the last output frame checked holds
    // processed signal and not the initial zeros.
    for (int32_t frame = 0; frame < 4; ++frame) mbcl.process(in, out);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < kFrame; ++i) ASSERT_TRUE(std::isfinite(out.at(c, i))) << c << " " << i;
}

// A burst of NaN or infinite samples in the content passes like any loud
// moment: once it has left the look-ahead delays and the gains have
// released, the output is finite again and that of a block that never saw
// it (given silence there instead), as the limiters recover on their own.
TEST(MultiBandCompLimiter, ANonFiniteBurstIsSurvivedWithoutAReset) {
    // Each bad value gets a fresh pair of blocks, so that what one burst leaves behind cannot
    // affect the next case.
    for (const float bad : {NAN, INFINITY, -INFINITY}) {
        const ConfMBCL r = record(-20, -3);
        MultiBandCompLimiter hit(&r, 2, kFrame, kRate), clean(&r, 2, kFrame, kRate);
        // 2.5 s: the limiters' 200 ms release after an infinite peak is long over.
        voxdsp_test::expectRecoveredFrom(hit, clean, {bad, 3, 1, 100, 140}, kFrame, 250, 0.3f);
    }
}

// Checks the per-channel form against a one-channel block built from the same record. Both must
// run the same arithmetic from the same starting state, so the comparison is exact.
TEST(MultiChannelMBCL, EachChannelRunsItsOwnRecord) {
    std::vector<ConfMBCL> records = {record(0, 0), record(0, 0)};
    // The two records differ in bypass so that a mix-up shows at once: channel 0 comes out
    // undelayed while channel 1 is late by its look-aheads.
    records[0].bypass = true;
    records[1].inVol = -6.0f;
    records[1].bypassPreFilter = true;
    MultiChannelMBCL block(records, kFrame, kRate);
    ASSERT_EQ(block.numChannels(), 2);
    MultiBandCompLimiter alone(&records[1], 1, kFrame, kRate);
    Frame<float> in(2, kFrame), out(2, kFrame), one(1, kFrame), oneOut(1, kFrame);
    Noise noise;
    // The first two frames of channel 1 lie within the latency; the last two are the ones that
    // compare real signal.
    for (int32_t frame = 0; frame < 4; ++frame) {
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kFrame; ++i) in.at(c, i) = noise.next(0.1f);
        for (int32_t i = 0; i < kFrame; ++i) one.at(0, i) = in.at(1, i);
        block.process(in, out);
        alone.process(one, oneOut);
        for (int32_t i = 0; i < kFrame; ++i) {
            ASSERT_EQ(out.at(0, i), in.at(0, i));
            ASSERT_EQ(out.at(1, i), oneOut.at(0, i));
        }
    }
}

}  // namespace
