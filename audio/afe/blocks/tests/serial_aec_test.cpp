// The serial echo cancellers: a VSBAEC_RRC stage's band range and flags, a
// serial AEC of two stages against their own references, and the
// residual-reference canceller's delay, ERLE, round robin and freeze.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "port/testing/log_capture.h"
#include "voxdsp/serial_aec.h"

namespace {

using voxdsp::ConfSBAEC;
using voxdsp::SBFrame;
using voxdsp::vcplx;

// A vcplx carries four bins in its re and im lanes, so 64 bands make 16 groups; bin k sits in
// group k / 4, lane k % 4.
constexpr int32_t kBands = 64, kGroups = kBands / 4;

// Builds one canceller stage with a single canceller entry and hands ownership to the caller. Each
// input adapts, since m_nInputsToAdapt equals the input count. The defaults of 0 and 8000 Hz cover
// the whole spectrum at 16 kHz; narrower limits restrict which band groups the stage writes.
std::unique_ptr<ConfSBAEC> stageRecord(int32_t inputs, int32_t refs, int32_t loHz = 0, int32_t hiHz = 8000) {
    std::unique_ptr<ConfSBAEC> r(new ConfSBAEC);
    r->m_nBands = kBands;
    r->m_nInputs = inputs;
    r->m_nRefs = refs;
    r->m_nInputsToAdapt = inputs;
    r->m_samplingRate = 16000;
    r->m_deciRate = 16;
    r->m_refSigEnThresh = 1e-6f;
    r->m_stepSizeErrorScale = 1.0f;
    r->m_enableVSS = true;
    voxdsp::ConfSBCanceler c;
    c.enable = true;
    c.m_nRefsPerInput = refs;
    c.m_taiLen = 64;
    c.m_maxStepSize = 0.5f;
    c.m_stepSizeRednScale = 2.0f;
    c.m_adaptBandLoHz = loHz;
    c.m_adaptBandHiHz = hiHz;
    c.m_leakyFactor = 1.0f;
    c.divFactorThd = 1.0f;
    c.regFactorScale = 1e-4f;
    r->cancellers.push_back(std::move(c));
    return r;
}

void setList(voxdsp::AlignedBuffer &b, std::vector<int32_t> values) {
    b.resize(static_cast<int32_t>(values.size()), 16);
    for (size_t i = 0; i < values.size(); ++i) b.ints()[i] = values[i];
}

// References of noise; every microphone hears 0.5 × reference 0 and 0.3 ×
// reference 1 of the previous frame.
struct Scene {
    SBFrame mic, far;
    // The fixed seed makes each new Scene replay the same noise, so runs are repeatable and the
    // delays compared below hear identical input.
    uint32_t seed = 11;
    Scene(int32_t mics, int32_t refs) : mic(mics, kBands), far(refs, kBands) {}
    // Linear congruential step: the unsigned product wraps modulo 2^32, and reading the result as
    // signed and dividing by 2^31 maps it to -1 … 1. A state of 0x40000000 gives 0.5, 0x80000000
    // gives -1.
    float next() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    }
    void step() {
        // Copied before the loop overwrites the references, because the microphones must hear the
        // frame before this one. Building the echo from far after the loop would remove the
        // one-frame delay.
        const std::vector<vcplx> previous(far.data, far.data + far.total);
        for (int32_t g = 0; g < kGroups; ++g) {
            for (int32_t r = 0; r < far.channels; ++r)
                for (int32_t lane = 0; lane < 4; ++lane) {
                    far.at(r, g).re[lane] = next();
                    far.at(r, g).im[lane] = next();
                }
            for (int32_t m = 0; m < mic.channels; ++m)
                for (int32_t lane = 0; lane < 4; ++lane) {
                    // Channels lie next to each other within a group, hence g * channels + r.
                    const vcplx &a = previous[g * far.channels];
                    // With a single reference this falls back to reference 0, so the microphone
                    // then hears 0.5 + 0.3 = 0.8 times that reference and nothing is read past the
                    // copy.
                    const vcplx &b = previous[g * far.channels + (far.channels > 1 ? 1 : 0)];
                    mic.at(m, g).re[lane] = 0.5f * a.re[lane] + 0.3f * b.re[lane] + 0.001f * next();
                    mic.at(m, g).im[lane] = 0.5f * a.im[lane] + 0.3f * b.im[lane] + 0.001f * next();
                }
        }
    }
};

double energy(const SBFrame &f, int32_t c) { return f.bandEnergy(c, 0, kBands); }

TEST(VSBAEC_RRC, OnlyItsAdaptationBandGroupsAreWrittenAndDtdWarnings) {
    port::testing::LogCapture log;
    std::unique_ptr<ConfSBAEC> r = stageRecord(1, 1, 1000, 3000);
    voxdsp::VSBAEC_RRC stage(*r, false, false);
    EXPECT_TRUE(log.contains("VSBAEC_RRC: init()"));
    EXPECT_FALSE(log.contains("enableRvss"));
    // A disabled stage is expected to hand the microphone through, which allows an exact
    // comparison in the groups it writes.
    stage.setEnabled(false);
    Scene scene(1, 1);
    scene.step();
    SBFrame out(1, kBands);
    // 42 marks the output beforehand: a group that still holds it after process was left
    // untouched.
    for (int32_t g = 0; g < kGroups; ++g) out.at(0, g).re[0] = 42.0f;
    stage.process(scene.mic, scene.far, out);
    for (int32_t g = 0; g < kGroups; ++g) {
        // Bin width is 8000 / 64 = 125 Hz, so 1000 Hz is bin 8 in group 8 / 4 = 2, and 3000 Hz is
        // bin 24 in group 6. Both end groups count as written.
        const bool inRange = g >= 2 && g <= 6;  // bins 8 … 24 of 125 Hz
        EXPECT_EQ(out.at(0, g).re[0], inRange ? scene.mic.at(0, g).re[0] : 42.0f) << g;
    }
    // One level per bin, 4 × 16 = 64. The read buffer starts at zero so that a read which does
    // nothing cannot pass the equality below.
    std::vector<float> levels(4 * kGroups, 0.25f), read(4 * kGroups, 0.0f);
    stage.setDTDLevels(levels.data());
    EXPECT_TRUE(log.contains("The value of DTD cannot be set for this instance since the m_useExternalDTD is set to false!"));
    stage.getDTDLevels(read.data(), 0);
    EXPECT_TRUE(log.contains("The value of DTD cannot be read for this instance since the m_saveDTDLevel is set to false!"));
    // The two warnings do not block the access: the levels set above come back unchanged.
    EXPECT_EQ(read, levels);
    stage.setAdaptationMaster(false);
    EXPECT_EQ(stage.adaptedInputs()[0].enable, 0);
}

voxdsp::ConfSerialAEC serialRecord(int32_t stages) {
    voxdsp::ConfSerialAEC r;
    r.numAecs = stages;
    r.nBands = kBands;
    setList(r.micIndexes, {0, 1});
    for (int32_t s = 0; s < stages; ++s) {
        r.aecs.push_back(stageRecord(2, 1));
        r.refIndexes.emplace_back();
        // Stages alternate between the references: stages 0, 1 and 2 take 0, 1 and 0. With two or
        // more stages the far frame therefore needs two channels.
        setList(r.refIndexes.back(), {s % 2});
    }
    return r;
}

TEST(SerialAEC, StagesCancelTheirOwnReferencesInTurn) {
    port::testing::LogCapture quiet;
    voxdsp::SerialAEC serial(serialRecord(2));
    Scene scene(2, 2);
    SBFrame out(2, kBands);
    for (int i = 0; i < 300; ++i) {
        scene.step();
        serial.process(scene.mic, scene.far, out);
    }
    // Each stage sees the other's echo as noise: 10 dB after 300 frames.
    EXPECT_LT(energy(out, 0), 0.1 * energy(scene.mic, 0));
    // The echo energy is 0.5² + 0.3² = 0.34 parts. Removing reference 0 alone would leave 0.09 of
    // 0.34, about 26 %, so staying below 10 % requires both stages to cancel.
    EXPECT_LT(energy(out, 1), 0.1 * energy(scene.mic, 1));
}

TEST(SerialAEC, AStageReadingMoreReferencesThanItsListNamesReadsSilence) {
    // Two reference slots per input, one listed reference: the second slot
    // reads a silent channel, not memory past the reference frame.
    port::testing::LogCapture quiet;
    // Filled by hand because serialRecord gives each stage as many references as its list names,
    // and this case needs the two to differ.
    voxdsp::ConfSerialAEC record;
    record.numAecs = 1;
    record.nBands = kBands;
    setList(record.micIndexes, {0, 1});
    record.aecs.push_back(stageRecord(2, 2));
    record.refIndexes.emplace_back();
    setList(record.refIndexes.back(), {0});
    voxdsp::SerialAEC serial(record);
    Scene scene(2, 1);
    SBFrame out(2, kBands);
    for (int i = 0; i < 300; ++i) {
        scene.step();
        serial.process(scene.mic, scene.far, out);
    }
    // Stray memory read as a reference could bring in NaN or infinity, and the energy sum over the
    // bands would carry it here.
    EXPECT_TRUE(std::isfinite(energy(out, 0)));
    EXPECT_LT(energy(out, 0), 0.1 * energy(scene.mic, 0)) << "the listed reference is still cancelled";
}

voxdsp::ConfRRCAEC rrcRecord(int32_t stages, int32_t delay, bool roundRobin) {
    voxdsp::ConfRRCAEC r;
    r.serialAec = serialRecord(stages);
    r.rrcAec = stageRecord(1, 1);
    r.rrcDelay = delay;
    r.enableRoundRobin = roundRobin;
    r.adaptBandLoHz = 200;
    r.adaptBandHiHz = 7000;
    r.nBands = kBands;
    r.samplingRate = 16000;
    r.deciRate = 16;
    return r;
}

TEST(ResidualReferenceCanceller, CancelsReportsErleAndHandlesSilence) {
    port::testing::LogCapture quiet;
    for (int32_t delay : {0, 2}) {
        voxdsp::ResidualReferenceCanceller rrc(rrcRecord(2, delay, false));
        // A new scene and canceller for each delay, so that no adapted state passes from one case
        // to the next.
        Scene scene(2, 2);
        SBFrame out(2, kBands);
        for (int i = 0; i < 300; ++i) {
            scene.step();
            rrc.process(scene.mic, scene.far, out);
        }
        EXPECT_GT(rrc.getERLE(), 10.0f) << delay;  // the serial stages' own limit, as above
        SBFrame silent(2, kBands), far(2, kBands);
        // The silent frame is both microphone input and output, so this call also runs the
        // canceller in place.
        rrc.process(silent, far, silent);
        EXPECT_EQ(rrc.getERLE(), 0.0f);  // no energy: 0, not infinity
    }
}

TEST(ResidualReferenceCanceller, RoundRobinAlternatesTheFirstThreeStagesAndStopsWhenFrozen) {
    port::testing::LogCapture quiet;
    voxdsp::ResidualReferenceCanceller rrc(rrcRecord(3, 0, true));
    Scene scene(2, 2);
    SBFrame out(2, kBands);
    for (int i = 0; i < 4; ++i) {
        scene.step();
        rrc.process(scene.mic, scene.far, out);
        const int32_t phase = rrc.roundRobinPhase();
        // The phase flips once in each process call, starting from 0, so it reads 1, 0, 1, 0 after
        // the four frames. The enable flags of the serial and residual stages follow it.
        EXPECT_EQ(phase, i % 2 == 0 ? 1 : 0);
        for (int32_t s = 0; s < 3; ++s) EXPECT_EQ(rrc.stage(s).adaptedInputs()[0].enable, phase == 1 ? 1 : 0);
        EXPECT_EQ(rrc.residualStage(0).adaptedInputs()[0].enable, phase == 1 ? 1 : 0);
    }
    rrc.setFreeze(true);
    const int32_t frozen = rrc.roundRobinPhase();
    rrc.process(scene.mic, scene.far, out);
    // Without the freeze this fifth frame would have turned the phase from 0 to 1.
    EXPECT_EQ(rrc.roundRobinPhase(), frozen);
}

}  // namespace

namespace {

TEST(ResidualReferenceCanceller, ImpulseResponseOfUnitNewestTapsIsADelta) {
    port::testing::LogCapture quiet;
    voxdsp::ConfRRCAEC r = rrcRecord(1, 0, false);
    r.firstTailLength = 128;
    r.deciRate = 32;  // oversampling 2 · 64 / 32 = 4, four taps per band
    voxdsp::ResidualReferenceCanceller rrc(r);
    ASSERT_EQ(rrc.oversampling(), 4);
    ASSERT_EQ(rrc.tapsPerBand(), 4);
    for (int32_t g = 0; g < kGroups; ++g)
        for (int32_t i = 0; i < 2; ++i) {
            // A reference into the live stage: the taps written here are the ones the extraction
            // reads. Both microphones get the same filter.
            std::vector<vcplx> &taps = rrc.stage(0).bandGroup(g).pairs[i].taps;
            for (vcplx &w : taps) w = vcplx{};
            // A real 1 in each band is a flat spectrum with zero phase, which transforms to a
            // single impulse at sample 0.
            for (int32_t lane = 0; lane < 4; ++lane) taps.back().re[lane] = 1.0f;  // the newest tap
        }
    std::vector<float> response;
    // The order is prepare, extract, finish: prepare sizes the response, extract takes one
    // filter's spectrum and finish turns it into samples.
    rrc.prepareImpulseResponse(response);
    ASSERT_EQ(response.size(), 128u);
    rrc.extractImpulseResponse(0, 0);
    rrc.finishImpulseResponse(response);
    // The bands tile the spectrum up to two bins short of Nyquist: a delta
    // within 3/256.
    EXPECT_NEAR(response[0], 1.0f, 0.02f);
    for (size_t n = 1; n < response.size(); ++n) ASSERT_LT(std::fabs(response[n]), 0.02f) << n;
    // The 1 left by the previous extraction must not survive: a bad index has to replace the old
    // spectrum with an empty one.
    rrc.extractImpulseResponse(0, 5);  // no such band: an empty spectrum
    rrc.finishImpulseResponse(response);
    EXPECT_EQ(response[0], 0.0f);
}

}  // namespace
