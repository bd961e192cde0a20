// The echo canceller of the adaptive reference path: construction lines,
// cancelling with either step rule, the freeze threshold, the output gain
// ramp, the silence reset and dynamic beam selection.
#include <gtest/gtest.h>

#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/sb_aec_ara.h"

namespace {

using voxdsp::SBFrame;
using voxdsp::vcplx;
using voxdsp::VSB_AEC_ARA;

// Runs VSB_AEC_ARA on synthetic sub-band noise, with no filter bank in between, and checks what it
// writes and the state it exposes. Each test starts from the settings of fill(), changes the few
// values it is about, and builds the canceller from that record. Scene::step() makes one
// microphone frame and one reference frame, and process() must then see them in that order,
// because each echo is the reference of the frame before. The scene and the canceller both carry
// state from call to call, so the expected values depend on how many frames have already run.
constexpr int32_t kBands = 64, kGroups = kBands / 4;

// Appends a canceller to the record instead of replacing one, so r has to be freshly made; a
// second call on the same record would leave two.
void fill(voxdsp::ConfSB_AEC_ARA &r, bool xcorr) {
    r.m_nBands = kBands;
    r.m_nInputs = 1;
    r.m_nRefs = 1;
    r.m_nInputsToAdapt = 1;
    r.m_samplingRate = 16000;
    r.m_deciRate = 16;
    r.m_stepSizeErrorScale = 1.0f;
    r.refSigEnThresh = 1e-6f;
    r.m_enableVSS = true;
    r.useXCorrForVss = xcorr;
    r.vssFreezeThreshold = 0.1f;
    r.energyStartFreqHz = 0;
    r.energyEndFreqHz = 8000;
    r.kNoiseAlpha = 0.99f;
    r.kEnergyAlpha = 0.5f;
    r.kVssScaleFactorNr = 0.5f;
    r.kVssScaleFactorDr = 0.1f;
    r.initialFastConvergenceTimeSec = 1;
    // At 16000 / 16 = 1000 frames a second, 100 s is far longer than these tests run, so no
    // silence reset can occur unless a test lowers this value.
    r.resetTimeOnSilenceSec = 100;
    r.gainStep = 0.4f;
    r.maxGainWithPlayback = 0.5f;
    r.maxGainNoPlayback = 1.0f;
    voxdsp::ConfSBCanceler c;
    c.enable = true;
    c.m_nRefsPerInput = 1;
    c.m_taiLen = 64;
    c.m_maxStepSize = 0.5f;
    c.m_stepSizeRednScale = 2.0f;
    c.m_adaptBandLoHz = 0;
    c.m_adaptBandHiHz = 8000;
    c.m_leakyFactor = 1.0f;
    c.divFactorThd = 1.0f;
    c.regFactorScale = 1e-4f;
    r.cancellers.push_back(std::move(c));
}

struct Scene {
    SBFrame mic{1, kBands}, far{1, kBands};
    uint32_t seed = 5;
    float next() {
        // The unsigned product wraps modulo 2^32, which is well defined, and the signed view
        // divided by 2^31 lies between −1 and 1. From seed 5 the first state is 1022226848, which
        // gives about 0.476. The fixed seed makes every run see the same noise.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    }
    void step() {
        // The copy is needed because the loop overwrites far in place; without it the microphone
        // would carry the echo of the current frame and not of the one before.
        const std::vector<vcplx> previous(far.data, far.data + far.total);
        for (int32_t g = 0; g < kGroups; ++g)
            for (int32_t lane = 0; lane < 4; ++lane) {
                far.at(0, g).re[lane] = next();
                far.at(0, g).im[lane] = next();
                mic.at(0, g).re[lane] = 0.5f * previous[g].re[lane] + 0.01f * next();
                mic.at(0, g).im[lane] = 0.5f * previous[g].im[lane] + 0.01f * next();
            }
    }
};

double energy(const SBFrame &f) { return f.bandEnergy(0, 0, kBands); }

TEST(VSB_AEC_ARA, CancelsWithEitherStepRule) {
    port::testing::LogCapture log;
    for (bool xcorr : {true, false}) {
        voxdsp::ConfSB_AEC_ARA r;
        fill(r, xcorr);
        VSB_AEC_ARA ara(r);
        Scene scene;
        SBFrame out(1, kBands);
        for (int i = 0; i < 300; ++i) {
            scene.step();
            ara.process(scene.mic, scene.far, out, nullptr, false, 0);
        }
        // Only the last frame is compared. The added noise is 0.01 against an echo of 0.5, about
        // 0.0004 of its energy, so the limit of 0.1 leaves a wide margin above what cannot be
        // cancelled.
        EXPECT_LT(energy(out), 0.1 * energy(scene.mic)) << xcorr;
    }
    EXPECT_TRUE(log.contains("VSB_AEC_ARA: init()"));
    EXPECT_FALSE(log.contains("*******bypass"));
    EXPECT_FALSE(log.contains("Dynamic beam selection"));
}

TEST(VSB_AEC_ARA, GainOvershootsOnceThenSitsAtTheLimit) {
    port::testing::LogCapture quiet;
    voxdsp::ConfSB_AEC_ARA r;
    fill(r, true);
    VSB_AEC_ARA ara(r);
    ara.setEnabled(false);  // output = input × gain
    Scene scene;
    SBFrame out(1, kBands);
    // A downward step is not held at the limit but an upward one is: 1.0 − 0.4 = 0.6, still above
    // 0.5, so 0.6 − 0.4 = 0.2, then 0.2 + 0.4 is cut to 0.5 and stays there. Without playback the
    // limit is 1.0, so the next step gives 0.5 + 0.4 = 0.9.
    const float expected[] = {0.6f, 0.2f, 0.5f, 0.5f};
    for (float g : expected) {
        scene.step();
        ara.process(scene.mic, scene.far, out, nullptr, true, 0);
        EXPECT_FLOAT_EQ(ara.outputGain(), g);
        EXPECT_FLOAT_EQ(out.at(0, 3).re[2], scene.mic.at(0, 3).re[2] * g);
    }
    scene.step();
    ara.process(scene.mic, scene.far, out, nullptr, false, 0);
    EXPECT_FLOAT_EQ(ara.outputGain(), 0.9f);
}

TEST(VSB_AEC_ARA, SilenceResetAndTheFreezeThreshold) {
    port::testing::LogCapture quiet;
    voxdsp::ConfSB_AEC_ARA r;
    fill(r, false);
    // With no waiting time the first frame flagged as silent already triggers the reset.
    r.resetTimeOnSilenceSec = 0;
    r.initialFastConvergenceTimeSec = 0;
    r.kNoiseAlpha = r.kEnergyAlpha = 0.5f;
    r.kVssScaleFactorDr = 1.0f;  // ρ = 1/2 exactly
    r.vssFreezeThreshold = 0.5f;
    VSB_AEC_ARA ara(r);
    Scene scene;
    SBFrame out(1, kBands);
    scene.step();
    ara.process(scene.mic, scene.far, out, nullptr, false, 0);
    EXPECT_EQ(ara.frameCounter(), 1);
    EXPECT_FLOAT_EQ(ara.ratio(0), 0.5f);
    // Held by value, so that it still shows the weights after the first frame when the second has
    // run.
    const std::vector<vcplx> taps = ara.bandGroup(4).pairs[0].taps;
    scene.step();
    ara.process(scene.mic, scene.far, out, nullptr, false, 0);  // ρ = threshold: frozen
    for (size_t t = 0; t < taps.size(); ++t) EXPECT_EQ(ara.bandGroup(4).pairs[0].taps[t].re[1], taps[t].re[1]);
    scene.step();
    ara.process(scene.mic, scene.far, out, nullptr, false, 1);  // first counted silent frame
    EXPECT_EQ(ara.frameCounter(), 0);
    EXPECT_TRUE(ara.fastAdaptation());

    voxdsp::ConfSB_AEC_ARA empty;
    fill(empty, false);
    // Equal edges select no bands, and the ratio must then read 0 and not the result of dividing
    // nothing by nothing.
    empty.energyStartFreqHz = empty.energyEndFreqHz = 1000;
    empty.initialFastConvergenceTimeSec = 0;
    VSB_AEC_ARA none(empty);
    EXPECT_EQ(none.energyStart(), none.energyEnd());
    scene.step();
    none.process(scene.mic, scene.far, out, nullptr, false, 0);
    EXPECT_EQ(none.ratio(0), 0.0f);
}

TEST(VSB_AEC_ARA, DynamicSelectionCopiesTheSelectorsBeams) {
    port::testing::LogCapture log;
    voxdsp::ConfSB_AEC_ARA r;
    fill(r, true);
    r.m_nInputs = 4;
    r.m_nRefs = 4;
    r.refTarSelectorPresent = true;
    r.refTarSelector.m_numBeams = 4;
    r.refTarSelector.m_numRefBeams = 2;
    r.refTarSelector.m_numTarBeams = 1;
    r.refTarSelector.m_numFramesForTransition = 3;
    r.refTarSelector.m_smoothingFactorAlpha = 0.5f;
    VSB_AEC_ARA ara(r);
    EXPECT_TRUE(log.contains("Dynamic beam selection enabled for this ARA"));
    SBFrame beams(4, kBands), refs(4, kBands), out(4, kBands);
    const float energies[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    // A single frame is run against a transition of 3 frames, so the assertions below see the
    // beams the selector starts with: target 4 − 1 = 3 and reference 0.
    ara.process(beams, refs, out, energies, true, 0);
    EXPECT_EQ(ara.adaptedInputs()[0].inIndex, 3);  // the initial target B − 1
    EXPECT_EQ(ara.useRefInfo()[0].m_refIndex, 0);
}

}  // namespace
