// The "Crossover" block: fourth-order sections set at run time (measured
// from impulse responses against their design), the request checks, and
// the volume gain offsets by stream type.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/crossover_gain.h"

namespace {

using voxdsp::CrossoverGainBlock;
using voxdsp::Frame;
using voxdsp::VolumeGainOffsets;

constexpr int32_t kRate = 48000;
// Long enough for the first test to take a whole impulse response from a single process call; the
// request and volume tests use frames of 64.
constexpr int32_t kFrame = 4096;
constexpr double kPi = 3.14159265358979323846;

// Evaluates the Fourier sum of h at the one frequency f, which need not fall on a transform bin.
// The response must have died out within n samples, or the cut tail falsifies the level.
double measuredDb(const float *h, int32_t n, double f) {
    std::complex<double> sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum += double(h[i]) * std::polar(1.0, -2.0 * kPi * f / kRate * i);
    return 20.0 * std::log10(std::abs(sum));
}

TEST(CrossoverGainBlock, FourthOrderSectionsPerChannel) {
    CrossoverGainBlock block(2, 4, kFrame, kRate);
    port::testing::LogCapture log;
    block.setCrossoverConfig(1000, CrossoverGainBlock::kLowPass, 4, 0);
    block.setCrossoverConfig(1000, CrossoverGainBlock::kHighPass, 4, 1);
    EXPECT_TRUE(log.contains("setCrossoverConfig: freq = 1000 filter type = 1 order = 4 channel type = 1"))
        << log.dump();
    EXPECT_FALSE(log.contains("Out of bypass")) << log.dump();  // not in bypass after construction
    Frame<float> in(2, kFrame), out(2, kFrame);
    // A unit impulse in both channels turns each output into the impulse response of that
    // channel's filter.
    in.at(0, 0) = in.at(1, 0) = 1.0f;
    block.process(in, out);
    // Two Butterworth sections (Linkwitz-Riley): −6 dB at Fc, −80 dB a
    // decade into the stop band.
    EXPECT_NEAR(measuredDb(&out.at(0, 0), kFrame, 1000.0), -6.02, 0.01);
    EXPECT_NEAR(measuredDb(&out.at(1, 0), kFrame, 1000.0), -6.02, 0.01);
    EXPECT_NEAR(measuredDb(&out.at(0, 0), kFrame, 100.0), 0.0, 0.01);
    EXPECT_LT(measuredDb(&out.at(0, 0), kFrame, 10000.0), -78.0);
    EXPECT_LT(measuredDb(&out.at(1, 0), kFrame, 100.0), -78.0);
    // Low-pass plus high-pass is an all-pass: flat within 0.01 dB.
    std::vector<float> sum(kFrame);
    // The two bands may be added directly because both channels got the same impulse and must have
    // the same delay.
    for (int32_t i = 0; i < kFrame; ++i) sum[i] = out.at(0, i) + out.at(1, i);
    // Steps of 30 percent give 23 frequencies from 50 Hz to about 16 kHz.
    for (double f = 50.0; f < 20000.0; f *= 1.3) EXPECT_NEAR(measuredDb(sum.data(), kFrame, f), 0.0, 0.01) << f;
}

TEST(CrossoverGainBlock, RequestsAreChecked) {
    CrossoverGainBlock block(2, 4, 64, kRate);
    port::testing::LogCapture log;
    // Frequency 0 is out of limits, while channel type 2 is the highest value accepted, so just
    // the frequency warning may appear. The definition then reads 12000 Hz, a quarter of the
    // sample rate.
    block.setCrossoverConfig(0, CrossoverGainBlock::kLowPass, 4, 2);
    EXPECT_TRUE(log.contains("Warning: setCrossoverConfig crossover frequency beyond limits")) << log.dump();
    EXPECT_FALSE(log.contains("chan_type")) << log.dump();
    EXPECT_EQ(block.cascade().numBiquads(), 4);
    EXPECT_EQ(const_cast<CrossoverGainBlock &>(block).definition(0, 1).fc, 12000.0f);
    // Order 2 and channel type -1 are each reported, and 30000 Hz lies above half the sample rate.
    // The request still takes effect: definition(1, 0) becomes a high-pass.
    block.setCrossoverConfig(30000, CrossoverGainBlock::kHighPass, 2, -1);
    EXPECT_TRUE(log.contains("Filter order is currently only 4")) << log.dump();
    EXPECT_TRUE(log.contains("chan_type can only take values between 0 and 2. Currently called with a value of -1"))
        << log.dump();
    EXPECT_EQ(block.definition(1, 0).type, CrossoverGainBlock::kHighPass);
    EXPECT_EQ(block.definition(2, 0).type, CrossoverGainBlock::kFilterBypass);
    // An unknown filter type is not ignored but puts the block into bypass.
    block.setCrossoverConfig(500, 5, 4, 0);
    EXPECT_TRUE(log.contains("Filter type supported are only LOW_PASS (0), HIGH_PASS (1) and FILTER_BYPASS"))
        << log.dump();
    EXPECT_TRUE(log.contains("setCrossoverConfig: In bypass (BP_BYPASS).")) << log.dump();
    EXPECT_TRUE(block.crossoverBypass());
    EXPECT_EQ(block.definition(0, 0).type, CrossoverGainBlock::kFilterBypass);
}

TEST(CrossoverGainBlock, VolumeGainOffsetsByStreamType) {
    CrossoverGainBlock block(1, 4, 64, kRate);
    block.setCrossoverConfig(200, CrossoverGainBlock::kHighPass, 4, 0);
    VolumeGainOffsets table;
    table.numConfigs = 2;
    table.configs[0].streamType = 0;
    table.configs[1].streamType = 3;
    // One table falls by 1 dB per index and the other rises by 0.5 dB, so a gain read back tells
    // both the table and the index it came from.
    for (int32_t i = 0; i < 31; ++i) {
        table.configs[0].gains[i] = -static_cast<float>(i);
        table.configs[1].gains[i] = 0.5f * i;
    }
    port::testing::LogCapture log;
    block.setVolumeGainOffsets(table);
    EXPECT_TRUE(log.contains("\tnum_configs:2")) << log.dump();
    EXPECT_TRUE(log.contains("\t\t[30] = 15.000000")) << log.dump();
    block.setVolumeIndex(100, 3);
    EXPECT_EQ(block.gainDb(), 15.0f);
    EXPECT_TRUE(log.contains("Getting gain: stream type = 3 volume index = 100 gain index = 30 gain = 15.000000"))
        << log.dump();
    block.setVolumeIndex(1, 0);
    EXPECT_EQ(block.gainDb(), 0.0f);  // 0.8 truncated: index 0
    // Volume 50 of 100 selects index 15 of 0 to 30, where the table for stream type 0 holds -15
    // dB.
    block.setVolumeIndex(50, 0);
    EXPECT_EQ(block.gainDb(), -15.0f);
    block.setVolumeIndex(50, 9);
    EXPECT_EQ(block.gainDb(), 0.0f);  // no configuration of stream type 9
    // Bypass: 0 dB and no offsets until another type is set.
    block.setVolumeIndex(50, 0);
    block.setCrossoverConfig(200, CrossoverGainBlock::kFilterBypass, 4, 0);
    EXPECT_EQ(block.gainDb(), 0.0f);
    // A volume set during bypass must not change the gain.
    block.setVolumeIndex(100, 3);
    EXPECT_EQ(block.gainDb(), 0.0f);
    // Leaving bypass brings back the offset set before it. A result of +15 dB would mean that the
    // request made during bypass had replaced it.
    block.setCrossoverConfig(200, CrossoverGainBlock::kLowPass, 4, 0);
    EXPECT_EQ(block.gainDb(), -15.0f);  // slot 0's index 50 with stream type 0
    // The smoothed gain reaches its target at once after resetGainSmoothing.
    block.resetGainSmoothing();
    // Going into bypass moves the target from -15 to 0 dB. Without the second reset the gain could
    // still be on its way there, and a constant 0.5 would come out lower, at about 0.089 for -15
    // dB.
    block.setCrossoverConfig(200, CrossoverGainBlock::kFilterBypass, 4, 0);
    block.resetGainSmoothing();
    Frame<float> in(1, 64), out(1, 64);
    for (int32_t i = 0; i < 64; ++i) in.at(0, i) = 0.5f;
    block.process(in, out);
    EXPECT_FLOAT_EQ(out.at(0, 63), 0.5f);
}

}  // namespace
