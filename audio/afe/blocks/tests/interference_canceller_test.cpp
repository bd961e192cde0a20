// The interference canceller and the adaptive beam former: round robin of
// the echo and interference slots, the variable leak, the divergence monitor
// and the beam former's immediate divergence reset.
#include <gtest/gtest.h>

#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/interference_canceller.h"

namespace {

using voxdsp::SBFrame;
using voxdsp::vcplx;

// Bands travel four to a lane group, so 16 bands make 4 groups. kBands has to stay a multiple of
// 4, or the division drops the remainder.
constexpr int32_t kBands = 16, kGroups = kBands / 4;

// Identity fixed beams: beam i is microphone i (one tap).
std::vector<float> identityBeams() {
    // Eight floats per group, beam and microphone: four real lanes, then four imaginary ones left
    // at zero. Only entries whose microphone equals the beam get 1; group 1, beam 1, microphone 1
    // starts at ((1 * 2 + 1) * 2 + 1) * 8 = 56.
    std::vector<float> c(static_cast<size_t>(kGroups) * 2 * 2 * 8, 0.0f);
    for (int32_t g = 0; g < kGroups; ++g)
        for (int32_t beam = 0; beam < 2; ++beam)
            for (int32_t lane = 0; lane < 4; ++lane) c[((g * 2 + beam) * 2 + beam) * 8 + lane] = 1.0f;
    return c;
}

voxdsp::ConfSBCanceler canceller(int32_t refs, int32_t roundRobin) {
    voxdsp::ConfSBCanceler c;
    c.enable = true;
    c.m_nRefsPerInput = refs;
    c.numRefsRoundRobin = roundRobin;
    c.m_taiLen = 32;
    c.m_maxStepSize = 0.5f;
    c.m_stepSizeRednScale = 1.0f;
    c.m_adaptBandLoHz = 0;
    c.m_adaptBandHiHz = 8000;
    // The variable leak test expects this exact value back on the interference slot after the
    // input source changes, so the two must change together.
    c.m_leakyFactor = 0.999f;
    c.divFactorThd = 1.0f;
    c.regFactorScale = 1e-4f;
    c.stepSizeType = voxdsp::SS_DISABLED;
    return c;
}

// Only input 0 of the two inputs adapts, which is why the tests pass one-channel output frames to
// process().
void common(voxdsp::ConfSBGenericCanceller &r, int32_t refs) {
    r.m_nBands = kBands;
    r.m_nInputs = 2;
    r.m_nRefs = refs;
    r.m_nInputsToAdapt = 1;
    r.m_samplingRate = 16000;
    r.m_deciRate = 16;
    r.adaptedInputs.resize(1, 16);
    r.adaptedInputs.ints()[0] = 0;
}

// The record holds a raw pointer into coefficients, so a copied Aic would still point at the
// source's vector. The two cancellers give three slots in refInfo(): echo slots 0 and 1, then
// interference slot 2.
struct Aic {
    std::vector<float> coefficients = identityBeams();
    voxdsp::ConfSBAIC record;
    explicit Aic(bool variableLeak) {
        common(record, 2);
        record.m_nMics = 2;
        record.m_nCoefs = 1;
        record.m_coefs = coefficients.data();
        record.m_VSSLoHz = 500;
        record.m_VSSHiHz = 4000;
        record.m_useVariableLeakyFactorANC = variableLeak;
        record.cancellers.push_back(canceller(2, 1));
        voxdsp::ConfSBCanceler anc = canceller(1, 1);
        anc.inputReferences.emplace_back();
        anc.inputReferences.back().resize(1, 16);
        // The interference canceller takes input 1 as the reference for adapted input 0.
        anc.inputReferences.back().ints()[0] = 1;
        record.cancellers.push_back(std::move(anc));
    }
};

// Writes the real lanes only; the imaginary lanes keep what they held.
void fill(SBFrame &f, float value) {
    for (int32_t c = 0; c < f.channels; ++c)
        for (int32_t g = 0; g < kGroups; ++g)
            for (int32_t lane = 0; lane < 4; ++lane) f.at(c, g).re[lane] = value;
}

TEST(SBAIC, RoundRobinAlternatesOneEchoAndOneInterferenceSlot) {
    // The capture has to exist before the canceller, whose constructor writes the line checked
    // below.
    port::testing::LogCapture log;
    Aic setup(false);
    voxdsp::SBAIC aic(setup.record, static_cast<int32_t>(setup.coefficients.size()));
    EXPECT_TRUE(log.contains("powerBandLo = 0   powerBandHi = 12"));
    SBFrame mic(2, kBands), ref(2, kBands), out(1, kBands);
    std::vector<std::vector<int32_t>> adapting;
    auto record = [&] {
        std::vector<int32_t> a;
        for (const voxdsp::RefInfo &slot : aic.refInfo()) a.push_back(slot.adapt);
        adapting.push_back(a);
    };
    // The first row is the state straight after construction, before a frame has run.
    record();
    for (int i = 0; i < 3; ++i) {
        aic.process(mic, ref, out);
        record();
    }
    // Columns are echo slot 0, echo slot 1 and the interference slot. The echo slots swap each
    // frame; the single interference slot has nobody to take turns with and stays on.
    EXPECT_EQ(adapting, (std::vector<std::vector<int32_t>>{{1, 0, 1}, {0, 1, 1}, {1, 0, 1}, {0, 1, 1}}));
    aic.setActiveReferenceCount(1);  // one echo slot left: every slot adapts
    EXPECT_EQ(aic.refInfo()[1].enable, 0);
    // The last recorded row had slot 0 idle, so setActiveReferenceCount() itself must switch it
    // on: no frame runs in between.
    EXPECT_EQ(aic.refInfo()[0].adapt, 1);
}

TEST(SBAIC, VariableLeakSettlesBetweenItsLimits) {
    port::testing::LogCapture quiet;
    Aic setup(true);
    voxdsp::SBAIC aic(setup.record, static_cast<int32_t>(setup.coefficients.size()));
    SBFrame mic(2, kBands), ref(2, kBands), out(1, kBands);
    for (int i = 0; i < 100; ++i) aic.process(mic, ref, out);
    EXPECT_FLOAT_EQ(aic.leak(), 0.9999f);
    fill(mic, 0.1f);  // floor sum well above 0.001
    // The leak is smoothed from frame to frame, so it needs a long run to get from 0.9999 to
    // within 1e-5 of 1.
    for (int i = 0; i < 6000; ++i) aic.process(mic, ref, out);
    EXPECT_NEAR(aic.leak(), 1.0f, 1e-5f);  // float rounding of the smoothing
    EXPECT_EQ(aic.refInfo()[2].leakyFactor, aic.leak());
    aic.setActiveInputSource(1);
    // The slot is back at the configured leak only after a frame has run with the new source.
    aic.process(mic, ref, out);
    EXPECT_EQ(aic.refInfo()[2].leakyFactor, 0.999f);
}

TEST(SBAIC, ThreeDivergenceEventsInAWindowResetTheNextFrame) {
    port::testing::LogCapture log;
    Aic setup(false);
    setup.record.cancellers[0].numRefsRoundRobin = 0;
    voxdsp::SBAIC aic(setup.record, static_cast<int32_t>(setup.coefficients.size()));
    // A real tap of 10 on a reference of 1 gives an estimate of 10 against a microphone level of
    // 0.01.
    for (int32_t g = 0; g < kGroups; ++g)
        for (vcplx &w : aic.bandGroup(g).pairs[0].taps)
            for (int32_t lane = 0; lane < 4; ++lane) w.re[lane] = 10.0f;
    // Freezes the taps, so adaptation cannot shrink them before the window is full.
    aic.setAdapt(false);
    SBFrame mic(2, kBands), ref(2, kBands), out(1, kBands);
    fill(mic, 0.01f);
    fill(ref, 1.0f);
    for (int i = 0; i < voxdsp::SBAIC::kAecdWindow; ++i) aic.process(mic, ref, out);
    EXPECT_TRUE(aic.diverged());
    EXPECT_FALSE(log.contains("AECD: AIC IS DIVERGING"));
    // A marker value: the reset frame leaves the output as it was, so 42 must still be there after
    // the call.
    fill(out, 42.0f);
    aic.process(mic, ref, out);
    EXPECT_TRUE(log.contains("AECD: AIC IS DIVERGING"));
    EXPECT_EQ(out.at(0, 1).re[0], 42.0f);
    EXPECT_FALSE(aic.diverged());
}

TEST(VSBABF, OutputAboveThreeTimesTheInputResetsTheNextFrame) {
    port::testing::LogCapture log;
    std::vector<float> coefficients = identityBeams();
    voxdsp::ConfSBABF r;
    // The beam former has no external references; its canceller uses input 1 instead, set in
    // inputReferences below.
    common(r, 0);
    r.m_nMics = 2;
    r.m_nCoefs = 1;
    r.m_coefs = coefficients.data();
    r.m_VSSLoHz = 500;
    r.m_VSSHiHz = 4000;
    r.m_powLoHz = 0;
    r.m_powHiHz = 8000;
    r.m_smFactPwr = 0.0f;
    r.m_enableVSS = true;
    r.m_enableRoundRobin = true;
    r.m_minSNR = 0.1f;
    r.m_maxSNR = 10.0f;
    r.m_smStatVSSAtt = r.m_smStatVSSRel = 0.5f;
    voxdsp::ConfSBCanceler c = canceller(1, 0);
    c.inputReferences.emplace_back();
    c.inputReferences.back().resize(1, 16);
    c.inputReferences.back().ints()[0] = 1;
    r.cancellers.push_back(std::move(c));
    voxdsp::VSBABF abf(r, static_cast<int32_t>(coefficients.size()));
    EXPECT_TRUE(log.contains("VSBABF::VSBABF"));
    // With the microphones at 1, one tap of 10 already puts the estimate far past three times the
    // input.
    for (int32_t g = 0; g < kGroups; ++g)
        for (vcplx &w : abf.bandGroup(g).pairs[0].taps)
            for (int32_t lane = 0; lane < 4; ++lane) w.re[lane] = 10.0f;
    abf.setAdapt(false);
    SBFrame mic(2, kBands), out(1, kBands);
    fill(mic, 1.0f);
    // Stops at the first flagged frame, because one more call would perform the reset and clear
    // the flag.
    for (int i = 0; i < 3 && !abf.diverged(); ++i) abf.process(mic, out);
    ASSERT_TRUE(abf.diverged());
    fill(out, 42.0f);
    abf.process(mic, out);
    EXPECT_EQ(out.at(0, 2).re[3], 42.0f);
    EXPECT_FALSE(abf.diverged());
}

}  // namespace
