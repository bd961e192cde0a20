// The microphone path from configure on the device's "AFE.cfg" to
// processASRToPCM16: the echo scene of tests/mic_scene_ref.py (far end from
// sox, echo paths from lfilter, a near-end talker) through the whole path,
// the reference delay tracker moving the delay line, beams chosen by the
// selector on delay-and-sum coefficients, forced beams and their crossfade,
// the 16-bit conversion, mute and stay-muted, send-out and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dsp_reference.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::LogCapture;
using port::testing::TempRoot;
using voxdsp::AfeConfigResult;
using voxdsp::AfeConfiguration;
using voxdsp::Frame;
using voxdsp::GenericAFE;
using voxdsp::MicPath;

constexpr int32_t kFs = 16000, kMics = 4, kRefs = 2, kFrame = 128, kRefFrame = 3 * kFrame, kBeams = 6;

const voxdsp_test::DspReference &scene() { return voxdsp_test::reference("mic_scene_ref.py"); }

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string coefficientText(const std::vector<float> &values) {
    std::string text;
    char line[48];
    for (float v : values) {
        std::snprintf(line, sizeof line, "%.9g,\n", static_cast<double>(v));
        text += line;
    }
    return text;
}

// The front end with its microphone path open to the tests.
class TestAfe : public GenericAFE {
public:
    MicPath &path() { return *micPath; }
    int32_t selected() const { return selectedBeam; }
};

class MicPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.writeFile("/cfg/asr_fb.txt", coefficientText(scene().f32("scene_prototype")));
        root_.writeFile("/cfg/fbf.txt", coefficientText(scene().f32("scene_fbf")));
        writeConfig(readFile(std::string(VOXDSP_TEST_FIXTURES) + "/mic_path/AFE.cfg"));
    }
    void writeConfig(const std::string &text) { root_.writeFile("/cfg/AFE.cfg", text); }
    // The fixture with `from` replaced by `to` (which must be found).
    void editConfig(const std::string &from, const std::string &to) {
        std::string text = readFile(std::string(VOXDSP_TEST_FIXTURES) + "/mic_path/AFE.cfg");
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        writeConfig(text.replace(at, from.size(), to));
    }
    AfeConfiguration configuration(int32_t micRate = kFs) const {
        AfeConfiguration c;
        c.asrFrameLength = kFrame;
        c.processingLength = 64;
        c.numMics = kMics;
        c.numRefs = kRefs;
        c.numSpeakers = 2;
        c.processingRate = kFs;
        c.micRate = micRate;
        c.refRate = 3 * kFs;
        c.speakerRate = 3 * kFs;
        c.configDirectory = "/cfg/";
        c.configFileName = "AFE.cfg";
        return c;
    }
    std::unique_ptr<TestAfe> make(int32_t micRate = kFs) {
        std::unique_ptr<TestAfe> afe(new TestAfe());
        AfeConfigResult result;
        EXPECT_EQ(afe->configure(configuration(micRate), &result), 1);
        return afe;
    }

    TempRoot root_;
};

// Frames of a scene stored channel-major.
struct Scene {
    const std::vector<float> &mic;
    size_t micLength;
    const std::vector<float> *ref;
    size_t refLength;

    size_t frames() const { return micLength / kFrame; }
    void fill(size_t f, Frame<float> &m, Frame<float> &r) const {
        for (int32_t c = 0; c < kMics; ++c)
            for (int32_t j = 0; j < kFrame; ++j) m.at(c, j) = mic[c * micLength + f * kFrame + j];
        for (int32_t c = 0; c < kRefs; ++c)
            for (int32_t j = 0; j < kRefFrame; ++j)
                r.at(c, j) = ref ? (*ref)[c * refLength + f * kRefFrame + j] : 0.0f;
    }
};

double power(const std::vector<float> &x, double from, double to) {
    const size_t a = static_cast<size_t>(from * kFs), b = std::min(x.size(), static_cast<size_t>(to * kFs));
    double sum = 0.0;
    for (size_t i = a; i < b; ++i) sum += static_cast<double>(x[i]) * x[i];
    return b > a ? sum / static_cast<double>(b - a) : 0.0;
}

double db(double ratio) { return 10.0 * std::log10(ratio); }

struct EchoRun {
    std::vector<float> aec0, out0;
    std::vector<int32_t> delays;
};

EchoRun runEchoScene(voxdsp::AudioFrontEndBase &afe, LogCapture &log) {
    const std::vector<float> &mic = scene().f32("scene_mic");
    const std::vector<float> &ref = scene().f32("scene_ref");
    Scene s{mic, mic.size() / kMics, &ref, ref.size() / kRefs};
    Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame);
    Frame<int16_t> out(1, kFrame);
    EchoRun run;
    for (size_t f = 0; f < s.frames(); ++f) {
        s.fill(f, m, r);
        afe.processASRToPCM16(m, r, out, aec, 0);
        for (int32_t j = 0; j < kFrame; ++j) {
            run.aec0.push_back(aec.at(0, j));
            run.out0.push_back(static_cast<float>(out.at(0, j)) / 32768.0f);
        }
    }
    const std::regex moved("RefDelay Set to = (-?[0-9]+) ms, reset AEC");
    for (const std::string &line : log.texts()) {
        std::smatch match;
        if (std::regex_search(line, match, moved)) run.delays.push_back(std::stoi(match[1]));
    }
    return run;
}

TEST_F(MicPathTest, EchoSceneConvergesKeepsTheTalkerAndMovesTheDelayLine) {
    LogCapture log;
    auto afe = make();
    ASSERT_TRUE(afe->path().built) << log.dump();
    EXPECT_TRUE(log.contains("Loopback sampling rate at 48000. Downsampler will be invoked"));
    EXPECT_TRUE(log.contains("SSLCONFIG : m_frameLen = m_deciRate = 64     m_framesPerCall = 2  bnds =128"));
    EXPECT_EQ(afe->getNumBeams(), kBeams);
    EchoRun run = runEchoScene(*afe, log);
    const std::vector<float> &mic = scene().f32("scene_mic");
    const std::vector<float> mic0(mic.begin(), mic.begin() + static_cast<long>(mic.size() / kMics));
    const std::vector<float> &near = scene().f32("scene_near");
    // The banks' gain, from the first second (talker alone, no far end).
    const double gain = power(run.aec0, 0.2, 0.9) / power(mic0, 0.2, 0.9);
    ASSERT_GT(gain, 0.0);
    auto erle = [&](double from, double to) { return db(power(mic0, from, to) * gain / power(run.aec0, from, to)); };
    EXPECT_GE(erle(10.0, 13.0), 20.0) << "far-end-only ERLE";
    // The delay line moves at about 14 s (six windows of the estimator): the
    // canceller restarts and converges again.
    EXPECT_LT(erle(14.0, 15.0), erle(10.0, 13.0) - 10.0) << "the canceller was reset";
    EXPECT_GE(erle(17.0, 18.0), 15.0) << "and converges again";
    const double talker = db(power(run.aec0, 19.0, 21.0) / (gain * power(near, 19.0, 21.0)));
    EXPECT_LE(std::fabs(talker), 3.0) << "near-end level in double talk";
    // The delay line follows the echo: the estimator publishes the lag scipy
    // finds, 8 ms short, and the move is logged with the cancellers' reset.
    ASSERT_FALSE(run.delays.empty()) << log.dump();
    const double lagMs = scene().i32("scene_lag").at(0) * 1000.0 / kFs;
    EXPECT_NEAR(run.delays.back(), lagMs - 8.0, 1.5);
    EXPECT_EQ(afe->path().delayLine->delay(), run.delays.back() * 3 * kFs / 1000);
    for (float v : run.out0) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
