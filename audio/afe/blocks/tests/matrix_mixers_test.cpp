// The matrix mixers: identity routing, weighted sums with per-output
// equalisers that skip unused inputs, polarity, pair filters and delays.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "voxdsp/matrix_mixers.h"

namespace {

using voxdsp::AlignedBuffer;
using voxdsp::BiquadDefinition;
using voxdsp::ConfMatrixMixer;
using voxdsp::ConfMatrixMixerV2;
using voxdsp::ConfParametricEQ;
using voxdsp::Frame;
using voxdsp::MatrixMixer;
using voxdsp::MatrixMixerV2;

constexpr int32_t kFrame = 64;

// The buffer takes its size from the list, so a test also sets how many gains the mixer sees.
void fill(AlignedBuffer &b, std::initializer_list<float> values) {
    b.resize(static_cast<int32_t>(values.size()), 16);
    int32_t i = 0;
    for (float v : values) b[i++] = v;
}

// Each channel has its own frequency and amplitude, so a swapped or wrongly weighted channel
// cannot pass for the right one.
void signal(Frame<float> &in) {
    for (int32_t c = 0; c < in.channels; ++c)
        for (int32_t i = 0; i < in.capacity; ++i) in.at(c, i) = std::sin(0.1f * (c + 1) * i) * (c + 1);
}

TEST(MatrixMixer, IdentityReproducesTheInputAndSumsAreWeighted) {
    ConfMatrixMixer r;
    r.frameLength = kFrame;
    r.numInputChannels = 2;
    r.numOutputChannels = 3;
    fill(r.inputGains, {1, 0.5f});
    // Gains are listed output by output, one per input. Output 2 has weights 1 and 2, and input 1
    // is already halved, so it yields -(in0 + 2 * 0.5 * in1), five samples late.
    fill(r.mixerGains, {1, 0, 0, 1, 1, 2});
    fill(r.outputGains, {1, 1, -1});
    r.outputDelays.resize(3, 16);
    r.outputDelays.ints()[2] = 5;
    MatrixMixer mixer(r);
    Frame<float> in(2, kFrame), out(3, kFrame);
    signal(in);
    mixer.process(in, out);
    for (int32_t i = 0; i < kFrame; ++i) {
        EXPECT_EQ(out.at(0, i), in.at(0, i));
        EXPECT_EQ(out.at(1, i), 0.5f * in.at(1, i));
        const float expected = i < 5 ? 0.0f : -(in.at(0, i - 5) + 2.0f * 0.5f * in.at(1, i - 5));
        EXPECT_FLOAT_EQ(out.at(2, i), expected) << i;
    }
}

TEST(MatrixMixer, OutputEqualisersSkipUnusedInputs) {
    ConfMatrixMixer r;
    r.frameLength = kFrame;
    r.numInputChannels = 2;
    r.numOutputChannels = 1;
    fill(r.inputGains, {1, 1});
    fill(r.mixerGains, {1, 0});
    fill(r.outputGains, {1});
    std::unique_ptr<ConfParametricEQ> eq(new ConfParametricEQ);
    eq->frameLength = kFrame;
    // The equaliser belongs to output 0 and has one channel per input, although input 1 has a
    // mixer gain of 0 and adds nothing.
    eq->numChannels = 2;
    eq->samplingRate = 48000;
    eq->numBiquads = 4;
    eq->commonCoefficients = true;
    eq->definitions = {BiquadDefinition{4, 1000.0f, 1.0f, 6.0f}};
    r.crossovers.push_back(std::move(eq));
    MatrixMixer mixer(r);
    Frame<float> in(2, kFrame), out(1, kFrame);
    // With a unit impulse as input, the output is the impulse response itself, so both delay and
    // first tap can be read directly.
    in.at(0, 0) = 1.0f;
    mixer.process(in, out);
    EXPECT_EQ(out.at(0, 0), 0.0f);  // the cascade is three samples late
    EXPECT_GT(out.at(0, 3), 1.0f);  // the 6 dB peak's first tap
}

TEST(MatrixMixerV2, PolarityPairFiltersAndDelays) {
    ConfMatrixMixerV2 r;
    r.frameLength = kFrame;
    r.numInputChannels = 2;
    r.numOutputChannels = 2;
    r.inputGain.numChannels = 2;
    fill(r.inputGain.gainsDb, {0, 0});
    r.inputGain.invert.resize(2, 16);
    // Input 1 is inverted and output 1 has -6.0206 dB, a factor of 0.5, which together give the
    // -0.5 expected below.
    r.inputGain.invert[1] = 1;
    r.outputGain.numChannels = 2;
    fill(r.outputGain.gainsDb, {0, -6.0206f});
    r.outputDelay.numChannels = 2;
    r.outputDelay.delays.resize(2, 16);
    r.outputDelay.delays.ints()[1] = 7;
    fill(r.mixerGains, {1, 0, 0, 1});
    // Pair (output 0, input 0): a 0.25 gain section and three pass-throughs.
    r.biquads.resize(4);
    // The coefficients are grouped by kind, four sections at a time. The third group holds the
    // direct gains 0.25, 1, 1 and 1, whose product is 0.25; with all others zero, only the
    // cascade's three-sample delay is left.
    fill(r.biquads[0], {0, 0, 0, 0, 0, 0, 0, 0, 0.25f, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    MatrixMixerV2 mixer(r);
    Frame<float> in(2, kFrame), out(2, kFrame);
    signal(in);
    mixer.process(in, out);
    for (int32_t i = 0; i < kFrame; ++i) {
        EXPECT_FLOAT_EQ(out.at(0, i), i < 3 ? 0.0f : 0.25f * in.at(0, i - 3)) << i;
        // The pair feeding output 1 has no coefficients, so it shows the 7-sample delay alone,
        // without the cascade's three samples.
        EXPECT_NEAR(out.at(1, i), i < 7 ? 0.0f : -0.5f * in.at(1, i - 7), 1e-6f) << i;
    }
    mixer.reset();
    mixer.bypass = true;
    mixer.process(in, out);
    // In bypass the sample comes through undelayed, with neither the inversion nor the output
    // gain.
    EXPECT_EQ(out.at(1, 10), in.at(1, 10));
}

}  // namespace
