// The dereverberator: its coherence estimate against scipy.signal.coherence
// for a diffuse field and a point source, the CDR of identical microphones,
// bad bins, the built-in parameter set and the switch counter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp_reference.h"
#include "voxdsp/dereverberator.h"

namespace {

using voxdsp_test::reference;

constexpr int32_t kBands = 128;

const voxdsp_test::DspReference &ref() { return reference("der_ref.py"); }

voxdsp::CdrDereverberatorConfig config(float forgetting) {
    voxdsp::CdrDereverberatorConfig c;
    c.forgettingFactor = c.forgettingFactorLow = c.forgettingFactorInc = forgetting;
    c.overSubtractionFactor = c.overSubtractionFactorLow = 1.0f;
    c.gMin = 0.1f;
    c.distance = 0.05f;
    c.cdrMax = 20.0f;
    c.alpha = c.beta = 1.0f;
    c.numBand = kBands;
    c.sampleRate = 16000;
    c.sigmoidWidth = 4;
    c.maxFramesDerSwitch = 10;
    return c;
}

void setBin(voxdsp::SBFrame &frame, int32_t channel, int32_t k, float re, float im) {
    voxdsp::vcplx &v = frame.at(channel, k / 4);
    v.re[k % 4] = re;
    v.im[k % 4] = im;
}

struct SceneResult {
    std::vector<double> coherence;  // time average after the first second
    double meanGain = 0.0;
};

SceneResult runScene(const std::string &name) {
    const std::vector<float> frames = ref().f32(name + "_frames");
    const size_t perFrame = 2 * kBands * 2;
    const size_t count = frames.size() / perFrame;
    voxdsp::Dereverberator der(config(0.01f));
    voxdsp::SBFrame mics(2, kBands);
    std::vector<float> gains(kBands);
    SceneResult result;
    result.coherence.assign(kBands, 0.0);
    const size_t settle = 125;
    for (size_t f = 0; f < count; ++f) {
        const float *p = frames.data() + f * perFrame;
        for (int32_t m = 0; m < 2; ++m)
            for (int32_t k = 0; k < kBands; ++k) setBin(mics, m, k, p[(m * kBands + k) * 2], p[(m * kBands + k) * 2 + 1]);
        der.process(mics, gains.data());
        if (f < settle) continue;
        for (int32_t k = 0; k < kBands; ++k) {
            result.coherence[k] += der.coherence()[k];
            result.meanGain += gains[k];
        }
    }
    const double used = static_cast<double>(count - settle);
    for (double &c : result.coherence) c /= used;
    result.meanGain /= used * kBands;
    return result;
}

TEST(Dereverberator, CoherenceOfDiffuseFieldAndPointSourceMatchesScipy) {
    const SceneResult diffuse = runScene("diffuse");
    const SceneResult point = runScene("point");
    const std::vector<double> diffuseMsc = ref().f64("diffuse_msc"), pointMsc = ref().f64("point_msc");
    // Band 0 carries the segments' mean, which scipy removes.
    for (int32_t k = 1; k < kBands; ++k) {
        EXPECT_NEAR(diffuse.coherence[k], diffuseMsc[k], 0.1) << "diffuse band " << k;
        EXPECT_NEAR(point.coherence[k], pointMsc[k], 0.1) << "point band " << k;
    }
    // The diffuse field is coherent at low frequencies and not above.
    EXPECT_GT(diffuseMsc[3], 0.8);
    EXPECT_LT(diffuseMsc[100], 0.1);
    // Reverberation-like sound is suppressed, the direct sound passes.
    EXPECT_LT(diffuse.meanGain, 0.5);
    EXPECT_GT(point.meanGain, 0.9);
}

TEST(Dereverberator, IdenticalMicrophonesGiveMaximumCdrInEveryBand) {
    voxdsp::Dereverberator der(config(0.5f));
    voxdsp::SBFrame mics(2, kBands);
    std::vector<float> gains(kBands);
    for (int32_t f = 0; f < 5; ++f) {
        for (int32_t k = 0; k < kBands; ++k)
            for (int32_t m = 0; m < 2; ++m) setBin(mics, m, k, 0.3f + 0.01f * k, -0.2f + 0.1f * f);
        der.process(mics, gains.data());
    }
    const float cdrMax = std::pow(10.0f, 20.0f / 20.0f);
    for (int32_t k = 0; k < kBands; ++k) {
        EXPECT_FLOAT_EQ(der.cdr()[k], cdrMax) << k;
        EXPECT_FLOAT_EQ(gains[k], 1.0f - 1.0f / (cdrMax + 1.0f)) << k;
    }
}

TEST(Dereverberator, NonFiniteBinsCountAsSilenceAndGainsStayInRange) {
    voxdsp::Dereverberator der(config(0.5f));
    voxdsp::SBFrame mics(2, kBands);
    std::vector<float> gains(kBands);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int32_t f = 0; f < 20; ++f) {
        for (int32_t k = 0; k < kBands; ++k) {
            setBin(mics, 0, k, std::sin(0.3f * k + f), std::cos(0.7f * k));
            setBin(mics, 1, k, std::cos(0.2f * k * f), 0.5f);
        }
        setBin(mics, 0, 17, nan, 1.0f);
        setBin(mics, 1, 40, 1.0f, std::numeric_limits<float>::infinity());
        der.process(mics, gains.data());
        for (int32_t k = 0; k < kBands; ++k) {
            ASSERT_TRUE(std::isfinite(der.coherence()[k])) << k;
            ASSERT_GE(gains[k], 0.1f);
            ASSERT_LE(gains[k], 1.0f);
        }
    }
    // A band silent on one microphone has no coherence to speak of.
    EXPECT_LT(der.coherence()[17], 1e-6f);
    EXPECT_LT(der.coherence()[40], 1e-6f);
}

std::vector<float> cdrOfOneCoherentBand(bool smoothAcross) {
    voxdsp::CdrDereverberatorConfig c = config(1.0f);
    c.spectralSmooth = smoothAcross;
    voxdsp::Dereverberator der(c);
    voxdsp::SBFrame mics(2, kBands);
    std::vector<float> gains(kBands);
    // Band 60 is fully coherent; in the others the second microphone is silent.
    for (int32_t k = 0; k < kBands; ++k) setBin(mics, 0, k, 1.0f, 0.0f);
    setBin(mics, 1, 60, 1.0f, 0.0f);
    der.process(mics, gains.data());
    return der.cdr();
}

TEST(Dereverberator, SpectralSmoothingSpreadsOneBandsCdr) {
    const std::vector<float> raw = cdrOfOneCoherentBand(false), smoothed = cdrOfOneCoherentBand(true);
    EXPECT_FLOAT_EQ(raw[60], 10.0f);
    EXPECT_LT(smoothed[60], 0.5f * raw[60]);
    EXPECT_GT(smoothed[60], 0.1f * raw[60]);
    EXPECT_GT(smoothed[59], raw[59] + 0.5f);
    EXPECT_GT(smoothed[61], raw[61] + 0.5f);
    EXPECT_NEAR(smoothed[100], raw[100], 0.05f);
    EXPECT_EQ(smoothed[0], smoothed[1]);
    EXPECT_EQ(smoothed[kBands - 1], smoothed[kBands - 2]);
}

TEST(Dereverberator, SwitchCounterDryStartAndSaturation) {
    voxdsp::CdrDereverberatorConfig c = config(0.5f);
    c.cdrDryStart = 3.0f;
    c.cdrAdapt = 0.0f;
    c.cdrMax = 40.0f;
    c.minCDRDB = -20.0f;
    c.snrThresholdDER = 5.0f;
    c.resMaskAdapt = 0.0f;
    c.resNestThreshold = 0.5f;
    voxdsp::Dereverberator der(c);
    voxdsp::SBFrame mics(2, kBands);
    std::vector<float> out(kBands), gains(kBands, 0.5f);
    for (int32_t k = 0; k < kBands; ++k) {
        setBin(mics, 0, k, 1.0f, 0.0f);
        setBin(mics, 1, k, 0.0f, 0.0f);  // a silent second microphone: no coherence
    }
    for (int32_t f = 1; f <= 10; ++f) {
        der.process(mics, out.data());
        EXPECT_EQ(der.updateSwitch(gains.data(), 10.0f, 1.0f), f);
        EXPECT_FLOAT_EQ(der.meanCdrDb(), 3.0f) << f;
    }
    EXPECT_FLOAT_EQ(der.switchFraction(), 1.0f);
    EXPECT_TRUE(der.active());
    EXPECT_FLOAT_EQ(der.meanGain(), 0.5f);
    // From the eleventh frame the mean CDR follows the bands (small here, at
    // least the −10 dB floor), still inside the limits: the counter stays full.
    der.process(mics, out.data());
    EXPECT_EQ(der.updateSwitch(gains.data(), 10.0f, 1.0f), 10);
    EXPECT_GE(der.meanCdrDb(), -10.0f);
    EXPECT_LT(der.meanCdrDb(), 0.0f);
    // A low SNR counts down to 0 and stays there; active only above half.
    for (int32_t f = 9; f >= 0; --f) {
        EXPECT_EQ(der.updateSwitch(gains.data(), 0.0f, 1.0f), f);
        EXPECT_EQ(der.active(), f > 5) << f;
    }
    EXPECT_EQ(der.updateSwitch(gains.data(), 0.0f, 1.0f), 0);
    // Near-end gating: a quiet residual counts down by two, a loud one up by two.
    c.disableDerFE = true;
    voxdsp::Dereverberator gated(c);
    EXPECT_EQ(gated.updateSwitch(gains.data(), 10.0f, 1.0f), 2);
    EXPECT_EQ(gated.updateSwitch(gains.data(), 10.0f, 1.0f), 4);
    EXPECT_EQ(gated.updateSwitch(gains.data(), 10.0f, 0.0f), 2);
}

TEST(Dereverberator, BuiltInParameterSet) {
    voxdsp::CdrDereverberatorConfig c;
    voxdsp::initDereverberatorParameters(&c);
    EXPECT_EQ(c.sampleRate, 16000);
    EXPECT_FLOAT_EQ(c.gMin, 0.316f);
    EXPECT_FLOAT_EQ(c.forgettingFactor, 0.97f);
    EXPECT_FLOAT_EQ(c.forgettingFactorLow, 0.5f);
    EXPECT_FLOAT_EQ(c.forgettingFactorInc, 0.97f);
    EXPECT_FLOAT_EQ(c.overSubtractionFactor, 0.7f);
    EXPECT_FLOAT_EQ(c.overSubtractionFactorLow, 0.96f);
    EXPECT_FLOAT_EQ(c.cdrMax, 10.0f);
    EXPECT_TRUE(c.spectralSmooth);
    EXPECT_FALSE(c.regularize);
    voxdsp::initDereverberatorParameters(nullptr);
    // The set alone (no spacing, no bands) builds an idle block.
    voxdsp::Dereverberator der(c);
    EXPECT_EQ(der.numBands(), 0);
    voxdsp::SBFrame mics(2, 8);
    der.process(mics, nullptr);
}

}  // namespace
