// Gain, delay and mixing stages: clipping, fades, muting, delays and the
// mixer's one-frame coefficient ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/call_blocks.h"
#include "voxdsp/gain_stages.h"

namespace {

using voxdsp::Frame;

Frame<float> filled(int32_t channels, int32_t length, float value) {
    Frame<float> f(channels, length);
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t i = 0; i < length; ++i) f.at(c, i) = value;
    return f;
}

TEST(GainStage, ClipsToTheSixteenBitRange) {
    // The last argument turns clipping on; the fade test below passes false.
    voxdsp::GainStage stage(1, 4, true);
    Frame<float> in(1, 4), out(1, 4);
    in.at(0, 0) = 1.5f;
    in.at(0, 1) = -1.5f;
    in.at(0, 2) = 0.25f;
    stage.process(in, out);
    // The upper limit is 32767 / 32768, one step short of full scale, while the lower limit is
    // exactly -1.
    EXPECT_EQ(out.at(0, 0), 0.9999695f);
    EXPECT_EQ(out.at(0, 1), -1.0f);
    EXPECT_EQ(out.at(0, 2), 0.25f);
}

TEST(GainStage, FadeOutReachesSilenceAfter256SamplesAndMutingIsImmediate) {
    voxdsp::GainStage stage(2, 128, false);
    stage.setGainDb(-6.0f);
    // -6 dB as a factor is 10^(-6/20), about 0.501.
    const float linear = std::pow(10.0f, -0.3f);
    Frame<float> in = filled(2, 128, 1.0f), out(2, 128);
    stage.startFade(true);
    stage.process(in, out);
    EXPECT_FLOAT_EQ(out.at(1, 0), linear);
    // A quarter of the 256-sample fade is done, leaving 0.501 · 0.75, about 0.376.
    EXPECT_NEAR(out.at(0, 64), linear * (1.0f - 64.0f / 256.0f), 1e-6f);
    stage.process(in, out);
    // Sample 127 of the second frame is number 255 of the fade, so 1/256 of the gain is left.
    EXPECT_NEAR(out.at(0, 127), linear / 256.0f, 1e-6f);
    stage.process(in, out);
    for (int32_t i = 0; i < 128; ++i) EXPECT_EQ(out.at(0, i), 0.0f);

    // Clearing the mute also ends the finished fade-out, and the gain returns in full at the first
    // sample with no fade-in.
    stage.setMuted(false);
    stage.process(in, out);
    EXPECT_FLOAT_EQ(out.at(0, 0), linear);
    stage.setMuted(true);
    stage.process(in, out);
    EXPECT_EQ(out.at(1, 0), 0.0f);
}

TEST(SmoothedGain, MovesTowardsItsTarget) {
    voxdsp::SmoothedGain gain(1, 64, false, 0.96f);
    gain.setGainDb(-20.0f);
    Frame<float> in = filled(1, 64, 1.0f), out(1, 64);
    gain.process(in, out);
    // The gain starts at one and is applied before it is updated, so the first sample is
    // untouched.
    EXPECT_EQ(out.at(0, 0), 1.0f);
    // One smoothing step towards 0.1 gives 0.96 · 1 + 0.04 · 0.1 = 0.964.
    EXPECT_NEAR(out.at(0, 1), 0.96f + 0.04f * 0.1f, 1e-6f);
    // After eleven frames in all, the remaining distance, 0.9 · 0.96^703, is far below the
    // tolerance.
    for (int k = 0; k < 10; ++k) gain.process(in, out);
    EXPECT_NEAR(out.at(0, 63), 0.1f, 1e-4f);
}

TEST(DelayLine, DelaysByWholeSamplesAcrossFrames) {
    // Covers no delay, a delay shorter than the 16-sample frame and one longer than two frames.
    for (int32_t delay : {0, 5, 40}) {
        voxdsp::DelayLine line({2, delay, 16});
        std::vector<float> got;
        for (int frame = 0; frame < 6; ++frame) {
            Frame<float> in(2, 16), out(2, 16);
            for (int32_t i = 0; i < 16; ++i) {
                // The input counts up from 1, so a zero in the output can only be the silence from
                // before the start.
                in.at(0, i) = float(frame * 16 + i + 1);
                // The second channel is the negative of the first, which shows up any mixing of
                // the two histories.
                in.at(1, i) = -in.at(0, i);
            }
            line.process(in, out);
            for (int32_t i = 0; i < 16; ++i) {
                got.push_back(out.at(0, i));
                EXPECT_EQ(out.at(1, i), -out.at(0, i));
            }
        }
        // With a delay of 5, output 7 is the third input value: 7 - 5 + 1 = 3. Outputs 0 to 4 are
        // zero.
        for (size_t n = 0; n < got.size(); ++n)
            EXPECT_EQ(got[n], n < size_t(delay) ? 0.0f : float(n - delay + 1)) << delay << " " << n;
    }
}

// A two-into-one mixer fed 1 on its first input and 2 on its second, its
// matrix sent from (1, 0) to (0, 0.5).
struct RematrixedMixer {
    voxdsp::MonoGenerator mixer{2, 1, 8};
    Frame<float> in{2, 8}, out{1, 8};

    RematrixedMixer() {
        for (int32_t i = 0; i < 8; ++i) {
            in.at(0, i) = 1.0f;
            in.at(1, i) = 2.0f;
        }
        const float matrix[] = {0.0f, 0.5f};
        // The array is local to the constructor, so the pointer handed over is valid only during
        // this call.
        mixer.setMatrix(matrix);
    }
};

TEST(MonoGenerator, ResetFinishesTheRampsAndKeepsTheGains) {
    port::testing::LogCapture log;
    RematrixedMixer m;
    ASSERT_TRUE(m.mixer.setChannelGainDb(0, -6.0f));
    // Two changes are pending, the matrix and the channel gain. The reset completes both, so the
    // output is 0.501 · (0.5 · 2) from sample 0.
    m.mixer.reset();
    // The new matrix and the gain hold from the first sample.
    m.mixer.process(m.in, m.out);
    const float gain = std::pow(10.0f, -0.3f);
    for (int32_t i = 0; i < 8; ++i) EXPECT_NEAR(m.out.at(0, i), gain * 1.0f, 1e-6f) << i;
}

TEST(MonoGenerator, NewMatrixRampsOverOneFrame) {
    port::testing::LogCapture log;
    RematrixedMixer m;
    m.mixer.process(m.in, m.out);
    for (int32_t i = 0; i < 8; ++i) {
        // The ramp moves before it is applied: sample 0 is already 1/8 of the way and sample 7 has
        // fully arrived. At sample 1, t is 0.25 and the sum is 0.75 · 1 + 0.25 · 0.5 · 2 = 1, so
        // both coefficients have to move in step.
        const float t = float(i + 1) / 8.0f;
        EXPECT_NEAR(m.out.at(0, i), (1.0f - t) * 1.0f + t * 0.5f * 2.0f, 1e-5f) << i;
    }
    m.mixer.process(m.in, m.out);
    for (int32_t i = 0; i < 8; ++i) EXPECT_NEAR(m.out.at(0, i), 1.0f, 1e-6f);

    EXPECT_FALSE(m.mixer.setChannelGainDb(0, 3.0f));
    EXPECT_TRUE(log.contains("Mixer: Gain setting must be <= 0.0 (dB)."));
    // Channel here means an output. There are two inputs but one output, so 0 is the only valid
    // index.
    EXPECT_FALSE(m.mixer.setChannelGainDb(1, -3.0f));
    EXPECT_TRUE(log.contains("Mixer: Channel specified is 1, should be in range [0,0]."));
    EXPECT_TRUE(m.mixer.setChannelGainDb(0, -6.0f));
}

}  // namespace

namespace {

TEST(AdaptiveDLattenuator, MovesHalfwayPerFrameAboveTheVolumeThreshold) {
    voxdsp::AdlaConfig config;
    config.attack = 0.5f;
    config.decay = 0.5f;
    config.minGain = 0.5f;
    config.volumeIndexThreshold = 3;
    voxdsp::AdaptiveDLattenuator adla(config);
    voxdsp::Frame<float> frame(2, 4);
    auto run = [&] {
        // process works in place, so the frame is refilled with ones each time and the returned
        // sample is the gain itself.
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < 4; ++i) frame.at(c, i) = 1.0f;
        adla.process(frame);
        return frame.at(1, 3);
    };
    adla.attenuate = true;
    adla.setVolumeStep(30);  // step 2: below the threshold
    EXPECT_EQ(run(), 1.0f);
    EXPECT_EQ(adla.gain, 1.0f);
    adla.setVolumeStep(40);
    // Each frame closes half the distance to the minimum gain of 0.5: 1, 0.75, 0.625, 0.5625.
    for (float want : {0.75f, 0.625f, 0.5625f}) EXPECT_FLOAT_EQ(run(), want);
    adla.attenuate = false;
    // Release moves halfway back to one: (0.5625 + 1) / 2 = 0.78125.
    EXPECT_FLOAT_EQ(run(), 0.78125f);
    adla.reset();
    EXPECT_EQ(adla.gain, 1.0f);
    // The reset clears the volume step as well as the gain, so the step has to be set again before
    // attenuation can resume.
    EXPECT_EQ(adla.volumeStep, 0);
}

TEST(ChannelReMapper, KeepsOffsetsAsFactorsAndLogs) {
    port::testing::LogCapture log;
    voxdsp::ChannelRemapperConfig config;
    config.m_gainCompensationOffsetTTS_dB = -6.0f;
    config.m_gainCompensationOffsetMusicTuple_dB = 20.0f;
    config.m_bypassChannelRemapper = true;
    voxdsp::ChannelReMapper remapper(2, 4, config);
    EXPECT_NEAR(remapper.ttsGain, 0.501187f, 1e-6f);
    // This offset was not set in the config, so its default of 0 dB gives a factor of one.
    EXPECT_EQ(remapper.musicSingleGain, 1.0f);
    // 20 dB becomes a factor of 10; boosts are not capped at one.
    EXPECT_FLOAT_EQ(remapper.musicTupleGain, 10.0f);
    EXPECT_TRUE(remapper.bypass);
    EXPECT_TRUE(log.contains("ChannelReMapper: Completed instantiating ChannelRemapper"));
}

}  // namespace
