// The volume-dependent FIR equalisers: both forms against scipy's lfilter,
// the choice of set by volume, the 50-block crossfade at a range boundary
// and its restart, the single-set case and the partitioned form's checks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/fir_equalizer.h"

namespace {

using voxdsp::FirEqConfig;
using voxdsp::FirEqualizer;
using voxdsp::FPEqualizerFIR;
using voxdsp::Frame;
using voxdsp::VolumeFirBlock;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

const voxdsp_test::DspReference &ref() { return reference("fir_eq_ref.py"); }

constexpr int32_t kFrame = 128;
constexpr int32_t kBlocks = 120;
constexpr int32_t kTotal = kFrame * kBlocks;

FirEqConfig config(std::initializer_list<const char *> sets, std::vector<int32_t> thresholds) {
    FirEqConfig c;
    for (const char *name : sets) {
        const std::vector<float> h = ref().f32(name);
        voxdsp::AlignedBuffer b;
        b.resize(static_cast<int32_t>(h.size()), 16);
        std::copy(h.begin(), h.end(), b.floats());
        c.filters.push_back(std::move(b));
    }
    c.volumeBoundaries = std::move(thresholds);
    return c;
}

// Runs the block over the reference input; `before(block)` may change the
// volume before a block.
template <typename Before>
std::vector<std::vector<float>> run(VolumeFirBlock &eq, Before before) {
    const std::vector<float> x = ref().f32("fir_in");
    Frame<float> in(2, kFrame), out(2, kFrame);
    std::vector<std::vector<float>> y(2);
    for (int32_t b = 0; b < kBlocks; ++b) {
        before(b);
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kFrame; ++i) in.at(c, i) = x[static_cast<size_t>(c * kTotal + b * kFrame + i)];
        eq.process(in, out);
        for (int32_t c = 0; c < 2; ++c) y[c].insert(y[c].end(), &out.at(c, 0), &out.at(c, 0) + kFrame);
    }
    return y;
}

std::unique_ptr<VolumeFirBlock> make(bool partitioned, const FirEqConfig &c) {
    if (partitioned) return std::unique_ptr<VolumeFirBlock>(new FPEqualizerFIR(kFrame, 2, c, 256, 128));
    return std::unique_ptr<VolumeFirBlock>(new FirEqualizer(kFrame, 2, c));
}

class FirForms : public ::testing::TestWithParam<bool> {};

TEST_P(FirForms, MatchesLfilter) {
    port::testing::LogCapture quiet;
    auto eq = make(GetParam(), config({"fir_h0", "fir_h1"}, {50}));
    const auto y = run(*eq, [](int32_t) {});
    for (int32_t c = 0; c < 2; ++c) EXPECT_LT(relativeError(ref().f64("fir_out_0_" + std::to_string(c)), y[c]), 1e-5);
}

TEST_P(FirForms, VolumeBoundaryCrossfadesOverFiftyBlocks) {
    port::testing::LogCapture log;
    auto eq = make(GetParam(), config({"fir_h0", "fir_h1"}, {50}));
    eq->setVolume(50);  // at the threshold: still the first set
    EXPECT_EQ(eq->selectedSet(), 0);
    constexpr int32_t kSwitch = 20;
    const auto y = run(*eq, [&](int32_t b) {
        if (b == kSwitch) eq->setVolume(51);
    });
    EXPECT_TRUE(log.contains("FIR : oldVol = 50   newVol = 51"));
    EXPECT_EQ(eq->selectedSet(), 1);
    // Block b of the ramp mixes the two filters' outputs with weight b / 50.
    const std::vector<double> a = ref().f64("fir_out_0_1"), t = ref().f64("fir_out_1_1");
    std::vector<double> expected(a.size());
    for (int32_t b = 0; b < kBlocks; ++b) {
        const double w = b < kSwitch ? 0.0 : b >= kSwitch + 50 ? 1.0 : (b - kSwitch) / 50.0;
        for (int32_t i = 0; i < kFrame; ++i) {
            const size_t n = static_cast<size_t>(b * kFrame + i);
            expected[n] = (1.0 - w) * a[n] + w * t[n];
        }
    }
    EXPECT_LT(relativeError(expected, y[1]), 1e-5);
}

TEST_P(FirForms, ChangeDuringARampStartsFromTheCoefficientsReached) {
    port::testing::LogCapture quiet;
    auto eq = make(GetParam(), config({"fir_h0", "fir_h1"}, {50}));
    const auto y = run(*eq, [&](int32_t b) {
        if (b == 10) eq->setVolume(60);
        if (b == 35) eq->setVolume(40);  // halfway: back toward the first set
    });
    const std::vector<double> a = ref().f64("fir_out_0_0"), t = ref().f64("fir_out_1_0");
    std::vector<double> expected(a.size());
    // The second set's weight in the last mixed block (block 34) is where the new ramp starts.
    const double reached = 24.0 / 50.0;
    for (int32_t b = 0; b < kBlocks; ++b) {
        double w;
        if (b < 10) w = 0.0;
        else if (b < 35) w = (b - 10) / 50.0;
        else if (b < 85) w = reached * (1.0 - (b - 35) / 50.0);
        else w = 0.0;
        for (int32_t i = 0; i < kFrame; ++i) {
            const size_t n = static_cast<size_t>(b * kFrame + i);
            expected[n] = (1.0 - w) * a[n] + w * t[n];
        }
    }
    EXPECT_LT(relativeError(expected, y[0]), 1e-5);
}

TEST_P(FirForms, OneSetNeverRampsAndVolumesAboveEveryThresholdUseTheLastSet) {
    port::testing::LogCapture quiet;
    auto single = make(GetParam(), config({"fir_h1"}, {}));
    const auto y = run(*single, [&](int32_t b) {
        if (b == 5) single->setVolume(90);
    });
    EXPECT_LT(relativeError(ref().f64("fir_out_1_0"), y[0]), 1e-5);
    auto many = make(GetParam(), config({"fir_h0", "fir_h1"}, {10, 20, 30}));
    many->setVolume(100);
    EXPECT_EQ(many->selectedSet(), 1);  // three thresholds below, two sets
    many->setVolume(5);
    EXPECT_EQ(many->selectedSet(), 0);
}


TEST(FPEqualizerFIR, GeometryChecks) {
    port::testing::LogCapture log;
    const FirEqConfig c = config({"fir_h0"}, {});
    EXPECT_TRUE(FPEqualizerFIR(128, 1, c, 256, 128).usable());
    EXPECT_FALSE(FPEqualizerFIR(128, 1, c, 260, 128).usable());
    EXPECT_TRUE(log.contains("FPEqualizerFIR error: FFT Size 260, divided by 2, must be a multiple of 4"));
    EXPECT_FALSE(FPEqualizerFIR(128, 1, c, 256, 100).usable());
    EXPECT_TRUE(log.contains("FPEqualizerFIR error: partition length 100 does not equally divide FIR length 512!"));
    EXPECT_FALSE(FPEqualizerFIR(256, 1, c, 256, 128).usable());
    EXPECT_TRUE(log.contains("must satisfy K >= P + N - 1"));
}

// Frames an equaliser cannot filter leave it as its input: an unusable
// partitioned block, frames with fewer channels than the block, and the
// channels past the block's own. Output channels the input lacks are silent;
// nothing of the output's earlier contents remains.
TEST_P(FirForms, WhatItCannotFilterPassesThrough) {
    port::testing::LogCapture log;
    const FirEqConfig c = config({"fir_h0"}, {});
    struct Case {
        int32_t blockChannels, fftSize, inChannels, outChannels, filtered;
    };
    const Case cases[] = {
        {2, 260, 2, 2, 0},  // unusable (the partitioned form only)
        {2, 256, 1, 2, 0},  // fewer input channels than the block's
        {1, 256, 3, 3, 1},  // channels past the block's own
    };
    for (const Case &k : cases) {
        if (k.fftSize != 256 && !GetParam()) continue;
        std::unique_ptr<VolumeFirBlock> eq;
        if (GetParam())
            eq.reset(new FPEqualizerFIR(kFrame, k.blockChannels, c, k.fftSize, 128));
        else
            eq.reset(new FirEqualizer(kFrame, k.blockChannels, c));
        Frame<float> in(k.inChannels, kFrame), out(k.outChannels, kFrame);
        for (int32_t frame = 0; frame < 3; ++frame) {
            for (int32_t ch = 0; ch < k.inChannels; ++ch)
                for (int32_t i = 0; i < kFrame; ++i) in.at(ch, i) = static_cast<float>(frame * 1000 + ch * kFrame + i);
            for (int32_t ch = 0; ch < k.outChannels; ++ch)
                for (int32_t i = 0; i < kFrame; ++i) out.at(ch, i) = 7.0f;
            eq->process(in, out);
            for (int32_t ch = k.filtered; ch < k.outChannels; ++ch)
                for (int32_t i = 0; i < kFrame; ++i)
                    ASSERT_EQ(out.at(ch, i), ch < k.inChannels ? in.at(ch, i) : 0.0f) << ch << " " << i;
            EXPECT_EQ(out.length, in.length);
        }
    }
    // Said once, not at every frame.
    EXPECT_EQ(log.count("passed through"), GetParam() ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Forms, FirForms, ::testing::Values(false, true));

}  // namespace
