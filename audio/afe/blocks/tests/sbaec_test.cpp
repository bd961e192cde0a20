// The sub-band echo canceller: an echo scene made with sox and lfilter
// (tests/sbaec_ref.py) through the analysis bank, the canceller and the
// synthesis, measured with scipy's welch (tests/sbaec_check.py); and its
// enable, freeze, divergence, coherence, round-robin, RVSS, step-size and
// bad-input cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/sb_aec.h"

namespace {

using voxdsp::ConfSBAEC;
using voxdsp::ConfSBCanceler;
using voxdsp::Frame;
using voxdsp::SBAEC;
using voxdsp::SBFrame;
using voxdsp::vcplx;

// Drives SBAEC with two kinds of input: audio taken through the filter banks and measured by an
// external program, and sub-band noise whose echo path is known exactly. record() turns the few
// settings a test varies into a full configuration, and the scenes supply one microphone and
// reference frame per step. Between frames the tests read weights, flags and energies back from
// the canceller. Requests for a filter reset or a new reference count act only at the next
// process() call, so it matters on which side of that call a snapshot is taken.
const voxdsp_test::DspReference &ref() { return voxdsp_test::reference("sbaec_ref.py"); }

constexpr int32_t kFft = 128, kHop = 16, kBands = kFft / 2, kGroups = kBands / 4;
constexpr int32_t kFs = 16000;
constexpr double kTalkFrom = 9.0;

// The defaults describe one microphone and one reference. Tests using the noise scenes mostly cut
// the tail to 64, which is enough because the echo there is a single frame late.
struct AecSetup {
    int32_t inputs = 1, refs = 1, refsPerInput = 1, tail = 1280;
    bool vss = true, rvss = false;
    float rvssMin = 0.1f, rvssInit = 10.0f;
    int32_t roundRobin = -1;
    bool bypass = false;
};

ConfSBAEC record(const AecSetup &s) {
    ConfSBAEC r;
    r.m_nBands = kBands;
    r.m_nInputs = s.inputs;
    r.m_nRefs = s.refs;
    r.m_nInputsToAdapt = s.inputs;
    r.m_samplingRate = kFs;
    r.m_deciRate = kHop;
    r.m_refSigEnThresh = 1e-6f;
    r.m_bypass = s.bypass;
    r.m_stepSizeErrorScale = 1.0f;
    r.m_enableVSS = s.vss;
    r.m_enableRvss = s.rvss;
    r.m_rvssDeltaMin = s.rvssMin;
    r.m_rvssDeltaInit = s.rvssInit;
    r.m_rvssTimeConstSec = 1.0f;
    r.numRefsRoundRobin = s.roundRobin;
    ConfSBCanceler c;
    c.enable = true;
    c.m_nRefsPerInput = s.refsPerInput;
    c.m_taiLen = s.tail;
    c.m_maxStepSize = 0.5f;
    c.m_stepSizeRednScale = 2.0f;
    c.m_adaptBandLoHz = 0;
    c.m_adaptBandHiHz = 8000;
    c.m_leakyFactor = 1.0f;
    c.divFactorThd = 1.0f;
    c.regFactorScale = 1e-4f;
    c.m_smFactRefPwr = -1.0f;
    c.smFactStat = -1.0f;
    c.stepSizeType = voxdsp::SS_DISABLED;
    r.cancellers.push_back(std::move(c));
    return r;
}

// Writes bare bytes in host order with no header, so the reader has to know the element type; the
// .f32 file names carry it.
template <typename T>
void writeRaw(const std::string &path, const std::vector<T> &v) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

// One signal through the analysis bank, frame by frame.
class Analyser {
public:
    explicit Analyser(const std::vector<float> &window)
        : window_(window), bank_(1, voxdsp::ConfDFTFilterBank{kFft, kHop, kFft, window_.data()}) {}
    // Reads exactly kHop samples from the pointer, so the caller must have that many left. A
    // 128-point transform fed 16 new samples at a time depends on earlier calls, which is why each
    // signal needs an Analyser of its own and its hops in order.
    void push(const float *samples, SBFrame &sub) {
        for (int32_t i = 0; i < kHop; ++i) frame_.at(0, i) = samples[i];
        bank_.process(frame_, sub);
    }

private:
    // Must stay declared before bank_: members are initialised in declaration order, and the
    // bank's configuration takes window_.data().
    std::vector<float> window_;
    voxdsp::AnalysisBank bank_;
    Frame<float> frame_{1, kHop};
};

class Synthesiser {
public:
    explicit Synthesiser(const std::vector<float> &window)
        : window_(window), front_(1, voxdsp::ConfDFTFilterBank{kFft, kHop, kFft, window_.data()}, 0) {}
    // Appends one hop of channel 0, so streams pushed the same number of times stay equally long
    // and can be compared sample for sample.
    void push(const SBFrame &sub, std::vector<float> &out) {
        front_.selectOutput(sub, 0, frame_);
        out.insert(out.end(), &frame_.at(0, 0), &frame_.at(0, 0) + kHop);
    }

private:
    // Declared ahead of front_ for the same reason as in Analyser: its data pointer goes into the
    // initialiser of front_.
    std::vector<float> window_;
    voxdsp::SynthesisFront front_;
    Frame<float> frame_{1, kHop};
};

// The count comes from the source, so the target must be at least as large; the callers use frames
// of the same shape.
void copyFrame(const SBFrame &from, SBFrame &to) { std::copy(from.data, from.data + from.total, to.data); }

// Each product is formed in double, so that large bursts and small residuals add up without float
// rounding. A NaN anywhere in the channel makes the sum NaN, and any EXPECT_LT on it then fails.
double energy(const SBFrame &f, int32_t channel) {
    double sum = 0;
    for (int32_t g = 0; g < f.capacity; ++g)
        for (int32_t lane = 0; lane < 4; ++lane)
            sum += double(f.at(channel, g).re[lane]) * f.at(channel, g).re[lane] +
                   double(f.at(channel, g).im[lane]) * f.at(channel, g).im[lane];
    return sum;
}

TEST(SBAEC, EchoSceneErleAndDoubleTalkMeasuredWithWelch) {
    port::testing::LogCapture quiet;
    const std::vector<float> far = ref().f32("aec_far"), mic = ref().f32("aec_mic"), near = ref().f32("aec_near");
    const std::vector<float> aw = ref().f32("aec_analysis_window"), sw = ref().f32("aec_synthesis_window");
    SBAEC aec(record(AecSetup{}));
    // Microphone, output and near end all pass through the same analysis and synthesis, so the
    // delay and colouring of the banks are common to them and drop out of the comparison.
    Analyser micBank(aw), farBank(aw), nearBank(aw);
    Synthesiser outSynth(sw), micSynth(sw), nearSynth(sw);
    SBFrame micSub(1, kBands), farSub(1, kBands), nearSub(1, kBands), work(1, kBands);
    std::vector<float> micOut, aecOut, nearOut;
    // The condition drops an incomplete last hop, which push() would otherwise read past the end
    // of the vectors.
    for (size_t start = 0; start + kHop <= far.size(); start += kHop) {
        micBank.push(&mic[start], micSub);
        farBank.push(&far[start], farSub);
        nearBank.push(&near[start], nearSub);
        // The canceller overwrites its input here, so it gets a copy; micSub has to stay untouched
        // for the synthesis of the microphone signal below.
        copyFrame(micSub, work);
        aec.process(work, farSub, work, 0);  // in place, as the front end calls it
        outSynth.push(work, aecOut);
        micSynth.push(micSub, micOut);
        nearSynth.push(nearSub, nearOut);
        // Checked in every frame because a divergence is followed by a reset, which could go
        // unnoticed in figures averaged over the whole signal.
        ASSERT_FALSE(aec.diverged()) << start;
    }
    port::testing::TempRoot root;
    const std::string m = root.at("mic.f32"), y = root.at("out.f32"), n = root.at("near.f32");
    writeRaw(m, micOut);
    writeRaw(y, aecOut);
    writeRaw(n, nearOut);
    const port::testing::ProgramResult check = port::testing::runProgram(
        DSP_PYTHON, {std::string(DSP_TEST_DIR) + "/sbaec_check.py", m, y, n, std::to_string(kTalkFrom)});
    ASSERT_EQ(check.code, 0) << check.output;
    std::istringstream figures(check.output);
    double erle = 0, nearDb = 0;
    // The checker must print the echo reduction first and the near-end level second, both in dB.
    // 20 dB means the echo energy falls to a hundredth, and 3 dB is about a factor of two in
    // power.
    ASSERT_TRUE(figures >> erle >> nearDb) << check.output;
    std::printf("ERLE %.2f dB, near end in double talk %.2f dB\n", erle, nearDb);
    EXPECT_GE(erle, 20.0);
    EXPECT_LE(std::fabs(nearDb), 3.0);
}

TEST(SBAEC, ConstructionLogsItsSettings) {
    port::testing::LogCapture log;
    AecSetup s;
    s.rvss = true;
    // Switched off on purpose: asking for RVSS has to turn VSS back on, which the getter and the
    // logged value both confirm.
    s.vss = false;
    SBAEC aec(record(s));
    EXPECT_TRUE(aec.vssEnabled());  // RVSS needs VSS
    EXPECT_TRUE(log.contains("SBAEC: init()")) << log.dump();
    EXPECT_TRUE(log.contains("*******bypass : 0"));
    EXPECT_TRUE(log.contains("RVSS reset done."));
    EXPECT_TRUE(log.contains("enableVSS : 1"));
    EXPECT_TRUE(log.contains("enableRvss : 1"));
    EXPECT_TRUE(log.contains("bands=16  totBands=64   SIMD_LANES = 4")) << log.dump();
    // Both thresholds are the configured values divided by 65, the 64 bands plus one; 1e-4 becomes
    // about 1.54e-6.
    EXPECT_FLOAT_EQ(aec.correlationEnergy(), 1e-4f / 65.0f);
    EXPECT_FLOAT_EQ(aec.signalEnergyThreshold(), 1e-6f / 65.0f);
}

// A reference frame of noise and a microphone frame that is the reference
// through a one-frame echo in every band (so the canceller has something to
// learn).
struct Scene {
    SBFrame mic{1, kBands}, far{1, kBands};
    uint32_t seed = 7;
    float next() {
        // Unsigned wrap-around keeps the state within 32 bits, and the division by 2^31 maps it to
        // between −1 and 1; seed 7 first gives 1025555898, or about 0.478.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    }
    void step() {
        // Taken before far is overwritten, so that the microphone gets the reference of the frame
        // before.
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

// Returns a copy, so a snapshot keeps its values while the canceller goes on. A reference would
// make the later comparisons test the weights against themselves.
std::vector<vcplx> taps(const SBAEC &aec, int32_t g) { return aec.bandGroup(g).pairs[0].taps; }

// Compares exactly, with no tolerance, because frozen weights must not move at all. A NaN never
// equals itself, so weights holding one count as different.
bool sameValues(const std::vector<vcplx> &a, const std::vector<vcplx> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        for (int32_t lane = 0; lane < 4; ++lane)
            if (a[i].re[lane] != b[i].re[lane] || a[i].im[lane] != b[i].im[lane]) return false;
    return true;
}

TEST(SBAEC, AdaptationDisabledPassesTheInputAndLeavesTheFilters) {
    port::testing::LogCapture quiet;
    AecSetup s;
    s.tail = 64;
    SBAEC aec(record(s));
    Scene scene;
    SBFrame out(1, kBands);
    for (int i = 0; i < 200; ++i) {
        scene.step();
        aec.process(scene.mic, scene.far, out, 0);
    }
    EXPECT_LT(energy(out, 0), 0.1 * energy(scene.mic, 0));  // it learnt the echo
    aec.setEnabled(false);
    scene.step();
    aec.process(scene.mic, scene.far, out, 0);  // takes the reset request
    // Taken only after the frame that handles the switch, since that frame may still change the
    // weights; from here on they must hold.
    const std::vector<vcplx> frozen = taps(aec, 3);
    for (int i = 0; i < 5; ++i) {
        scene.step();
        aec.process(scene.mic, scene.far, out, 0);
        for (int32_t g = 0; g < kGroups; ++g)
            for (int32_t lane = 0; lane < 4; ++lane) {
                ASSERT_EQ(out.at(0, g).re[lane], scene.mic.at(0, g).re[lane]);
                ASSERT_EQ(out.at(0, g).im[lane], scene.mic.at(0, g).im[lane]);
            }
    }
    EXPECT_TRUE(sameValues(frozen, taps(aec, 3)));
}

TEST(SBAEC, MasterFlagOffSubtractsTheFrozenEstimate) {
    port::testing::LogCapture quiet;
    AecSetup s;
    s.tail = 64;
    SBAEC aec(record(s));
    Scene scene;
    SBFrame out(1, kBands);
    for (int i = 0; i < 200; ++i) {
        scene.step();
        aec.process(scene.mic, scene.far, out, 0);
    }
    // Unlike setEnabled(false), this stops only the learning: the estimate is still subtracted. No
    // extra frame is needed before the snapshot, as the weights stay put from the very next call.
    aec.setAdapt(false);
    const std::vector<vcplx> frozen = taps(aec, 5);
    scene.step();
    aec.process(scene.mic, scene.far, out, 0);
    EXPECT_TRUE(sameValues(frozen, taps(aec, 5)));
    // Y = Σ W[t]·X[t + 2], X[0] the oldest sample of the ring.
    const voxdsp::SBCancellerRefState &ring = aec.bandGroup(5).refs[0];
    const int32_t size = static_cast<int32_t>(ring.ring.size());
    for (int32_t lane = 0; lane < 4; ++lane) {
        double yr = 0, yi = 0;
        for (int32_t t = 0; t < ring.taps; ++t) {
            // The slot after writePosition holds the oldest sample and the modulo wraps the index.
            // In a ring of 8 with writePosition 6, t = 0 would read (6 + 1 + 0 + 2) % 8 = 1. The
            // ring is read after process(), so it already includes the current frame.
            const vcplx &x = ring.ring[(ring.writePosition + 1 + t + 2) % size];
            // A plain complex product, with neither factor conjugated; a changed sign here would
            // no longer match the filter. The sum is in double, hence the tolerance of 1e-4
            // against the canceller's floats.
            yr += double(x.re[lane]) * frozen[t].re[lane] - double(x.im[lane]) * frozen[t].im[lane];
            yi += double(x.re[lane]) * frozen[t].im[lane] + double(x.im[lane]) * frozen[t].re[lane];
        }
        EXPECT_NEAR(out.at(0, 5).re[lane], scene.mic.at(0, 5).re[lane] - yr, 1e-4);
        EXPECT_NEAR(out.at(0, 5).im[lane], scene.mic.at(0, 5).im[lane] - yi, 1e-4);
    }
    EXPECT_LT(energy(out, 0), 0.1 * energy(scene.mic, 0));
}

TEST(SBAEC, FirstCoherenceAfterAResetIsAtItsLimit) {
    port::testing::LogCapture quiet;
    SBAEC aec(record(AecSetup{}));
    Scene scene;
    scene.step();
    SBFrame silent(1, kBands), out(1, kBands);
    aec.process(silent, scene.far, out, 0);  // no echo yet, weights zero: Py = Pe = 0
    // With both powers zero the quotient has no value of its own, so the limit of 0.999 is what
    // must come out.
    for (int32_t g = 0; g < kGroups; ++g)
        for (int32_t lane = 0; lane < 4; ++lane) EXPECT_FLOAT_EQ(aec.coherence(0, 0, g)[lane], 0.999f);
    std::vector<voxdsp::Lanes> steps(kGroups);
    aec.getStepSizes(steps);
    ASSERT_EQ(steps.size(), size_t(kGroups));
    // Three entries do not match the 16 band groups, and the call answers by emptying the vector,
    // not by resizing or partly filling it.
    std::vector<voxdsp::Lanes> wrong(3);
    aec.getStepSizes(wrong);
    EXPECT_TRUE(wrong.empty());
    EXPECT_GT(aec.getStepSizeSum(), 0.0f);
}

// A reference whose 2×2 power matrix is singular in a lane: a silent
// reference with no regularisation makes it exactly 0, and the canceller
// must still give finite output and keep learning once the reference plays.
TEST(SBAEC, ASingularReferenceMatrixKeepsTheOutputFinite) {
    port::testing::LogCapture quiet;
    for (float regularisation : {1e-4f, 0.0f}) {
        ConfSBAEC r = record(AecSetup{});
        r.cancellers[0].regFactorScale = regularisation;
        SBAEC aec(r);
        Scene scene;
        SBFrame silent(1, kBands), out(1, kBands);
        for (int i = 0; i < 3; ++i) {
            scene.step();
            // The microphone still carries the echo of scene.far, but the canceller is shown
            // silence, so it has nothing to learn from in these three frames.
            aec.process(scene.mic, silent, out, 0);
            for (int32_t g = 0; g < kGroups; ++g)
                for (int32_t lane = 0; lane < 4; ++lane) {
                    ASSERT_TRUE(std::isfinite(out.at(0, g).re[lane]) && std::isfinite(out.at(0, g).im[lane]))
                        << "regularisation " << regularisation << " frame " << i;
                    ASSERT_TRUE(std::isfinite(aec.aecGroup(g).refs[0].invA[lane]));
                }
        }
        double before = 0, after = 0;
        for (int i = 0; i < 400; ++i) {
            scene.step();
            aec.process(scene.mic, scene.far, out, 0);
            // The first 300 frames are for learning. Summing the last 100 makes the result
            // independent of the noise in any one frame.
            if (i >= 300) {
                before += energy(scene.mic, 0);
                after += energy(out, 0);
            }
        }
        EXPECT_LT(after, 0.1 * before) << "regularisation " << regularisation;
    }
}

TEST(SBAEC, DivergenceResetsOnTheNextFrameWithoutWritingIt) {
    port::testing::LogCapture quiet;
    AecSetup s;
    s.tail = 64;
    SBAEC aec(record(s));
    Scene scene;
    SBFrame out(1, kBands);
    scene.step();
    aec.process(scene.mic, scene.far, out, 0);
    // Weights that turn the reference into an estimate far above the input.
    for (int32_t g = 0; g < kGroups; ++g)
        for (vcplx &w : aec.bandGroup(g).pairs[0].taps)
            for (int32_t lane = 0; lane < 4; ++lane) w.re[lane] = 10.0f;
    // Learning is off so that the update cannot pull the planted weights back.
    aec.setAdapt(false);
    scene.step();
    aec.process(scene.mic, scene.far, out, 0);
    ASSERT_TRUE(aec.diverged());
    EXPECT_GT(aec.outputEnergy()[0], 3.0f * aec.inputEnergy()[0]);
    SBFrame marker(1, kBands);
    // The frame after a divergence clears the weights and leaves the output as it was, so the 42s
    // must survive. A caller working in place, as the echo scene does, thus keeps its microphone
    // frame.
    for (int32_t g = 0; g < kGroups; ++g) marker.at(0, g).re[0] = 42.0f;
    scene.step();
    aec.process(scene.mic, scene.far, marker, 0);
    EXPECT_FALSE(aec.diverged());
    for (int32_t g = 0; g < kGroups; ++g) EXPECT_EQ(marker.at(0, g).re[0], 42.0f);
    for (const vcplx &w : taps(aec, 0)) EXPECT_EQ(w.re[0], 0.0f);
}

TEST(SBAEC, RoundRobinMovesItsWindowEveryFrameAndStaysOffWhenItCoversAll) {
    port::testing::LogCapture quiet;
    AecSetup s;
    s.refs = 2;
    s.refsPerInput = 2;
    s.tail = 64;
    // A window of 2 over 2 references leaves nothing to rotate, and 5 exceeds them; in both cases
    // round robin must report itself off.
    s.roundRobin = 2;
    EXPECT_FALSE(SBAEC(record(s)).roundRobin());
    s.roundRobin = 5;
    EXPECT_FALSE(SBAEC(record(s)).roundRobin());
    s.roundRobin = 1;
    SBAEC aec(record(s));
    ASSERT_TRUE(aec.roundRobin());
    // Construction applies it once and the reset again from position 0.
    EXPECT_EQ(aec.refInfo()[0].enable, 1);
    EXPECT_EQ(aec.refInfo()[1].enable, 0);
    SBFrame mic(1, kBands), far(2, kBands), out(1, kBands);
    aec.process(mic, far, out, 0);
    EXPECT_EQ(aec.refInfo()[0].enable, 0);
    EXPECT_EQ(aec.refInfo()[1].enable, 1);
    // The second frame moves the window past the last slot, so it wraps from reference 1 back to
    // reference 0.
    aec.process(mic, far, out, 0);
    EXPECT_EQ(aec.refInfo()[0].enable, 1);
}

// Echo of the second of two references only.
struct TwoReferenceScene {
    SBFrame mic{1, kBands}, far{2, kBands};
    uint32_t seed = 11;
    float next() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    }
    void step() {
        for (int32_t g = 0; g < kGroups; ++g)
            for (int32_t lane = 0; lane < 4; ++lane) {
                // The old values are read before the inner loop replaces them, so this scene needs
                // no copy of the frame. Reference 0 is unrelated noise that cannot explain the
                // echo.
                const float pr = far.at(1, g).re[lane], pi = far.at(1, g).im[lane];
                for (int32_t c = 0; c < 2; ++c) {
                    far.at(c, g).re[lane] = next();
                    far.at(c, g).im[lane] = next();
                }
                mic.at(0, g).re[lane] = 0.5f * pr + 0.01f * next();
                mic.at(0, g).im[lane] = 0.5f * pi + 0.01f * next();
            }
    }
};

TEST(SBAEC, ActiveReferenceCountAndFilterResetTakeEffectAtTheNextFrame) {
    port::testing::LogCapture quiet;
    AecSetup s;
    s.refs = 2;
    s.refsPerInput = 2;
    s.tail = 64;
    SBAEC aec(record(s));
    EXPECT_EQ(aec.activeReferenceCount(), 2);
    TwoReferenceScene scene;
    SBFrame out(1, kBands);
    // Returns the share of microphone energy left in the output over the whole run. Calls continue
    // the same scene and canceller, so run(150) serves as learning time and the run(50) after it
    // as the measurement.
    auto run = [&](int frames) {
        double in = 0.0, left = 0.0;
        for (int i = 0; i < frames; ++i) {
            scene.step();
            aec.process(scene.mic, scene.far, out, 0);
            in += energy(scene.mic, 0);
            left += energy(out, 0);
        }
        return left / in;
    };
    run(150);
    EXPECT_LT(run(50), 0.1);
    // Both requests wait for the next process() call, which applies them together: slot 1 drops
    // out and the weights are cleared.
    aec.setActiveReferenceCount(1);
    aec.requestFilterReset();
    EXPECT_EQ(aec.activeReferenceCount(), 2);  // not before the next frame
    scene.step();
    aec.process(scene.mic, scene.far, out, 0);
    EXPECT_EQ(aec.activeReferenceCount(), 1);
    EXPECT_EQ(aec.refInfo()[0].enable, 1);
    EXPECT_EQ(aec.refInfo()[1].enable, 0);
    for (int32_t g = 0; g < kGroups; ++g)
        for (int32_t lane = 0; lane < 4; ++lane) {
            ASSERT_EQ(out.at(0, g).re[lane], scene.mic.at(0, g).re[lane]);  // the clearing frame passes through
            ASSERT_EQ(out.at(0, g).im[lane], scene.mic.at(0, g).im[lane]);
        }
    // The echo comes through the reference that no longer takes part.
    EXPECT_GT(run(200), 0.5);
    // Slot 1 was cleared and then took no part, so after 200 frames its weights must still be
    // zero.
    for (const vcplx &w : aec.bandGroup(4).pairs[1].taps) EXPECT_EQ(w.re[0], 0.0f);
    // The count is limited to the 2 slots that exist. Slot 1 then starts again from zero weights,
    // which is why another 150 learning frames come before the measurement.
    aec.setActiveReferenceCount(9);  // more than the slots: all of them
    run(150);
    EXPECT_EQ(aec.activeReferenceCount(), 2);
    EXPECT_LT(run(50), 0.1);
}

TEST(SBAEC, RoundRobinStaysWithinTheActiveReferences) {
    port::testing::LogCapture quiet;
    AecSetup s;
    s.refs = 3;
    s.refsPerInput = 3;
    s.tail = 64;
    s.roundRobin = 1;
    SBAEC aec(record(s));
    ASSERT_TRUE(aec.roundRobin());
    aec.setActiveReferenceCount(2);
    SBFrame mic(1, kBands), far(3, kBands), out(1, kBands);
    std::vector<int> enabled(3, 0);
    for (int i = 0; i < 6; ++i) {
        aec.process(mic, far, out, 0);
        for (int k = 0; k < 3; ++k) enabled[static_cast<size_t>(k)] += aec.refInfo()[static_cast<size_t>(k)].enable;
    }
    // Six frames with a window of one alternate between the two active slots, three turns each;
    // slot 2 lies outside the active count and must never be enabled.
    EXPECT_EQ(enabled, (std::vector<int>{3, 3, 0}));
}

TEST(SBAEC, RvssDeltaNeverBelowItsMinimum) {
    port::testing::LogCapture quiet;
    AecSetup s;
    s.tail = 64;
    s.rvss = true;
    // The minimum is deliberately above the starting value, so delta has to be raised from 10 to
    // 20 in the first frame and held there.
    s.rvssMin = 20.0f;
    s.rvssInit = 10.0f;
    SBAEC aec(record(s));
    Scene scene;
    SBFrame out(1, kBands);
    for (int i = 0; i < 3; ++i) {
        scene.step();
        aec.process(scene.mic, scene.far, out, 0);
        for (int32_t g = 0; g < kGroups; ++g)
            for (float d : aec.aecGroup(g).delta) EXPECT_EQ(d, 20.0f);
    }
    s.rvssMin = 0.1f;
    SBAEC falling(record(s));
    float last = 10.0f;
    for (int i = 0; i < 50; ++i) {
        scene.step();
        falling.process(scene.mic, scene.far, out, 0);
        const float d = falling.aecGroup(2).delta[1];
        // With the minimum well below the start, delta may only fall or stand still from 10, and
        // must stop at 0.1.
        EXPECT_LE(d, last);
        EXPECT_GE(d, 0.1f);
        last = d;
    }
}

TEST(SBAEC, BypassCopiesTheFrame) {
    port::testing::LogCapture quiet;
    AecSetup s;
    s.bypass = true;
    SBAEC aec(record(s));
    Scene scene;
    scene.step();
    SBFrame out(1, kBands);
    aec.process(scene.mic, scene.far, out, 0);
    for (int32_t g = 0; g < kGroups; ++g) EXPECT_EQ(out.at(0, g).re[2], scene.mic.at(0, g).re[2]);
}

TEST(SBAEC, NonFiniteBurstsAndFullScaleNoiseRecoverThroughTheDivergenceRule) {
    port::testing::LogCapture quiet;
    AecSetup s;
    s.tail = 64;
    SBAEC aec(record(s));
    Scene scene;
    SBFrame out(1, kBands);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 400; ++i) {
        scene.step();
        // The bad values go in after step(), which would overwrite them. The infinite reference of
        // frame 109 still reaches the microphone in frame 110, because step() builds the echo from
        // the frame before. g % 4 spreads the NaNs over all four lanes.
        if (i >= 100 && i < 110)
            for (int32_t g = 0; g < kGroups; ++g) {
                scene.mic.at(0, g).re[g % 4] = nan;
                scene.far.at(0, g).im[1] = std::numeric_limits<float>::infinity();
            }
        // Replaces the microphone's real parts with noise of up to 1e4 that the reference cannot
        // explain. The bursts end at frame 159, which leaves 240 clean frames to recover and learn
        // the echo again.
        if (i >= 150 && i < 160)
            for (int32_t g = 0; g < kGroups; ++g)
                for (int32_t lane = 0; lane < 4; ++lane) scene.mic.at(0, g).re[lane] = 1e4f * scene.next();
        aec.process(scene.mic, scene.far, out, 0);
    }
    for (int32_t g = 0; g < kGroups; ++g)
        for (int32_t lane = 0; lane < 4; ++lane) ASSERT_TRUE(std::isfinite(out.at(0, g).re[lane]));
    EXPECT_LT(energy(out, 0), 0.1 * energy(scene.mic, 0));
}

}  // namespace
