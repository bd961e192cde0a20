// The user equaliser and speech enhancement: band levels measured from
// impulse responses against the designed sections' response, going flat
// and back, the volume headroom, and the centre-channel switching.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/user_eq.h"

namespace {

using voxdsp::BiquadDefinition;
using voxdsp::ConfUserEQ;
using voxdsp::Frame;
using voxdsp::SpeechEnhancement;
using voxdsp::SpeechEnhancementConfig;
using voxdsp::UserEQGainBlock;

constexpr int32_t kRate = 48000;
constexpr int32_t kPeaking = 4;
constexpr double kPi = 3.14159265358979323846;

// Two bands share three peaking sections: the counts {2, 1} give biquads 0 and 1 to band 0 and
// biquad 2 to band 1, and they must add up to numBiquads. A section's gain is its band's level
// times its scaling, so a level of 6 dB in band 0 gives 6 dB at 200 Hz and 3 dB at 1 kHz.
ConfUserEQ userEq(bool adjust) {
    ConfUserEQ r;
    r.frameLength = 4096;
    r.numChannels = 1;
    r.samplingRate = kRate;
    r.numBiquads = 3;
    r.numBands = 2;
    r.numBiquadsPerBand = {2, 1};
    r.biquadGainScaling = {1.0f, 0.5f, 1.0f};
    r.definitions = {BiquadDefinition{kPeaking, 200.0f, 1.0f, 0.0f}, BiquadDefinition{kPeaking, 1000.0f, 1.0f, 0.0f},
                     BiquadDefinition{kPeaking, 6000.0f, 1.0f, 0.0f}};
    r.performGainAdjustment = adjust;
    // Entry i holds -i dB, except entry 3, which is moved to -4 so that a lookup there can't be
    // confused with the index itself.
    for (int32_t i = 0; i < 31; ++i) r.headroomCurve[i] = -static_cast<float>(i);
    r.headroomCurve[3] = -4.0f;
    return r;
}

// |H| in dB of the impulse response at f, by a direct DFT.
double measuredDb(const std::vector<float> &h, double f) {
    std::complex<double> sum = 0.0;
    // No normalisation is needed: the input was a single 1.0, so this sum is H(f) itself.
    for (size_t i = 0; i < h.size(); ++i) sum += double(h[i]) * std::polar(1.0, -2.0 * kPi * f / kRate * i);
    return 20.0 * std::log10(std::abs(sum));
}

// The designed response of the cascade's coefficient sets (a1 a2 b0 b1 b2 × 4 lanes).
double designedDb(const float *sets, int32_t biquads, double f) {
    // z1 stands for one sample of delay at f, z2 for two.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / kRate), z2 = z1 * z1;
    std::complex<double> h = 1.0;
    for (int32_t n = 0; n < biquads; ++n) {
        // Twenty floats hold five coefficients for four biquads side by side. Biquad 2, for
        // example, is lane 2 of set 0, with a1 at s[2], a2 at s[6] and b0 at s[10]; a fifth biquad
        // would start the next set. a0 is taken as 1, and a1 and a2 are added in the denominator.
        const float *s = sets + (n / 4) * 20;
        const int lane = n % 4;
        h *= (double(s[8 + lane]) + double(s[12 + lane]) * z1 + double(s[16 + lane]) * z2) /
             (1.0 + double(s[lane]) * z1 + double(s[4 + lane]) * z2);
    }
    return 20.0 * std::log10(std::abs(h));
}

// Runs on whatever state the filters hold, so a caller that has already processed audio must call
// reset() first, or the old ringing adds to the response.
std::vector<float> impulseResponse(UserEQGainBlock &eq) {
    Frame<float> in(1, 4096), out(1, 4096);
    in.at(0, 0) = 1.0f;
    eq.process(in, out);
    return std::vector<float>(out.data, out.data + 4096);
}

TEST(UserEQGainBlock, BandLevelsSetTheirBiquadsGains) {
    UserEQGainBlock eq(userEq(false));
    EXPECT_FALSE(eq.hasGainStage());
    port::testing::LogCapture log;
    EXPECT_EQ(eq.setEq(0, 6), 0);
    EXPECT_EQ(eq.setEq(1, -4), 0);
    // Bands 0 and 1 exist, so index 2 is refused.
    EXPECT_EQ(eq.setEq(2, 1), -1);
    eq.applyLevels(false);
    EXPECT_TRUE(log.contains("Biquad0, GaindB: 6.00")) << log.dump();
    EXPECT_TRUE(log.contains("Biquad1, GaindB: 3.00")) << log.dump();
    EXPECT_TRUE(log.contains("Biquad2, GaindB: -4.00")) << log.dump();
    const std::vector<float> h = impulseResponse(eq);
    // Steps of 10 % from 30 Hz give 69 points, evenly spaced on a log scale up to about 19.6 kHz.
    for (double f = 30.0; f < 20000.0; f *= 1.1)
        EXPECT_NEAR(measuredDb(h, f), designedDb(eq.cascade().coefficients(), 3, f), 0.01) << f;
    EXPECT_NEAR(measuredDb(h, 200.0), 6.0, 0.3);
    EXPECT_NEAR(measuredDb(h, 6000.0), -4.0, 0.2);  // plus the 1 kHz section's skirt

    // Flat, then back without log lines.
    eq.applyLevels(true);
    // Clears the tail of the previous impulse; the stored levels stay, which is why
    // applyLevels(false) can bring them back below without another setEq.
    eq.reset();
    std::vector<float> flat = impulseResponse(eq);
    for (double f : {100.0, 1000.0, 6000.0}) EXPECT_NEAR(measuredDb(flat, f), 0.0, 1e-4) << f;
    log.clear();
    eq.applyLevels(false);
    EXPECT_FALSE(log.contains("GaindB")) << log.dump();
    eq.reset();
    const std::vector<float> again = impulseResponse(eq);
    EXPECT_NEAR(measuredDb(again, 6000.0), measuredDb(h, 6000.0), 1e-4);
}

TEST(UserEQGainBlock, HeadroomLimitsTheLargestBand) {
    ConfUserEQ r = userEq(true);
    // One biquad per band gives three levels that compete for the maximum.
    r.numBands = 3;
    r.numBiquadsPerBand = {1, 1, 1};
    UserEQGainBlock eq(r);
    ASSERT_TRUE(eq.hasGainStage());
    port::testing::LogCapture log;
    eq.setVolumeIndex(10);  // entry 3: headroom 4 dB
    eq.setEq(0, 2);
    eq.setEq(1, 6);
    eq.setEq(2, 4);
    // The adjustment is the headroom minus the largest band level, capped at 0: 4 - 6 = -2. The
    // level counts before biquad scaling: with band 1 scaled by 0.5 to 3 dB, the maximum would be
    // 4 and the result 0.
    EXPECT_FLOAT_EQ(eq.gainAdjustmentDb(), -2.0f);
    EXPECT_TRUE(
        log.contains("doGainAdjustment: Volume Idx: 10 Gain Adj: -2.000000, Headroom: 4.000000 Max Band "
                     "Gain: 6.000000"))
        << log.dump();
    // Band 2 now leads with 4 dB, which just fits the 4 dB of headroom. setEq and setVolumeIndex
    // both update the adjustment at once, without applyLevels.
    eq.setEq(1, 3);
    EXPECT_EQ(eq.gainAdjustmentDb(), 0.0f);
    eq.setVolumeIndex(100);  // entry 30: 30 dB
    EXPECT_EQ(eq.gainAdjustmentDb(), 0.0f);
    eq.setVolumeIndex(0);  // entry 0: 0 dB
    EXPECT_FLOAT_EQ(eq.gainAdjustmentDb(), -4.0f);

    // The output carries the adjustment once the gain stage has settled.
    eq.applyLevels(false);
    Frame<float> in(1, 4096), out(1, 4096);
    // 4096 samples hold 85.33 periods, so repeating the frame makes the phase jump at each
    // boundary. Measuring from sample 2048 on leaves that transient out.
    for (int32_t i = 0; i < 4096; ++i) in.at(0, i) = 0.1f * std::sin(2.0f * 3.14159265f * 1000.0f * i / kRate);
    for (int32_t pass = 0; pass < 4; ++pass) eq.process(in, out);
    const double expected = designedDb(eq.cascade().coefficients(), 3, 1000.0) - 4.0;
    double power = 0.0;
    for (int32_t i = 2048; i < 4096; ++i) power += double(out.at(0, i)) * out.at(0, i);
    // 0.005 is the input's mean power, 0.1² / 2, which turns the result into a gain in dB.
    EXPECT_NEAR(10.0 * std::log10(power / 2048 / 0.005), expected, 0.05);
}

// A NaN stays in the band filters' memory until the block is reset, with
// or without its gain stage; the levels survive the reset.
TEST(UserEQGainBlock, ResetClearsANanFromTheFilters) {
    for (const bool adjust : {false, true}) {
        UserEQGainBlock eq(userEq(adjust));
        eq.setEq(0, 6);
        eq.applyLevels(false);
        Frame<float> in(1, 4096), out(1, 4096);
        in.at(0, 10) = NAN;
        eq.process(in, out);
        // The second pass has clean input, so a NaN at its last sample can come only from the
        // recursive filter state.
        in.at(0, 10) = 0.0f;
        eq.process(in, out);
        EXPECT_TRUE(std::isnan(out.at(0, 4095))) << adjust;
        eq.reset();
        const std::vector<float> h = impulseResponse(eq);
        for (float v : h) ASSERT_TRUE(std::isfinite(v)) << adjust;
        EXPECT_NEAR(measuredDb(h, 200.0), 6.0, 0.3) << adjust;
    }
}

SpeechEnhancementConfig speech(bool centre) {
    SpeechEnhancementConfig r;
    r.defaultEq.frameLength = 64;
    r.defaultEq.numChannels = 3;
    r.defaultEq.samplingRate = kRate;
    r.defaultEq.numBiquads = 4;
    r.defaultEq.commonCoefficients = true;
    r.defaultEq.definitions = {BiquadDefinition{kPeaking, 2000.0f, 1.0f, 0.0f},
                               BiquadDefinition{kPeaking, 300.0f, 1.0f, 0.0f}};
    r.m_centerChannelAvailable = centre;
    r.m_spchEnhnLeftChannelIdx = 0;
    r.m_spchEnhnRightChannelIdx = 1;
    r.m_spchEnhnCenterChannelIdx = 2;
    // The two boosts differ so that the logged value shows which one is in use.
    r.m_spchEnhnCtrContentBoost_dB = 6.0f;
    r.m_spchEnhnLeftRightContentBoost_dB = 3.0f;
    r.m_numChannels = 3;
    return r;
}

TEST(SpeechEnhancement, CentreChannelSwitching) {
    port::testing::LogCapture log;
    SpeechEnhancement block(speech(true));
    EXPECT_TRUE(block.centreActive());
    EXPECT_TRUE(log.contains("SpchEnhn: Gain boost set to 6.000000")) << log.dump();
    Frame<float> in(3, 64), out(3, 64);
    // Channel 2, the centre, is left at zero.
    for (int32_t i = 0; i < 64; ++i) in.at(0, i) = in.at(1, i) = 0.3f;
    block.process(in, out);  // silent centre
    // One silent frame is enough to switch, and that same frame is already processed in the new
    // mode, as the left channel shows below.
    EXPECT_FALSE(block.centreActive());
    EXPECT_TRUE(log.contains("SpchEnhn: Center Channel Inactive!!")) << log.dump();
    EXPECT_TRUE(log.contains("SpchEnhn: Gain boost set to 3.000000")) << log.dump();
    EXPECT_NE(out.at(0, 10), in.at(0, 10));  // left is equalised
    // A single small non-zero sample anywhere in the frame makes the centre active again.
    in.at(2, 17) = 0.001f;
    block.process(in, out);
    EXPECT_TRUE(block.centreActive());
    EXPECT_TRUE(log.contains("SpchEnhn: Center Channel Active")) << log.dump();
    EXPECT_EQ(out.at(0, 10), in.at(0, 10));  // left passes
    // An interleaved frame counts as a silent centre.
    Frame<float> interleaved(3, 64, 1);
    // The centre holds a non-zero sample here, so the layout alone must cause the switch.
    interleaved.at(2, 5) = 0.5f;
    Frame<float> out2(3, 64, 1);
    block.process(interleaved, out2);
    EXPECT_FALSE(block.centreActive());

    SpeechEnhancement noCentre(speech(false));
    EXPECT_FALSE(noCentre.centreActive());
    noCentre.bypass = true;
    noCentre.process(in, out);
    for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(out.at(2, i), in.at(2, i));
}

}  // namespace
