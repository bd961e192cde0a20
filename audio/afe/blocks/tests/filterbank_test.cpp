// Sub-band frames, the DFT analysis and synthesis banks (against numpy
// transcriptions, and a round trip that returns the delayed input), the
// beam crossfade of the synthesis front and the fixed beam former FBF_V2.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/fixed_beamformer.h"

namespace {

using voxdsp::ConfDFTFilterBank;
using voxdsp::Frame;
using voxdsp::SBFrame;
using voxdsp::vcplx;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

// Inputs, windows and coefficients are read from this script's results as f32. The expected
// results are read as f64, so comparing against them adds no rounding of their own.
const voxdsp_test::DspReference &ref() { return reference("filterbank_ref.py"); }

// With a hop of a quarter of the transform, each sample falls in four successive frames. The tests
// carry kFft / 2 = 32 complex bins per frame, packed four to a group, which makes 8 groups.
constexpr int32_t kFft = 64, kHop = 16;

// The record holds a bare pointer into `window`, not a copy. The tests therefore keep the vector
// as a named local, declared before the bank that is built from it.
ConfDFTFilterBank bank(const std::vector<float> &window) {
    return ConfDFTFilterBank{kFft, kHop, static_cast<int32_t>(window.size()), window.data()};
}

TEST(SBFrameOps, InitEnergyAndSubtract) {
    SBFrame empty;
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_TRUE(empty.ownsData);
    SBFrame f;
    // 256 bands in groups of four lanes make 64 groups per channel, and two channels make 128 in
    // total.
    f.init(2, 256);
    EXPECT_EQ(f.capacity, 64);
    EXPECT_EQ(f.total, 128);
    EXPECT_EQ(f.interleaved, 1);
    for (int32_t lane = 0; lane < 4; ++lane) {
        // Bands 0 to 3 of channel 1 get real parts 1, 2, 3, 4 and imaginary parts of 1. Bands 4 to
        // 7 get a real part of 100 and keep the zero imaginary part that init left, which the
        // energies below depend on.
        f.at(1, 0).re[lane] = 1.0f + lane;
        f.at(1, 0).im[lane] = 1.0f;
        f.at(1, 1).re[lane] = 100.0f;
    }
    // The band range is half open, so equal ends select nothing and give zero.
    EXPECT_EQ(f.bandEnergy(1, 5, 5), 0.0f);
    EXPECT_EQ(f.bandEnergy(1, 0, 4), (1 + 1) + (4 + 1) + (9 + 1) + (16 + 1));
    // Bands 3 and 4 lie in different groups: band 3 is the last lane of group 0 (16 + 1) and band
    // 4 the first lane of group 1 (100² + 0). A sum that worked on whole groups would fail here.
    EXPECT_EQ(f.bandEnergy(1, 3, 5), (16 + 1) + 10000);

    // A channel-major operand and destination: each element still comes from
    // the same (channel, group).
    Frame<vcplx> channelMajor(2, 64, 0, true);
    // Each value encodes its own position, so channel 1, group 1 holds 1001. An element fetched
    // with the wrong memory layout shows up as a wrong number.
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t g = 0; g < 64; ++g) channelMajor.at(c, g).re[2] = float(c * 1000 + g);
    SBFrame difference;
    difference.init(2, 256);
    difference.subtract(f, channelMajor);
    EXPECT_EQ(difference.at(1, 1).re[2], 100.0f - 1001.0f);
    // Channel 0 of `f` was never written, so the result is 0 - 7.
    EXPECT_EQ(difference.at(0, 7).re[2], -7.0f);
    SBFrame self;
    self.init(2, 256);
    // Passing the same frame as both operands must cancel in every lane, including the groups that
    // hold data.
    self.subtract(f, f);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t g = 0; g < 64; ++g)
            for (int32_t lane = 0; lane < 4; ++lane) EXPECT_EQ(self.at(c, g).re[lane], 0.0f);
}

// Feeds `x` one hop at a time and returns 32 bins per hop as interleaved real and imaginary parts,
// 64 floats in all. A tail shorter than a hop is dropped. The bank keeps its history between
// calls, so the comparison needs one that has just been built.
std::vector<float> runAnalysis(voxdsp::AnalysisBank &analysis, const std::vector<float> &x) {
    std::vector<float> bins;
    Frame<float> in(1, kHop);
    SBFrame out(1, kFft / 2);
    for (size_t offset = 0; offset + kHop <= x.size(); offset += kHop) {
        for (int32_t i = 0; i < kHop; ++i) in.at(0, i) = x[offset + i];
        analysis.process(in, out);
        for (int32_t k = 0; k < kFft / 2; ++k) {
            // Bin k sits in group k / 4, lane k % 4; bin 13, for example, is lane 1 of group 3.
            bins.push_back(out.at(0, k / 4).re[k % 4]);
            bins.push_back(out.at(0, k / 4).im[k % 4]);
        }
    }
    return bins;
}

TEST(FilterBank, AnalysisMatchesTheNumpyTranscription) {
    const std::vector<float> window = ref().f32("fb_window");
    voxdsp::AnalysisBank analysis(1, bank(window));
    EXPECT_LT(relativeError(ref().f64("fb_bins"), runAnalysis(analysis, ref().f32("fb_in"))), 1e-5);
}

TEST(FilterBank, SynthesisMatchesTheNumpyTranscription) {
    const std::vector<float> window = ref().f32("fb_window");
    const std::vector<double> bins = ref().f64("fb_bins");
    // The last argument is the fade length in frames. It has no effect here, because synthesiseAll
    // renders every row without choosing a beam.
    voxdsp::SynthesisFront front(1, bank(window), 0);
    SBFrame sub(1, kFft / 2);
    Frame<float> time(1, kHop);
    std::vector<float> out;
    // The step of kFft counts doubles, not samples: 32 bins with two parts each fill 64 entries
    // per frame.
    for (size_t offset = 0; offset + kFft <= bins.size(); offset += kFft) {
        for (int32_t k = 0; k < kFft / 2; ++k) {
            sub.at(0, k / 4).re[k % 4] = float(bins[offset + 2 * k]);
            sub.at(0, k / 4).im[k % 4] = float(bins[offset + 2 * k + 1]);
        }
        front.synthesiseAll(sub, time);
        out.insert(out.end(), &time.at(0, 0), &time.at(0, 0) + kHop);
    }
    EXPECT_LT(relativeError(ref().f64("fb_synth"), out), 1e-5);
}

TEST(FilterBank, AnalysisThenSynthesisReturnsTheDelayedInput) {
    const std::vector<float> x = ref().f32("rt_in");
    const std::vector<float> analysisWindow = ref().f32("rt_analysis_window");
    const std::vector<float> synthesisWindow = ref().f32("rt_synthesis_window");
    const int32_t delay = ref().i32("rt_delay").at(0);
    voxdsp::AnalysisBank analysis(1, bank(analysisWindow));
    // A fade length is set, but beam 0 is requested on every frame, so no fade starts and the
    // output is the plain synthesis.
    voxdsp::SynthesisFront front(1, bank(synthesisWindow), 4);
    Frame<float> in(1, kHop), out(1, kHop);
    SBFrame sub(1, kFft / 2);
    std::vector<float> y;
    for (size_t offset = 0; offset + kHop <= x.size(); offset += kHop) {
        for (int32_t i = 0; i < kHop; ++i) in.at(0, i) = x[offset + i];
        analysis.process(in, sub);
        front.selectOutput(sub, 0, out);
        y.insert(y.end(), &out.at(0, 0), &out.at(0, 0) + kHop);
    }
    double signal = 0, noise = 0;
    // The first 256 samples are skipped so that the start-up of both banks stays out of the error.
    // The skip also keeps n - delay from going below zero, as long as the delay is at most 256.
    for (size_t n = 4 * kFft; n < y.size(); ++n) {
        const double want = x[n - delay];
        signal += want * want;
        noise += (y[n] - want) * (y[n] - want);
    }
    // 40 dB means that the error energy stays below one ten-thousandth of the signal energy.
    EXPECT_GT(10.0 * std::log10(signal / noise), 40.0);
}

TEST(FilterBank, NanInputIsClearedByReset) {
    const std::vector<float> window = ref().f32("fb_window");
    voxdsp::AnalysisBank analysis(1, bank(window));
    voxdsp::SynthesisFront front(1, bank(window), 0);
    Frame<float> in(1, kHop), out(1, kHop);
    SBFrame sub(1, kFft / 2);
    // One NaN and one infinity are sent through both banks in turn, so each of them has bad values
    // in its history.
    in.at(0, 3) = NAN;
    in.at(0, 4) = -INFINITY;
    analysis.process(in, sub);
    front.selectOutput(sub, 0, out);
    // Both resets are needed: bad values left in either history would reach the output of the next
    // frame.
    analysis.reset();
    front.reset();
    in.at(0, 3) = in.at(0, 4) = 0.0f;
    analysis.process(in, sub);
    front.selectOutput(sub, 0, out);
    // NaN compares unequal to everything, so this exact check catches leftover NaN as well as a
    // leftover signal.
    for (int32_t i = 0; i < kHop; ++i) EXPECT_EQ(out.at(0, i), 0.0f);
}

// Two beams of different content; a second front with the same input gives
// each beam's own samples.
TEST(SynthesisFront, CrossfadesOnABeamChangeAndQueuesNothingDuringAFade) {
    const std::vector<float> window = ref().f32("fb_window");
    const int32_t fadeFrames = 3;
    voxdsp::SynthesisFront front(2, bank(window), fadeFrames);
    // `rows` receives the same sub-bands but renders both beams separately, which supplies the
    // unfaded samples that the output of `front` is judged against.
    voxdsp::SynthesisFront rows(2, bank(window), fadeFrames);
    SBFrame sub(2, kFft / 2);
    Frame<float> out(1, kHop), time(2, kHop);
    const std::vector<float> x = ref().f32("fb_in");
    auto step = [&](int frame, int32_t beam) {
        for (int32_t g = 0; g < kFft / 8; ++g)
            for (int32_t lane = 0; lane < 4; ++lane) {
                // Beam 0 gets only real parts and beam 1 only imaginary parts, read from the input
                // at different strides, so the two rows differ and a mix-up between them is
                // visible.
                sub.at(0, g).re[lane] = x[(frame * 37 + g * 4 + lane) % x.size()];
                sub.at(1, g).im[lane] = x[(frame * 53 + g * 4 + lane + 7) % x.size()];
            }
        front.selectOutput(sub, beam, out);
        rows.synthesiseAll(sub, time);
    };
    int frame = 0;
    step(frame++, 0);
    EXPECT_FALSE(front.fading());
    for (int32_t i = 0; i < kHop; ++i) EXPECT_EQ(out.at(0, i), time.at(0, i));

    step(frame++, 1);  // starts the fade: gains from 1.0 on the old beam
    // The current beam is already the new one on the first frame of the fade, although the output
    // still starts on the old one.
    EXPECT_EQ(front.currentBeam(), 1);
    EXPECT_FLOAT_EQ(out.at(0, 0), time.at(0, 0));
    for (int32_t i = 1; i < kHop; ++i) {
        // Solves out = w · old + (1 - w) · new for w. With old 0.8, new 0.2 and out 0.65, w is
        // 0.75. The loop starts at 1 because sample 0, where w is 1, is checked above. The upper
        // bound leaves room for rounding in the division.
        const float w = (out.at(0, i) - time.at(1, i)) / (time.at(0, i) - time.at(1, i));
        EXPECT_GT(w, 0.0f);
        EXPECT_LT(w, 1.0f + 1e-4f);
    }
    step(frame++, 0);  // a request during the fade waits for its end
    EXPECT_EQ(front.currentBeam(), 1);
    // Third and last frame of the fade, counting the one that started it. The earlier request for
    // beam 0 was not stored, so with beam 1 requested now, nothing further starts.
    step(frame++, 1);
    EXPECT_FALSE(front.fading());
    step(frame++, 1);  // same beam: no new fade, plain copy
    EXPECT_FALSE(front.fading());
    for (int32_t i = 0; i < kHop; ++i) EXPECT_EQ(out.at(0, i), time.at(1, i));
}

}  // namespace

namespace {

// Taps × mics × beams × bands × 2 floats gives 3 · 3 · 2 · 8 · 2 = 288, the coefficient count
// expected in the log test below.
constexpr int32_t kFbfTaps = 3, kFbfMics = 3, kFbfBeams = 2, kFbfBands = 8, kFbfFrames = 6;

// Plays the six microphone frames through `fbf` and returns the beams ordered by frame, beam,
// band, then real and imaginary part. The tap history carries over between calls, so callers clear
// it before a second run that has to match a first one.
std::vector<float> runBeamformer(voxdsp::FBF_V2 &fbf) {
    const std::vector<float> mics = ref().f32("fbf_mics");
    std::vector<float> out;
    for (int32_t f = 0; f < kFbfFrames; ++f) {
        SBFrame in(kFbfMics, kFbfBands), beams(kFbfBeams, kFbfBands);
        for (int32_t k = 0; k < kFbfMics; ++k)
            for (int32_t n = 0; n < kFbfBands; ++n) {
                // The microphone array is ordered by frame, mic, band and part. Frame 1, mic 2,
                // band 3 starts at 2 · ((3 + 2) · 8 + 3) = 86.
                const size_t at = 2 * ((size_t(f) * kFbfMics + k) * kFbfBands + n);
                in.at(k, n / 4).re[n % 4] = mics[at];
                in.at(k, n / 4).im[n % 4] = mics[at + 1];
            }
        fbf.process(in, beams);
        for (int32_t b = 0; b < kFbfBeams; ++b)
            for (int32_t n = 0; n < kFbfBands; ++n) {
                out.push_back(beams.at(b, n / 4).re[n % 4]);
                out.push_back(beams.at(b, n / 4).im[n % 4]);
            }
    }
    return out;
}

TEST(FixedBeamformer, BeamsMatchNumpyWithEitherCoefficientSet) {
    const std::vector<float> normal = ref().f32("fbf_normal"), diffused = ref().f32("fbf_diffused");
    voxdsp::ConfSBBeamFormerV2 record;
    record.m_numTaps = kFbfTaps;
    record.m_numMics = kFbfMics;
    record.m_numBeams = kFbfBeams;
    record.normalNoise = normal.data();
    record.diffusedNoise = diffused.data();
    const int32_t floats = static_cast<int32_t>(normal.size());
    // The last two arguments are the lengths of the two sets, counted in floats. One value serves
    // both because the sets have the same dimensions.
    voxdsp::FBF_V2 fbf(record, kFbfBands, floats, floats);
    EXPECT_LT(relativeError(ref().f64("fbf_beams_diffused"), runBeamformer(fbf)), 1e-5);
    // Without the reset, the first frames of the second run would mix in taps from the end of the
    // first run, and the reference starts from silence.
    fbf.reset();
    fbf.alternateSet = true;
    EXPECT_LT(relativeError(ref().f64("fbf_beams_normal"), runBeamformer(fbf)), 1e-5);
}

TEST(FixedBeamformer, ModesFromTheDeviceTypeAndAChangeClearsTheHistory) {
    const std::vector<float> normal = ref().f32("fbf_normal");
    voxdsp::ConfSBBeamFormerV2 record{kFbfTaps, kFbfMics, kFbfBeams, normal.data(), normal.data()};
    const int32_t floats = static_cast<int32_t>(normal.size());
    voxdsp::FBF_V2 fbf(record, kFbfBands, floats, floats);
    struct Case {
        bool playing, flagB;
        int32_t device, mode;
    };
    // Without playback the mode is 0, even with flagB set. During playback flagB gives 3;
    // otherwise the device decides: 2 and 128 give 2, 16 and 64 give 4, and 1 gives 1.
    const Case cases[] = {{false, true, 2, 0}, {true, false, 2, 2},   {true, false, 128, 2}, {true, false, 16, 4},
                          {true, false, 64, 4}, {true, false, 1, 1}, {true, true, 256, 3}};
    for (const Case &c : cases) {
        fbf.setMode(c.playing, false, c.flagB, false, c.device);
        EXPECT_EQ(fbf.mode(), c.mode) << c.device;
    }
    // A mode change starts from an empty history: the first frame after it
    // equals the first frame of a fresh beam former.
    voxdsp::FBF_V2 fresh(record, kFbfBands, floats, floats);
    // The table above left `fbf` in mode 3. This run fills its history, and the setMode call that
    // follows moves it to mode 0, so a real change takes place. Both sets point at the same
    // coefficients, so only leftover history could make the outputs differ.
    runBeamformer(fbf);
    fbf.setMode(false, false, false, false, 0);
    EXPECT_EQ(runBeamformer(fbf), runBeamformer(fresh));
}

TEST(FixedBeamformer, ShortCoefficientFilesAreLoggedAndNotReadPast) {
    port::testing::LogCapture log;
    const std::vector<float> normal = ref().f32("fbf_normal");
    std::vector<float> shortSet(normal.begin(), normal.begin() + 10);
    voxdsp::ConfSBBeamFormerV2 record{kFbfTaps, kFbfMics, kFbfBeams, shortSet.data(), nullptr};
    // The lengths passed are the true sizes, 10 and 0. They let the constructor notice that the
    // record's dimensions ask for 288 values.
    voxdsp::FBF_V2 fbf(record, kFbfBands, 10, 0);
    EXPECT_TRUE(log.contains("FBF_V2: NormalNoise coefficients hold 10 values, expected 288")) << log.dump();
    EXPECT_TRUE(log.contains("FBF_V2: DiffusedNoise coefficients hold 0 values, expected 288")) << log.dump();
    fbf.alternateSet = false;  // the empty diffuse set: silent beams
    for (float v : runBeamformer(fbf)) EXPECT_EQ(v, 0.0f);
}

}  // namespace
