// The sub-band generic canceller: a float64 transcription of its NLMS over
// 50 frames, an echo scene (FIR path by lfilter plus noise) through the
// analysis bank, and its topology, band range, smoothing, step control,
// enable switching and bad-input cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/build_records.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/sb_generic_canceller.h"

namespace {

using voxdsp::ConfSBCanceler;
using voxdsp::ConfSBGenericCanceller;
using voxdsp::SBGenericCanceller;
using voxdsp::vcplx;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

// Exercises an adaptive echo canceller that works on complex sub-bands, four bands to a vector
// block called a group. A small setup struct becomes a configuration record, the record
// initialises the canceller, and microphone and reference blocks then go through it group by
// group, frame after frame. Taps, smoothed powers and step sizes persist between those calls, so
// the tests read them back directly and compare them with Python results or hand-derived values.
// Step control is a separate call made after a frame's adaptation.
const voxdsp_test::DspReference &ref() { return reference("canceller_ref.py"); }

// The defaults give 16 bands in 4 groups, a tail of 64 / 16 = 4 taps, and an adaptation range
// covering the whole 0 to 8000 Hz at a 16 kHz rate. Tests override single fields.
struct CancellerSetup {
    int32_t bands = 16, inputs = 1, refs = 1, adapted = 1, deci = 16, tail = 64, refsPerInput = 1;
    float step = 0.5f, leak = 0.999f, regScale = 1e-3f;
    int32_t loHz = 0, hiHz = 8000, stepType = voxdsp::SS_DISABLED;
};

ConfSBGenericCanceller record(const CancellerSetup &s) {
    ConfSBGenericCanceller r;
    r.m_nBands = s.bands;
    r.m_nInputs = s.inputs;
    r.m_nRefs = s.refs;
    r.m_nInputsToAdapt = s.adapted;
    r.m_samplingRate = 16000;
    r.m_deciRate = s.deci;
    ConfSBCanceler c;
    c.enable = true;
    c.m_nRefsPerInput = s.refsPerInput;
    c.m_taiLen = s.tail;
    c.m_maxStepSize = s.step;
    c.m_stepSizeRednScale = 1.0f;
    c.m_adaptBandLoHz = s.loHz;
    c.m_adaptBandHiHz = s.hiHz;
    c.m_leakyFactor = s.leak;
    c.divFactorThd = 1.0f;
    c.regFactorScale = s.regScale;
    // Negative smoothing factors leave the canceller to derive them from the tail length; the
    // smoothing test below checks the derived values.
    c.m_smFactRefPwr = -1.0f;
    c.smFactStat = -1.0f;
    c.stepSizeType = s.stepType;
    r.cancellers.push_back(std::move(c));
    return r;
}

// Gathers four neighbouring bands into one block from a frame stored as interleaved real and
// imaginary values. Group 2, lane 1 is band 9, so it reads floats 18 and 19 after the frame
// offset.
vcplx blockOf(const std::vector<float> &split, size_t frameOffset, int32_t group) {
    vcplx v;
    for (int32_t lane = 0; lane < 4; ++lane) {
        v.re[lane] = split[frameOffset + 2 * (4 * group + lane)];
        v.im[lane] = split[frameOffset + 2 * (4 * group + lane) + 1];
    }
    return v;
}

// Runs one frame of single-input, single-reference blocks; returns the outputs.
std::vector<vcplx> runFrame(SBGenericCanceller &c, const std::vector<vcplx> &mic, const std::vector<vcplx> &refs) {
    // Sized from the microphone blocks, while the loop runs over the canceller's groups, so
    // callers must supply one block per group in both inputs.
    std::vector<vcplx> out(mic.size());
    for (int32_t g = 0; g < c.groups(); ++g) c.adaptGroup(&mic[g], &refs[g], &out[g], nullptr, g, 1, 0);
    return out;
}

TEST(SBGenericCanceller, TapsFollowTheFloat64TranscriptionOverFiftyFrames) {
    // Holds back the log lines written during initialisation, which this test does not check.
    port::testing::LogCapture quiet;
    SBGenericCanceller c;
    c.init(record(CancellerSetup{}));
    const std::vector<float> x = ref().f32("tr_ref"), d = ref().f32("tr_mic");
    // One frame is 16 bands with a real and an imaginary float each.
    const size_t frameFloats = 2 * 16;
    std::vector<float> errors;
    for (size_t offset = 0; offset < x.size(); offset += frameFloats) {
        std::vector<vcplx> mic(4), refs(4);
        for (int32_t g = 0; g < 4; ++g) {
            mic[g] = blockOf(d, offset, g);
            refs[g] = blockOf(x, offset, g);
        }
        for (const vcplx &e : runFrame(c, mic, refs))
            for (int32_t lane = 0; lane < 4; ++lane) {
                // Errors are appended in the same band order and interleaving as the reference, so
                // both sequences can be compared as a whole.
                errors.push_back(e.re[lane]);
                errors.push_back(e.im[lane]);
            }
    }
    std::vector<double> expectedErrors = ref().f64("tr_errors");
    EXPECT_LT(relativeError(expectedErrors, errors), 1e-3);
    // Taps: python rows are tap t, band b, (re, im).
    const std::vector<double> taps = ref().f64("tr_taps");
    std::vector<float> got(taps.size());
    for (int32_t g = 0; g < 4; ++g)
        for (int32_t t = 0; t < 4; ++t)
            for (int32_t lane = 0; lane < 4; ++lane) {
                const vcplx &w = c.bandGroup(g).pairs[0].taps[t];
                // The canceller stores taps inside each group, but the reference stores all bands
                // of one tap together. Tap 3 of group 1, lane 2 is band 6, so its real part goes
                // to 2 * (3 * 16 + 6) = 108.
                got[2 * (t * 16 + 4 * g + lane)] = w.re[lane];
                got[2 * (t * 16 + 4 * g + lane) + 1] = w.im[lane];
            }
    EXPECT_LT(relativeError(taps, got), 1e-3);
}

TEST(SBGenericCanceller, EchoThroughAnFirPathIsReducedBy25DbAfterFiveSeconds) {
    port::testing::LogCapture quiet;
    const std::vector<float> window = ref().f32("echo_window");
    const std::vector<float> x = ref().f32("echo_ref"), d = ref().f32("echo_mic");
    // A transform of 128 points yields 64 bands here, which make 16 groups, and the bank advances
    // by 16 samples per frame.
    const int32_t n = 128, hop = 16, bands = n / 2, groups = bands / 4;
    const voxdsp::ConfDFTFilterBank fb{n, hop, n, window.data()};
    voxdsp::AnalysisBank micBank(1, fb), refBank(1, fb);
    CancellerSetup s;
    s.bands = bands;
    s.deci = hop;
    // 40 taps of 16 samples each cover 640 samples, which is 40 ms of echo path at 16 kHz.
    s.tail = 40 * hop;
    // A factor of 1 turns leakage off, so the taps are not pulled towards zero and the reduction
    // is not limited by it.
    s.leak = 1.0f;
    s.regScale = 1e-4f;
    SBGenericCanceller c;
    c.init(record(s));
    voxdsp::Frame<float> micFrame(1, hop), refFrame(1, hop);
    voxdsp::SBFrame micSub(1, bands), refSub(1, bands);
    std::vector<vcplx> out(groups);
    double micEnergy = 0, outEnergy = 0;
    // One second is 16000 / 16 = 1000 frames. Only the last one is measured; everything before it
    // is time to converge.
    const size_t frames = x.size() / hop, lastSecond = frames - 16000 / hop;
    for (size_t f = 0; f < frames; ++f) {
        for (int32_t i = 0; i < hop; ++i) {
            micFrame.at(0, i) = d[f * hop + i];
            refFrame.at(0, i) = x[f * hop + i];
        }
        // The two banks keep separate histories and must advance together, or the reference would
        // slip in time against the echo.
        micBank.process(micFrame, micSub);
        refBank.process(refFrame, refSub);
        for (int32_t g = 0; g < groups; ++g) c.adaptGroup(&micSub.at(0, g), &refSub.at(0, g), &out[g], nullptr, g, 1, 0);
        // The skip comes after the adaptation, so early frames still train the taps and are merely
        // left out of the energies.
        if (f < lastSecond) continue;
        for (int32_t g = 0; g < groups; ++g)
            for (int32_t lane = 0; lane < 4; ++lane) {
                const vcplx &m = micSub.at(0, g);
                micEnergy += m.re[lane] * m.re[lane] + m.im[lane] * m.im[lane];
                outEnergy += out[g].re[lane] * out[g].re[lane] + out[g].im[lane] * out[g].im[lane];
            }
    }
    // 25 dB means the output keeps less than about 1/316 of the microphone energy.
    EXPECT_GT(10.0 * std::log10(micEnergy / outEnergy), 25.0);
}

TEST(SBGenericCanceller, TopologyOfOneCancellerWithTwoFrameReferences) {
    port::testing::LogCapture log;
    CancellerSetup s;
    s.inputs = 2;
    s.adapted = 2;
    s.refs = 2;
    s.refsPerInput = 2;
    SBGenericCanceller c;
    c.init(record(s));
    ASSERT_EQ(c.useRefInfo().size(), 2u);
    for (int32_t e = 0; e < 2; ++e) {
        // Source 1 marks a channel of the frame's reference array; the next test shows 0 for
        // channels of the input buffer.
        EXPECT_EQ(c.useRefInfo()[e].m_refSource, 1);
        EXPECT_EQ(c.useRefInfo()[e].m_refIndex, e);
    }
    // Both inputs share the same two reference entries instead of each having copies of their own.
    for (const voxdsp::AdaptedInputInfo &in : c.adaptedInputs()) EXPECT_EQ(in.slotRef, (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(log.contains("inIndex :  0    0 ( 0-1)   1 ( 1-1)  ")) << log.dump();
    EXPECT_TRUE(log.contains("inIndex :  1    0 ( 0-1)   1 ( 1-1)  ")) << log.dump();
    EXPECT_TRUE(log.contains("GC #0   nGcRefsPerInput = 2   nRefs = 0"));
}

TEST(SBGenericCanceller, InputReferenceListsAreDistinctChannelsOfTheInputBuffer) {
    port::testing::LogCapture log;
    CancellerSetup s;
    s.inputs = 4;
    s.adapted = 2;
    s.refsPerInput = 2;
    ConfSBGenericCanceller r = record(s);
    // Channel 3 appears in both lists but must be stored once. The entries follow first
    // appearance, giving 2, 3, 1.
    const int32_t lists[2][2] = {{2, 3}, {3, 1}};
    for (const auto &l : lists) {
        voxdsp::AlignedBuffer b;
        b.resize(2, 16);
        b.ints()[0] = l[0];
        b.ints()[1] = l[1];
        r.cancellers[0].inputReferences.push_back(std::move(b));
    }
    SBGenericCanceller c;
    c.init(r);
    ASSERT_EQ(c.useRefInfo().size(), 3u);  // 2, 3, 1
    EXPECT_EQ(c.useRefInfo()[2].m_refIndex, 1);
    EXPECT_EQ(c.useRefInfo()[2].m_refSource, 0);
    EXPECT_EQ(c.adaptedInputs()[0].slotRef, (std::vector<int32_t>{0, 1}));
    // The list {3, 1} maps to the entries where those channels are kept: 3 is entry 1 and 1 is
    // entry 2.
    EXPECT_EQ(c.adaptedInputs()[1].slotRef, (std::vector<int32_t>{1, 2}));
}

TEST(SBGenericCanceller, GroupsOutsideTheAdaptationBandPassTheInput) {
    port::testing::LogCapture quiet;
    CancellerSetup s;
    s.loHz = 4000;  // band 8: groups 2 and 3 adapt
    SBGenericCanceller c;
    c.init(record(s));
    const std::vector<float> x = ref().f32("tr_ref"), d = ref().f32("tr_mic");
    // Twenty frames of 32 floats, enough for the adapting groups to move their taps.
    for (size_t offset = 0; offset < 20 * 32; offset += 32) {
        std::vector<vcplx> mic(4), refs(4);
        for (int32_t g = 0; g < 4; ++g) {
            mic[g] = blockOf(d, offset, g);
            refs[g] = blockOf(x, offset, g);
        }
        const std::vector<vcplx> out = runFrame(c, mic, refs);
        // A byte comparison demands an untouched copy, where a tolerance would hide a small
        // estimate being subtracted.
        for (int32_t g = 0; g < 2; ++g) EXPECT_EQ(std::memcmp(&out[g], &mic[g], sizeof(vcplx)), 0) << g;
    }
    for (int32_t g = 0; g < 2; ++g)
        for (const vcplx &w : c.bandGroup(g).pairs[0].taps)
            for (int32_t lane = 0; lane < 4; ++lane) EXPECT_EQ(w.re[lane], 0.0f);
    // Shows that adaptation did take place in the upper groups, without which the zero taps below
    // would prove nothing.
    EXPECT_NE(c.bandGroup(3).pairs[0].taps[3].re[0], 0.0f);
    EXPECT_EQ(c.bandGroup(0).pairs[0].stepConfigured[0], 0.0f);
}

TEST(SBGenericCanceller, SmoothingFactorsAndTailsFromTheTailLength) {
    port::testing::LogCapture quiet;
    CancellerSetup s;
    s.tail = 160;  // 10 taps at 16 samples per frame
    SBGenericCanceller c;
    c.init(record(s));
    for (int32_t g = 0; g < c.groups(); ++g) {
        // The ring has 12 entries for 10 taps, so its size must not be used as the tap count.
        EXPECT_EQ(c.bandGroup(g).refs[0].ring.size(), 12u);
        EXPECT_EQ(c.bandGroup(g).pairs[0].taps.size(), 10u);
        // With 10 taps the factors come out as 1 - 1/10 = 0.9 and 1 - 1/20 = 0.95.
        EXPECT_FLOAT_EQ(c.bandGroup(g).refs[0].alpha[1], 0.9f);
        EXPECT_FLOAT_EQ(c.bandGroup(g).refs[0].beta[2], 0.95f);
    }
}

TEST(SBGenericCanceller, AecStepControlDecaysTheGainWhileTheReferenceIsActive) {
    port::testing::LogCapture quiet;
    CancellerSetup s;
    s.stepType = voxdsp::SS_AEC_ORIGINAL;
    for (float reduction : {1.0f, 4.0f}) {
        SBGenericCanceller c;
        c.init(record(s));
        // These two fields are set after initialisation and act from the first frame on.
        c.stepReductionScale = reduction;
        c.energyFloor = 1e-6f;
        const std::vector<float> x = ref().f32("tr_ref"), d = ref().f32("tr_mic");
        const int frames = 30;
        for (int f = 0; f < frames; ++f) {
            std::vector<vcplx> mic(4), refs(4), out(4);
            for (int32_t g = 0; g < 4; ++g) {
                mic[g] = blockOf(d, f * 32, g);
                refs[g] = blockOf(x, f * 32, g);
                // Step control runs only for a group whose call reports that it adapted, and after
                // that adaptation, so the gain decays once per frame.
                if (c.adaptGroup(&mic[g], &refs[g], &out[g], nullptr, g, 1, 0)) c.updateStepSizeAecOriginal(g);
            }
        }
        const voxdsp::SBCancellerPairState &pair = c.bandGroup(1).pairs[0];
        // The gain starts at 1 and is multiplied by 0.9996 per active frame: after 30 frames it is
        // about 0.988.
        EXPECT_NEAR(pair.gain[2], std::pow(0.9996, frames), 1e-5);
        const float multiplier = pair.stepEffective[2] / pair.stepConfigured[2];  // one reference: S/M = 1
        if (reduction == 1.0f) {
            EXPECT_NEAR(multiplier, 1.0f, 1e-5f);
        } else {
            // The multiplier is 1 + (reduction - 1) * gain, here 1 + 3 * 0.988 = 3.964. With a
            // reduction of 1 the second term vanishes, which is the case checked above.
            EXPECT_NEAR(multiplier, 1.0f + 3.0f * std::pow(0.9996f, frames), 1e-4f);
        }
    }
}

TEST(SBGenericCanceller, SwitchingOnAgainPassesOneFrameThenStartsFromZeroTaps) {
    port::testing::LogCapture quiet;
    SBGenericCanceller c;
    c.init(record(CancellerSetup{}));
    const std::vector<float> x = ref().f32("tr_ref"), d = ref().f32("tr_mic");
    // Returns the microphone blocks along with the outputs, so that the caller can test for an
    // unchanged frame.
    auto frame = [&](int f) {
        std::vector<vcplx> mic(4), refs(4);
        for (int32_t g = 0; g < 4; ++g) {
            mic[g] = blockOf(d, f * 32, g);
            refs[g] = blockOf(x, f * 32, g);
        }
        return std::make_pair(mic, runFrame(c, mic, refs));
    };
    // Compares bytes, so even the smallest subtracted estimate counts as not passed.
    auto passed = [](const std::pair<std::vector<vcplx>, std::vector<vcplx>> &io) {
        return std::memcmp(io.first.data(), io.second.data(), io.first.size() * sizeof(vcplx)) == 0;
    };
    // Ten frames give the taps values other than zero, so a missing reset would be visible later
    // on.
    for (int f = 0; f < 10; ++f) frame(f);
    c.setEnabled(false);
    EXPECT_TRUE(passed(frame(10)));
    EXPECT_TRUE(passed(frame(11)));
    // This does not clear the taps at once; it leaves a request that the next processed frame
    // carries out.
    c.setEnabled(true);
    EXPECT_TRUE(passed(frame(12)));  // the frame that takes the reset request
    for (int32_t g = 0; g < 4; ++g)
        for (const vcplx &w : c.bandGroup(g).pairs[0].taps) EXPECT_EQ(w.re[0], 0.0f);
    EXPECT_TRUE(passed(frame(13)));  // zero taps estimate nothing yet
    // Frame 13 forms its output from the zero taps and then updates them, so frame 14 is the first
    // with an estimate to subtract.
    EXPECT_FALSE(passed(frame(14)));
}

TEST(SBGenericCanceller, NonFiniteInputDoesNotCrashAndAFullResetRecovers) {
    port::testing::LogCapture quiet;
    SBGenericCanceller c;
    c.init(record(CancellerSetup{}));
    std::vector<vcplx> mic(4), refs(4);
    for (int32_t g = 0; g < 4; ++g)
        for (int32_t lane = 0; lane < 4; ++lane) {
            mic[g].re[lane] = NAN;
            refs[g].re[lane] = INFINITY;
        }
    runFrame(c, mic, refs);
    // The second pass runs on state that the first one has already filled with non-finite values.
    // Outputs are not examined here, because the requirement is only that the calls return.
    runFrame(c, mic, refs);
    // Smoothed powers and taps feed back into themselves, so a NaN would outlast the bad input.
    // The finite outputs that follow depend on this full reset.
    c.fullReset();
    const std::vector<float> x = ref().f32("tr_ref"), d = ref().f32("tr_mic");
    for (int f = 0; f < 5; ++f) {
        for (int32_t g = 0; g < 4; ++g) {
            mic[g] = blockOf(d, f * 32, g);
            refs[g] = blockOf(x, f * 32, g);
        }
        for (const vcplx &e : runFrame(c, mic, refs))
            for (int32_t lane = 0; lane < 4; ++lane) EXPECT_TRUE(std::isfinite(e.re[lane])) << f;
    }
}

}  // namespace

namespace {

TEST(SBGenericCanceller, SettingsDumpListsEveryReferenceSlot) {
    CancellerSetup s;
    s.refsPerInput = 2;
    s.refs = 2;
    s.stepType = voxdsp::SS_AEC_ORIGINAL;
    SBGenericCanceller c;
    {
        // The inner scope ends this capture before the next one starts, which keeps the
        // initialisation lines out of the texts compared below.
        port::testing::LogCapture quiet;
        c.init(record(s));
    }
    port::testing::LogCapture log;
    c.dumpSettings();
    // The log drops each line's final line feed.
    const std::vector<std::string> want = {"\nVSBGenericCanceller:", "m_nInputs           1",
                                           "m_nRefs             2",  "m_nInputsToAdapt    1",
                                           "m_nRefsPerInputs    2",  "RefInfos  0 :",
                                           "m_cancel        = 1",    "m_adapt         = 1",
                                           "m_stepSizeType  = 1",    "m_adaptBandLo   = 0",
                                           "m_adaptBandHi   = 3",    "m_leakyFactor   = 0.9990000129",
                                           "RefInfos  1 :"};
    const std::vector<std::string> texts = log.texts();
    // Guards the indexing below. More lines than listed are allowed, and only the beginning of the
    // dump is compared.
    ASSERT_GE(texts.size(), want.size()) << log.dump();
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(texts[i], want[i]) << i;
}

TEST(BuildRecords, BeamFormerRecordDump) {
    port::testing::LogCapture log;
    voxdsp::printSBBeamFormerV2({4, 3, 8, nullptr, nullptr});
    // Compares the entire log, so a line added for the two null pointers would also fail the test.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"ConfSBBeamFormerV2:", "m_numTaps                  = 4",
                                                     "m_numMics                  = 3",
                                                     "m_numBeams                 = 8"}));
}

}  // namespace

namespace {

// SS_ABF_ORIGINAL: with the output louder than the reference the averages
// rise, B follows A slowly, and the step is f × min(S/P_in, 1) × configured.
TEST(SBGenericCanceller, AbfStepControlFromOutputToReferencePower) {
    CancellerSetup s;
    s.stepType = voxdsp::SS_ABF_ORIGINAL;
    SBGenericCanceller c;
    {
        port::testing::LogCapture quiet;
        c.init(record(s));
    }
    c.setStepControlRange(0, 15);
    // Without regularisation the power ratio is exactly 4, which allows the averages to be
    // compared closely.
    c.stepControlRegularisation = 0.0f;
    // One frame of reference power 1 in every lane.
    std::vector<vcplx> mic(4), refs(4), out(4);
    for (int32_t g = 0; g < 4; ++g)
        for (int32_t lane = 0; lane < 4; ++lane) {
            refs[g].re[lane] = 1.0f;
            mic[g].re[lane] = 2.0f;
        }
    // One ordinary frame fills the smoothed reference power, which the ratios below are built on.
    runFrame(c, mic, refs);
    const float refPower = c.bandGroup(0).refs[0].power[0];  // α·0 + (1 − α)·1
    for (int32_t g = 0; g < 4; ++g)
        for (int32_t lane = 0; lane < 4; ++lane) {
            // Overwrites the tracked powers with multiples of the reference power S, so the ratios
            // are 4 and 1/2 whatever the smoothing factor is.
            c.outputPowerSmoothed()[g * 4 + lane] = 4.0f * refPower;  // q = 4
            c.inputPowerSmoothed()[g * 4 + lane] = 2.0f * refPower;   // S/P_in = 0.5
        }
    c.updateStepSizeAbfOriginal();
    // A starts at 0 and gains 0.14 times the ratio: 0.56.
    const float a = 0.14f * 4.0f;
    EXPECT_FLOAT_EQ(c.abfAverageA(0, 0), a);
    // B starts at 1 and shrinks by 0.999; it would be raised only if A exceeded it, and 0.56 does
    // not.
    EXPECT_FLOAT_EQ(c.abfAverageB(0, 0), 0.999f);  // B ≥ A: no increment
    // The difference is 30 * (0.56 - 0.999) = -13.17. The soft limiter maps it to -13.17 / 14.17 =
    // -0.929, so f is 1 - 0.5 * 0.071 = 0.965 and the step about 0.48 of its configured value.
    const double d = 30.0 * (double(a) - 0.999f);
    const double f = 1.0 - 0.5 * (1.0 + d / (1.0 + std::fabs(d)));
    const voxdsp::SBCancellerPairState &pair = c.bandGroup(2).pairs[0];
    EXPECT_NEAR(pair.stepEffective[1], f * 0.5 * pair.stepConfigured[1], 1e-6);
    // Without adaptation the control does nothing.
    c.setAdapt(false);
    c.updateStepSizeAbfOriginal();
    // Another update would have moved A away from 0.56, so the same value shows that the call had
    // no effect.
    EXPECT_FLOAT_EQ(c.abfAverageA(0, 0), a);
}

}  // namespace

namespace {

TEST(SBGenericCanceller, LanePowerTrackingAndSums) {
    // Two groups × two channels, group-major source.
    std::vector<vcplx> source(4);
    // Element e is group * 2 + channel, and its lane power is (e + 1)² + lane², which differs from
    // element to element and exposes index errors.
    for (int32_t e = 0; e < 4; ++e)
        for (int32_t lane = 0; lane < 4; ++lane) {
            source[e].re[lane] = float(e + 1);
            source[e].im[lane] = float(lane);
        }
    std::vector<float> now(16), slow(16, 1.0f);
    SBGenericCanceller::trackLanePower(source.data(), now.data(), slow.data(), 0, 2, 2, 0.5f, 2);
    // Group 1, channel 0 is source element 2: p = 9 + lane².
    EXPECT_EQ(now[(1 * 2 + 0) * 4 + 3], 9.0f + 9.0f);
    // The old value 1 and the new power 18 are weighted equally: 0.5 + 9 = 9.5.
    EXPECT_EQ(slow[(1 * 2 + 0) * 4 + 3], 0.5f * 1.0f + (18.0f - 0.5f * 18.0f));
    std::vector<float> sums(2);
    SBGenericCanceller::sumBandRangePower(now.data(), sums.data(), 2, 2, 3, 4);  // band 3 of group 0, band 0 of group 1
    // The range includes both ends. Channel 0 takes lane 3 of element 0, which is 10, and lane 0
    // of element 2, which is 9, giving 19.
    EXPECT_EQ(sums[0], (1.0f + 9.0f) + (9.0f + 0.0f));
    SBGenericCanceller::sumBandRangePower(now.data(), sums.data(), 2, 2, 5, 4);  // empty range
    // The previous call left 13 + 16 = 29 here, so the zero proves that an empty range still
    // clears the sums.
    EXPECT_EQ(sums[1], 0.0f);
    std::vector<float> groupSums(4, -1.0f);
    SBGenericCanceller::sumGroupLanePower(now.data(), groupSums.data(), 2, 2, 1);
    // The result is indexed as group + channel * groups, the reverse of the source order. Group 1,
    // channel 1 is element 3, whose four lanes sum to 64 + 14 = 78.
    EXPECT_EQ(groupSums[1 + 1 * 2], 4 * 16.0f + (0.0f + 1.0f + 4.0f + 9.0f));
    EXPECT_EQ(groupSums[0], -1.0f);  // other groups untouched
}

}  // namespace
