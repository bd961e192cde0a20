// The band compressor of the compressor-limiter: its static curve from sox's
// long stepped sine levels, the 768-sample look-ahead, the channels that
// steer the gain, the signal-present test and the setters' clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/mch_compressor.h"

namespace {

using voxdsp::Frame;
using voxdsp::MchCompressor;
using voxdsp_test::reference;

const voxdsp_test::DspReference &ref() { return reference("dynamics_ref.py"); }

constexpr int32_t kRate = 48000;
constexpr int32_t kFrame = 480;

// Mean power in dB relative to 1, so a full-scale sine reads about -3 dB, not 0. n must be above
// zero, and all-zero samples give minus infinity.
double powerDb(const float *x, int32_t n) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    return 10.0 * std::log10(sum / n);
}

// Feeds the signal frame by frame through a one-channel block and joins the outputs. A tail
// shorter than a frame is dropped, so the result can be shorter than the signal. The block's state
// carries over from frame to frame and is not reset here.
std::vector<float> run(MchCompressor &block, const std::vector<float> &signal) {
    Frame<float> in(1, kFrame), out(1, kFrame);
    std::vector<float> result;
    for (size_t start = 0; start + kFrame <= signal.size(); start += kFrame) {
        for (int32_t i = 0; i < kFrame; ++i) in.at(0, i) = signal[start + i];
        block.process(in, out);
        result.insert(result.end(), out.data, out.data + kFrame);
    }
    return result;
}

TEST(MchCompressor, StaticCurveFromLongSteppedSineLevels) {
    const std::vector<float> steps = ref().f32("long_steps");
    const std::vector<double> levels = ref().f64("long_levels_db");
    const int32_t stepLength = ref().i32("long_length").at(0);
    struct Curve {
        float threshold, ratio, minGain;
    };
    // The last curve is there for the gain floor: with threshold -25 and ratio 20 the reduction
    // reaches 6 dB at about -18.7 dB of input and must stay there above it.
    for (const Curve &k : {Curve{-20, 4, -40}, Curve{-12, 1.3f, -10}, Curve{-25, 20, -6}}) {
        MchCompressor block(1, kFrame, kRate, 0);
        // Without the delay the same index range of input and output covers the same samples, so
        // their powers can be compared directly.
        block.bypassLookAhead = true;
        block.setThreshold(k.threshold);
        block.setRatio(k.ratio);
        block.setMinGain(k.minGain);
        const std::vector<float> out = run(block, steps);
        for (size_t s = 0; s < levels.size(); ++s) {
            // Start of the last frame of step s, where the gain has had the longest time to settle
            // after the change of level.
            const size_t last = (s + 1) * stepLength - kFrame;
            const double in = powerDb(steps.data() + last, kFrame);
            double gainDb = 0.0;
            // A hard knee: threshold -20 and ratio 4 with -8 dB in give 0.75 * (-12) = -9 dB of
            // gain, so -17 dB out. The input level is measured from the signal; the listed level
            // serves the message alone.
            if (in > k.threshold) gainDb = std::max((1.0 - 1.0 / k.ratio) * (k.threshold - in), double(k.minGain));
            EXPECT_NEAR(powerDb(out.data() + last, kFrame), in + gainDb, 0.2)
                << "threshold " << k.threshold << " ratio " << k.ratio << " at " << levels[s] << " dB";
        }
    }
}

TEST(MchCompressor, LookAheadDelaysBy768SamplesAt48kHzOnly) {
    std::vector<float> signal(4 * kFrame, 0.0f);
    // A peak of 0.001 is -60 dB, quiet enough to pass at unity gain, so the sample must come out
    // unchanged at index 773 and zeros everywhere else.
    signal[5] = 0.001f;
    MchCompressor delayed(1, kFrame, kRate, 0);
    std::vector<float> out = run(delayed, signal);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i == 5 + 768 ? 0.001f : 0.0f) << i;
    MchCompressor direct(1, kFrame, kRate, 0);
    direct.bypassLookAhead = true;
    out = run(direct, signal);
    EXPECT_EQ(out[5], 0.001f);
    // bypassLookAhead is not set here: at 16 kHz the block has to pass the signal undelayed by
    // itself.
    MchCompressor wide(1, 160, 16000, 0);
    Frame<float> in(1, 160), out16(1, 160);
    in.at(0, 7) = 0.001f;
    wide.process(in, out16);
    EXPECT_EQ(out16.at(0, 7), 0.001f);
}

TEST(MchCompressor, OnlyTheFirstChannelSteersThreeChannels) {
    // The last argument is the first frame channel the block works on, so its channels 0 to 2 are
    // frame channels 1 to 3.
    MchCompressor block(3, kFrame, kRate, 1);
    MchCompressor alone(1, kFrame, kRate, 0);
    for (MchCompressor *b : {&block, &alone}) {
        b->bypassLookAhead = true;
        // The quiet sine has a power of about -43 dB, below this threshold, and the loud one about
        // -4 dB. If a loud channel steered, the block's gain would drop away from that of the
        // single-channel one.
        b->setThreshold(-30);
        b->setRatio(10);
    }
    Frame<float> in(4, kFrame), out(4, kFrame), aloneIn(1, kFrame), aloneOut(1, kFrame);
    for (int32_t frame = 0; frame < 200; ++frame) {
        for (int32_t i = 0; i < kFrame; ++i) {
            in.at(1, i) = 0.01f * std::sin(0.1f * i);  // quiet: channel 0 of the block
            in.at(2, i) = 0.9f * std::sin(0.1f * i);   // loud, measured but not steering
            in.at(3, i) = 0.9f * std::sin(0.2f * i);
        }
        block.process(in, out);
        for (int32_t i = 0; i < kFrame; ++i) aloneIn.at(0, i) = in.at(1, i);
        alone.process(aloneIn, aloneOut);
        ASSERT_EQ(block.gain(), alone.gain()) << frame;
    }
    // The loud channel's own level has risen, so it is measured even though the gain ignored it.
    EXPECT_GT(block.level(1), 0.1f);
    EXPECT_EQ(out.at(0, 3), 0.0f);  // channel 0 of the frame is not the block's
}

TEST(MchCompressor, AChannelBelowItsFloorKeepsItsLevel) {
    MchCompressor block(1, kFrame, kRate, 0);
    const float start = block.level(0);
    Frame<float> silence(1, kFrame), out(1, kFrame);
    // Silence: the fast level falls towards 0 faster than the floor, so the
    // channel soon counts as absent and its level stops following.
    float previous = start;
    // Two seconds of silence; after them the level must be frozen, so one more frame may not
    // change a single bit of it.
    for (int32_t frame = 0; frame < 200; ++frame) {
        block.process(silence, out);
        previous = block.level(0);
    }
    block.process(silence, out);
    EXPECT_EQ(block.level(0), previous);
    // A level above zero shows that it stopped part of the way down and did not simply decay to
    // nothing.
    EXPECT_GT(previous, 0.0f);
}

TEST(MchCompressor, SettersClampAndBadFramesAreRefused) {
    MchCompressor block(2, kFrame, kRate, 0);
    port::testing::LogCapture log;
    // The factor is 1 - 1/ratio, the slope of the static curve: a ratio below 1 is raised to 1 and
    // gives 0, and 50 is cut to 20 and gives 0.95.
    block.setRatio(0.5f);
    EXPECT_EQ(block.ratioFactor(), 0.0f);
    block.setRatio(50.0f);
    EXPECT_FLOAT_EQ(block.ratioFactor(), 0.95f);
    block.setThreshold(-100.0f);
    EXPECT_EQ(block.thresholdDb(), -90.0f);
    block.setMinGain(-60.0f);
    EXPECT_EQ(block.minGainDb(), -40.0f);
    // The result is 10^(15/20), so the gain factor stops at 15 dB.
    block.setInputGain(10.0f);
    EXPECT_FLOAT_EQ(block.inputGain(), 5.6234131f);
    EXPECT_TRUE(log.contains("MchCompressor Warning: ratio 20.000000 used instead of 50.000000")) << log.dump();

    Frame<float> narrow(1, kFrame), out(1, kFrame);
    // A marker that must survive, since a refused frame may not touch the output.
    out.at(0, 0) = 2.0f;
    block.process(narrow, out);
    EXPECT_EQ(out.at(0, 0), 2.0f);
    EXPECT_TRUE(log.contains("MchCompressor: frame of 1/1 channels")) << log.dump();

    Frame<float> in(2, kFrame), out2(2, kFrame);
    in.at(0, 0) = NAN;
    block.process(in, out2);
    block.reset();
    in.at(0, 0) = 0.5f;
    // Three frames are 1440 samples, more than the 768 of look-ahead, so the last output holds
    // input given after the reset.
    for (int32_t frame = 0; frame < 3; ++frame) block.process(in, out2);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < kFrame; ++i) ASSERT_TRUE(std::isfinite(out2.at(c, i)));
    EXPECT_TRUE(std::isfinite(block.gain()));
}

}  // namespace
