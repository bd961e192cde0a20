// The feedback reducer on a sustained narrow-band peak in noise and on flat
// spectra; comfort noise at the floor, its alternating axes, untouched
// values, bypass and an unknown type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "port/testing/child.h"
#include "voxdsp/feedback_cng.h"

namespace {

constexpr int32_t kBands = 128;

void setBin(voxdsp::SBFrame &frame, int32_t channel, int32_t k, float re, float im) {
    voxdsp::vcplx &v = frame.at(channel, k / 4);
    v.re[k % 4] = re;
    v.im[k % 4] = im;
}

float magnitude(const voxdsp::SBFrame &frame, int32_t channel, int32_t k) {
    const voxdsp::vcplx &v = frame.at(channel, k / 4);
    return std::hypot(v.re[k % 4], v.im[k % 4]);
}

TEST(AdaptiveFeedbackReducer, OneBandTenTimesLouderIsAttenuatedFor31Frames) {
    // An envelope that follows the level at once: the peak is seen in one
    // frame only.
    voxdsp::AfrConfig config = voxdsp::defaultAfrConfig();
    config.sbEnvelopeDecay = 1.0f;
    voxdsp::AdaptiveFeedbackReducer afr(config, kBands);
    voxdsp::SBFrame a(1, kBands), b(1, kBands);
    auto fill = [&](float peak) {
        for (int32_t k = 0; k < kBands; ++k) {
            setBin(a, 0, k, k == 50 ? peak : 1.0f, 0.0f);
            setBin(b, 0, k, 2.0f, 0.0f);
        }
    };
    fill(10.0f);
    afr.process(a, b);  // detected now, attenuated from the next frame
    EXPECT_FLOAT_EQ(magnitude(a, 0, 50), 10.0f);
    EXPECT_EQ(afr.counter(50), 31);
    for (int32_t k = 0; k < kBands; ++k)
        if (k != 50) {
            EXPECT_EQ(afr.counter(k), 0) << k;
        }
    // The peak goes away: the attenuation still runs its 31 frames, in both
    // frames, on that band only.
    for (int32_t f = 0; f < 31; ++f) {
        fill(1.0f);
        afr.process(a, b);
        ASSERT_NEAR(magnitude(a, 0, 50), 0.05f, 1e-6f) << f;
        ASSERT_NEAR(magnitude(b, 0, 50), 0.1f, 1e-6f) << f;
        ASSERT_FLOAT_EQ(magnitude(a, 0, 49), 1.0f);
        ASSERT_FLOAT_EQ(magnitude(b, 0, 51), 2.0f);
    }
    fill(1.0f);
    afr.process(a, b);
    EXPECT_FLOAT_EQ(magnitude(a, 0, 50), 1.0f);
}

TEST(AdaptiveFeedbackReducer, SustainedToneInNoiseIsHeldDownNoiseIsNot) {
    voxdsp::AdaptiveFeedbackReducer afr(voxdsp::defaultAfrConfig(), kBands);
    voxdsp::SBFrame a(1, kBands), b(1, kBands);
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    const int32_t toneBand = 93;
    double toneIn = 0, toneOut = 0, noiseIn = 0, noiseOut = 0;
    for (int32_t f = 0; f < 400; ++f) {
        std::vector<float> in(kBands);
        for (int32_t k = 0; k < kBands; ++k) {
            const float phase = 0.37f * static_cast<float>(f);
            const float re = k == toneBand ? 3.0f * std::cos(phase) : gauss(rng);
            const float im = k == toneBand ? 3.0f * std::sin(phase) : gauss(rng);
            setBin(a, 0, k, re, im);
            setBin(b, 0, k, re, im);
            in[k] = std::hypot(re, im);
        }
        afr.process(a, b);
        if (f < 20) continue;
        for (int32_t k = 0; k < kBands; ++k) {
            const double inPower = in[k] * in[k], outPower = magnitude(a, 0, k) * magnitude(a, 0, k);
            if (k == toneBand) {
                toneIn += inPower;
                toneOut += outPower;
            } else {
                noiseIn += inPower;
                noiseOut += outPower;
            }
        }
    }
    EXPECT_LT(10 * std::log10(toneOut / toneIn), -25.0);  // 0.05 is −26 dB
    EXPECT_GT(10 * std::log10(noiseOut / noiseIn), -0.5);
}

TEST(AdaptiveFeedbackReducer, FlatSpectraAndBypassAreNeverTouched) {
    voxdsp::AfrConfig config = voxdsp::defaultAfrConfig();
    voxdsp::AdaptiveFeedbackReducer afr(config, kBands);
    voxdsp::SBFrame a(1, kBands), b(1, kBands);
    for (int32_t f = 0; f < 50; ++f) {
        for (int32_t k = 0; k < kBands; ++k) {
            setBin(a, 0, k, 0.5f, -0.5f);
            setBin(b, 0, k, 0.5f, -0.5f);
        }
        afr.process(a, b);
        for (int32_t k = 0; k < kBands; ++k) ASSERT_EQ(afr.counter(k), 0);
    }
    // Fewer bands than one window: the window is all of them.
    voxdsp::AdaptiveFeedbackReducer narrow(config, 12);
    voxdsp::SBFrame n(1, 12), m(1, 12);
    for (int32_t k = 0; k < 12; ++k) setBin(n, 0, k, k == 3 ? 10.0f : 1.0f, 0.0f);
    narrow.process(n, m);
    EXPECT_EQ(narrow.counter(3), 31);

    config.bypass = true;
    voxdsp::AdaptiveFeedbackReducer off(config, kBands);
    for (int32_t k = 0; k < kBands; ++k) setBin(a, 0, k, k == 50 ? 10.0f : 1.0f, 0.0f);
    for (int32_t f = 0; f < 3; ++f) off.process(a, b);
    EXPECT_FLOAT_EQ(magnitude(a, 0, 50), 10.0f);
    EXPECT_EQ(off.counter(50), 0);
}

voxdsp::CngConfig cngConfig(int32_t channels) {
    voxdsp::CngConfig c;
    c.numChannels = channels;
    c.numBands = kBands;
    return c;
}

TEST(ComfortNoiseGenerator, FillsSuppressedBandsAtTheFloorAndLeavesTheRest) {
    voxdsp::ComfortNoiseGenerator cng(cngConfig(2));
    voxdsp::SBFrame in(2, kBands), out(2, kBands);
    std::vector<float> floor0(kBands, 0.01f), floor1(kBands, 0.002f);
    const float *floors[] = {floor0.data(), floor1.data()};
    for (int32_t k = 0; k < kBands; ++k) {
        // Even bands suppressed far below the floor, odd ones at or above it.
        setBin(in, 0, k, k % 2 == 0 ? 1e-5f : 0.01f, 0.0f);
        setBin(in, 1, k, k % 2 == 0 ? 0.0f : 0.3f, k % 2 == 0 ? 0.0f : -0.4f);
    }
    int32_t positive = 0, filled = 0;
    bool realAxis = true;
    for (int32_t f = 0; f < 50; ++f) {
        cng.process(in, out, floors);
        for (int32_t c = 0; c < 2; ++c) {
            for (int32_t k = 0; k < kBands; ++k) {
                const voxdsp::vcplx &v = out.at(c, k / 4);
                const float re = v.re[k % 4], im = v.im[k % 4];
                if (k % 2 == 1) {
                    ASSERT_EQ(re, in.at(c, k / 4).re[k % 4]);
                    ASSERT_EQ(im, in.at(c, k / 4).im[k % 4]);
                    continue;
                }
                ASSERT_FLOAT_EQ(std::hypot(re, im), floors[c][k]);
                // Replacements alternate between the real and imaginary axis.
                ASSERT_EQ(realAxis ? im : re, 0.0f);
                realAxis = !realAxis;
                positive += (re + im) > 0;
                ++filled;
            }
        }
    }
    // The signs come from the generator: about half each.
    EXPECT_NEAR(static_cast<double>(positive) / filled, 0.5, 0.05);
}

TEST(ComfortNoiseGenerator, FirstReplacementsFollowTheSeededGenerator) {
    voxdsp::ComfortNoiseGenerator cng;  // one channel of 128 bands
    EXPECT_FALSE(cng.bypass);
    EXPECT_EQ(cng.channels, 1);
    EXPECT_EQ(cng.bands, 128);
    voxdsp::SBFrame frame(1, kBands);
    std::vector<float> floor(kBands, 1.0f);
    const float *floors[] = {floor.data()};
    cng.process(frame, frame, floors);  // in place
    // The generator's sign bits from its seed, computed by hand.
    uint32_t s = voxdsp::ComfortNoiseGenerator::kSeed;
    for (int32_t k = 0; k < 4; ++k) {
        uint32_t t = s ^ (s << 13);
        t ^= t >> 17;
        s = t ^ (t << 5);
        const float expected = (t & 1u) ? 1.0f : -1.0f;
        const voxdsp::vcplx &v = frame.at(0, 0);
        EXPECT_EQ(k % 2 == 0 ? v.re[k] : v.im[k], expected) << k;
        EXPECT_EQ(k % 2 == 0 ? v.im[k] : v.re[k], 0.0f) << k;
    }
    // reset starts the sequence again.
    cng.reset();
    voxdsp::SBFrame again(1, kBands);
    cng.process(again, again, floors);
    EXPECT_EQ(std::memcmp(again.data, frame.data, sizeof(voxdsp::vcplx) * kBands / 4), 0);
}

TEST(ComfortNoiseGenerator, BypassCopiesAndUnknownTypeEndsTheProcess) {
    voxdsp::CngConfig config = cngConfig(1);
    config.bypass = true;
    voxdsp::ComfortNoiseGenerator cng = voxdsp::makeComfortNoiseGenerator("Random Filler CNG", config);
    voxdsp::SBFrame in(1, kBands), out(1, kBands);
    setBin(in, 0, 5, 1e-9f, 0.0f);
    std::vector<float> floor(kBands, 1.0f);
    const float *floors[] = {floor.data()};
    cng.process(in, out, floors);
    EXPECT_EQ(out.at(0, 1).re[1], 1e-9f);
    EXPECT_EQ(out.at(0, 0).re[0], 0.0f);

    // In a fresh process of this program (its main is beside the RES
    // tests), its log on the standard error.
    const port::testing::ProgramResult unknown =
        port::testing::runProgram("/proc/self/exe", {"--voice-block-child", "cng"}, "", true);
    EXPECT_EQ(unknown.code, 0);
    EXPECT_NE(unknown.output.find("Error: CNG type not supported!"), std::string::npos) << unknown.output;
}

}  // namespace
