// Partitioned convolution against scipy.signal.oaconvolve, its sizes and
// checks, zero padding of short blocks, and the crossfade to a new pair.
#include <gtest/gtest.h>

#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/partitioned_convolution.h"

namespace {

using voxdsp::ConvolutionFilters;
using voxdsp::Frame;
using voxdsp::PartitionedConvolution;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

const voxdsp_test::DspReference &ref() { return reference("spatial_ref.py"); }

ConvolutionFilters filters(std::vector<std::vector<float>> responses, int32_t p,
                           std::vector<int32_t> thresholds = {0}) {
    // Ipsi and contra sets are built alike, with one threshold for each response; the default
    // serves a set with a single response.
    ConvolutionFilters f;
    f.responses = std::move(responses);
    f.thresholds = std::move(thresholds);
    f.partitionLength = p;
    return f;
}

TEST(PartitionedConvolution, MatchesOaconvolve) {
    constexpr int32_t kP = 256;
    PartitionedConvolution conv(2, filters({ref().f32("conv_ipsi")}, kP), filters({ref().f32("conv_contra")}, kP));
    EXPECT_EQ(conv.fftLength(), 512);
    EXPECT_EQ(conv.partitions(), 4);
    const std::vector<float> in = ref().f32("conv_in");
    const size_t total = in.size() / 2;
    std::vector<float> out[2];
    Frame<float> block(2, kP), result(2, kP);
    // The input is stored one channel after the other, `total` samples each. Every turn reads a
    // full block, so `total` has to be a multiple of 256, or the last block would run past the end
    // of its channel.
    for (size_t start = 0; start < total; start += kP) {
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kP; ++i) block.at(c, i) = in[c * total + start + i];
        conv.process(block, result);
        for (int32_t c = 0; c < 2; ++c) out[c].insert(out[c].end(), &result.at(c, 0), &result.at(c, 0) + kP);
    }
    EXPECT_LT(relativeError(ref().f64("conv_out_0"), out[0]), 1e-5);
    EXPECT_LT(relativeError(ref().f64("conv_out_1"), out[1]), 1e-5);
}

TEST(PartitionedConvolution, UnitIpsiPassesEachChannelAndShortBlocksArePadded) {
    std::vector<float> unit(100, 0.0f), zero(100, 0.0f);
    unit[0] = 1.0f;
    PartitionedConvolution conv(2, filters({unit}, 100), filters({zero}, 100));
    // The transform must hold two partitions, 200 samples, and is rounded up to the next power of
    // two.
    EXPECT_EQ(conv.fftLength(), 256);
    EXPECT_EQ(conv.partitions(), 1);
    Frame<float> in(2, 100), out(2, 100);
    for (int32_t i = 0; i < 100; ++i) {
        in.at(0, i) = 0.01f * i;
        in.at(1, i) = -0.02f * i;
    }
    conv.process(in, out);
    for (int32_t i = 0; i < 100; ++i) {
        EXPECT_NEAR(out.at(0, i), in.at(0, i), 1e-6f);
        EXPECT_NEAR(out.at(1, i), in.at(1, i), 1e-6f);
    }
    // The buffer still holds 0.4 at sample 40 of channel 0. A zero there in the output shows that
    // samples beyond the length are replaced by zeros rather than read.
    in.length = 40;
    conv.process(in, out);
    EXPECT_EQ(out.length, 100);
    EXPECT_NEAR(out.at(0, 39), in.at(0, 39), 1e-6f);
    EXPECT_NEAR(out.at(0, 40), 0.0f, 1e-6f);
}

TEST(PartitionedConvolution, SizesAndConfigurationChecks) {
    std::vector<float> h(96, 0.0f);
    // Twice 96 is 192, which again rounds up to 256.
    EXPECT_EQ(PartitionedConvolution(2, filters({h}, 96), filters({h}, 96)).fftLength(), 256);
    port::testing::LogCapture log;
    std::vector<float> tiny(2, 0.0f);
    // A partition of 2 gives a transform of 4, whose half is not a multiple of 4.
    PartitionedConvolution small(2, filters({tiny}, 2), filters({tiny}, 2));
    EXPECT_TRUE(log.contains("partitionedConvolution: error: FFT Size 4, divided by 2, must be a multiple of 4"))
        << log.dump();
    // Differs from its partner in three ways at once: partition 96 against 48, response length 96
    // against 2, and one threshold against two. Each mismatch has to leave its own line in the
    // log.
    PartitionedConvolution odd(2, filters({h}, 96), filters({tiny}, 48, {0, 1}));
    for (const char *line : {"partition length for Ipsi and Contra filter has to match",
                             "filter length for Ipsi and Contra filter has to match",
                             "number of filter for Ipsi and Contra filter has to match"})
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();
    PartitionedConvolution none(2, filters({h}, 0), filters({h}, 0));
    EXPECT_TRUE(log.contains("partition length cannot be less than or equal to zero!")) << log.dump();
    log.clear();
    // The volume is 0 already, so this call logs nothing; the log was cleared first so that
    // earlier lines cannot interfere.
    odd.setVolume(0);
    EXPECT_FALSE(log.contains("FIR :"));
    odd.setVolume(30);
    EXPECT_TRUE(log.contains("FIR : oldVol = 0   newVol = 30")) << log.dump();
}

TEST(PartitionedConvolution, NewPairsCrossfadeOverFiftyBlocks) {
    constexpr int32_t kP = 64;
    std::vector<float> one(kP, 0.0f), two(kP, 0.0f), zero(kP, 0.0f);
    one[0] = 1.0f;
    two[0] = 2.0f;
    PartitionedConvolution conv(2, filters({one, two}, kP, {0, 50}), filters({zero, zero}, kP, {0, 50}));
    Frame<float> in(2, kP), out(2, kP);
    // With a constant input and single-impulse responses, each output sample is 0.5 times the
    // current gain, so one sample is enough to follow the fade.
    for (int32_t i = 0; i < kP; ++i) in.at(0, i) = in.at(1, i) = 0.5f;
    conv.process(in, out);  // the first block swaps the prepared pair in
    EXPECT_NEAR(out.at(0, 10), 0.5f, 1e-6f);
    conv.setFilters(two, zero);
    for (int32_t block = 0; block < PartitionedConvolution::kCrossfadeSteps; ++block) {
        conv.process(in, out);
        // The first block after the change still has the old gain of 1. Block 25 gives 0.75 and
        // block 49 gives 0.99; the full gain of 2 comes only with the block after the loop. The
        // divisor of 50 must match kCrossfadeSteps.
        EXPECT_NEAR(out.at(0, 10), 0.5f * (1.0f + block / 50.0f), 1e-5f) << block;
    }
    conv.process(in, out);
    // Read from channel 1 this time, which shows that the fade reached both channels.
    EXPECT_NEAR(out.at(1, 10), 1.0f, 1e-5f);
}

}  // namespace
