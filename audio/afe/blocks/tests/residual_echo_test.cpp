// Residual echo suppressors on a sub-band echo scene (far end through a
// per-band echo path, a canceller leaving 15 dB of residual echo, a near-end
// talker in double talk): each type takes the echo down by at least 25 dB in
// all; the volume rows, the VSS-sum switch, silence, bypass, the ERLE view
// and an unknown type.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "ujo_log.h"
#include "voxdsp/feedback_cng.h"
#include "voxdsp/residual_echo_suppressors.h"

namespace {

constexpr int32_t kBands = 64;
using Complex = std::complex<float>;

void setBin(voxdsp::SBFrame &f, int32_t k, Complex x) {
    f.at(0, k / 4).re[k % 4] = x.real();
    f.at(0, k / 4).im[k % 4] = x.imag();
}

double framePower(const voxdsp::SBFrame &f) { return f.bandEnergy(0, 0, kBands); }

void fillTable(voxdsp::AlignedBuffer &b, std::initializer_list<float> values) {
    b.resize(static_cast<int32_t>(values.size()), 16);
    int32_t i = 0;
    for (float v : values) b[i++] = v;
}

// The records of the three types, with one volume row each where a table applies.
void baseRecord(voxdsp::ResConfig &c) {
    c.numVolume = 1;
    c.aecVssSumTh = 100000.0f;
    c.attenuationFactor = 5.0f;
    fillTable(c.attenuationPerBand, {1.0f});
    fillTable(c.smoothFactorPower, {0.7f});
    fillTable(c.farTh, {1e-8f});
    fillTable(c.avgGainLowTh, {0.6f});
    fillTable(c.avgAttX, {0.005f});
    fillTable(c.avgGainHighTh, {0.7f});
    fillTable(c.statHigh, {0.88f});
    fillTable(c.statWidth, {0.041f});
    fillTable(c.gainInc, {0.1f});
    fillTable(c.smoothFactorGainRise, {0.43f});
    fillTable(c.smoothFactorGainFall, {0.53f});
    fillTable(c.erleAecFactor, {1000.0f});
    fillTable(c.erleAecAttX, {0.001f});
    fillTable(c.dtdSmoothUp, {0.6f});
    fillTable(c.dtdSmoothDown, {0.997f});
    fillTable(c.dtdDecisionTh, {0.4f});
    fillTable(c.eesEnergyThresh, {0.0f});
    fillTable(c.eesMaskGainThresh, {0.0f});
    fillTable(c.eesGainFactor, {1.0f});
    c.maskFreqSmoothTc = 0.3f;
    c.maskTimeSmoothTc = 0.5f;
    c.erleUpTh = 2.0f;
    c.attnFactorScale = 1.0f;
    c.largeAttenuationFactor = 10.0f;
    c.initAggressiveCounterFrames = 50;
}

struct EchoResult {
    double echoReductionDb = 0;  // microphone to output, far-end-only frames
    double nearLossDb = 0;       // near-end power lost in double talk
};

// 1500 frames: far end alone, then far end with a near-end talker.
EchoResult runScene(voxdsp::ResidualEchoSuppressor &res) {
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<Complex> path(kBands);
    for (int32_t k = 0; k < kBands; ++k) path[k] = Complex(0.5f + 0.4f * std::cos(0.3f * k), 0.3f * std::sin(0.2f * k));
    voxdsp::SBFrame e(1, kBands), d(1, kBands), y(1, kBands), out(1, kBands);
    double micEcho = 0, outEcho = 0, nearIn = 0, outNear = 0;
    const float residual = std::pow(10.0f, -15.0f / 20.0f);
    for (int32_t f = 0; f < 1500; ++f) {
        const bool doubleTalk = f >= 1000;
        double nearPower = 0;
        for (int32_t k = 0; k < kBands; ++k) {
            const Complex far(g(rng), g(rng));
            const Complex echo = far * path[k];
            const Complex near = doubleTalk ? Complex(g(rng), g(rng)) * 0.7f : Complex();
            // The canceller's estimate misses 15 dB of the echo.
            const Complex estimate = echo * (1.0f - residual);
            setBin(d, k, echo + near);
            setBin(y, k, estimate);
            setBin(e, k, echo + near - estimate);
            nearPower += std::norm(near);
        }
        res.coherenceFlag = doubleTalk ? 0 : 1;
        res.process(e, d, out, y);
        if (f >= 800 && f < 1000) {
            micEcho += framePower(d);
            outEcho += framePower(out);
        }
        if (f >= 1200) {
            nearIn += nearPower;
            outNear += framePower(out);
        }
    }
    return {10 * std::log10(micEcho / outEcho), 10 * std::log10(nearIn / outNear)};
}

TEST(ResidualEchoSuppressors, EachTypeTakesEchoDownBy25dB) {
    for (const char *type : {voxdsp::kResKkt, voxdsp::kResFrequencyMasking, voxdsp::kResFrequencyMaskingLite}) {
        voxdsp::ResConfig c;
        baseRecord(c);
        auto res = voxdsp::makeResidualEchoSuppressor(type, c, 1, kBands);
        const EchoResult r = runScene(*res);
        EXPECT_GT(r.echoReductionDb, 25.0) << type;
        EXPECT_TRUE(std::isfinite(r.nearLossDb)) << type;
    }
}

TEST(ResidualEchoSuppressors, FrequencyMaskingKeepsTheNearEndInDoubleTalk) {
    voxdsp::ResConfig c;
    baseRecord(c);
    voxdsp::FrequencyMaskingResidualEchoSuppressor res(c, 1, kBands);
    const EchoResult r = runScene(res);
    // The near end comes through within a few dB (echo on top adds power).
    EXPECT_LT(std::fabs(r.nearLossDb), 3.0);
}

TEST(ResidualEchoSuppressors, KktAggressiveAndDoubleTalkRefinement) {
    voxdsp::ResConfig c;
    baseRecord(c);
    c.enableDtd = true;
    c.numLowBands = 4;
    fillTable(c.attenuationPerBandEchoOnly, {20.0f});
    voxdsp::KktResidualEchoSuppressor res(c, 1, kBands);
    voxdsp::SBFrame e(1, kBands), d(1, kBands), y(1, kBands), out(1, kBands);
    for (int32_t k = 0; k < kBands; ++k) {
        setBin(d, k, Complex(1.0f, 0.5f));
        setBin(y, k, Complex(0.8f, 0.4f));
        setBin(e, k, Complex(0.2f, 0.1f));
    }
    res.coherenceFlag = 1;
    res.erleDb = 0.0f;
    for (int32_t f = 0; f < 50; ++f) res.process(e, d, out, y);
    EXPECT_TRUE(res.doubleTalk);
    const float normalGain = res.gains[10];
    // A canceller far ahead: echo alone, the echo-only attenuation applies.
    res.erleDb = 25.0f;
    res.process(e, d, out, y);
    EXPECT_FALSE(res.doubleTalk);
    EXPECT_LT(res.gains[10], normalGain);
    // Aggressive frames use the large factor everywhere and skip the refinement.
    res.aggressive = true;
    res.process(e, d, out, y);
    EXPECT_LT(res.gains[10], normalGain / 10);
}

TEST(ResidualEchoSuppressors, VolumeRowsAndTheVssSwitch) {
    voxdsp::ResConfig c;
    baseRecord(c);
    c.numVolume = 5;
    fillTable(c.statHigh, {0.5f, 0.6f, 0.7f, 0.8f, 0.9f});
    c.initAggressiveCounterFrames = 1;
    voxdsp::FrequencyMaskingLiteResidualEchoSuppressor lite(c, 1, 8);
    voxdsp::SBFrame z(1, 8), out(1, 8);
    lite.process(z, z, out, z);  // the warm-up frame: aggressive
    EXPECT_TRUE(lite.processors[0].aggressive);
    const struct {
        int32_t volume;
        float statHigh;
    } cases[] = {{0, 0.5f}, {19, 0.5f}, {20, 0.6f}, {30, 0.7f}, {45, 0.8f}, {55, 0.9f}, {100, 0.9f}};
    for (const auto &t : cases) {
        lite.volumeIndex = t.volume;
        lite.process(z, z, out, z);
        EXPECT_FLOAT_EQ(lite.processors[0].params.statHigh, t.statHigh) << t.volume;
        EXPECT_FALSE(lite.processors[0].aggressive);
    }
    // Above 1000 the VSS flag never switches to the built-in values.
    lite.setVssSum(1e9f);
    lite.process(z, z, out, z);
    EXPECT_FLOAT_EQ(lite.processors[0].params.statHigh, 0.9f);
    // At or below 1000: the flag chooses between the row and the built-in values.
    c.aecVssSumTh = 500.0f;
    voxdsp::FrequencyMaskingLiteResidualEchoSuppressor switching(c, 1, 8);
    switching.volumeIndex = 100;
    switching.setVssSum(100.0f);
    switching.process(z, z, out, z);
    switching.process(z, z, out, z);
    EXPECT_FLOAT_EQ(switching.processors[0].params.statHigh, 0.9f);
    switching.setVssSum(600.0f);
    switching.process(z, z, out, z);
    EXPECT_FLOAT_EQ(switching.processors[0].params.statHigh, 0.88f);
    // restart: warm-up again and the volume forgotten.
    switching.restart();
    EXPECT_EQ(switching.lastVolume, -1);
    EXPECT_EQ(switching.warmUp, 1);
}

TEST(ResidualEchoSuppressors, SilenceBypassViewsAndUnknownType) {
    voxdsp::ResConfig c;
    baseRecord(c);
    voxdsp::SBFrame z(1, kBands), out(1, kBands);
    for (const char *type : {voxdsp::kResKkt, voxdsp::kResFrequencyMasking, voxdsp::kResFrequencyMaskingLite}) {
        auto res = voxdsp::makeResidualEchoSuppressor(type, c, 1, kBands);
        for (int32_t f = 0; f < 20; ++f) res->process(z, z, out, z);
        EXPECT_TRUE(std::isfinite(res->meanMask)) << type;
        for (int32_t k = 0; k < kBands; ++k) ASSERT_EQ(out.at(0, k / 4).re[k % 4], 0.0f);
        // Non-finite values count as silence and leave nothing behind.
        voxdsp::SBFrame bad(1, kBands);
        setBin(bad, 3, Complex(NAN, 1.0f));
        setBin(bad, 4, Complex(INFINITY, 0.0f));
        res->process(bad, bad, out, bad);
        res->process(z, z, out, z);
        EXPECT_TRUE(std::isfinite(res->meanMask)) << type;
        for (int32_t k = 0; k < kBands; ++k) ASSERT_EQ(out.at(0, k / 4).re[k % 4], 0.0f) << type << " " << k;
        EXPECT_EQ(res->getChannelView(0) != nullptr, std::string(type) == voxdsp::kResFrequencyMaskingLite) << type;
    }
    c.bypass = true;
    auto off = voxdsp::makeResidualEchoSuppressor(voxdsp::kResKkt, c, 1, kBands);
    voxdsp::SBFrame e(1, kBands);
    setBin(e, 9, Complex(0.25f, -2.0f));
    off->process(e, z, out, z);
    EXPECT_EQ(out.at(0, 2).im[1], -2.0f);

    // In a fresh process of this program, its log on the standard error.
    const port::testing::ProgramResult unknown =
        port::testing::runProgram("/proc/self/exe", {"--voice-block-child", "res"}, "", true);
    EXPECT_EQ(unknown.code, 0);
    EXPECT_NE(unknown.output.find("Error: RES Type not supported!"), std::string::npos) << unknown.output;
}

}  // namespace

// The children of the unknown-type tests of this program's voice blocks:
// "--voice-block-child res" or "cng" makes a block of a type that does not
// exist (which ends the process); 3 when it returns.
static int voiceBlockChild(const std::string &kind) {
    ujoLog_setLevel(0);
    if (kind == "res") {
        voxdsp::ResConfig r;
        voxdsp::makeResidualEchoSuppressor("Spectral RES", r, 1, kBands);
    }
    if (kind == "cng") voxdsp::makeComfortNoiseGenerator("Spectral CNG", voxdsp::CngConfig());
    return 3;
}

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "--voice-block-child") return voiceBlockChild(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
