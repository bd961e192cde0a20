// AEC_V2 with its vector operations: the echo scene of tests/sbaec_ref.py
// through a 256-point bank with a 128-sample hop, measured with scipy's welch;
// route changes, the fast phase, the step table, divergence and the vector
// operations' edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/aec_v2.h"
#include "voxdsp/filter_bank.h"

namespace {

using voxdsp::AecV2Vector;
using voxdsp::ConfAEC_V2;
using voxdsp::Frame;
using voxdsp::SBFrame;

// A frame holds 128 complex bands packed four to a vector group, which is why the loops over bands
// run to kBands / 4 = 32 groups with four lanes each.
constexpr int32_t kFft = 256, kHop = 128, kBands = kFft / 2;

// The reference counts differ by route on purpose: none without playback, one for Bluetooth and
// refs for the other routes. With refs = 2 the route test can therefore tell from activeRefs()
// which of these entries was used.
ConfAEC_V2 config(int32_t mics = 1, int32_t refs = 1) {
    ConfAEC_V2 c;
    c.numMics = mics;
    c.numRefs = refs;
    c.activeRefsInternal = refs;
    c.activeRefsNoPlayback = 0;
    c.activeRefsLineout = refs;
    c.activeRefsOxa = refs;
    c.activeRefsBluetooth = 1;
    c.tailLength = 120;
    c.fftLen = kFft;
    c.errStartFreq = 200;
    c.errStopFreq = 4000;
    return c;
}

// Reaches the filter to set or read it.
class OpenAec : public AecV2Vector {
public:
    using AecV2Vector::AecV2Vector;
    // Hands out the filter itself, not a copy, so a test can overwrite the coefficients between
    // two process calls.
    std::vector<float> &filterRe() { return m_filtRe; }
    const std::vector<float> &normalisedRe() const { return m_normRe; }
};

// Writes the bare elements in the machine's own byte order, with no header, so a reader has to
// take the count from the file size. The stream closes on return, so the data is on file before
// the checking program is started.
template <typename T>
void writeRaw(const std::string &path, const std::vector<T> &v) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

// Sets a playing state with adaptation on. The tests vary only the device, which picks the route,
// and the product, which picks the entry of the step table once the fast phase is over.
void playing(voxdsp::AEC_V2 &aec, int32_t device = 0, float product = 1.0f) {
    aec.setState(true, true, true, false, false, false, false, product, 1.0f, device);
}

TEST(AecV2, EchoSceneErleAndDoubleTalkMeasuredWithWelch) {
    port::testing::LogCapture quiet;
    const voxdsp_test::DspReference &ref = voxdsp_test::reference("sbaec_ref.py");
    const std::vector<float> far = ref.f32("aec_far"), mic = ref.f32("aec_mic"), near = ref.f32("aec_near");
    std::vector<float> prototype = ref.f32("aec_prototype_1024");
    const int32_t length = static_cast<int32_t>(prototype.size());
    // Both directions use one record that points into prototype, so that vector must stay alive
    // and keep its size while the banks are built.
    const voxdsp::ConfDFTFilterBank analysis{kFft, kHop, length, prototype.data()}, synthesis = analysis;
    // Each signal has its own analysis and synthesis bank because a bank carries history from hop
    // to hop. Sending the untouched microphone and near end through the same pair of banks gives
    // them the delay of the canceller's output, so the three recordings line up in time.
    voxdsp::AnalysisBank micBank(1, analysis), farBank(1, analysis), nearBank(1, analysis);
    voxdsp::SynthesisFront outSynth(1, synthesis, 0), micSynth(1, synthesis, 0), nearSynth(1, synthesis, 0);
    AecV2Vector aec(config());
    Frame<float> in(1, kHop), out(1, kHop);
    SBFrame micSub(1, kBands), farSub(1, kBands), nearSub(1, kBands), work(1, kBands);
    std::vector<float> micOut, aecOut, nearOut;
    // The output frame is shared by the three synthesis banks, so each hop has to be appended
    // before the next call overwrites it. Taking a pointer range assumes that the samples of a
    // channel lie next to each other.
    auto push = [&](voxdsp::SynthesisFront &s, const SBFrame &sub, std::vector<float> &to) {
        s.selectOutput(sub, 0, out);
        to.insert(to.end(), &out.at(0, 0), &out.at(0, 0) + kHop);
    };
    auto analyse = [&](voxdsp::AnalysisBank &b, const std::vector<float> &x, size_t start, SBFrame &sub) {
        for (int32_t i = 0; i < kHop; ++i) in.at(0, i) = x[start + i];
        b.process(in, sub);
    };
    // Only the length of far bounds the loop, so mic and near must be at least as long. A tail
    // shorter than one hop is dropped.
    for (size_t start = 0; start + kHop <= far.size(); start += kHop) {
        analyse(micBank, mic, start, micSub);
        analyse(farBank, far, start, farSub);
        analyse(nearBank, near, start, nearSub);
        playing(aec);
        aec.process(micSub, farSub, work);
        push(outSynth, work, aecOut);
        push(micSynth, micSub, micOut);
        push(nearSynth, nearSub, nearOut);
    }
    port::testing::TempRoot root;
    const std::string m = root.at("mic.f32"), y = root.at("out.f32"), n = root.at("near.f32");
    writeRaw(m, micOut);
    writeRaw(y, aecOut);
    writeRaw(n, nearOut);
    // The checker must exit with 0 and print the ERLE followed by the near-end figure. Its exit
    // code is tested before the text is parsed, and its output becomes the failure message.
    const port::testing::ProgramResult check = port::testing::runProgram(
        DSP_PYTHON, {std::string(DSP_TEST_DIR) + "/sbaec_check.py", m, y, n, "9.0"});
    ASSERT_EQ(check.code, 0) << check.output;
    std::istringstream figures(check.output);
    double erle = 0, nearDb = 0;
    ASSERT_TRUE(figures >> erle >> nearDb) << check.output;
    std::printf("AEC_V2: ERLE %.2f dB, near end in double talk %.2f dB, smoothed ERLE %.2f dB\n", erle, nearDb,
                aec.erleSmoothed(0));
    // An ERLE of 20 dB leaves at most a hundredth of the echo power. The near end may move by 3 dB
    // either way, about a factor of two in power.
    EXPECT_GE(erle, 20.0);
    EXPECT_LE(std::fabs(nearDb), 3.0);
}

TEST(AecV2, RouteChangesResetOnce) {
    port::testing::LogCapture log;
    AecV2Vector aec(config(1, 2));
    // The constructor logs a reset of its own, so every later count starts from 1.
    EXPECT_EQ(log.count("AEC_V2 reset"), 1);
    playing(aec, 0);
    EXPECT_EQ(aec.route(), voxdsp::AEC_V2::kRouteInternal);
    EXPECT_EQ(log.count("AEC_V2 reset"), 1);  // the first route is no change
    // Devices 4 and 128 share route 2, so a new device alone does not reset. Device 32 gives route
    // 4 even with the oxa flag set, and no playback gives route 0 whatever else is set. The routes
    // 1, 2, 2, 4, 3, 0, 1 change five times, which ends the count at 6.
    struct Case {
        bool playing, oxa;
        int32_t device, route, refs;
    } cases[] = {{true, false, 0, 1, 2},  {true, false, 4, 2, 2},   {true, false, 128, 2, 2}, {true, true, 32, 4, 1},
                 {true, true, 1, 3, 2},   {false, true, 4, 0, 0},   {true, false, 0, 1, 2}};
    int expected = 1;
    int32_t last = voxdsp::AEC_V2::kRouteInternal;
    for (const Case &k : cases) {
        aec.setState(true, true, k.playing, k.oxa, false, false, false, 1.0f, 1.0f, k.device);
        EXPECT_EQ(aec.route(), k.route);
        EXPECT_EQ(aec.activeRefs(), k.refs);
        if (k.route != last) ++expected;
        last = k.route;
        EXPECT_EQ(log.count("AEC_V2 reset"), expected);
        // Repeating the same state must leave the count alone, since a caller may set the state
        // before every frame.
        aec.setState(true, true, k.playing, k.oxa, false, false, false, 1.0f, 1.0f, k.device);
        EXPECT_EQ(log.count("AEC_V2 reset"), expected);
    }
}

TEST(AecV2, FastPhaseStepThenTheTable) {
    port::testing::LogCapture quiet;
    AecV2Vector aec(config());
    SBFrame mic(1, kBands), far(1, kBands), out(1, kBands);
    // The product of 0.3 would pick an entry between 32 and 48, so a step below 0.18. Reading
    // exactly 1 on each of these frames shows that the table is not consulted yet.
    for (int32_t f = 0; f < voxdsp::AEC_V2::kFastPhaseFrames; ++f) {
        playing(aec, 0, 0.3f);
        aec.process(mic, far, out);
        ASSERT_EQ(aec.lastStep(0), 1.0f) << f;
    }
    // The index is the product times 128, so 0.5 gives 64. A product of 3 would give 384 and is
    // held at the last entry, and 0 reads the first entry, which is small but not zero.
    playing(aec, 0, 0.5f);  // index 64
    aec.process(mic, far, out);
    EXPECT_FLOAT_EQ(aec.lastStep(0), 0.574707f);
    playing(aec, 0, 3.0f);  // beyond 1: entry 127
    aec.process(mic, far, out);
    EXPECT_EQ(aec.lastStep(0), 1.0f);
    playing(aec, 0, 0.0f);
    aec.process(mic, far, out);
    EXPECT_FLOAT_EQ(aec.lastStep(0), 0.00074637f);
    const std::pair<int32_t, float> anchors[] = {{8, 0.00190372f}, {32, 0.030783f}, {48, 0.171584f},
                                                 {61, 0.516638f},  {80, 0.898396f}, {96, 0.983329f}};
    for (const auto &a : anchors) EXPECT_FLOAT_EQ(voxdsp::AEC_V2::stepTable(a.first), a.second);
    // Equal neighbours pass here; the table only has to be free of falls.
    for (int32_t i = 1; i < 128; ++i) EXPECT_GE(voxdsp::AEC_V2::stepTable(i), voxdsp::AEC_V2::stepTable(i - 1));
}

TEST(AecV2, ZeroFilterPassesTheMicrophoneAndDivergenceIsFlagged) {
    port::testing::LogCapture quiet;
    OpenAec aec(config());
    SBFrame mic(1, kBands), far(1, kBands), out(1, kBands);
    uint32_t s = 3;
    // A linear congruential generator: the unsigned product wraps modulo 2^32, and the result read
    // as signed and divided by 2^31 lies between -1 and 1. The fixed seed repeats the same samples
    // on each run; from 3 the first state is 1018897798, which gives about 0.4745.
    auto next = [&] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(s)) / 2147483648.0f;
    };
    for (int32_t g = 0; g < kBands / 4; ++g)
        for (int32_t lane = 0; lane < 4; ++lane) {
            mic.at(0, g).re[lane] = next();
            mic.at(0, g).im[lane] = next();
            far.at(0, g).re[lane] = next();
        }
    // With adaptation off the step is 0 and the filter keeps its initial zeros. The echo estimate
    // is then zero, so the output has to equal the microphone exactly and not just closely.
    aec.setState(false, true, true, false, false, false, false, 1.0f, 1.0f, 0);  // no adaptation
    aec.process(mic, far, out);
    for (int32_t g = 0; g < kBands / 4; ++g)
        for (int32_t lane = 0; lane < 4; ++lane) ASSERT_EQ(out.at(0, g).re[lane], mic.at(0, g).re[lane]);
    EXPECT_FALSE(aec.divergenceDetected());
    for (float v : aec.filterRe()) ASSERT_EQ(v, 0.0f);  // a step of 0: untouched
    // A filter that turns the reference into an echo far above the microphone.
    std::fill(aec.filterRe().begin(), aec.filterRe().end(), 50.0f);
    const std::vector<float> normalised = aec.normalisedRe();
    // Coefficients of 50 against a microphone no larger than 1 make the estimate dominate the
    // output. More power leaves than came in, so the ERLE in dB turns negative and the divergence
    // flag is raised.
    aec.setState(true, true, true, false, false, false, false, 0.0f, 0.0f, 0);
    aec.process(mic, far, out);
    EXPECT_TRUE(aec.divergenceDetected());
    EXPECT_LT(aec.erleInstant(0), 0.0f);
    aec.reset();
    EXPECT_EQ(aec.erleInstant(0), 0.0f);  // no powers yet
}

}  // namespace
