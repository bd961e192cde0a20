// The loudness leveller: its weighting chain and high-pass table against
// scipy, the static gain curve, the 768-sample delay, the silence glide,
// the content mode 2 time constants and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/rudodudir.h"

namespace {

using voxdsp::Frame;
using voxdsp::Rudodudir;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

// Feeds blocks of 480 samples at 48 kHz, 10 ms each, through a Rudodudir and checks its parts
// singly before the whole. Samples pass a weighting chain whose mean square drives a smoothed
// level; a static curve maps a level in dB to a linear gain, which acts on the delayed signal.
// Filters, level, gain and delay keep their state between calls, so the tests use a fresh block or
// call reset() after the setters, and time constants are measured by counting blocks.
const voxdsp_test::DspReference &ref() { return reference("levelling_ref.py"); }

constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = 480;

TEST(Rudodudir, HighPassTableMatchesButter) {
    const std::vector<int32_t> codes = ref().i32("hp_codes");
    const std::vector<double> sections = ref().f64("hp_sections");
    ASSERT_EQ(sections.size(), codes.size() * 5);
    for (size_t i = 0; i < codes.size(); ++i) {
        const Rudodudir::Section s = Rudodudir::highPass(codes[i]);
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(s[k], sections[i * 5 + k], 1e-6) << codes[i] << " " << k;
    }
    // Code 1 gives a section with a single coefficient of 1, while 123 and 260, which have no
    // entry of their own, fall back to the section of 60.
    EXPECT_EQ(Rudodudir::highPass(1), (Rudodudir::Section{0, 0, 1, 0, 0}));
    EXPECT_EQ(Rudodudir::highPass(123), Rudodudir::highPass(60));
    EXPECT_EQ(Rudodudir::highPass(260), Rudodudir::highPass(60));
}

TEST(Rudodudir, WeightingChainMatchesSosfilt) {
    const std::vector<float> in = ref().f32("weight_in");
    for (const int32_t cutoff : {60, 150, 550}) {
        // A new block per cutoff starts from cleared filters. Their state then runs on across the
        // 480-sample calls, which is why the pieces can match one pass of scipy over the whole
        // input. That input must be a multiple of 480 samples long, since a full block is handed
        // over each time.
        Rudodudir block(1, kBlock, kRate);
        block.setLoudnessHighPass(cutoff);
        std::vector<float> out(in.size());
        for (size_t start = 0; start < in.size(); start += kBlock)
            block.weight(0, in.data() + start, out.data() + start, kBlock);
        // Single-precision recursion noise of these near-DC sections: scipy's
        // own float32 sosfilt of the same chain is 6.5e-5 from float64.
        EXPECT_LT(relativeError(ref().f64("weight_out_50_" + std::to_string(cutoff)), out), 1.5e-4) << cutoff;
    }
}

TEST(Rudodudir, GainCurvePoints) {
    Rudodudir block(2, kBlock, kRate);
    EXPECT_EQ(block.gainForLevel(-10.0f), 1.0f);  // T_b
    EXPECT_EQ(block.gainForLevel(0.0f), 1.0f);    // T_c
    // Below -10 dB the boost grows by half a dB per dB: 30 * 0.5 = 15 dB at -40 and 10 * 0.5 = 5
    // dB at -20.
    EXPECT_NEAR(20.0 * std::log10(block.gainForLevel(-40.0f)), 15.0, 1e-4);
    EXPECT_NEAR(20.0 * std::log10(block.gainForLevel(-20.0f)), 5.0, 1e-4);
    // The boost fades to unity at T_e − 15 / 0.8181818 and stays there.
    EXPECT_NEAR(20.0 * std::log10(block.gainForLevel(-55.0f - 15.0f / 0.8181818f + 0.01f)), 0.0, 0.01);
    EXPECT_EQ(block.gainForLevel(-80.0f), 1.0f);
    EXPECT_NEAR(20.0 * std::log10(block.gainForLevel(-60.0f)), 15.0 - 5.0 * 0.8181818, 1e-4);
    block.setCompressionThreshold(-6.0f);
    block.setCompressionRatio(3.0f);
    // The level is 6 dB over the threshold, and a ratio of 3 lets 2 dB of that through, so the
    // gain is -4 dB.
    EXPECT_NEAR(20.0 * std::log10(block.gainForLevel(0.0f)), -4.0, 1e-4);
}

TEST(Rudodudir, UnityGainDelaysBy768Samples) {
    Rudodudir block(2, kBlock, kRate);
    Frame<float> in(2, kBlock), out(2, kBlock);
    std::vector<float> got;
    for (int32_t frame = 0; frame < 3; ++frame) {
        for (int32_t i = 0; i < kBlock; ++i) in.at(1, i) = frame == 0 && i == 9 ? 0.5f : 0.0f;
        block.process(in, out);
        got.insert(got.end(), &out.at(1, 0), &out.at(1, 0) + kBlock);
    }
    // The impulse at sample 9 comes out at 777, which is sample 297 of the second block. Exact
    // equality holds only while the gain is exactly 1.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i == 9 + 768 ? 0.5f : 0.0f) << i;
}

void feed(Rudodudir &block, float amplitude, int32_t blocks) {
    Frame<float> in(1, kBlock), out(1, kBlock);
    for (int32_t frame = 0; frame < blocks; ++frame) {
        // The phase restarts with each block, yet the tone has no break: 1000 Hz has 48 samples
        // per cycle, so a block holds ten whole cycles. An amplitude of 0 gives silence.
        for (int32_t i = 0; i < kBlock; ++i)
            in.at(0, i) = amplitude * std::sin(2.0f * 3.14159265f * 1000.0f * i / kRate);
        block.process(in, out);
    }
}

TEST(Rudodudir, SilenceGlidesTheGainBackToUnity) {
    Rudodudir block(1, kBlock, kRate);
    block.holdAtUnity = false;
    block.setCompressionThreshold(-30.0f);
    block.setCompressionRatio(4.0f);
    block.setAttackTime(0.01f);
    // Two seconds of tone against an attack time of 0.01 s, long enough for the gain to settle
    // under compression.
    feed(block, 0.9f, 200);
    const float compressed = block.gain();
    ASSERT_LT(compressed, 0.5f);
    // Silence: once the silence detector falls below its line the gain
    // glides to 1 with the 0.5 s constant.
    int32_t blocks = 0;
    // The limit of 1000 blocks keeps the test from hanging if the detector never falls. The gain
    // is read again afterwards, because the glide is measured from where it stands at that moment.
    while (block.silenceLevel() >= 0.0000001f && blocks < 1000) {
        feed(block, 0.0f, 1);
        ++blocks;
    }
    const float start = block.gain();
    int32_t glide = 0;
    while (block.gain() < start + 0.63f * (1.0f - start) && glide < 1000) {
        feed(block, 0.0f, 1);
        ++glide;
    }
    // The time to cover 63 % of the way to 1 is one time constant: 50 blocks of 10 ms are 0.5 s,
    // and 45 to 55 blocks pass.
    EXPECT_NEAR(glide * kBlock / double(kRate), 0.5, 0.05);
}

TEST(Rudodudir, ModeTwoFollowsALoudRiseWithPointTwoSeconds) {
    Rudodudir block(1, kBlock, kRate);
    block.setContentType(2);
    block.reset();
    const float before = block.level();
    ASSERT_FLOAT_EQ(before, 0.001f);
    Frame<float> in(1, kBlock), out(1, kBlock);
    for (int32_t i = 0; i < kBlock; ++i) in.at(0, i) = 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * i / kRate);
    // The block's weighted power, measured through a twin.
    Rudodudir twin(1, kBlock, kRate);
    std::vector<float> y(kBlock);
    // Weighting advances the filter state, so measuring on the block itself would change what
    // process() sees next.
    twin.weight(0, in.data, y.data(), kBlock);
    float p = 0.0f;
    for (float v : y) p += v * v;
    p /= kBlock;
    // The level is a power, not dB: starting from 0.001, the weighted power has to exceed 0.01 for
    // a rise of more than 10 dB.
    ASSERT_GT(10.0 * std::log10(p / before), 10.0);
    block.process(in, out);
    // One block covers 0.05 of the 0.2 s constant, so alpha = 1 - 0.37^0.05, about 0.0485, and the
    // level moves by that share of the step.
    const double alpha = 1.0 - std::pow(0.37, kBlock / (0.2 * kRate));
    EXPECT_NEAR(block.level(), before + alpha * (p - before), 1e-6 * p);
}

// The level estimate follows a step of the weighted power with the attack
// time upwards and the release time downwards (content mode 3): it covers
// 63 % of the step, 1 − 0.37, in that time.
TEST(Rudodudir, LevelFollowsAStepWithItsAttackAndReleaseTimes) {
    struct Case {
        float attack, release;
        bool rising;
    };
    // Rising cases vary the attack and falling ones the release while the other time stays put, so
    // using the wrong constant would show.
    const Case cases[] = {{0.2f, 0.3f, true}, {0.5f, 0.3f, true}, {1.5f, 0.3f, true},
                          {0.2f, 0.3f, false}, {0.2f, 1.0f, false}, {0.2f, 2.0f, false}};
    for (const Case &c : cases) {
        Rudodudir block(1, kBlock, kRate);
        block.setContentType(3);
        block.setAttackTime(c.attack);
        block.setReleaseTime(c.release);
        block.reset();
        Frame<float> in(1, kBlock), out(1, kBlock);
        int64_t t = 0;
        // The sample count t runs on between calls because 997 Hz makes 9.97 cycles per block;
        // restarting the phase would put a jump at each block edge.
        auto run = [&](float amplitude, int32_t blocks) {
            for (int32_t b = 0; b < blocks; ++b) {
                for (int32_t i = 0; i < kBlock; ++i, ++t)
                    in.at(0, i) = amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 997.0 * t / kRate));
                block.process(in, out);
            }
        };
        const float from = c.rising ? 0.01f : 0.3f, to = c.rising ? 0.3f : 0.01f;
        const double tau = c.rising ? c.attack : c.release;
        // Ten times the longer constant, after which 0.37^10, about 0.00005, of a step is left.
        const int32_t settle = static_cast<int32_t>(10.0 * std::max(c.attack, c.release) * kRate / kBlock);
        run(from, settle);
        const double start = block.level();
        // Where the estimate settles on the new level, from a twin that never saw the old one.
        Rudodudir twin(1, kBlock, kRate);
        twin.setContentType(3);
        twin.setAttackTime(c.attack);
        twin.setReleaseTime(c.release);
        twin.reset();
        // run() holds a reference to block, so swapping the contents makes it drive the twin. The
        // second swap brings back the block as it stood before the step, still settled on the old
        // level.
        std::swap(twin, block);
        run(to, settle);
        const double end = block.level();
        std::swap(twin, block);
        ASSERT_GT(std::fabs(10.0 * std::log10(end / start)), 20.0);
        int32_t blocks = 0;
        while (std::fabs(block.level() - start) < 0.63 * std::fabs(end - start) && blocks < settle) {
            run(to, 1);
            ++blocks;
        }
        // For the shortest constant, 0.2 s, the 10 % tolerance is two blocks.
        EXPECT_NEAR(blocks * double(kBlock) / kRate, tau, 0.1 * tau) << c.attack << " " << c.release << " " << c.rising;
    }
}

TEST(Rudodudir, BadFramesAreRefusedAndNanClearsOnReset) {
    Rudodudir block(2, kBlock, kRate);
    port::testing::LogCapture log;
    Frame<float> narrow(1, kBlock), out(2, kBlock);
    // A marker value: a refused frame must leave the output as it was.
    out.at(0, 0) = 3.0f;
    block.process(narrow, out);
    EXPECT_EQ(out.at(0, 0), 3.0f);
    EXPECT_TRUE(log.contains("Rudodudir: frame of 1/2 channels")) << log.dump();
    Frame<float> in(2, kBlock);
    in.at(0, 4) = NAN;
    block.process(in, out);
    // A NaN held in a recursive filter or average would feed itself for good, so the state has to
    // be cleared before the good frames. Four of these are 1920 samples, more than the 768 of the
    // delay.
    block.reset();
    in.at(0, 4) = 0.1f;
    for (int32_t frame = 0; frame < 4; ++frame) block.process(in, out);
    EXPECT_TRUE(std::isfinite(block.level()));
    EXPECT_TRUE(std::isfinite(block.gain()));
}

}  // namespace
