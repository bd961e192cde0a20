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
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "afe_test_support.h"
#include "dsp_reference.h"
#include "afe_control.h"
#include "generic_afe.h"
#include "playback_path.h"
#include "mic_path.h"
#include "room_adaptation.h"
#include "voxdsp/afe_detection.h"
#include "voxdsp/wav_reader.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_log.h"

namespace {

using afetest::readFile;

using port::testing::LogCapture;
using port::testing::TempRoot;
using voxdsp::AfeConfigResult;
using voxdsp::AfeConfiguration;
using voxdsp::Frame;
using voxdsp::MicPath;

constexpr int32_t kFs = 16000, kMics = 4, kRefs = 2, kFrame = 128, kRefFrame = 3 * kFrame, kBeams = 6;
constexpr int32_t kSub = 64;  // one sub-block of the processing

const voxdsp_test::DspReference &scene() { return voxdsp_test::reference("mic_scene_ref.py"); }

std::string coefficientText(const std::vector<float> &values) {
    std::string text;
    char line[48];
    for (float v : values) {
        std::snprintf(line, sizeof line, "%.9g,\n", static_cast<double>(v));
        text += line;
    }
    return text;
}

// The product's front end with its microphone path open to the tests.
class TestAfe : public voxdsp::ProductAFE {
public:
    MicPath &path() { return *micPath; }
    const voxdsp::RoomAdaptationPath &room() const { return *roomPath; }
    int32_t selected() const { return selectedBeam; }
    void setDevice(uint32_t flags) { context.deviceFlags = flags; }
    voxdsp::MicPathExtras &extras() { return *micPath->extras; }
    bool hasExtras() const { return static_cast<bool>(micPath->extras); }
    voxdsp::AfeControl &controls() { return *control; }
    void setInCall(int32_t on) { playbackPath->inCall = on; }
    void select(int32_t beam) { selectedBeam = beam; }
    voxdsp::FalseWWPrevention *falseWake() { return falseWWPrevention.get(); }
};

class MicPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.writeFile("/cfg/asr_fb.txt", coefficientText(scene().f32("scene_prototype")));
        root_.writeFile("/cfg/fbf.txt", coefficientText(scene().f32("scene_fbf")));
        root_.writeFile("/cfg/fbf_v2.txt", coefficientText(scene().f32("scene_fbf_v2")));
        writeConfig(readFile(std::string(VOXDSP_TEST_FIXTURES) + "/mic_path/AFE.cfg"));
    }
    void writeConfig(const std::string &text) { root_.writeFile("/cfg/AFE.cfg", text); }
    // The fixture with `from` replaced by `to` (which must be found).
    void editConfig(const std::string &from, const std::string &to) { editConfig({{from, to}}); }
    void editConfig(const afetest::ConfigEdits &edits) {
        afetest::writeEditedConfig(root_, readFile(std::string(VOXDSP_TEST_FIXTURES) + "/mic_path/AFE.cfg"), edits);
    }
    // The echo figures of a run, measured by scipy's welch (tests/mic_path_check.py).
    std::map<std::string, double> measureEcho(const std::vector<float> &aec0) {
        const std::vector<float> &mic = scene().f32("scene_mic");
        const std::vector<float> mic0(mic.begin(), mic.begin() + static_cast<long>(mic.size() / kMics));
        auto raw = [](const std::vector<float> &v) {
            return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(float));
        };
        root_.writeFile("/run/mic0.f32", raw(mic0));
        root_.writeFile("/run/aec0.f32", raw(aec0));
        root_.writeFile("/run/near.f32", raw(scene().f32("scene_near")));
        const port::testing::ProgramResult check = port::testing::runProgram(
            DSP_PYTHON, {std::string(DSP_TEST_DIR) + "/mic_path_check.py", root_.at("/run")});
        EXPECT_EQ(check.code, 0) << check.output;
        std::printf("%s", check.output.c_str());
        std::map<std::string, double> figure;
        std::istringstream lines(check.output);
        for (std::string name; lines >> name;) lines >> figure[name];
        return figure;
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
    // Frames of one sub-block each.
    AfeConfiguration subBlockConfiguration() const {
        AfeConfiguration c = configuration();
        c.asrFrameLength = kSub;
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

// Frames of a scene stored channel-major; without a reference the
// reference frames are silent.
struct Scene {
    std::vector<float> mic, ref;
    size_t micLength = mic.size() / kMics, refLength = ref.size() / kRefs;

    size_t frames() const { return micLength / kFrame; }
    void fill(size_t f, Frame<float> &m, Frame<float> &r) const {
        for (int32_t c = 0; c < kMics; ++c)
            for (int32_t j = 0; j < kFrame; ++j) m.at(c, j) = mic[c * micLength + f * kFrame + j];
        for (int32_t c = 0; c < kRefs; ++c)
            for (int32_t j = 0; j < kRefFrame; ++j)
                r.at(c, j) = ref.empty() ? 0.0f : ref[c * refLength + f * kRefFrame + j];
    }
};

// A scene played frame by frame through the front end, with the frames it
// plays in: the microphones and reference filled from the scene, the AEC
// output, processASR's output (`outChannels` channels) and
// processASRToPCM16's.
struct ScenePlayer {
    Scene source;
    Frame<float> m{kMics, kFrame}, r{kRefs, kRefFrame}, aec{kMics, kFrame}, out;
    Frame<int16_t> pcm{1, kFrame};

    explicit ScenePlayer(std::vector<float> mic, std::vector<float> ref = {}, int32_t outChannels = 1)
        : source{std::move(mic), std::move(ref)}, out(outChannels, kFrame) {}

    size_t frames() const { return source.frames(); }
    void fill(size_t f) { source.fill(f, m, r); }
    // `count` frames from frame `first` (fewer at the scene's end) through
    // processASR; `after` runs after each with its index. Returns the
    // frame after the last one played.
    size_t asr(voxdsp::AudioFrontEndBase &afe, size_t first, size_t count,
               const std::function<void(size_t)> &after = {}) {
        return play(first, count, after, [&] { afe.processASR(m, r, out, aec); });
    }
    // The same through processASRToPCM16.
    size_t pcm16(voxdsp::AudioFrontEndBase &afe, size_t first, size_t count,
                 const std::function<void(size_t)> &after = {}) {
        return play(first, count, after, [&] { afe.processASRToPCM16(m, r, pcm, aec, 0); });
    }

private:
    template <typename Process>
    size_t play(size_t first, size_t count, const std::function<void(size_t)> &after, Process process) {
        const size_t end = std::min(first + count, frames());
        size_t f = first;
        for (; f < end; ++f) {
            fill(f);
            process();
            if (after) after(f);
        }
        return f;
    }
};

// The echo scene (`name` "scene") or another with microphones and reference
// stored alike ("ara_scene").
ScenePlayer echoScene(const std::string &name = "scene", int32_t outChannels = 1) {
    return ScenePlayer(scene().f32(name + "_mic"), scene().f32(name + "_ref"), outChannels);
}

// A talker from the direction of beam `beam`, no far end.
ScenePlayer beamScene(int32_t beam) { return ScenePlayer(scene().f32("beam_scene_" + std::to_string(beam))); }

double power(const std::vector<float> &x, double from, double to) {
    const size_t a = static_cast<size_t>(from * kFs), b = std::min(x.size(), static_cast<size_t>(to * kFs));
    double sum = 0.0;
    for (size_t i = a; i < b; ++i) sum += static_cast<double>(x[i]) * x[i];
    return b > a ? sum / static_cast<double>(b - a) : 0.0;
}

// Whether each needle is on some line of the log.
bool everyLine(const LogCapture &log, const std::vector<std::string> &needles) {
    for (const std::string &needle : needles)
        if (!log.contains(needle)) {
            std::printf("not logged: %s\n", needle.c_str());
            return false;
        }
    return true;
}

double db(double ratio) { return 10.0 * std::log10(ratio); }

std::vector<float> micChannel0(const std::vector<float> &mic) {
    return std::vector<float>(mic.begin(), mic.begin() + static_cast<long>(mic.size() / kMics));
}

struct EchoRun {
    std::vector<float> aec0, out0;
    std::vector<int32_t> delays;
};

EchoRun runEchoScene(voxdsp::AudioFrontEndBase &afe, LogCapture &log) {
    ScenePlayer play = echoScene();
    EchoRun run;
    play.pcm16(afe, 0, play.frames(), [&](size_t) {
        for (int32_t j = 0; j < kFrame; ++j) {
            run.aec0.push_back(play.aec.at(0, j));
            run.out0.push_back(static_cast<float>(play.pcm.at(0, j)) / 32768.0f);
        }
    });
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
    const std::map<std::string, double> figure = measureEcho(run.aec0);
    EXPECT_GE(figure.at("erle_10_13"), 20.0) << "far-end-only ERLE";
    // The delay line moves at about 14 s (six windows of the estimator): the
    // canceller restarts and converges again.
    EXPECT_LT(figure.at("erle_14_15"), figure.at("erle_10_13") - 10.0) << "the canceller was reset";
    EXPECT_GE(figure.at("erle_17_18"), 15.0) << "and converges again";
    EXPECT_LE(std::fabs(figure.at("talker_db")), 3.0) << "near-end level in double talk";
    // The delay line follows the echo: the estimator publishes the lag scipy
    // finds, 8 ms short, and the move is logged with the cancellers' reset.
    ASSERT_EQ(run.delays.size(), 1u) << "later estimates within the 4 ms margins leave the line";
    const double lagMs = scene().i32("scene_lag").at(0) * 1000.0 / kFs;
    EXPECT_NEAR(run.delays.back(), lagMs - 8.0, 1.5);
    EXPECT_EQ(afe->path().delayLine->delay(), run.delays.back() * 3 * kFs / 1000);
    for (float v : run.out0) ASSERT_TRUE(std::isfinite(v));
    // The false-wake window holds the block's last levels: the echo measure
    // of a converged canceller.
    voxdsp::VadInfo info;
    afe->getVADInfo(&info);
    EXPECT_GT(info.averageLevel, 0.0f);
    EXPECT_EQ(afe->getFalseWakeLevel(), info.averageLevel);
}


// Speech from the far end (tests/speech_echo_ref.py): espeak-ng on both
// loudspeakers through room responses whose direct path is 8 ms late, a
// near-end talker in double talk from 13 to 16 s, played through the
// configuration of "/cfg/AFE.cfg" in sub-blocks of `hop` samples, one per
// frame, so the canceller's divergence flag is seen on every sub-block it
// is raised on. With the shipped tuning the echo is 30 dB down by the tenth
// second of data and stays there after the double talk, which never resets
// the canceller (nor does anything else in the scene).
void expectSpeechEchoCancelled(int32_t hop, const TempRoot &root) {
    const voxdsp_test::DspReference &speech = voxdsp_test::reference("speech_echo_ref.py");
    const std::vector<float> mic = speech.f32("speech_mic"), ref = speech.f32("speech_ref");
    const size_t length = mic.size() / kMics, refLength = ref.size() / kRefs, frames = length / hop;
    ASSERT_GE(refLength, frames * 3 * hop);
    std::unique_ptr<TestAfe> afe(new TestAfe());
    AfeConfiguration configuration;
    configuration.asrFrameLength = configuration.processingLength = hop;
    configuration.numMics = kMics;
    configuration.numRefs = kRefs;
    configuration.numSpeakers = 2;
    configuration.processingRate = configuration.micRate = kFs;
    configuration.refRate = configuration.speakerRate = 3 * kFs;
    configuration.configDirectory = "/cfg/";
    configuration.configFileName = "AFE.cfg";
    AfeConfigResult result;
    ASSERT_EQ(afe->configure(configuration, &result), 1);
    ASSERT_TRUE(afe->path().aec);
    Frame<float> m(kMics, hop), r(kRefs, 3 * hop), aec(kMics, hop), out(1, hop);
    std::vector<float> aec0;
    std::vector<double> resets;  // data seconds
    for (size_t f = 0; f < frames; ++f) {
        for (int32_t c = 0; c < kMics; ++c) std::copy_n(&mic[c * length + f * hop], hop, &m.at(c, 0));
        for (int32_t c = 0; c < kRefs; ++c) std::copy_n(&ref[c * refLength + f * 3 * hop], 3 * hop, &r.at(c, 0));
        afe->processASR(m, r, out, aec);
        if (afe->path().aec->diverged()) resets.push_back(static_cast<double>(f * hop) / kFs);
        aec0.insert(aec0.end(), &aec.at(0, 0), &aec.at(0, 0) + hop);
    }
    EXPECT_TRUE(resets.empty()) << resets.size() << " divergence resets, the first at " << resets.front() << " s";

    auto raw = [](const std::vector<float> &v, size_t count) {
        return std::string(reinterpret_cast<const char *>(v.data()), std::min(count, v.size()) * sizeof(float));
    };
    root.writeFile("/speech/mic0.f32", raw(mic, aec0.size()));
    root.writeFile("/speech/near.f32", raw(speech.f32("speech_near"), aec0.size()));
    root.writeFile("/speech/aec0.f32", raw(aec0, aec0.size()));
    const port::testing::ProgramResult check = port::testing::runProgram(
        DSP_PYTHON, {std::string(DSP_TEST_DIR) + "/speech_echo_check.py", root.at("/speech"), "aec0"});
    ASSERT_EQ(check.code, 0) << check.output;
    std::printf("%s", check.output.c_str());
    std::map<std::string, double> figure;
    std::istringstream lines(check.output);
    for (std::string name, key; lines >> name >> key;) lines >> figure[key];
    ASSERT_TRUE(figure.count("erle_9_10") && figure.count("erle_17_18") && figure.count("talker_db")) << check.output;
    for (int32_t second = 9; second < 24; ++second) {
        const std::string key = "erle_" + std::to_string(second) + "_" + std::to_string(second + 1);
        // The second right after the double talk may still be settling.
        if (!figure.count(key) || second == 16) continue;
        EXPECT_GE(figure.at(key), 30.0) << key;
    }
    EXPECT_GE(figure.at("erle_16_17"), 20.0) << "the canceller held through the double talk";
    EXPECT_LE(std::fabs(figure.at("talker_db")), 3.0) << "the near-end talker keeps its level";
}

// The device's own "AFE.cfg", which the main job installs: 80-sample
// sub-blocks, its bank's prototype from device/filter_bank_prototype.py.
TEST_F(MicPathTest, SpeechEchoThroughTheDevicesConfigurationConvergesAndDoubleTalkNeverResetsIt) {
    const port::testing::ProgramResult prototype =
        port::testing::runProgram(DSP_PYTHON, {std::string(VOXDSP_DEVICE_DIR) + "/filter_bank_prototype.py"});
    ASSERT_EQ(prototype.code, 0) << prototype.output;
    root_.writeFile("/cfg/asr_fb.txt", prototype.output);
    writeConfig(readFile(std::string(VOXDSP_DEVICE_DIR) + "/rootfs/vendor/etc/audio-algorithms/AFE.cfg"));
    expectSpeechEchoCancelled(80, root_);
}

// The tests' fixture: 64-sample sub-blocks, with the beam formers.
TEST_F(MicPathTest, SpeechEchoThroughTheFixtureConvergesAndDoubleTalkNeverResetsIt) {
    expectSpeechEchoCancelled(kSub, root_);
}

// A tone on every microphone, no far end: enough to see the path run.
void toneFrame(Frame<float> &m, Frame<float> &r, size_t f, int32_t rate, float amplitude = 0.1f) {
    const double w = 2.0 * M_PI * 1000.0 / rate;
    for (int32_t c = 0; c < m.channels; ++c)
        for (int32_t j = 0; j < m.capacity; ++j)
            m.at(c, j) = amplitude * static_cast<float>(std::sin(w * static_cast<double>(f * m.capacity + j)));
    for (int32_t i = 0; i < r.total; ++i) r.data[i] = 0.0f;
}

bool allZero(const Frame<int16_t> &out) {
    for (int32_t i = 0; i < out.total; ++i)
        if (out.data[i] != 0) return false;
    return true;
}

TEST_F(MicPathTest, MicrophonesAtThreeTimesTheProcessingRatePassTheDownsampler) {
    LogCapture log;
    auto afe = make(3 * kFs);
    ASSERT_TRUE(afe->path().built) << log.dump();
    EXPECT_TRUE(afe->path().micDownsample);
    EXPECT_FALSE(log.contains("Microphone sampling rate must be"));
    Frame<float> m(kMics, 3 * kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame);
    Frame<int16_t> out(1, kFrame);
    double energy = 0.0;
    for (size_t f = 0; f < 50; ++f) {
        toneFrame(m, r, f, 3 * kFs);
        afe->processASRToPCM16(m, r, out, aec, 0);
        if (f >= 40)
            for (int32_t j = 0; j < kFrame; ++j) energy += static_cast<double>(out.at(0, j)) * out.at(0, j);
    }
    // A 0.1 tone keeps roughly its level through downsampler, banks and beams.
    const double rms = std::sqrt(energy / (10.0 * kFrame)) / 32768.0;
    EXPECT_GT(rms, 0.02);
    EXPECT_LT(rms, 0.3);
}

TEST_F(MicPathTest, UnsupportedRatesStopTheBuildAndTheOutputStaysSilent) {
    struct Case {
        int32_t micRate, refRate;
        const char *message;
    } cases[] = {
        {32000, 48000, "Microphone sampling rate must be 16000 or 48000 Hz (now is 32000)"},
        {16000, 44100, "Loopback sampling rate at 44100. Only 16000 Hz 48000 Hz sampling rates supported"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        std::unique_ptr<TestAfe> afe(new TestAfe());
        AfeConfiguration config = configuration(c.micRate);
        config.refRate = c.refRate;
        AfeConfigResult result;
        EXPECT_EQ(afe->configure(config, &result), 1);
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        EXPECT_FALSE(afe->path().built);
        EXPECT_FALSE(log.contains("ConfAEC enableRoundRobin")) << "no later block is built";
        Frame<float> m(kMics, 3 * kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame);
        Frame<int16_t> out(1, kFrame);
        toneFrame(m, r, 0, kFs);
        out.data[0] = 7;
        afe->processASRToPCM16(m, r, out, aec, 0);
        EXPECT_TRUE(allZero(out));
    }
    LogCapture log;
    std::unique_ptr<TestAfe> afe(new TestAfe());
    AfeConfiguration config = configuration();
    config.refRate = 96000;
    AfeConfigResult result;
    afe->configure(config, &result);
    EXPECT_TRUE(log.contains("Loopback sampling rate at 96000. Downsampler will be bypassed"));
}

TEST_F(MicPathTest, AConfigurationWithoutAUsableFilterBankBuildsNoPath) {
    struct Case {
        const char *from, *to, *message;
    } cases[] = {
        {"\"FilterBank\" : \"ASR FB\",", "", "FilterBank definition in ASR is mandatory"},
        {", \"AnaSynFilterCoefs\" : \"asr_fb.txt\"", "", "0 of 1024 coefficients: the microphone path stays silent"},
        {"\"FilterLen\" : 1024", "\"FilterLen\" : 1000", "the microphone path stays silent"},
        {"\"FFT Len\" : 256", "\"FFT Len\" : 250", "the microphone path stays silent"},
    };
    for (const Case &c : cases) {
        editConfig(c.from, c.to);
        LogCapture log;
        auto afe = make();
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        EXPECT_FALSE(afe->path().built);
        Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame);
        Frame<int16_t> out(1, kFrame);
        toneFrame(m, r, 0, kFs);
        out.data[5] = 3;
        afe->processASRToPCM16(m, r, out, aec, 0);
        EXPECT_TRUE(allZero(out));
    }
}

// Counts of "AFE.cfg" that disagree: an adaptive beam former or interference
// canceller adapting more beams than its fixed beam former makes, or
// another beam, would read past the beams' frame. The build stops there and
// the path stays silent.
TEST_F(MicPathTest, ACancellerAdaptingBeamsItsBeamFormerDoesNotMakeStopsTheBuild) {
    const std::string aic = "\"AEC\" : \"ASR AEC\", \"AIC\" : \"ASR AIC\",";
    // The beam selector is built inside the ABF's step; the AIC's row comes after it.
    struct Case {
        afetest::ConfigEdits edits;
        const char *message;
        bool beforeTheSelector;
    } cases[] = {
        {{{"\"Num Beams\" : 6, \"RefSigEnThresh\"", "\"Num Beams\" : 7, \"RefSigEnThresh\""}},
         "ABF Num Beams 7 is more than the 6 source beams of its beam former", true},
        {{{"\"AEC\" : \"ASR AEC\",", aic}, {"\"Num Beams\" : 6, \"Adapted Inputs Indexes\"", "\"Num Beams\" : 7, \"Adapted Inputs Indexes\""}},
         "AIC Num Beams 7 is more than the 6 source beams of its beam former", false},
        {{{"\"AEC\" : \"ASR AEC\",", aic}, {"\"Adapted Inputs Indexes\" : [ 0, 1, 2, 3, 4, 5 ]",
                                            "\"Adapted Inputs Indexes\" : [ 0, 1, 2, 3, 4, 6 ]"}},
         "AIC Adapted Inputs Indexes names beam 6 of the 6 source beams of its beam former", false},
    };
    for (const Case &c : cases) {
        editConfig(c.edits);
        LogCapture log;
        auto afe = make();
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        EXPECT_FALSE(afe->path().built) << c.message;
        if (c.beforeTheSelector) {
            EXPECT_FALSE(log.contains("ConfSNRBeamSelector")) << "no later block is built";
        }
        ScenePlayer play = echoScene();
        play.pcm16(*afe, 0, 20);
        EXPECT_TRUE(allZero(play.pcm)) << c.message;
    }
}

// Counts no device could hold (an FFT of 1e12 points, a canceller tail of
// 1e8 samples, a million source beams) end the process at configuration as
// a failed allocation does, instead of throwing std::bad_alloc or taking
// gigabytes. Each in a fresh copy of this program (the front end's workers
// may hold locks a fork would copy).
TEST_F(MicPathTest, CountsNoStorageCanHoldEndTheProcessLikeAFailedAllocation) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    ujoLog_setLevel(UJO_LOG_VERBOSE);
    const afetest::ConfigEdits cases[] = {
        {{"\"FFT Len\" : 256", "\"FFT Len\" : 1e12"}},
        {{"\"TailLen\" : 1024", "\"TailLen\" : 1e8"}},
        {{"\"Num Source Beams\" : 6", "\"Num Source Beams\" : 1e6"}},
    };
    for (const afetest::ConfigEdits &edits : cases) {
        editConfig(edits);
        EXPECT_EXIT(make(), ::testing::ExitedWithCode(1), "Fatal : couldn't allocate [0-9]+ bytes")
            << edits.front().second;
    }
    ujoLog_setLevel(-1);
}

// A talker from the direction of beam k: the selector settles on k; a forced
// beam overrides it with a crossfade, an invalid one is ignored.
TEST_F(MicPathTest, TheTalkersBeamIsSelectedAndAForcedBeamCrossfades) {
    for (int32_t beam : {1, 4}) {
        auto afe = make();
        ScenePlayer play = beamScene(beam);
        play.pcm16(*afe, 0, play.frames());
        EXPECT_EQ(afe->selected(), beam);
        // The product reports a dial position: twice the beam's dial index,
        // less 0, 1 or 2 by the neighbours' levels.
        const int32_t dial = beam == 1 ? 2 : 5;
        const int32_t reported = afe->getReportedBeamIndex();
        EXPECT_TRUE(reported == 2 * dial || reported == 2 * dial - 1 || reported == 2 * dial - 2) << reported;
        float levels[kBeams] = {};
        afe->getBeamSelectorLevels(levels, kBeams);
        EXPECT_EQ(std::max_element(levels, levels + kBeams) - levels, beam);
        const std::vector<float> &path = afe->path().beamLevels;
        EXPECT_EQ(std::max_element(path.begin(), path.end()) - path.begin(), beam) << "the beam former's energies";

        const int32_t other = (beam + 3) % kBeams;
        afe->setForcedBeam(other);
        play.pcm16(*afe, 0, 1);
        EXPECT_EQ(afe->selected(), other);
        EXPECT_TRUE(afe->path().beamSynthesis->fading()) << "a change of beam crossfades";
        // Eight sub-blocks of fade (32 ms), two per frame.
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(afe->path().beamSynthesis->fading()) << i;
            afe->processASRToPCM16(play.m, play.r, play.pcm, play.aec, 0);
        }
        EXPECT_FALSE(afe->path().beamSynthesis->fading());
        EXPECT_EQ(afe->path().beamSynthesis->currentBeam(), other);
        afe->setForcedBeam(kBeams);
        afe->processASRToPCM16(play.m, play.r, play.pcm, play.aec, 0);
        EXPECT_NE(afe->selected(), kBeams) << "an invalid forced beam is ignored";
    }
}

TEST(MicPathConversion, FloatsBecomeSixteenBitsTruncatedAndLimited) {
    struct Case {
        float in;
        int16_t out;
        bool clip;
    } cases[] = {
        {1.0f, 32767, true},    {-1.5f, -32768, true},  {0.5f, 16384, false}, {-0.00002f, 0, false},
        {0.99f, 32440, false},  {0.991f, 32473, true},  {-0.991f, -32473, true},
        {std::numeric_limits<float>::quiet_NaN(), 0, false},
    };
    for (const Case &c : cases) {
        Frame<float> in(1, 1);
        Frame<int16_t> out(1, 1);
        in.at(0, 0) = c.in;
        EXPECT_EQ(voxdsp::floatToPcm16(in, out, 1), c.clip) << c.in;
        EXPECT_EQ(out.at(0, 0), c.out) << c.in;
    }
    Frame<float> mic(2, 4);
    for (int32_t i = 0; i < mic.total; ++i) mic.data[i] = 0.0f;
    mic.at(1, 3) = 0.99f;
    EXPECT_FALSE(voxdsp::inputClipped(mic, 4)) << "0.99 itself is not clipping";
    mic.at(1, 3) = -0.991f;
    EXPECT_TRUE(voxdsp::inputClipped(mic, 4));
    EXPECT_FALSE(voxdsp::inputClipped(mic, 3)) << "only the first frameLength samples count";
}

TEST_F(MicPathTest, MutedOutputIsSilentWithoutMetadataAndStaysSoAfterUnmute) {
    LogCapture log;
    auto afe = make();
    afe->setMetadataEmbedding(1, 2);
    Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame);
    Frame<int16_t> out(1, kFrame);
    size_t f = 0;
    for (; f < 20; ++f) {
        toneFrame(m, r, f, kFs);
        afe->processASRToPCM16(m, r, out, aec, 0);
    }
    EXPECT_FALSE(allZero(out));
    afe->setMicMuted(1);
    for (int i = 0; i < 3; ++i, ++f) {
        toneFrame(m, r, f, kFs);
        afe->processASRToPCM16(m, r, out, aec, 0);
        EXPECT_TRUE(allZero(out)) << "muted frames carry no metadata either";
    }
    // 40 ms after the unmute at 128 samples per frame: five silent frames.
    afe->setMicMuted(0);
    int32_t silent = 0;
    for (int i = 0; i < 10; ++i, ++f) {
        toneFrame(m, r, f, kFs);
        afe->processASRToPCM16(m, r, out, aec, 0);
        if (allZero(out)) ++silent;
        else break;
    }
    EXPECT_EQ(silent, 5);
    EXPECT_EQ(log.count("setASRStayMuted2Unmute"), 1u);
}

TEST_F(MicPathTest, SelectAecOutChannelsChecksItsArguments) {
    auto afe = make();
    const int32_t mics[] = {2, 0, 3, 1, 4};
    struct Case {
        int32_t count, offset, refs;
        const int32_t *list;
        int expected;
        const char *message;
    } cases[] = {
        {0, 1, 0, mics, 0, "selectAECOutChannels: numMics specified is 0, must be in range [1,4]."},
        {5, 1, 0, mics, 0, "selectAECOutChannels: numMics specified is 5, must be in range [1,4]."},
        {5, 1, 0, mics, 0, "numMics specified is 5"},
        {2, 1, 3, mics, 0, "Requested number of reference channels 3 exceeds available number of channels 2"},
        {2, 1, 2, mics, 1, nullptr},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(afe->selectAECOutChannels(c.list, c.count, c.offset, c.refs), c.expected);
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.dump();
        }
    }
    const int32_t outOfRange[] = {1, 4};
    LogCapture log;
    EXPECT_EQ(afe->selectAECOutChannels(outOfRange, 2, 1, 0), 0);
    EXPECT_TRUE(log.contains("selectAECOutChannels: Mic offset 4 (element 1 of array) not in range [0,3]."));

    editConfig("\"AEC\" : \"ASR AEC\",", "");
    auto withoutAec = make();
    LogCapture none;
    EXPECT_EQ(withoutAec->selectAECOutChannels(mics, 1, 1, 0), 0);
    EXPECT_TRUE(none.contains("selectAECOutChannels: No AEC module present!."));
}

TEST_F(MicPathTest, SendOutCopiesTheChosenAecOutputsAndTheReferences) {
    auto afe = make();
    ScenePlayer play = echoScene("scene", 4);
    const int32_t chosen[] = {2, 0};
    ASSERT_EQ(afe->selectAECOutChannels(chosen, 2, 1, 1), 1);
    play.asr(*afe, 0, 200);
    for (int32_t j = 0; j < kFrame; ++j) {
        EXPECT_EQ(play.out.at(1, j), play.aec.at(2, j));
        EXPECT_EQ(play.out.at(2, j), play.aec.at(0, j));
        const float mean = 0.5f * (afe->path().refKept.at(0, j) + afe->path().refKept.at(1, j));
        EXPECT_FLOAT_EQ(play.out.at(3, j), mean);
    }
    // More channels than the output holds: the copy stops at the last one.
    ASSERT_EQ(afe->selectAECOutChannels(chosen, 2, 1, 2), 1);
    LogCapture log;
    Frame<float> narrow(2, kFrame);
    play.fill(200);
    afe->processASR(play.m, play.r, narrow, play.aec);
    EXPECT_TRUE(log.contains("Warning: sendOut+AEC out + AEC refs channels (5) exceeds sendOut frame channel count 2"));
    for (int32_t j = 0; j < kFrame; ++j) EXPECT_EQ(narrow.at(1, j), play.aec.at(2, j));
}

// A playback device sets how many reference channels the echo cancellers
// use: the internal speakers the configured count (the arbitration
// canceller one below two, else two), line-out both; the cancellers take
// the count at their next frame.
TEST_F(MicPathTest, PlaybackDevicesSetTheCancellersReferenceCounts) {
    struct Case {
        bool aic;
        int32_t refs;    // configured echo-reference channels
        int32_t type;
        int32_t counted; // the stand-alone or the arbitration canceller's count
    };
    constexpr int32_t kOtherDevice = 2;  // neither internal speaker, line out nor ARA
    const Case cases[] = {{false, 1, 1, 1}, {false, 2, 1, 2}, {false, 1, 4, 2},
                          {true, 1, 1, 1}, {true, 2, 1, 2}, {true, 1, 8, 2}};
    ScenePlayer play = echoScene("scene", 4);
    for (const Case &c : cases) {
        LogCapture quiet;
        if (c.aic)
            editConfig("\"AEC\" : \"ASR AEC\",",
                       "\"AEC\" : \"ASR AEC\", \"AIC\" : \"ASR AIC\", \"InterferenceLocalizer\" : \"Localizer\",");
        else
            editConfig({});
        std::unique_ptr<TestAfe> afe(new TestAfe());
        AfeConfiguration configured = configuration();
        configured.numRefs = c.refs;
        AfeConfigResult result;
        ASSERT_EQ(afe->configure(configured, &result), 1);
        afe->setDevice(1);
        voxdsp::SBAEC *canceller = c.aic ? afe->path().daAec.get() : afe->path().aec.get();
        ASSERT_TRUE(canceller);
        EXPECT_EQ(canceller->activeReferenceCount(), 2);
        // The build ends on device type 1, so that type needs another one first.
        if (c.type == 1) {
            ASSERT_EQ(afe->setPlaybackDevices(kOtherDevice), 1);
        }
        EXPECT_EQ(canceller->activeReferenceCount(), 2);
        play.asr(*afe, 0, 1);
        ASSERT_EQ(afe->setPlaybackDevices(c.type), 1);
        EXPECT_EQ(canceller->activeReferenceCount(), 2) << "not before the canceller's next frame";
        play.asr(*afe, 1, 1);
        EXPECT_EQ(canceller->activeReferenceCount(), c.counted) << c.aic << c.refs << c.type;
        EXPECT_EQ(canceller->refInfo()[1].enable, c.counted == 2 ? 1 : 0);
    }
}

TEST_F(MicPathTest, FramesOfTheWrongShapeGiveSilence) {
    auto afe = make();
    struct Case {
        int32_t micChannels, micLength, refChannels, refLength;
    } cases[] = {{3, kFrame, kRefs, kRefFrame}, {kMics, kFrame - 1, kRefs, kRefFrame},
                 {kMics, kFrame, 1, kRefFrame}, {kMics, kFrame, kRefs, kFrame}};
    for (const Case &c : cases) {
        LogCapture log;
        Frame<float> m(c.micChannels, c.micLength), r(c.refChannels, c.refLength), aec(kMics, kFrame);
        Frame<int16_t> out(1, kFrame);
        for (int32_t i = 0; i < m.total; ++i) m.data[i] = 0.1f;
        for (int32_t i = 0; i < r.total; ++i) r.data[i] = 0.1f;
        out.data[3] = 9;
        afe->processASRToPCM16(m, r, out, aec, 0);
        EXPECT_TRUE(allZero(out));
        EXPECT_TRUE(log.contains("does not match the configuration"));
    }
}

// Bursts of NaN and of full-scale noise in the middle of the echo scene: the
// outputs stay finite and the canceller recovers.
TEST_F(MicPathTest, BurstsOfNanAndFullScaleNoiseAreSurvived) {
    auto afe = make();
    ScenePlayer play = echoScene();
    Frame<float> &m = play.m;
    const size_t nanFrom = 3 * kFs / kFrame, noiseFrom = 7 * kFs / kFrame / 2, end = 8 * kFs / kFrame;
    uint32_t seed = 1;
    std::vector<float> mic0, aec0;
    for (size_t f = 0; f < end; ++f) {
        play.fill(f);
        if (f >= nanFrom && f < nanFrom + 10)
            for (int32_t j = 0; j < kFrame; j += 7) m.at(static_cast<int32_t>(f % kMics), j) = std::nanf("");
        if (f >= noiseFrom && f < noiseFrom + 10)
            for (int32_t i = 0; i < m.total; ++i) {
                seed = seed * 1664525u + 1013904223u;
                m.data[i] = (seed & 1u) ? 1.0f : -1.0f;
            }
        afe->processASR(m, play.r, play.out, play.aec);
        for (int32_t j = 0; j < kFrame; ++j) {
            ASSERT_TRUE(std::isfinite(play.out.at(0, j))) << "frame " << f;
            ASSERT_TRUE(std::isfinite(play.aec.at(0, j))) << "frame " << f;
            mic0.push_back(m.at(0, j));
            aec0.push_back(play.aec.at(0, j));
        }
    }
    const double gain = power(aec0, 0.2, 0.9) / power(mic0, 0.2, 0.9);
    EXPECT_GE(db(power(mic0, 7.0, 8.0) * gain / power(aec0, 7.0, 8.0)), 15.0) << "the canceller recovered";
}

// The words the front end fills in each metadata mode, read back from the
// 16-bit output by the python decoder.
TEST_F(MicPathTest, MetadataOfEveryModeReadsBack) {
    auto afe = make();
    ScenePlayer play = echoScene();
    const Frame<int16_t> &out = play.pcm;
    play.pcm16(*afe, 0, 300);
    std::string pcm, words;
    const int32_t types[] = {0x49, 0x56, 0x67, 0x68, 0x68};
    for (int32_t mode = 0; mode <= 6; ++mode) {
        afe->setMetadataEmbedding(1, mode);
        play.pcm16(*afe, 300 + mode, 1);
        const voxdsp::MetadataRecord &w = afe->path().lastMetadata;
        pcm.append(reinterpret_cast<const char *>(out.data), sizeof(int16_t) * kFrame);
        for (uint32_t word : w.words)
            for (int b = 0; b < 4; ++b) words.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
        if (mode >= 2) {
            EXPECT_EQ((w.words[0] >> 16) & 0x7F, static_cast<uint32_t>(types[mode - 2])) << mode;
            EXPECT_EQ(w.words[2] & 0x02FBBC00u, 0x02FBBC00u) << mode;
        }
        if (mode == 6) {
            Frame<int16_t> copy(1, kFrame);
            std::copy(out.data, out.data + kFrame, copy.data);
            EXPECT_EQ(static_cast<int8_t>((w.words[1] >> 18) & 0xFF),
                      static_cast<int8_t>(voxdsp::pcmLevelDb(copy))) << "the level ignores the low bits";
            EXPECT_EQ((w.words[1] >> 26) & 1u, 1u);
        }
    }
    const std::string pcmPath = root_.writeFile("/meta/pcm.i16", pcm);
    const std::string wordsPath = root_.writeFile("/meta/words.u32", words);
    const port::testing::ProgramResult decoded = port::testing::runProgram(
        DSP_PYTHON, {std::string(DSP_HELPER_DIR) + "/metadata_decode.py", pcmPath, wordsPath});
    EXPECT_EQ(decoded.code, 0) << decoded.output;
}

// The serial canceller in place of the AEC: one stage over the four
// microphones against both references cancels the scene's echo and keeps
// the talker; the path's echo measure is the chain's.
TEST_F(MicPathTest, TheSerialAecCancelsTheSceneInPlaceOfTheAec) {
    editConfig("\"AEC\" : \"ASR AEC\",", "\"SerialAEC\" : \"Serial AEC\",");
    LogCapture log;
    auto afe = make();
    ASSERT_TRUE(afe->path().serialAec) << log.dump();
    EXPECT_FALSE(afe->path().aec);
    EXPECT_TRUE(log.contains("Serial AEC: NumAECs: 1 \t NumAECConfigs:1"));
    EchoRun run = runEchoScene(*afe, log);
    const std::map<std::string, double> figure = measureEcho(run.aec0);
    EXPECT_GE(figure.at("erle_10_13"), 20.0) << "far-end-only ERLE";
    EXPECT_LE(std::fabs(figure.at("talker_db")), 3.0) << "near-end level in double talk";
    EXPECT_TRUE(afe->path().arbitrationValid);
    for (float v : run.out0) ASSERT_TRUE(std::isfinite(v));
    // Reference tracking resets the AEC family only: no AEC, so no reset line
    // beyond the move itself is needed for the serial canceller to go on.
    EXPECT_EQ(run.delays.size(), 1u);
}

// The residual-reference canceller: its serial stage and its residual stage
// cancel the scene; the echo measure handed to false-wake prevention is the
// RRC's own ERLE. The tuple canceller takes over only while a pair plays with
// a reference, and the RRC then rests.
TEST_F(MicPathTest, TheResidualReferenceCancellerAndItsTupleTwin) {
    editConfig("\"AEC\" : \"ASR AEC\",", "\"RRC\" : \"ASR RRC\", \"TupleRRC\" : \"ASR RRC\",");
    LogCapture log;
    auto afe = make();
    MicPath &p = afe->path();
    ASSERT_TRUE(p.rrc && p.tupleRrc) << log.dump();
    EXPECT_TRUE(log.contains("RRC Delay: 2"));
    ScenePlayer play = echoScene();
    const size_t half = 12 * kFs / kFrame;
    std::vector<float> aec0;
    play.asr(*afe, 0, half, [&](size_t) {
        for (int32_t j = 0; j < kFrame; ++j) aec0.push_back(play.aec.at(0, j));
    });
    EXPECT_GT(p.rrc->getERLE(), 15.0f) << "converged by 12 s";
    EXPECT_EQ(p.echoMeasure, p.rrc->getERLE());
    EXPECT_EQ(p.tupleRrc->getERLE(), 0.0f) << "the tuple canceller has not run";
    const double rrcErle = db(power(micChannel0(play.source.mic), 10.0, 12.0) / power(aec0, 10.0, 12.0));
    EXPECT_GE(rrcErle, 15.0);

    p.tuplePlaying = true;
    const float resting = p.rrc->getERLE();
    play.asr(*afe, half, 4 * kFs / kFrame);
    EXPECT_EQ(p.rrc->getERLE(), resting) << "the RRC rests while the pair plays";
    EXPECT_GT(p.tupleRrc->getERLE(), 10.0f);
    EXPECT_EQ(p.echoMeasure, p.tupleRrc->getERLE());
}

// "AIC" beside "AEC": the stand-alone AEC is not built, the device-arbitration
// canceller is, on the arbitration microphone; the AIC's beams feed the
// selector through the interference localiser. On the echo scene the
// arbitration microphone's AEC output is echo-cancelled and everything stays
// finite; the arbitration microphone's output reaches the one-microphone
// frame on the internal speaker.
TEST_F(MicPathTest, TheInterferenceCancellerWithItsArbitrationCanceller) {
    editConfig("\"AEC\" : \"ASR AEC\",",
               "\"AEC\" : \"ASR AEC\", \"AIC\" : \"ASR AIC\", \"InterferenceLocalizer\" : \"Localizer\",");
    LogCapture log;
    auto afe = make();
    MicPath &p = afe->path();
    ASSERT_TRUE(p.aic && p.daAec && p.localizer) << log.dump();
    EXPECT_FALSE(p.aec) << "the AIC replaces the stand-alone AEC";
    EXPECT_FALSE(log.contains("ConfAEC enableRoundRobin set to"));
    EXPECT_TRUE(everyLine(log, {"EVT dump for AEC configuration used for DA:", "ConfAECDA enableRoundRobin set to: 0",
                                 "m_nBeams = 6", "m_nSourceBeams = 6"}));
    EXPECT_EQ(afe->getNumBeams(), kBeams);
    EchoRun run = runEchoScene(*afe, log);
    const std::map<std::string, double> figure = measureEcho(run.aec0);
    EXPECT_GE(figure.at("erle_10_13"), 20.0) << "the arbitration microphone's echo";
    for (float v : run.out0) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GE(afe->selected(), 0);
    EXPECT_LT(afe->selected(), kBeams);
    EXPECT_TRUE(p.oneMicMode);
    for (int32_t j = 0; j < kFrame; ++j)
        ASSERT_EQ(p.oneMic.at(0, j), run.aec0[run.aec0.size() - kFrame + j]) << j;
}

// The group merger weighs the talker's group highest; its statistics follow
// a numpy recomputation from the same beam energies (one sub-block per
// frame, so every sub-block's energies are seen), and the reported beam is
// the merged group's centre.
TEST_F(MicPathTest, TheGroupMergerWeighsTheTalkersGroupAndItsStatisticsMatchNumpy) {
    editConfig("\"OutputGain\" : \"Out Gain\",", "\"OutputGain\" : \"Out Gain\", \"GroupBeamMerger\" : \"Beam Groups\", "
                                               "\"AllBandSNRBeamMetric\" : \"Beam Metric\",");
    for (int32_t beam : {1, 4}) {
        std::unique_ptr<TestAfe> afe(new TestAfe());
        AfeConfigResult result;
        ASSERT_EQ(afe->configure(subBlockConfiguration(), &result), 1);
        MicPath &p = afe->path();
        ASSERT_TRUE(p.groupMerger && p.beamMetric && p.mergeSynthesis);
        const std::vector<float> &x = scene().f32("beam_scene_" + std::to_string(beam));
        const size_t length = x.size() / kMics;
        Frame<float> m(kMics, kSub), r(kRefs, 3 * kSub), aec(kMics, kSub), out(1, kSub);
        std::string levels;
        double energy = 0.0;
        for (size_t f = 0; f < length / kSub; ++f) {
            for (int32_t c = 0; c < kMics; ++c)
                for (int32_t j = 0; j < kSub; ++j) m.at(c, j) = x[c * length + f * kSub + j];
            afe->processASR(m, r, out, aec);
            levels.append(reinterpret_cast<const char *>(p.beamLevels.data()), sizeof(float) * kBeams);
            for (int32_t j = 0; j < kSub; ++j) {
                ASSERT_TRUE(std::isfinite(out.at(0, j)));
                energy += static_cast<double>(out.at(0, j)) * out.at(0, j);
            }
        }
        EXPECT_GT(energy, 0.0);
        // Group g is centred on beam g.
        EXPECT_EQ(p.groupMerger->previousGroup(), beam);
        EXPECT_EQ(afe->selected(), beam) << "the centre of the merged group";
        EXPECT_EQ(std::max_element(p.mergeWeights.begin(), p.mergeWeights.end()) - p.mergeWeights.begin(), 1)
            << "the talker's beam weighs most in its group";
        std::vector<float> merged(p.beamMetrics);
        merged.insert(merged.end(), p.mergeWeights.begin(), p.mergeWeights.end());
        merged.push_back(static_cast<float>(p.groupMerger->previousGroup()));
        const std::string levelsPath = root_.writeFile("/merge/levels.f32", levels);
        const std::string resultPath = root_.writeFile(
            "/merge/result.f32", std::string(reinterpret_cast<const char *>(merged.data()), merged.size() * 4));
        const port::testing::ProgramResult check = port::testing::runProgram(
            DSP_PYTHON, {std::string(DSP_TEST_DIR) + "/merger_check.py", levelsPath, resultPath, "0.5", "0.9", "1.001",
                         "2", "0.1", "5,0,1", "0,1,2", "1,2,3", "2,3,4", "3,4,5", "4,5,0"});
        EXPECT_EQ(check.code, 0) << check.output;
    }
}

// A group naming a beam the beam former does not make, or no beam, builds
// no merger: the selected beam goes out.
TEST_F(MicPathTest, AMergerWithBeamsOutsideTheBeamFormerIsNotBuilt) {
    for (const char *groups : {"[ [ 5, 0, 1 ], [ 0, 1, 6 ] ]", "[ [ 5, 0, 1 ], [ ] ]"}) {
        editConfig({{"\"OutputGain\" : \"Out Gain\",",
                     "\"OutputGain\" : \"Out Gain\", \"GroupBeamMerger\" : \"Beam Groups\", "
                     "\"AllBandSNRBeamMetric\" : \"Beam Metric\","},
                    {"[ [ 5, 0, 1 ], [ 0, 1, 2 ], [ 1, 2, 3 ], [ 2, 3, 4 ], [ 3, 4, 5 ], [ 4, 5, 0 ] ]", groups}});
        LogCapture log;
        auto afe = make();
        EXPECT_FALSE(afe->path().groupMerger) << groups;
        EXPECT_FALSE(afe->path().mergeSynthesis);
        EXPECT_TRUE(log.contains("GroupBeamMerger: every group needs members among the 6 beams")) << groups;
    }
    editConfig("\"OutputGain\" : \"Out Gain\",", "\"OutputGain\" : \"Out Gain\", \"GroupBeamMerger\" : \"Beam Groups\",");
    LogCapture log;
    auto afe = make();
    EXPECT_TRUE(afe->path().groupMerger);
    EXPECT_FALSE(afe->path().mergeSynthesis);
    EXPECT_TRUE(log.contains("GroupBeamMerger: no AllBandSNRBeamMetric to weigh the beams"));
}

// "MicDelay" delays the microphones before the banks: the AEC output of a
// noise burst comes 16 samples later than without it (cross-correlation
// peak); a negative delay is refused.
TEST_F(MicPathTest, TheMicrophoneDelayLineDelaysTheMicrophones) {
    auto run = [&](bool delayed) {
        if (delayed) editConfig("\"OutputGain\" : \"Out Gain\",", "\"OutputGain\" : \"Out Gain\", \"MicDelay\" : \"Mic Delay\",");
        else editConfig("\"OutputGain\" : \"Out Gain\",", "\"OutputGain\" : \"Out Gain\",");
        auto afe = make();
        EXPECT_EQ(static_cast<bool>(afe->path().micDelay), delayed);
        Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame), out(1, kFrame);
        uint32_t seed = 5;
        std::vector<float> aec0;
        for (size_t f = 0; f < 40; ++f) {
            for (int32_t j = 0; j < kFrame; ++j) {
                seed = seed * 1664525u + 1013904223u;
                const float v = f >= 10 && f < 14 ? static_cast<float>(static_cast<int32_t>(seed)) / 4.3e10f : 0.0f;
                for (int32_t c = 0; c < kMics; ++c) m.at(c, j) = v;
            }
            afe->processASR(m, r, out, aec);
            for (int32_t j = 0; j < kFrame; ++j) aec0.push_back(aec.at(0, j));
        }
        return aec0;
    };
    LogCapture log;
    const std::vector<float> plain = run(false), delayed = run(true);
    EXPECT_TRUE(everyLine(log, {"**** Mic Delay Line original config ****", "**** Mic Delay Line modified config ****",
                                 "m_numChannels             = 4", "m_nSamplesToDelay         = 16",
                                 "m_frameLen                = 64"}));
    int32_t best = -1;
    double bestValue = -1.0;
    for (int32_t lag = 0; lag < 64; ++lag) {
        double sum = 0.0;
        for (size_t i = 0; i + lag < delayed.size(); ++i) sum += static_cast<double>(plain[i]) * delayed[i + lag];
        if (sum > bestValue) {
            bestValue = sum;
            best = lag;
        }
    }
    EXPECT_EQ(best, 16);

    editConfig({{"\"OutputGain\" : \"Out Gain\",", "\"OutputGain\" : \"Out Gain\", \"MicDelay\" : \"Mic Delay\","},
                {"\"Mic Input delay\" : 16", "\"Mic Input delay\" : -3"}});
    LogCapture refused;
    auto afe = make();
    EXPECT_FALSE(afe->path().micDelay);
    EXPECT_TRUE(refused.contains("MicDelay: a delay of -3 samples cannot be made"));
}

// roomAdaptationSetup builds the room adaptation chain from the
// "RoomAdaptation" path with the global room values; its banks split a tone
// like the microphone path's. Without the path nothing is built and it still
// reports success.
TEST_F(MicPathTest, RoomAdaptationSetupBuildsItsOwnChain) {
    editConfig({{"\"AEC upload samples delay\" : 32,",
                 "\"AEC upload samples delay\" : 32, \"RAD No Of SendIn\" : 2, \"RAD No Of Ref\" : 1, "
                 "\"RAD Input Mic Frame Length\" : 128,"},
                {"\"Path Definition\" : {",
                 "\"Path Definition\" : { \"RoomAdaptation\" : { \"Algorithms\" : { \"FilterBank\" : \"ASR FB\", "
                 "\"HPF\" : \"Mic HPF\", \"MicDelay\" : \"Mic Delay\" } },"}});
    LogCapture log;
    auto afe = make();
    EXPECT_EQ(afe->roomAdaptationSetup(nullptr), 1);
    const voxdsp::RoomAdaptationPath &r = afe->room();
    EXPECT_TRUE(everyLine(log, {"2 1", "RoomAdaptation: m_deciRate = 64 m_framesPerCall = 2  bands =128",
                                 "Room Adaptation Mic Delay Line:", "m_nSamplesToDelay         = 16",
                                 "m_frameLen                = 128"}))
        << log.dump();
    EXPECT_EQ(r.referenceEnergy, std::vector<float>(1, 1e-5f));
    ASSERT_TRUE(r.micAnalysis && r.refAnalysis && r.micHpf && r.refHpf && r.micDelay);
    EXPECT_EQ(r.micSB.channels, 2);
    EXPECT_EQ(r.micSB.capacity, 128 / 4);
    EXPECT_EQ(r.refFrame.channels, 1);
    EXPECT_EQ(r.micFrame.capacity, 128);

    editConfig("\"AEC upload samples delay\" : 32,", "\"AEC upload samples delay\" : 32, \"RAD No Of SendIn\" : 2,");
    auto plain = make();
    EXPECT_EQ(plain->roomAdaptationSetup(nullptr), 1);
    EXPECT_FALSE(plain->room().micAnalysis);
    EXPECT_FALSE(plain->room().micDelay);
}

// The second-generation chain in place of the AEC, ABF and selector: AEC_V2
// with the AEC/ARA utilities cancels the scene's echo, FBF_V2 forms the six
// delay-and-sum beams, ARA_V2 weighs them and the V2 group merger takes the
// talker's group; its mode follows the playback.
class SecondGenerationTest : public MicPathTest {
protected:
    void SetUp() override {
        MicPathTest::SetUp();
        editConfig({{"\"AEC\" : \"ASR AEC\",", "\"AEC_V2\" : \"AEC V2\", \"FBF_V2\" : \"FBF V2\", \"ARA_V2\" : \"ARA V2\", "
                                             "\"AECARAUtilsV2\" : \"Utils V2\", \"GroupBeamMergerV2\" : \"Groups V2\","},
                    {"\"ABF\" : \"ASR ABF\", \"BeamSelector\" : \"SNR Selector\",", ""}});
    }
};

TEST_F(SecondGenerationTest, AecV2CancelsTheSceneAndTheMergerFollowsThePlayback) {
    LogCapture log;
    auto afe = make();
    MicPath &p = afe->path();
    ASSERT_TRUE(p.aecV2 && p.fbfV2 && p.araV2 && p.utilsV2 && p.mergerV2 && p.mergeSynthesis) << log.dump();
    EXPECT_FALSE(p.aec || p.abf);
    EXPECT_EQ(afe->getNumBeams(), kBeams);
    EchoRun run = runEchoScene(*afe, log);
    const std::map<std::string, double> figure = measureEcho(run.aec0);
    EXPECT_GE(figure.at("erle_10_13"), 20.0) << "far-end-only ERLE";
    EXPECT_LE(std::fabs(figure.at("talker_db")), 3.0) << "near-end level in double talk";
    EXPECT_EQ(run.delays.size(), 1u);
    EXPECT_GE(log.count("AEC_V2 reset"), 1u) << "the route changed when the far end started";
    for (float v : run.out0) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(p.mergerV2->mode(), 1) << "playing on the internal speaker";
    EXPECT_EQ(p.araV2->mode(), 1);
    EXPECT_TRUE(p.arbitrationValid);
    EXPECT_EQ(p.echoMeasure, p.aecV2->erleSmoothed(0));
}

TEST_F(SecondGenerationTest, TheMergerTakesTheTalkersGroup) {
    for (int32_t beam : {1, 4}) {
        auto afe = make();
        MicPath &p = afe->path();
        ScenePlayer play = beamScene(beam);
        double energy = 0.0;
        play.asr(*afe, 0, play.frames(), [&](size_t) {
            for (int32_t j = 0; j < kFrame; ++j) energy += static_cast<double>(play.out.at(0, j)) * play.out.at(0, j);
        });
        EXPECT_GT(energy, 0.0);
        EXPECT_EQ(p.mergerV2->mode(), 0) << "no playback";
        EXPECT_EQ(p.mergerV2->currentGroup(), beam) << "group g is centred on beam g";
        EXPECT_EQ(afe->selected(), beam);
        float sum = 0.0f;
        for (float w : p.mergeWeights) sum += w;
        EXPECT_NEAR(sum, 1.0f, 1e-5f) << "the members' weights share the merged output";
    }
}

// A V2 merger whose tables name more beams than the beam former makes, or
// without ARA_V2 to weigh them, is not built.
TEST_F(SecondGenerationTest, AMergerTheBeamFormerCannotFeedIsNotBuilt) {
    struct Case {
        std::pair<std::string, std::string> edit;
        const char *message;
    } cases[] = {
        {{"\"Num Beams In Group\" : 3, \"Num Beams\" : 6", "\"Num Beams In Group\" : 3, \"Num Beams\" : 7"},
         "GroupBeamMergerV2: 7 beams, the beam former makes 6; merger not created"},
        {{"\"ARA_V2\" : \"ARA V2\",", ""}, "GroupBeamMergerV2: 6 beams, the beam former makes 6 and no ARA_V2 weighs them"},
    };
    for (const Case &c : cases) {
        SetUp();
        editConfig({{"\"AEC\" : \"ASR AEC\",", "\"AEC_V2\" : \"AEC V2\", \"FBF_V2\" : \"FBF V2\", \"ARA_V2\" : \"ARA V2\", "
                                             "\"AECARAUtilsV2\" : \"Utils V2\", \"GroupBeamMergerV2\" : \"Groups V2\","},
                    {"\"ABF\" : \"ASR ABF\", \"BeamSelector\" : \"SNR Selector\",", ""}, c.edit});
        LogCapture log;
        auto afe = make();
        EXPECT_FALSE(afe->path().mergerV2);
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame), out(1, kFrame);
        toneFrame(m, r, 0, kFs);
        afe->processASR(m, r, out, aec);
        for (int32_t j = 0; j < kFrame; ++j) ASSERT_TRUE(std::isfinite(out.at(0, j)));
    }
}

// The WAV reader: the formats it takes, a capture cut short keeping its
// whole frames, and the files it refuses.
TEST(WavReader, FormatsTruncationAndRefusals) {
    auto wav = [](uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const std::string &data,
                  bool extensible = false) {
        auto u16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
        auto u32 = [&](uint32_t v) { return u16(static_cast<uint16_t>(v & 0xFFFF)) + u16(static_cast<uint16_t>(v >> 16)); };
        std::string fmt = u16(extensible ? 0xFFFE : tag) + u16(channels) + u32(rate) + u32(rate * channels * bits / 8) +
                          u16(static_cast<uint16_t>(channels * bits / 8)) + u16(bits);
        if (extensible) fmt += u16(22) + u16(bits) + u32(0) + u16(tag) + std::string(14, '\x01');
        const std::string body = "WAVE" + std::string("LIST") + u32(3) + "abc" + '\0' + "fmt " +
                                 u32(static_cast<uint32_t>(fmt.size())) + fmt + "data" +
                                 u32(static_cast<uint32_t>(data.size())) + data;
        return "RIFF" + u32(static_cast<uint32_t>(body.size())) + body;
    };
    auto decode = [](const std::string &image, voxdsp::WavData *out, std::string *error) {
        return voxdsp::decodeWav(reinterpret_cast<const uint8_t *>(image.data()), image.size(), out, error);
    };
    const std::string pcm("\x00\x40\x00\xc0\xff\x7f\x00\x80", 8);  // 0.5, -0.5, 32767, -32768
    voxdsp::WavData d;
    std::string error;
    ASSERT_TRUE(decode(wav(1, 2, 16000, 16, pcm), &d, &error)) << error;
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.sampleRate, 16000);
    EXPECT_EQ(d.frames, 2);
    EXPECT_EQ(d.samples, (std::vector<float>{0.5f, 32767.0f / 32768.0f, -0.5f, -1.0f})) << "channel-major";
    float floats[3] = {0.25f, -1.5f, 2.0f};
    const std::string raw(reinterpret_cast<const char *>(floats), sizeof floats);
    ASSERT_TRUE(decode(wav(3, 1, 48000, 32, raw, true), &d, &error)) << error;
    EXPECT_EQ(d.samples, (std::vector<float>{0.25f, -1.5f, 2.0f}));
    std::string cut = wav(3, 1, 48000, 32, raw);
    cut.resize(cut.size() - 5);
    ASSERT_TRUE(decode(cut, &d, &error)) << "a capture cut short";
    EXPECT_EQ(d.frames, 1);

    struct Case {
        std::string image;
        const char *error;
    } refused[] = {
        {"RIFX", "not a WAV file"},
        {std::string("RIFF\x04\x00\x00\x00WAVX", 12), "not a RIFF WAVE file"},
        {wav(1, 1, 16000, 8, pcm), "only 16-bit PCM and 32-bit float samples are read"},
        {wav(2, 1, 16000, 16, pcm), "only 16-bit PCM and 32-bit float samples are read"},
        {wav(1, 0, 16000, 16, pcm), "bad channel count"},
        {wav(1, 1, 0, 16, pcm), "bad sample rate"},
        {wav(1, 1, 16000, 16, pcm).substr(0, 40), "truncated chunk"},
        {wav(1, 1, 16000, 16, pcm).substr(0, 48), "no data chunk"},
    };
    for (const Case &c : refused) {
        EXPECT_FALSE(decode(c.image, &d, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(voxdsp::readWavFile("/nonexistent/x.wav", &d, &error));
}

// The WAV driver: four seconds of the echo scene as WAV files (written by
// python) through afe_wav_driver give the 16-bit output of the same frames fed
// in process (read back by python's wave module) and four float channels of
// echo-cancelled microphones (as soxi reads them).
TEST_F(MicPathTest, TheWavDriverRunsThePathOverWavFiles) {
    ScenePlayer play = echoScene();
    const Scene &s = play.source;
    constexpr size_t kFrames = 4 * kFs / kFrame;
    std::vector<float> micRaw, refRaw;
    for (size_t i = 0; i < kFrames * kFrame; ++i)
        for (int32_t c = 0; c < kMics; ++c) micRaw.push_back(s.mic[c * s.micLength + i]);
    for (size_t i = 0; i < kFrames * kRefFrame; ++i)
        for (int32_t c = 0; c < kRefs; ++c) refRaw.push_back(s.ref[c * s.refLength + i]);
    auto bytes = [](const std::vector<float> &v) {
        return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(float));
    };
    root_.writeFile("/wav/mic.f32", bytes(micRaw));
    root_.writeFile("/wav/ref.f32", bytes(refRaw));
    // 32-bit float WAV files written by python's struct, bit for bit the scene.
    const port::testing::ProgramResult write = port::testing::runProgram(
        DSP_PYTHON, {"-c",
                     "import struct, sys\n"
                     "for raw, wav, channels, rate in ((sys.argv[1], sys.argv[2], 4, 16000),"
                     " (sys.argv[3], sys.argv[4], 2, 48000)):\n"
                     "    data = open(raw, 'rb').read()\n"
                     "    fmt = struct.pack('<HHIIHH', 3, channels, rate, rate * channels * 4, channels * 4, 32)\n"
                     "    body = b'WAVEfmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data\n"
                     "    open(wav, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)\n",
                     root_.at("/wav/mic.f32"), root_.at("/wav/mic.wav"), root_.at("/wav/ref.f32"), root_.at("/wav/ref.wav")},
        "", true);
    ASSERT_EQ(write.code, 0) << write.output;
    const port::testing::ProgramResult run = port::testing::runProgram(
        AFE_WAV_DRIVER, {"/cfg", root_.at("/wav/mic.wav"), root_.at("/wav/ref.wav"), root_.at("/wav/out.wav"),
                         root_.at("/wav/aec.wav")},
        "", true);
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("frames " + std::to_string(kFrames)), std::string::npos) << run.output;

    auto afe = make();
    std::string expected;
    play.pcm16(*afe, 0, kFrames, [&](size_t) {
        expected.append(reinterpret_cast<const char *>(play.pcm.data), sizeof(int16_t) * kFrame);
    });
    const std::string expectedPath = root_.writeFile("/wav/expected.i16", expected);
    const port::testing::ProgramResult check = port::testing::runProgram(
        DSP_PYTHON, {"-c",
                     "import sys, wave\n"
                     "w = wave.open(sys.argv[1])\n"
                     "assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 16000)\n"
                     "data = w.readframes(w.getnframes())\n"
                     "import subprocess\n"
                     "soxi = lambda o: subprocess.run(['soxi', o, sys.argv[3]], capture_output=True, text=True).stdout.strip()\n"
                     "assert [soxi(o) for o in '-c -r -s -e'.split()] == ['4', '16000', str(w.getnframes()), 'Floating Point PCM']\n"
                     "expected = open(sys.argv[2], 'rb').read()\n"
                     "diff = [i for i in range(0, min(len(data), len(expected)), 2) if data[i:i+2] != expected[i:i+2]]\n"
                     "print(len(data), len(expected), len(diff), diff[:5])\n"
                     "sys.exit(0 if data == expected else 1)\n",
                     root_.at("/wav/out.wav"), expectedPath, root_.at("/wav/aec.wav")},
        "", true);
    EXPECT_EQ(check.code, 0) << check.output;

    const port::testing::ProgramResult missing =
        port::testing::runProgram(AFE_WAV_DRIVER, {"/cfg", root_.at("/wav/none.wav"), root_.at("/wav/ref.wav"),
                                                   root_.at("/wav/o.wav"), root_.at("/wav/a.wav")}, "", true);
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.output.find("cannot open the file"), std::string::npos) << missing.output;
}

// The adaptive reference canceller: on a playback device whose echo comes
// through the beams (16), the reference selector takes the loudspeaker's
// beam, the ARA removes what of it the other beams hold, and the selector
// keeps to the talker's beam with the reference beam excluded. On the
// internal speaker the path stays the AEC's.
TEST_F(MicPathTest, TheAdaptiveReferenceCancellerRemovesTheLoudspeakersBeam) {
    editConfig("\"BeamSelector\" : \"SNR Selector\",", "\"BeamSelector\" : \"SNR Selector\", \"ARA\" : \"ASR AEC\", "
                                                     "\"RefBeamSelector\" : \"Ref Selector\", \"AlignedBeamMerger\" : \"Aligned\",");
    LogCapture log;
    auto afe = make();
    MicPath &p = afe->path();
    ASSERT_TRUE(p.ara && p.refBeamSelector && p.alignedMerger) << log.dump();
    EXPECT_TRUE(log.contains("**** ARA CONFIG ****"));
    EXPECT_EQ(p.araReferences, 2) << "two active references";
    EXPECT_EQ(p.alignedMerger->activeBlocks(), p.alignedMerger->processMaxBlocks());
    afe->setDevice(16);
    ScenePlayer play = echoScene("ara_scene");
    std::vector<float> abfEnergy, araEnergy;
    for (size_t f = 0; f < play.frames(); ++f) {
        play.asr(*afe, f, 1);
        for (int32_t j = 0; j < kFrame; ++j) ASSERT_TRUE(std::isfinite(play.out.at(0, j)));
        if (f == 2 * kFs / kFrame - 1) {
            // Far end only: the loudspeaker's beam is the reference, and the
            // ARA has taken most of it out of the talker's beam.
            EXPECT_EQ(p.refBeamSelector->refs[0], 4);
            EXPECT_TRUE(p.referencePresent);
            EXPECT_EQ(p.alignedMerger->activeBlocks(), p.alignedMerger->processMaxBlocks());
            const float before = p.beamSB.bandEnergy(1, 0, p.numBands);
            const float after = p.araSB.bandEnergy(1, 0, p.numBands);
            EXPECT_GT(db(before / after), 10.0) << "echo removed from beam 1";
            EXPECT_GT(p.echoMeasure, 0.0f);
            // The reported beam levels are the ABF's, where the loudspeaker's
            // beam is the loudest, not those of the ARA's outputs.
            float levels[kBeams + 2];
            afe->getBeamSelectorLevels(levels, kBeams + 2);
            for (int32_t b = 0; b < kBeams; ++b) EXPECT_EQ(levels[b], p.beamSB.bandEnergy(b, 0, p.numBands)) << b;
            EXPECT_EQ(levels[kBeams], 0.0f) << "no such beam";
            EXPECT_EQ(std::max_element(levels, levels + kBeams) - levels, 4);
            EXPECT_NE(std::vector<float>(levels, levels + kBeams), p.beamLevels) << "the ARA's levels";
        }
    }
    EXPECT_EQ(afe->selected(), 1) << "the talker's beam, the reference beam excluded";
    EXPECT_TRUE(p.arbitrationValid);

    // The internal speaker: the AEC runs, the ARA rests.
    afe->setDevice(1);
    const float resting = p.araSB.bandEnergy(1, 0, p.numBands);
    play.asr(*afe, 0, 1);
    EXPECT_EQ(p.araSB.bandEnergy(1, 0, p.numBands), resting);
}

// The microphone side of NDVC: quiet, then a loud tone in its noise band:
// it proposes a louder speaker volume, and with no NDVC gain modules to take
// it the front end says so.
TEST_F(MicPathTest, NdvcProposesAVolumeFromTheMicrophonesNoise) {
    editConfig("\"OutputGain\" : \"Out Gain\",", "\"OutputGain\" : \"Out Gain\", \"NDVC\" : \"Noise Volume\",");
    LogCapture log;
    auto afe = make();
    MicPath &p = afe->path();
    ASSERT_TRUE(p.ndvc) << log.dump();
    EXPECT_EQ(p.ndvcMaxVolume, 80);
    Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame), out(1, kFrame);
    size_t f = 0;
    for (; f < static_cast<size_t>(kFs / kFrame); ++f) {
        toneFrame(m, r, f, kFs, 0.0f);
        afe->processASR(m, r, out, aec);
    }
    EXPECT_EQ(p.ndvc->noiseLevel(), -60.0f) << "a quiet room";
    EXPECT_FALSE(log.contains("NDVC Gain modules not initialized"));
    for (; f < static_cast<size_t>(4 * kFs / kFrame); ++f) {
        toneFrame(m, r, f, kFs, 0.3f);
        afe->processASR(m, r, out, aec);
    }
    EXPECT_GT(p.ndvc->noiseLevel(), -50.0f);
    EXPECT_GT(p.ndvc->gain(), 0.0f);
    EXPECT_TRUE(log.contains("NDVC Gain modules not initialized, cannot set ndvc gain: error code = 1"));
    // The service's metrics callback is served by this block, the one that
    // measures: switching it off after its first period reports the event.
    voxdsp::NdvcDiagnostics record;
    int32_t reports = 0;
    ASSERT_EQ(afe->registerNDVCCallback([&] { ++reports; }, &record), 1);
    afe->setNDVCMode(1);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(record.eventID, voxdsp::NdvcDiagnostics::NDVC_DISABLED);
    afe->unregisterNDVCCallback();
    afe->setNDVCMode(0);
    EXPECT_EQ(reports, 1);
}

// The SPL meter's constants from its response time, and its level of a
// tone; the level gate closes on silence and opens on the tone.
TEST_F(MicPathTest, TheSplMeterAndTheMicrophoneLevelGate) {
    struct Case {
        const char *response;
        bool on;
        float tau;
    } cases[] = {{"Fast", true, 0.1f}, {"Slow", true, 5.0f}, {"0.5", true, 0.5f}, {"Sluggish", false, 0.0f}};
    for (const Case &c : cases) {
        editConfig({{"\"OutputGain\" : \"Out Gain\",",
                     "\"OutputGain\" : \"Out Gain\", \"MicEnergy\" : \"Mic Energy\", \"SPL Meter\" : \"SPL\","},
                    {"\"Response Time\" : \"Fast\"", std::string("\"Response Time\" : \"") + c.response + "\""}});
        LogCapture log;
        auto afe = make();
        MicPath &p = afe->path();
        EXPECT_EQ(p.splEnabled, c.on) << c.response;
        if (!c.on) {
            EXPECT_TRUE(log.contains("SPL Meter: 10 values per second, response time \"Sluggish\": the meter stays off"));
            continue;
        }
        // 64-sample sub-blocks at 16 kHz, ten values a second.
        EXPECT_EQ(p.splReportFrames, 25);
        EXPECT_FLOAT_EQ(p.splSmoothing, std::pow(0.37f, 64.0f / (c.tau * 16000.0f))) << c.response;
        EXPECT_FLOAT_EQ(p.splEnergy, 1e-6f) << "starts at the microphone energy's initial value";
        ASSERT_TRUE(p.micGateEnabled);
        if (c.tau != 0.1f) continue;
        Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame), out(1, kFrame);
        for (size_t f = 0; f < 20; ++f) {
            toneFrame(m, r, f, kFs, 0.0f);
            afe->processASR(m, r, out, aec);
        }
        EXPECT_TRUE(p.micSilent);
        for (size_t f = 0; f < 150; ++f) {
            toneFrame(m, r, f, kFs, 0.1f);
            afe->processASR(m, r, out, aec);
        }
        EXPECT_FALSE(p.micSilent);
        // A 0.1 tone has a mean square of 0.005: -23 dB, plus the 94 dB factor.
        EXPECT_NEAR(p.splLevelDb, 10.0 * std::log10(0.005) + 94.0, 0.3) << c.response;
    }
}

// The LCB: enabled (as the speaker volume would), with the reference present
// its beam (here microphone 0 alone, over 300-3400 Hz) becomes reference 1,
// and the microphones reach the cancellers two sub-blocks late; without a
// reference that channel is silent. A reference channel the path lacks
// builds no LCB.
TEST_F(MicPathTest, TheLcbBeamBecomesAReferenceAndTheRingsDelay) {
    std::vector<float> coefficients(static_cast<size_t>(128 / 4) * kMics * 8, 0.0f);
    for (size_t g = 0; g < 128 / 4; ++g)
        for (int lane = 0; lane < 4; ++lane) coefficients[g * kMics * 8 + lane] = 1.0f;  // microphone 0, real 1
    root_.writeFile("/cfg/lcb.txt", coefficientText(coefficients));
    editConfig("\"OutputGain\" : \"Out Gain\",", "\"OutputGain\" : \"Out Gain\", \"LCB\" : \"ASR LCB\",");
    LogCapture log;
    auto afe = make();
    MicPath &p = afe->path();
    ASSERT_TRUE(p.lcb) << log.dump();
    EXPECT_EQ(p.lcbMicHistory, 3);
    EXPECT_EQ(p.lcbRefHistory, 2);
    EXPECT_EQ(p.lcbFirstGroup, 4 / 4);   // 300 Hz: bin 4 of 128
    EXPECT_EQ(p.lcbLastGroup, 54 / 4);   // 3400 Hz: bin 54
    ScenePlayer play = echoScene();
    play.asr(*afe, 0, 300);
    EXPECT_EQ(p.lcbPosition, 0) << "disabled until the volume enables it";
    afe->setSpeakerVolumeIndex(40);  // at or above "Enable Above Volume" (0 when left out)
    ASSERT_TRUE(p.lcbEnabled);
    EXPECT_TRUE(log.contains("LCB: LCB Process Enabled"));
    play.asr(*afe, 300, 10);
    ASSERT_TRUE(p.referencePresent);
    const int32_t n = p.lcbMicHistory;
    const voxdsp::SBFrame &latest = p.lcbMicRing[(p.lcbPosition + n - 1) % n];
    for (int32_t g = 0; g < p.numBands / 4; ++g)
        for (int lane = 0; lane < 4; ++lane) {
            const bool inBand = g >= p.lcbFirstGroup && g <= p.lcbLastGroup;
            ASSERT_EQ(p.refSB.at(1, g).re[lane], inBand ? latest.at(0, g).re[lane] : 0.0f) << g;
            ASSERT_EQ(p.refSB.at(1, g).im[lane], inBand ? latest.at(0, g).im[lane] : 0.0f) << g;
        }
    const voxdsp::SBFrame &delayed = p.lcbMicRing[p.lcbPosition % n];
    for (int32_t i = 0; i < p.micSB.total; ++i)
        ASSERT_EQ(p.micSB.data[i].re[0], delayed.data[i].re[0]) << "the microphones two sub-blocks late";
    for (size_t f = 0; f < 5; ++f) {
        toneFrame(play.m, play.r, f, kFs);
        afe->processASR(play.m, play.r, play.out, play.aec);
    }
    for (size_t f = 0; f < 400 && p.referencePresent; ++f) {
        toneFrame(play.m, play.r, f, kFs);
        afe->processASR(play.m, play.r, play.out, play.aec);
    }
    ASSERT_FALSE(p.referencePresent);
    for (int32_t g = 0; g < p.numBands / 4; ++g) ASSERT_EQ(p.refSB.at(1, g).re[0], 0.0f) << g;

    editConfig({{"\"OutputGain\" : \"Out Gain\",", "\"OutputGain\" : \"Out Gain\", \"LCB\" : \"ASR LCB\","},
                {"\"LCB Ref Channel\" : 1", "\"LCB Ref Channel\" : 2"}});
    LogCapture refused;
    auto bad = make();
    EXPECT_FALSE(bad->path().lcb);
    EXPECT_TRUE(refused.contains("reference channel 2 of 2")) << refused.dump();
}

// The output's level report measures the output while the microphones are
// live and nothing while they are muted.
TEST_F(MicPathTest, TheOutputLevelReportSkipsMutedFrames) {
    editConfig("\"OutputGain\" : \"Out Gain\",",
               "\"OutputGain\" : \"Out Gain\", \"AFEOutNormalizedLevelReporting\" : \"Level Report\",");
    auto afe = make();
    MicPath &p = afe->path();
    ASSERT_TRUE(p.levelReporter);
    Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame), out(1, kFrame);
    EXPECT_EQ(p.levelReporter->normalizedLevel(), 0.0f);
    size_t f = 0;
    for (; f < 100; ++f) {
        toneFrame(m, r, f, kFs, 0.1f);
        afe->processASR(m, r, out, aec);
    }
    const float live = p.levelReporter->normalizedLevel();
    EXPECT_GT(live, 0.0f);
    afe->setMicMuted(1);
    for (; f < 200; ++f) {
        toneFrame(m, r, f, kFs, 0.5f);
        afe->processASR(m, r, out, aec);
    }
    EXPECT_EQ(p.levelReporter->normalizedLevel(), live) << "muted frames are not measured";
}


// The rows beyond the echo and beam chain, added to the fixture's "ASR"
// path: `algorithms` go into its "Algorithms", `definitions` into
// "Algorithm Definition".
class FurtherRowsTest : public MicPathTest {
protected:
    void addRows(const std::string &algorithms, const std::string &definitions, const std::string &paths = "") {
        editConfig({{"\"FalseWWPrevention\" : \"False Wake\" } }",
                     "\"FalseWWPrevention\" : \"False Wake\", " + algorithms + " } }" + paths},
                    {"\"Algorithm Definition\" : {", "\"Algorithm Definition\" : { " + definitions}});
    }
};

// The second ABF's beams pass straight through (no adaptation); each beam's
// null beams are the two beams away from it, so the talker's beam has the
// best ratio.
const char kNonPlaybackAbf[] =
    "\"ABF NP\" : { \"FixedBeamFormer\" : \"FBF\", \"stepSizeErrorScale\" : 1, \"Num Beams\" : 6, "
    "\"RefSigEnThresh\" : 1e-6, \"VSSLoHz\" : 300, \"VSSHiHz\" : 3400, \"MinSNR\" : -5, \"MaxSNR\" : 20, "
    "\"Enable VSS\" : false, \"Enable RoundRobin\" : false, \"TailLen\" : 64, \"MaxStepSize\" : 0.0, "
    "\"DivFactorThd\" : 1, \"RegFactorScale\" : 1e-4, \"stepSizeType\" : \"SS_DISABLED\", \"Num Refs Per Input\" : 2, "
    "\"Input-References Info\" : [ [2, 3], [3, 4], [4, 5], [5, 0], [0, 1], [1, 2] ] },";

TEST_F(FurtherRowsTest, WithoutReferenceTheSecondAbfAndTheSirSelectorTakeTheTalkersBeam) {
    addRows("\"ABFNonPlayback\" : \"ABF NP\", \"SIRBeamSelector\" : \"SIR\"",
            std::string(kNonPlaybackAbf) +
                "\"SIR\" : { \"Num Nulls Per Beam\" : 2, \"Num of Selected Beams\" : 3, \"Num of Beam History\" : 10 },");
    for (int32_t beam : {1, 4}) {
        LogCapture log;
        auto afe = make();
        EXPECT_TRUE(everyLine(log, {"**** Second ABF CONFIG ****", "Input Infos in SIRBeamSelector:"}));
        ASSERT_TRUE(afe->extras().abf2 && afe->extras().sir);
        EXPECT_TRUE(afe->extras().sirUsable);
        EXPECT_EQ(afe->extras().sirTable[0], 0);
        EXPECT_EQ(afe->extras().sirTable[1], 2);
        EXPECT_EQ(afe->extras().sirTable[2], 3);
        beamScene(beam).pcm16(*afe, 0, 100);
        EXPECT_EQ(afe->selected(), beam);
        EXPECT_EQ(afe->extras().sir->selected()[0], beam);
    }
    // Fewer than three published beams cannot be built.
    addRows("\"ABFNonPlayback\" : \"ABF NP\", \"SIRBeamSelector\" : \"SIR\"",
            std::string(kNonPlaybackAbf) +
                "\"SIR\" : { \"Num Nulls Per Beam\" : 2, \"Num of Selected Beams\" : 2, \"Num of Beam History\" : 10 },");
    LogCapture log;
    auto afe = make();
    EXPECT_FALSE(afe->extras().sir);
    EXPECT_TRUE(log.contains("SIRBeamSelector: 6 beams, 2 selected: at least 3 of each are needed; not created"));
}

TEST_F(FurtherRowsTest, ASirTableTheSecondAbfCannotFeedIsNotUsed) {
    // Null beams beyond the six beams, and a second ABF without them.
    std::string abf = kNonPlaybackAbf;
    abf.replace(abf.find("[1, 2] ]"), 8, "[1, 7] ]");
    addRows("\"ABFNonPlayback\" : \"ABF NP\", \"SIRBeamSelector\" : \"SIR\"",
            abf + "\"SIR\" : { \"Num Nulls Per Beam\" : 2, \"Num of Selected Beams\" : 3, \"Num of Beam History\" : 10 },");
    LogCapture log;
    auto afe = make();
    EXPECT_FALSE(afe->extras().sirUsable);
    EXPECT_TRUE(log.contains("SIRBeamSelector: beam 5 names null beam 7 outside the 6 beams")) << log.dump();
    // The ABF alone then forms and selects the beams.
    beamScene(4).pcm16(*afe, 0, 100);
    EXPECT_EQ(afe->selected(), 4);
}

TEST_F(FurtherRowsTest, TheResInputTheEvdBeamFormerTheMotionRecordAndTheOcclusionCheck) {
    addRows("\"RES\" : \"WW RES\", \"EVD_BeamFormer\" : \"ABF NP\", \"MotionCompensation\" : \"Motion\", "
            "\"MicOcclusionDetector\" : \"Occlusion\"",
            std::string(kNonPlaybackAbf) +
                "\"WW RES\" : { \"MicIndices\" : [0], \"MaskRatio\" : 0.5, \"ThresholdSER_dB\" : 6, "
                "\"BinaryMaskEnable\" : true, \"resBandLoHz\" : 200, \"resBandHiHz\" : 6000, \"resBandGrpHz\" : 500, "
                "\"HistTail_seconds\" : 1.5, \"Enable Above Volume\" : 4 },"
                "\"Motion\" : { \"MotioncompEn\" : 1 },"
                "\"Occlusion\" : { \"Enable Charging State\" : true, \"Enable Handheld Detect\" : false, "
                "\"Enable AOD\" : false },");
    LogCapture log;
    auto afe = make();
    EXPECT_TRUE(everyLine(log, {"RES: Num Mics = 1, Total Mics: 1", "**** EVD BeamFormer CONFIG ****",
                                 "m_compensationen               = 1", "MicOcclusionDetector Config Error!",
                                 "setProcessingContext() Devices Flags = 0x00000001"}))
        << log.dump();
    voxdsp::MicPathExtras &x = afe->extras();
    ASSERT_TRUE(x.res && x.evd && x.abfLcb);
    EXPECT_TRUE(x.motionConfigured);
    EXPECT_EQ(x.motion.m_compensationen, 1);
    EXPECT_EQ(x.resEnableAboveVolume, 4);
    EXPECT_FALSE(x.occlusion) << "four microphones: no occlusion fallback";
    EXPECT_EQ(x.abfLcb->numSourceBeams, 6);
    beamScene(1).pcm16(*afe, 0, 4);
    // The RES input holds the cancelled microphones of the last sub-block.
    const MicPath &p = afe->path();
    ASSERT_GE(x.resIn.channels, kMics);
    for (int32_t c = 0; c < kMics; ++c)
        for (int32_t g = 0; g < p.micSB.capacity; ++g)
            for (int32_t lane = 0; lane < 4; ++lane) {
                EXPECT_EQ(x.resIn.at(c, g).re[lane], p.micSB.at(c, g).re[lane]);
                EXPECT_EQ(x.resIn.at(c, g).im[lane], p.micSB.at(c, g).im[lane]);
            }

    // With the interference canceller the RES is left out.
    addRows("\"RES\" : \"WW RES\", \"AIC\" : \"ASR AIC\"",
            "\"WW RES\" : { \"MaskRatio\" : 0.5, \"ThresholdSER_dB\" : 6, \"BinaryMaskEnable\" : true, "
            "\"resBandLoHz\" : 200, \"resBandHiHz\" : 6000, \"resBandGrpHz\" : 500, \"HistTail_seconds\" : 1.5, "
            "\"Enable Above Volume\" : 4 },");
    auto withAic = make();
    EXPECT_TRUE(!withAic->hasExtras() || !withAic->extras().res);
}

const char kSerialAra[] =
    "\"SARA\" : { \"stepSizeErrorScale\" : 0.5, \"Enable VSS\" : true, \"Gain step\" : 0.1, \"TailLen\" : 10, "
    "\"Num Refs Per Input\" : 1, \"Max gain ARA No Playback\" : 1, \"Max gain ARA With Playback\" : 1 },"
    "\"SARA EXT\" : { \"stepSizeErrorScale\" : 0.25, \"TailLen\" : 10, \"Num Refs Per Input\" : 1 },";

// The service's motion reports in turn: seven little-endian 32-bit words,
// of which the two position words and the orientation (word 4) are taken.
TEST_F(FurtherRowsTest, MotionReportsUpdateTheMotionRecord) {
    addRows("\"MotionCompensation\" : \"Motion\"", "\"Motion\" : { \"MotioncompEn\" : 1 },");
    LogCapture log;
    auto afe = make();
    ASSERT_TRUE(afe->extras().motionConfigured);
    struct Report {
        uint32_t words[7];
        bool positionChanged;
        uint32_t position0, position1;
        bool orientationChanged;
        uint32_t orientation;
    };
    const Report reports[] = {
        {{0, 0, 0, 0, 0, 0, 0}, false, 0, 0, false, 0},                      // nothing moved
        {{5, 0x01020304u, 9, 9, 90, 0, 0}, true, 5, 0x01020304u, true, 90},  // moved and turned
        {{5, 6, 9, 9, 90, 1, 1}, true, 5, 6, false, 90},                     // same orientation
        {{0, 7, 0, 0, 180, 0, 0}, false, 5, 6, true, 180},                   // position kept on zero
        {{0, 0, 0, 0, 180, 0, 0}, false, 5, 6, false, 180},
    };
    for (size_t i = 0; i < sizeof(reports) / sizeof(reports[0]); ++i) {
        const Report &r = reports[i];
        uint8_t bytes[28];
        for (int w = 0; w < 7; ++w)
            for (int b = 0; b < 4; ++b) bytes[4 * w + b] = static_cast<uint8_t>(r.words[w] >> (8 * b));
        afe->setMotionInfo(bytes);
        const voxdsp::MotionState &m = afe->extras().motionState;
        EXPECT_EQ(m.positionChanged, r.positionChanged) << "report " << i;
        EXPECT_EQ(m.position[0], r.position0) << "report " << i;
        EXPECT_EQ(m.position[1], r.position1) << "report " << i;
        EXPECT_EQ(m.orientationChanged, r.orientationChanged) << "report " << i;
        EXPECT_EQ(m.orientation, r.orientation) << "report " << i;
    }
    afe->setMotionInfo(nullptr);
    EXPECT_EQ(log.count("Motion object from ASP is null, exit setMotionInfo"), 1u);
    EXPECT_FALSE(log.contains("m_motion object is not created properly"));
    EXPECT_EQ(afe->extras().motionState.orientation, 180u);
}

TEST_F(FurtherRowsTest, TheSerialAraChainIsBuiltWithItsChecks) {
    // Without merger: neither its own nor the group merger.
    addRows("\"SerialARA\" : \"SARA\", \"SerialARA_EXT\" : \"SARA EXT\"", kSerialAra);
    {
        LogCapture log;
        auto afe = make();
        EXPECT_TRUE(everyLine(log, {"**** Serial ARA CONFIG ****", "**** SerialARA_EXT CONFIG ****",
                                     "SerialARA_BeamMerger or GroupBeamMerger: Beam merger must be present for AEC_ARA "}))
            << log.dump();
        ASSERT_TRUE(afe->extras().serialAra && afe->extras().serialAraExt);
        EXPECT_EQ(afe->extras().serialAraSB.channels, std::max(afe->extras().serialAraTargets, 1));
    }
    // The merger without its selector, and the white-noise-gain reduction.
    root_.writeFile("/cfg/wng.txt", coefficientText(std::vector<float>(4 * 8 * 2 * 64, 0.25f)));
    addRows("\"SerialARA\" : \"SARA\", \"SerialARA_BeamMerger\" : \"SARA Merger\", \"WNG_Reduction\" : \"WNG\"",
            std::string(kSerialAra) +
                "\"SARA Merger\" : { \"SNRThreshold\" : 2, \"EnergyStartFreqHz\" : 100, \"EnergyEndFreqHz\" : 1000, "
                "\"FDAlphaNoise\" : 0.9, \"FDAlphaSpeech\" : 0.5, \"KNoiseAlpha\" : 0.9, \"KEnergyAlpha\" : 0.9, "
                "\"KVssScaleFactor\" : 1, \"InitialFastConvergenceTimeSec\" : 1 },"
                "\"WNG\" : { \"MicPowerStartfrq\" : 100, \"MicPowerStopfrq\" : 1000, \"MicPowerVssThr\" : 1, "
                "\"MicPowerVssThrHigh\" : 2, \"MicPowerVssThrLow\" : 0.5, \"FbfSwitchThr\" : 1, \"MicAlpha\" : 0.9, "
                "\"AraProbmargin\" : 0.1, \"SectionProbThr\" : 0.5, \"Num Source Beams_P\" : 1, "
                "\"Num Coefficients_P\" : 1, \"BeamFormingCoefs_P\" : \"wng.txt\" },");
    LogCapture log;
    auto afe = make();
    EXPECT_TRUE(everyLine(log, {"**** SerialARA_BeamMerger CONFIG ****",
                                 "SerialARA_BeamSelector. SNR beam selector config must be present for AEC_ARA with ARA "
                                 "Beam Merger ",
                                 "**** SerialARA_ARA WNG Reduction 4 128 ****"}))
        << log.dump();
    EXPECT_TRUE(afe->extras().araMerger);
    EXPECT_FALSE(afe->extras().araSelector);
    EXPECT_TRUE(afe->extras().wng);
}

// The serial ARA on the ABF's fixed beams: beam 4 (the loudspeaker's) is
// the reference of the other five.
#define SERIAL_ARA_KEYS                                                                                      \
    "\"Adapted Inputs Indexes\" : [0, 1, 2, 3, 5], \"Num Refs Per Input\" : 1, "                              \
    "\"Input-References Info\" : [ [4], [4], [4], [4], [4] ], \"TailLen\" : 256, \"MaxStepSize\" : 0.5, "    \
    "\"DivFactorThd\" : 1, \"RegFactorScale\" : 1e-4, \"stepSizeType\" : \"SS_DISABLED\", "                  \
    "\"stepSizeErrorScale\" : 1, \"RefSigEnThresh\" : 1e-6, \"Enable VSS\" : true, "                         \
    "\"Ord2 to Ord1 ratio Percent\" : 0, \"EnergyStartFreqHz\" : 200, \"EnergyEndFreqHz\" : 4000, "          \
    "\"VSS freeze threshold\" : -1, \"KNoiseAlpha\" : 0.99, \"KEnergyAlpha\" : 0.9, "                        \
    "\"KVssScaleFactorNr\" : 0.5, \"KVssScaleFactorDr\" : 1, \"Use XCorr for VSS\" : true, "                \
    "\"InitialFastConvergenceTimeSec\" : 1, \"Reset time in sec on silence\" : 10, \"Gain step\" : 0.1, "     \
    "\"Max gain ARA With Playback\" : 1, \"Max gain ARA No Playback\" : 1"
const char kSerialAraRun[] =
    "\"SARA\" : { " SERIAL_ARA_KEYS " }, \"SARA EXT\" : { " SERIAL_ARA_KEYS " },"
    "\"SARA Selector\" : { \"energyAdaptationFactorFast\" : 0.5, \"energyAdaptationFactorSlow\" : 0.9, "
    "\"energyRatio\" : 2, \"noiseAdaptationFactor\" : 1.001, \"bufferSize\" : 10, \"hangoverPeriod\" : 20, "
    "\"SNRThreshold\" : 3 },"
    "\"SARA Merger\" : { \"SNRThreshold\" : 2, \"EnergyStartFreqHz\" : 200, \"EnergyEndFreqHz\" : 1000, "
    "\"FDAlphaNoise\" : 0.9, \"FDAlphaSpeech\" : 0.5, \"KNoiseAlpha\" : 0.9, \"KEnergyAlpha\" : 0.9, "
    "\"KVssScaleFactor\" : 1, \"InitialFastConvergenceTimeSec\" : 1 },";

TEST_F(FurtherRowsTest, TheSerialAraCancelsTheLoudspeakersBeamThenSelectsAndMergesItsTargets) {
    // No echo canceller before the beams: the echo reaches them whole.
    editConfig({{"\"AEC\" : \"ASR AEC\",", ""},
                {"\"FalseWWPrevention\" : \"False Wake\" } }",
                 "\"FalseWWPrevention\" : \"False Wake\", \"SerialARA\" : \"SARA\", \"SerialARA_EXT\" : \"SARA EXT\", "
                 "\"SerialARA_BeamMerger\" : \"SARA Merger\", \"SerialARA_BeamSelector\" : \"SARA Selector\" } }"},
                {"\"Algorithm Definition\" : {", std::string("\"Algorithm Definition\" : { ") + kSerialAraRun}});
    LogCapture log;
    auto afe = make();
    voxdsp::MicPathExtras &x = afe->extras();
    ASSERT_TRUE(x.serialAra && x.serialAraExt && x.araMerger && x.araSelector) << log.dump();
    EXPECT_FALSE(log.contains("Number of target beams in Serial ARA & Ext ARA did not match")) << log.dump();
    ASSERT_EQ(x.serialAraTargets, 5);
    const std::vector<int32_t> beams = {0, 1, 2, 3, 5};
    for (int32_t t = 0; t < 5; ++t) {
        EXPECT_EQ(x.serialAra->adaptedInputs()[t].inIndex, beams[t]) << t;
        EXPECT_EQ(x.serialAra->useRefInfo()[x.serialAra->adaptedInputs()[t].slotRef[0]].m_refIndex, 4) << t;
    }
    MicPath &p = afe->path();
    ScenePlayer play = echoScene("ara_scene");
    const size_t farEndOnly = 2 * kFs / kFrame - 1;
    play.asr(*afe, 0, farEndOnly + 1);
    // Far end only: the ARA took most of the loudspeaker out of beam 1.
    EXPECT_TRUE(p.referencePresent);
    EXPECT_GT(db(p.abfLevels[1] / x.serialAraLevels[1]), 10.0) << "echo removed from the talker's beam";
    EXPECT_EQ(p.beamLevels[1], x.serialAraLevels[1]) << "the cleaned target replaces its beam";
    EXPECT_EQ(x.serialAraExt->frameCounter(), 0) << "the internal speaker's playback";
    // The talker joins: the selector's target is reported as its beam, and
    // the merger sums the targets at every sub-block.
    const size_t end = play.asr(*afe, farEndOnly + 1, play.frames(), [&](size_t) {
        for (int32_t j = 0; j < kFrame; ++j) ASSERT_TRUE(std::isfinite(play.out.at(0, j)));
    });
    ASSERT_GE(x.serialAraTarget, 0);
    ASSERT_LT(x.serialAraTarget, 5);
    EXPECT_EQ(afe->selected(), beams[x.serialAraTarget]);
    EXPECT_EQ(x.araMerger->frames(), static_cast<int32_t>(end * kFrame / kSub));
    float out = 0.0f;
    for (int32_t j = 0; j < kFrame; ++j) out += play.out.at(0, j) * play.out.at(0, j);
    EXPECT_GT(out, 0.0f) << "the merged beam is synthesised";

    // Line-out playback: the external twin cancels instead.
    afe->setDevice(2);
    const int32_t internal = x.serialAra->frameCounter();
    play.asr(*afe, 0, 4);
    EXPECT_EQ(x.serialAra->frameCounter(), internal);
    EXPECT_EQ(x.serialAraExt->frameCounter(), 4 * kFrame / kSub);
}

// With "ParallelBF" the white-noise-gain reduction hands the targets the
// parallel beam former's beams whole; without it the ARA's own for the
// first 15 sections.
TEST_F(FurtherRowsTest, TheWhiteNoiseGainReductionMixesTheParallelBeams) {
    root_.writeFile("/cfg/wng.txt", coefficientText(std::vector<float>(4 * 128 * 2 * 2, 0.25f)));
    for (bool parallel : {true, false}) {
        editConfig({{"\"FalseWWPrevention\" : \"False Wake\" } }",
                     "\"FalseWWPrevention\" : \"False Wake\", \"SerialARA\" : \"SARA\", "
                     "\"WNG_Reduction\" : \"WNG\" } }"},
                    {"\"Algorithm Definition\" : {",
                     std::string("\"Algorithm Definition\" : { ") + kSerialAraRun +
                         "\"WNG\" : { \"MicPowerStartfrq\" : 100, \"MicPowerStopfrq\" : 1000, \"MicPowerVssThr\" : 0, "
                         "\"MicPowerVssThrHigh\" : 2, \"MicPowerVssThrLow\" : 0.5, \"FbfSwitchThr\" : 1, "
                         "\"MicAlpha\" : 0.9, \"AraProbmargin\" : 0.1, \"SectionProbThr\" : 0.5, \"ParallelBF\" : " +
                         std::string(parallel ? "true" : "false") +
                         ", \"Num Source Beams_P\" : 2, \"Num Coefficients_P\" : 1, "
                         "\"BeamFormingCoefs_P\" : \"wng.txt\" },"}});
        LogCapture log;
        auto afe = make();
        voxdsp::MicPathExtras &x = afe->extras();
        ASSERT_TRUE(x.serialAra && x.wng) << log.dump();
        ASSERT_EQ(x.wng->parallelWeight(), 0.0f);
        echoScene("ara_scene").asr(*afe, 0, 20);
        EXPECT_EQ(x.wng->parallelWeight(), parallel ? 1.0f : 0.0f) << parallel;
        ASSERT_GE(x.wngSB.channels, 2);
        for (int32_t t = 0; t < 2; ++t) {
            float parallelEnergy = x.wngSB.bandEnergy(t, 0, afe->path().numBands);
            EXPECT_GT(parallelEnergy, 0.0f);
            if (parallel) EXPECT_EQ(x.serialAraLevels[t], parallelEnergy) << t;
            else EXPECT_NE(x.serialAraLevels[t], parallelEnergy) << t;
        }
    }
}

// Room detection in the microphone path: while the reference plays the
// detector runs and its first mode goes to the service's callback once.
// The keys the room canceller's stages share (those of the fixture's RRC).
#define ROOM_STAGE_KEYS                                                                                  \
    "\"TailLen\" : 256, \"stepSizeErrorScale\" : 1, \"RefSigEnThresh\" : 1e-6, "                          \
    "\"Enable VSS\" : true, \"MaxStepSize\" : 0.5, \"stepSizeRednScale\" : 2, \"DivFactorThd\" : 1, "         \
    "\"RegFactorScale\" : 1e-4, \"stepSizeType\" : \"SS_DISABLED\""
const char kRoomDetector[] =
    "\"Room\" : { \"AutoRAD\" : { \"MicIndices\" : [0], \"SpkIndices\" : [0], \"ERLEThresholddB\" : 100, "
    "\"ImpulseRespSelLength\" : 32, \"ImpulseRespSelPreRoll\" : 4, \"ImpulseRespMaxPeakIdx\" : 40, "
    "\"DNNConfidenceTh\" : 0.7, \"DNNConfidenceThWall\" : 0.6, \"RoomDetLogEnable\" : false, "
    "\"RoomDetSmoothFactor\" : 0.9, \"RoomDetHysteresis\" : 0.1, \"RoomDetHistorySize\" : 8, "
    "\"DNN Config\" : \"rad_dnn.json\", \"ERLEComputeLowBand\" : 3, \"ERLEComputeHighBand\" : 60, "
    "\"AutoRAD RRC\" : { \"adaptBandLoHz\" : 100, \"adaptBandHiHz\" : 4000, \"RRC AEC Delay\" : 2, "
    "\"Enable Round Robin\" : false, \"SerialAEC\" : { \"NumAECs\" : 1, \"MicIndices\" : [0], "
    "\"AECConfigs\" : [ { \"RefIndices\" : [0, 1], \"Num Refs Per Input\" : 2, " ROOM_STAGE_KEYS " } ] }, "
    "\"RRC AEC\" : { \"Num Refs Per Input\" : 1, " ROOM_STAGE_KEYS " } } } },";

// The far end of the echo scene starts after its first second.
constexpr size_t kFarEndFrame = kFs / kFrame + 5;

TEST_F(FurtherRowsTest, RoomDetectionRunsWhileTheReferencePlays) {
    addRows("\"RAD\" : \"Room\"", kRoomDetector);
    // During a call the detector does not run.
    {
        auto afe = make();
        ASSERT_TRUE(afe->extras().room);
        std::vector<int32_t> modes;
        int32_t result = -1;
        ASSERT_EQ(afe->registerRoomDetectionCallback([&](int32_t m) { modes.push_back(m); }, &result), 1);
        afe->setInCall(1);
        echoScene().pcm16(*afe, kFarEndFrame, 40);
        EXPECT_TRUE(modes.empty());
        EXPECT_EQ(afe->extras().room->erle(), 0.0f);
    }
    auto afe = make();
    std::vector<int32_t> modes;
    int32_t result = -1;
    ASSERT_EQ(afe->registerRoomDetectionCallback([&](int32_t m) { modes.push_back(m); }, &result), 1);
    echoScene().pcm16(*afe, kFarEndFrame, 40);
    // The detector's first mode reaches the service once.
    EXPECT_EQ(modes, std::vector<int32_t>({voxdsp::RoomPositionDetector::kWall}));
    EXPECT_EQ(result, voxdsp::RoomPositionDetector::kWall);
    EXPECT_NE(afe->extras().room->erle(), 0.0f) << "the detector measured its canceller";

    // Without its canceller the detector is not made.
    std::string plain = kRoomDetector;
    plain = plain.substr(0, plain.find(", \"AutoRAD RRC\"")) + " } },";
    addRows("\"RAD\" : \"Room\"", plain);
    LogCapture missing;
    auto without = make();
    EXPECT_TRUE(missing.contains("Room Adaptation is defined but no AEC found")) << plain;
    EXPECT_FALSE(without->extras().room);
}

// The utterance diagnostics name the room the detector found and the
// decay detector's compensation.
TEST_F(FurtherRowsTest, DiagnosticsReportTheRoomAndTheMicrophoneDecay) {
    addRows("\"RAD\" : \"Room\"",
            std::string(kRoomDetector) +
                "\"Decay\" : { \"noiseAdaptationFactor\" : 0.9, \"noiseCeiling\" : -20, \"noiseFloor\" : -90, "
                "\"diffThreshold\" : 6, \"accumThreshold\" : 3, \"framePeriod\" : 10, \"bufferPeriod\" : 5 },",
            ", \"Mic\" : { \"Algorithms\" : { \"MicDecayDetector\" : \"Decay\" } }");
    auto afe = make();
    ASSERT_TRUE(afe->extras().room && afe->extras().decay);
    echoScene().pcm16(*afe, kFarEndFrame, 40);
    LogCapture log;
    voxdsp::tAFEDiagData data;
    afe->getAFEDiagnosticsData(&data);
    EXPECT_EQ(data.roomDetection, voxdsp::RoomPositionDetector::kWall);
    char confidence[64], gain[80], mics[64];
    std::snprintf(confidence, sizeof confidence, "Room Detection Confidence: %d%%", data.roomDetectionConfidence);
    std::snprintf(mics, sizeof mics, "Mic Decay Compensation: Num Mics: %d", data.micDecayNumMics);
    std::snprintf(gain, sizeof gain, "Mic Decay Compensation: Max Gain: %f dB", data.micDecayMaxGain / 100.0);
    EXPECT_TRUE(everyLine(log, {"Room Detection: Wall Position", confidence, mics, gain})) << log.dump();
    EXPECT_EQ(log.count("Room Detection: "), 1u) << "one detector";
}

TEST_F(FurtherRowsTest, TheRoomAdaptationPathDetectsOnItsOwnFrames) {
    editConfig({{"\"AEC upload samples delay\" : 32,",
                 "\"AEC upload samples delay\" : 32, \"RAD No Of SendIn\" : 1, \"RAD No Of Ref\" : 1, "
                 "\"RAD Input Mic Frame Length\" : 128,"},
                {"\"Path Definition\" : {",
                 "\"Path Definition\" : { \"RoomAdaptation\" : { \"Algorithms\" : { \"FilterBank\" : \"ASR FB\", "
                 "\"MicDelay\" : \"Mic Delay\", \"RAD\" : \"Room\" } },"},
                {"\"Algorithm Definition\" : {", std::string("\"Algorithm Definition\" : { ") + kRoomDetector}});
    auto afe = make();
    Frame<float> frame(2, kFrame);
    // Not enabled: the value comes back; before the setup nothing runs.
    EXPECT_EQ(afe->processRoomDetection(0, frame), 0);
    EXPECT_EQ(afe->processRoomDetection(-3, frame), -3);
    EXPECT_EQ(afe->processRoomDetection(1, frame), 0);
    EXPECT_EQ(afe->roomAdaptationSetup(nullptr), 1);
    ASSERT_TRUE(afe->room().detector);
    std::vector<int32_t> modes;
    int32_t result = -1;
    ASSERT_EQ(afe->registerRoomDetectionCallback([&](int32_t m) { modes.push_back(m); }, &result), 1);
    // Microphone in channel 0, reference in channel 1; during a call the
    // detector does not run.
    const std::vector<float> &mic = scene().f32("scene_mic");
    for (int32_t j = 0; j < kFrame; ++j) {
        frame.at(0, j) = mic[static_cast<size_t>(20 * kFrame + j)];
        frame.at(1, j) = 0.1f * std::sin(0.3f * static_cast<float>(j));
    }
    afe->setInCall(1);
    EXPECT_EQ(afe->processRoomDetection(1, frame), 1);
    EXPECT_TRUE(modes.empty());
    afe->setInCall(0);
    EXPECT_EQ(afe->processRoomDetection(1, frame), 1);
    EXPECT_EQ(afe->processRoomDetection(1, frame), 1);
    EXPECT_EQ(modes, std::vector<int32_t>({voxdsp::RoomPositionDetector::kWall})) << "once per new mode";
    EXPECT_EQ(result, voxdsp::RoomPositionDetector::kWall);
    // A frame without room for the reference is refused.
    Frame<float> narrow(1, kFrame);
    EXPECT_EQ(afe->processRoomDetection(1, narrow), 0);
}

TEST_F(FurtherRowsTest, TheDecayDetectorTheArbitrationVadsAndTheFeaturesSeeEveryFrame) {
    addRows("\"VAD\" : \"Arbitration\", \"EspFeatureExtraction\" : \"Features\"",
            "\"Arbitration\" : { \"Ambient Gain\" : 0, \"Voice Gain\" : 0 }, \"Features\" : { \"Bypass\" : false },"
            "\"Decay\" : { \"noiseAdaptationFactor\" : 0.9, \"noiseCeiling\" : -20, \"noiseFloor\" : -90, "
            "\"diffThreshold\" : 6, \"accumThreshold\" : 3, \"framePeriod\" : 10, \"bufferPeriod\" : 5 },",
            ", \"Mic\" : { \"Algorithms\" : { \"MicDecayDetector\" : \"Decay\" } }");
    auto afe = make();
    ASSERT_TRUE(afe->extras().decay);
    EXPECT_EQ(afe->extras().decayGains.size(), static_cast<size_t>(kMics));
    beamScene(1).pcm16(*afe, 0, 100);
    voxdsp::ArbitrationData data{};
    afe->getArbitrationData(&data);
    EXPECT_NE(data.wakewordEnergy, 0) << "the best-to-listen VAD measured the output";
    float features[32] = {};
    int32_t count = 32;
    afe->controls().features->getFeatures(features, &count);
    EXPECT_GT(afe->controls().features->analysedFrames(), 0);
    EXPECT_GT(*std::max_element(features, features + count), 0.0f);
}

// The product's dial position from the selected beam and the levels of its
// two neighbours.
TEST_F(MicPathTest, TheReportedBeamIndexIsADialPosition) {
    auto afe = make();
    ASSERT_TRUE(afe->path().abf);
    struct Case {
        int32_t beam;
        std::vector<float> levels;
        int32_t dial;
    } cases[] = {
        {3, {5, 5, 5, 5, 5, 5}, 11},             // equal levels: one step back from 0
        {0, {10, 1, 0, 0, 0, 9}, 6},             // e 10, p (beam 5) 9, n (beam 1) 1
        {0, {10, 9, 0, 0, 0, 1}, 4},             // the other neighbour louder: two steps back
        {4, {0, 0, 0, 3, 9, 8.9f}, 8},           // p 3 quiet, n 8.9 (taken as 8) loud: two steps back
        {1, {1, 9, 1, 0, 0, 0}, 3},              // both neighbours quiet: one step back
        {2, {0, 0, 0, 0, 0, 0}, 1},              // silence
        {6, {5, 5, 5, 5, 5, 5}, 0},              // no such beam
        {-1, {5, 5, 5, 5, 5, 5}, 0},
    };
    for (const Case &c : cases) {
        std::copy(c.levels.begin(), c.levels.end(), afe->path().abfLevels.begin());
        afe->select(c.beam);
        EXPECT_EQ(afe->getReportedBeamIndex(), c.dial) << "beam " << c.beam;
    }
}

// The generic front end reports the selected beam counted the other way
// round: the last beam is 0; with one beam every choice reports 0.
class GenericTestAfe : public voxdsp::GenericAFE {
public:
    void select(int32_t beam) { selectedBeam = beam; }
};

TEST_F(MicPathTest, TheGenericReportedBeamIndexCountsTheBeamsBackwards) {
    auto configureGeneric = [&] {
        std::unique_ptr<GenericTestAfe> afe(new GenericTestAfe());
        AfeConfigResult result;
        EXPECT_EQ(afe->configure(configuration(), &result), 1);
        return afe;
    };
    auto afe = configureGeneric();
    ASSERT_EQ(afe->getNumBeams(), kBeams);
    const int32_t expected[kBeams] = {5, 4, 3, 2, 1, 0};
    for (int32_t beam = 0; beam < kBeams; ++beam) {
        afe->select(beam);
        EXPECT_EQ(afe->getReportedBeamIndex(), expected[beam]) << "beam " << beam;
    }
    // A talker from beam 1's direction: the path's own choice, reported as 4.
    ScenePlayer talker = beamScene(1);
    talker.asr(*afe, 0, talker.frames());
    EXPECT_EQ(afe->getReportedBeamIndex(), 4);

    editConfig("\"ABF\" : \"ASR ABF\", ", "");
    auto single = configureGeneric();
    ASSERT_EQ(single->getNumBeams(), 1);
    single->select(0);
    EXPECT_EQ(single->getReportedBeamIndex(), 0);
}

// A negative upload delay is refused: the AEC outputs are not delayed.
TEST_F(MicPathTest, ANegativeAecUploadDelayLeavesTheDelayLinesEmpty) {
    editConfig("\"AEC upload samples delay\" : 32", "\"AEC upload samples delay\" : -3");
    LogCapture log;
    auto afe = make();
    EXPECT_TRUE(log.contains("Error while initializing aecOutDelayLine. Delay cannot be negative. Check \"AEC upload "
                             "samples delay\" in config"));
    EXPECT_TRUE(afe->path().aecOutDelay.empty());
    // The AEC outputs are the canceller's own, undelayed: a tone's first frame
    // reaches the AEC output at once.
    Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame);
    Frame<int16_t> out(1, kFrame);
    toneFrame(m, r, 0, kFs);
    afe->processASRToPCM16(m, r, out, aec, 0);
    float energy = 0.0f;
    for (int32_t j = 0; j < 32; ++j) energy += aec.at(0, j) * aec.at(0, j);
    EXPECT_GT(energy, 0.0f);
}

// Without "ABF" there is one beam, and none of the rows that hang on the ABF
// is read even when named.
TEST_F(MicPathTest, WithoutAbfThereIsOneBeamAndNoneOfItsDependants) {
    editConfig({{"\"ABF\" : \"ASR ABF\", ", ""},
                {"\"BeamSelector\" : \"SNR Selector\",",
                 "\"BeamSelector\" : \"SNR Selector\", \"ARA\" : \"ASR AEC\", \"RefBeamSelector\" : \"Ref Selector\", "
                 "\"AlignedBeamMerger\" : \"Aligned\", \"SIRBeamSelector\" : \"SIR\", \"EVD_BeamFormer\" : \"ABF NP\","}});
    LogCapture log;
    auto afe = make();
    MicPath &p = afe->path();
    ASSERT_TRUE(p.built) << log.dump();
    EXPECT_EQ(afe->getNumBeams(), 1);
    EXPECT_EQ(afe->getNumSourceBeams(), 1);
    EXPECT_FALSE(p.abf || p.beamSelector || p.ara || p.refBeamSelector || p.alignedMerger);
    EXPECT_FALSE(afe->hasExtras() && (afe->extras().sir || afe->extras().evd));
    for (const char *line : {"**** ABF CONFIG ****", "**** ARA CONFIG ****", "**** EVD BeamFormer CONFIG ****"})
        EXPECT_FALSE(log.contains(line)) << line;
    // The path runs on the first microphone.
    Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame);
    Frame<int16_t> out(1, kFrame);
    for (size_t f = 0; f < 20; ++f) {
        toneFrame(m, r, f, kFs);
        afe->processASRToPCM16(m, r, out, aec, 0);
    }
    EXPECT_FALSE(allZero(out));
    EXPECT_EQ(afe->selected(), 0);
    float levels[2] = {7.0f, 7.0f};
    afe->getBeamSelectorLevels(levels, 2);
    EXPECT_EQ(levels[0], 7.0f) << "no ABF, no levels";
}

// The arbitration's one-microphone channel is the configured one.
TEST_F(MicPathTest, TheOneMicrophoneFrameTakesTheConfiguredChannel) {
    editConfig({{"\"FalseWWPrevention\" : \"False Wake\" } }", "\"FalseWWPrevention\" : \"False Wake\", \"VAD\" : \"Arbitration\" } }"},
                {"\"Algorithm Definition\" : {", "\"Algorithm Definition\" : { \"Arbitration\" : { \"Ambient Gain\" : 0, "
                                                 "\"Voice Gain\" : 0, \"OneMicChNum\" : 2 },"}});
    auto afe = make();
    MicPath &p = afe->path();
    EXPECT_EQ(p.oneMicChannel, 2);
    ScenePlayer play = echoScene();
    const Frame<float> &aec = play.aec;
    play.pcm16(*afe, 0, 200);
    ASSERT_TRUE(p.oneMicMode);
    for (int32_t j = 0; j < kFrame; ++j) ASSERT_EQ(p.oneMic.at(0, j), aec.at(2, j)) << j;
    bool differs = false;
    for (int32_t j = 0; j < kFrame; ++j) differs = differs || aec.at(0, j) != aec.at(2, j);
    EXPECT_TRUE(differs) << "microphones 0 and 2 hear the scene differently";
}

// The alarm holds the echo canceller: it learns nothing while the alarm
// sounds over the far end, and learns once the alarm ends.
TEST_F(MicPathTest, TheAlarmHoldsTheEchoCanceller) {
    auto afe = make();
    afe->setInAlarm(1);
    ScenePlayer play = echoScene();
    const size_t sixSeconds = 6 * kFs / kFrame;
    std::vector<float> held;
    play.asr(*afe, 0, sixSeconds, [&](size_t) {
        for (int32_t j = 0; j < kFrame; ++j) held.push_back(play.aec.at(0, j));
    });
    ASSERT_TRUE(afe->path().referencePresent);
    const std::vector<float> mic0 = micChannel0(play.source.mic);
    // The filter bank and the high-pass take their fixed share; the canceller
    // takes nothing more as the far end goes on.
    const double early = db(power(mic0, 1.5, 2.5) / power(held, 1.5, 2.5));
    const double late = db(power(mic0, 5.0, 6.0) / power(held, 5.0, 6.0));
    EXPECT_LT(std::fabs(late - early), 1.0) << "nothing learnt: " << early << " then " << late;
    afe->setInAlarm(0);
    std::vector<float> learning(held);
    play.asr(*afe, sixSeconds, sixSeconds, [&](size_t) {
        for (int32_t j = 0; j < kFrame; ++j) learning.push_back(play.aec.at(0, j));
    });
    EXPECT_GT(db(power(mic0, 10.0, 12.0) / power(learning, 10.0, 12.0)), early + 15.0) << "learnt after the alarm";
}

// Metadata words 1 and 2 carry the device's content states and the
// low-power detector's flag; mode 1 marks only playback frames outside an
// utterance.
TEST_F(MicPathTest, MetadataCarriesTheContentStatesAndMode1SkipsUtterances) {
    auto afe = make();
    ScenePlayer play = echoScene();
    const Frame<int16_t> &out = play.pcm;
    size_t f = 0;
    auto run = [&](size_t frames) { f = play.pcm16(*afe, f, frames); };
    run(300);
    afe->setMetadataEmbedding(1, 3);
    struct Case {
        int32_t call, music, tts, alarm;
        uint32_t bits;
    } cases[] = {
        {0, 0, 0, 0, 0x0}, {1, 0, 0, 0, 0x1}, {0, 1, 0, 0, 0x2}, {0, 0, 1, 0, 0x4}, {0, 0, 0, 1, 0x8}, {1, 1, 1, 1, 0xF},
    };
    for (const Case &c : cases) {
        afe->setInVOIPMode(c.call);
        afe->setInMusic(c.music);
        afe->setInTTS(c.tts);
        afe->setInAlarm(c.alarm);
        run(1);
        EXPECT_EQ(afe->path().lastMetadata.words[1] & 0xFu, c.bits) << c.call << c.music << c.tts << c.alarm;
        EXPECT_EQ(afe->path().lastMetadata.words[2] & (1u << 26), 0u) << "no low-power detector, no detection";
    }
    afe->setInVOIPMode(0);
    afe->setInMusic(0);
    afe->setInTTS(0);
    afe->setInAlarm(0);

    // Mode 1 writes its 0xA5 mark and type byte only on playback frames
    // outside an utterance.
    afe->setMetadataEmbedding(1, 1);
    constexpr uint32_t kMode1Header = 0xA520u;
    auto header = [&]() {
        uint32_t value = 0;
        for (int32_t j = 0; j < 16; ++j) value = (value << 1) | (static_cast<uint16_t>(out.at(0, j)) & 1u);
        return value;
    };
    run(1);
    ASSERT_TRUE(afe->path().referencePresent);
    EXPECT_EQ(header(), kMode1Header) << "the far end plays";
    afe->setUtteranceStart();
    int32_t marked = 0;
    for (int i = 0; i < 20; ++i) {
        run(1);
        if (header() == kMode1Header) ++marked;
    }
    EXPECT_EQ(marked, 0) << "an utterance is not marked";
    afe->setUtteranceEnd();
    run(1);
    EXPECT_EQ(header(), kMode1Header);
}

// The path's frames of one sub-block each through processASR; `after`
// runs after each frame with its index.
template <typename After>
void runSubBlocks(voxdsp::AudioFrontEndBase &afe, const std::vector<float> &mic, const std::vector<float> *ref,
                  size_t from, size_t to, After after) {
    const size_t length = mic.size() / kMics, refLength = ref ? ref->size() / kRefs : 0;
    Frame<float> m(kMics, kSub), r(kRefs, 3 * kSub), aec(kMics, kSub), out(1, kSub);
    for (size_t f = from; f < to && (f + 1) * kSub <= length; ++f) {
        for (int32_t c = 0; c < kMics; ++c)
            for (int32_t j = 0; j < kSub; ++j) m.at(c, j) = mic[c * length + f * kSub + j];
        for (int32_t c = 0; c < kRefs; ++c)
            for (int32_t j = 0; j < 3 * kSub; ++j) r.at(c, j) = ref ? (*ref)[c * refLength + f * 3 * kSub + j] : 0.0f;
        afe.processASR(m, r, out, aec);
        after(f);
    }
}

// Utterance diagnostics from the path: the ERLE average of the far end before
// the utterance, the arbitration VAD's SNR at its start, the selected beams
// and their residency; the path's utterance values follow while the
// diagnostics run, and the end of the diagnostics starts them afresh.
TEST_F(MicPathTest, TheUtteranceDiagnosticsFollowThePath) {
    editConfig({{"\"FalseWWPrevention\" : \"False Wake\" } }", "\"FalseWWPrevention\" : \"False Wake\", \"VAD\" : \"Arbitration\" } }"},
                {"\"Algorithm Definition\" : {", "\"Algorithm Definition\" : { \"Arbitration\" : { \"Ambient Gain\" : 0, "
                                                 "\"Voice Gain\" : 0 },"}});
    std::unique_ptr<TestAfe> afe(new TestAfe());
    AfeConfigResult result;
    ASSERT_EQ(afe->configure(subBlockConfiguration(), &result), 1);
    MicPath &p = afe->path();
    const voxdsp::UtteranceValues &u = afe->controls().utterance;
    const std::vector<float> &mic = scene().f32("scene_mic");
    const std::vector<float> &ref = scene().f32("scene_ref");
    // Far end from 1 s on: the canceller's ERLE of every sub-block the
    // reference plays in, from the first of them.
    std::vector<float> erle;
    const size_t start = static_cast<size_t>(4 * kFs / kSub), end = start + static_cast<size_t>(kFs / 2 / kSub);
    runSubBlocks(*afe, mic, &ref, 0, start, [&](size_t) {
        if (p.referencePresent) erle.push_back(p.erleDb);
        else erle.clear();
    });
    ASSERT_GE(erle.size(), 512u) << "one average of the reference's time";
    ASSERT_LT(erle.size(), 1024u);
    EXPECT_EQ(u.subBlocks, 0) << "nothing recorded before the diagnostics";
    EXPECT_EQ(u.referenceLevelDb, -1000.0f);
    voxdsp::ArbitrationData energies;
    ASSERT_TRUE(p.oneMicMode);
    afe->getArbitrationDataBestToAnswer(&energies);
    ASSERT_GT(energies.wakewordEnergy, 0);
    ASSERT_GT(energies.ambientEnergy, 0);

    afe->startAFEDiagnostics();
    runSubBlocks(*afe, mic, &ref, start, end, [](size_t) {});
    EXPECT_EQ(u.subBlocks, static_cast<int32_t>(end - start));
    EXPECT_EQ(u.selectedBeam, afe->selected());
    const float largest = *std::max_element(p.referenceEnergy.begin(), p.referenceEnergy.end());
    EXPECT_FLOAT_EQ(u.referenceLevelDb, 10.0f * std::log10(largest));
    EXPECT_GT(u.referenceLevelDb, -60.0f) << "the far end plays";

    LogCapture log;
    voxdsp::tAFEDiagData data;
    afe->getAFEDiagnosticsData(&data);
    double sum = 0.0;
    for (size_t i = 0; i < 512; ++i) sum += erle[i];
    EXPECT_NEAR(data.averageErle, sum / 512.0, 1.0) << "the first 512 sub-blocks of far end";
    EXPECT_GT(data.averageErle, 3) << "a converging canceller";
    EXPECT_EQ(data.snrAtWakeWord,
              static_cast<int32_t>(10.0f * std::log10(static_cast<float>(energies.wakewordEnergy) /
                                                      static_cast<float>(energies.ambientEnergy))));
    const int32_t changes = data.beamChangeCount;
    ASSERT_LT(changes, voxdsp::kDiagBeamSlots);
    EXPECT_EQ(data.selectedBeam[changes], afe->selected()) << "the running entry";
    int32_t residency = 0;
    for (int32_t i = 0; i <= changes; ++i) {
        EXPECT_GE(data.selectedBeam[i], 0);
        EXPECT_LT(data.selectedBeam[i], kBeams);
        residency += data.selectedBeamResidency[i];
    }
    for (int32_t i = changes + 1; i < voxdsp::kDiagBeamSlots; ++i) EXPECT_EQ(data.selectedBeam[i], -1000);
    // Residencies are counted in halves; every change takes one sub-block.
    EXPECT_NEAR(2 * residency + changes, static_cast<int32_t>(end - start), changes + 1);
    EXPECT_EQ(data.dominantBeamSwitches[0], -1000) << "no merger";
    char line[96];
    std::snprintf(line, sizeof line, "Selected Beam Number: %d Residency: %d", data.selectedBeam[changes],
                  data.selectedBeamResidency[changes]);
    EXPECT_TRUE(everyLine(log, {line, "Average ERLE: " + std::to_string(data.averageErle) + " dB"}));

    afe->stopAFEDiagnostics();
    runSubBlocks(*afe, mic, &ref, end, end + 10, [](size_t) {});
    EXPECT_EQ(u.subBlocks, 0);
    EXPECT_EQ(u.selectedBeam, 100);
    EXPECT_EQ(u.referenceLevelDb, -1000.0f);
}

// With the group merger the diagnostics keep the merged group's weights,
// averaged over each run of a selected beam: a talker from beam 1's
// direction, the last run on its group centred on beam 1.
TEST_F(MicPathTest, TheUtteranceDiagnosticsAverageTheMergedWeights) {
    editConfig("\"OutputGain\" : \"Out Gain\",", "\"OutputGain\" : \"Out Gain\", \"GroupBeamMerger\" : \"Beam Groups\", "
                                               "\"AllBandSNRBeamMetric\" : \"Beam Metric\",");
    std::unique_ptr<TestAfe> afe(new TestAfe());
    AfeConfigResult result;
    ASSERT_EQ(afe->configure(subBlockConfiguration(), &result), 1);
    const std::vector<float> &talker = scene().f32("beam_scene_1");
    runSubBlocks(*afe, talker, nullptr, 0, 250, [](size_t) {});
    afe->startAFEDiagnostics();
    std::vector<float> weights(3, 0.0f);
    int32_t frames = 0, beam = -1;
    runSubBlocks(*afe, talker, nullptr, 250, 750, [&](size_t) {
        if (afe->selected() != beam) {
            beam = afe->selected();
            std::fill(weights.begin(), weights.end(), 0.0f);
            frames = 0;
        }
        for (size_t k = 0; k < 3; ++k) weights[k] += afe->path().mergeWeights[k];
        ++frames;
    });
    ASSERT_EQ(afe->selected(), 1);
    LogCapture log;
    voxdsp::tAFEDiagData data;
    afe->getAFEDiagnosticsData(&data);
    const int32_t slot = data.beamChangeCount;
    ASSERT_LT(slot, voxdsp::kDiagBeamSlots);
    EXPECT_EQ(data.selectedBeam[slot], 1);
    ASSERT_GE(data.selectedBeamResidency[slot], 30) << "a long last run";
    EXPECT_NE(data.dominantBeamSwitches[slot], -1000);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(data.mergedBeamWeights[slot][k], weights[k] / static_cast<float>(frames), 0.02f) << k;
    EXPECT_GT(data.mergedBeamWeights[slot][1], data.mergedBeamWeights[slot][0]) << "the talker's beam weighs most";
    EXPECT_TRUE(log.contains(" Dominant Beam Switch Count: ")) << log.dump();
}

// The residual-reference canceller learns no utterance, and the mute holds
// it until the ASR output's stay-muted time has passed.
TEST_F(MicPathTest, UtterancesAndTheMuteHoldTheResidualReferenceCanceller) {
    editConfig("\"AEC\" : \"ASR AEC\",", "\"RRC\" : \"ASR RRC\",");
    LogCapture log;
    auto afe = make();
    MicPath &p = afe->path();
    ASSERT_TRUE(p.rrc) << log.dump();
    ScenePlayer play = echoScene();
    size_t f = 0;
    auto run = [&](double seconds) { f = play.asr(*afe, f, static_cast<size_t>(seconds * kFs / kFrame)); };
    afe->setUtteranceStart();
    run(4.0);
    ASSERT_TRUE(p.referencePresent);
    EXPECT_LT(std::fabs(p.rrc->getERLE()), 0.5f) << "nothing learnt during the utterance";
    afe->setUtteranceEnd();
    run(5.0);
    EXPECT_GT(p.rrc->getERLE(), 10.0f) << "learnt after it";

    afe->setMicMuted(1);
    run(0.1);
    EXPECT_LT(std::fabs(p.rrc->getERLE()), 0.5f) << "held while muted";
    afe->setMicMuted(0);
    // 40 ms of stay-muted output: five frames, the canceller still held.
    for (int i = 0; i < 4; ++i) run(1.0 * kFrame / kFs);
    EXPECT_EQ(log.count("setASRStayMuted2Unmute"), 0u);
    EXPECT_LT(std::fabs(p.rrc->getERLE()), 0.5f);
    run(1.0 * kFrame / kFs);
    EXPECT_EQ(log.count("setASRStayMuted2Unmute"), 1u);
    run(4.0);
    EXPECT_GT(p.rrc->getERLE(), 10.0f) << "learning again once released";
}

// The LCB's reference beam runs only for the first sub-blocks of an
// utterance; past "inUtteranceCntTh" its reference channel is silent.
TEST_F(MicPathTest, TheLcbBeamStopsLongIntoAnUtterance) {
    std::vector<float> coefficients(static_cast<size_t>(128 / 4) * kMics * 8, 0.0f);
    for (size_t g = 0; g < 128 / 4; ++g)
        for (int lane = 0; lane < 4; ++lane) coefficients[g * kMics * 8 + lane] = 1.0f;
    root_.writeFile("/cfg/lcb.txt", coefficientText(coefficients));
    editConfig("\"OutputGain\" : \"Out Gain\",", "\"OutputGain\" : \"Out Gain\", \"LCB\" : \"ASR LCB\",");
    auto afe = make();
    MicPath &p = afe->path();
    ASSERT_TRUE(p.lcb);
    ASSERT_EQ(p.lcbUtteranceLimit, 50) << "the default";
    afe->setSpeakerVolumeIndex(40);
    ScenePlayer play = echoScene();
    size_t f = 0;
    auto run = [&](size_t frames) { f = play.asr(*afe, f, frames); };
    auto lcbReference = [&]() { return p.refSB.bandEnergy(p.lcbRefChannel, 0, p.numBands); };
    run(300);
    ASSERT_TRUE(p.referencePresent);
    EXPECT_GT(lcbReference(), 0.0f);
    afe->setUtteranceStart();
    run(24);  // 48 sub-blocks
    EXPECT_GT(lcbReference(), 0.0f) << "still within the limit";
    run(2);
    ASSERT_TRUE(p.referencePresent);
    EXPECT_EQ(lcbReference(), 0.0f) << "past 50 sub-blocks of the utterance";
    afe->setUtteranceEnd();
    run(1);
    EXPECT_GT(lcbReference(), 0.0f) << "the counter restarts";
}

// setAraReferenceBeam fixes the beams the ARA cancels; the selector then
// never picks them while the ARA adapts.
TEST_F(MicPathTest, FixedAraReferenceBeamsReplaceTheSelectorsChoice) {
    editConfig("\"BeamSelector\" : \"SNR Selector\",", "\"BeamSelector\" : \"SNR Selector\", \"ARA\" : \"ASR AEC\", "
                                                     "\"RefBeamSelector\" : \"Ref Selector\",");
    auto afe = make();
    MicPath &p = afe->path();
    ASSERT_TRUE(p.ara && p.refBeamSelector);
    afe->setDevice(16);
    const int32_t fixed[] = {1, 5};
    afe->setAraReferenceBeam(fixed, 2);
    ScenePlayer play = echoScene("ara_scene");
    for (size_t f = 0; f < 2 * kFs / kFrame; ++f) {
        play.asr(*afe, f, 1);
        if (!p.referencePresent) continue;
        for (int32_t k = 0; k < 2; ++k)
            for (int32_t g = 0; g < p.numBands / 4; ++g)
                ASSERT_EQ(p.araRefSB.at(k, g).re[0], p.beamSB.at(fixed[k], g).re[0]) << f << " " << k << " " << g;
        ASSERT_NE(afe->selected(), 1) << f;
        ASSERT_NE(afe->selected(), 5) << f;
    }
    EXPECT_TRUE(p.referencePresent);
    EXPECT_NE(p.refBeamSelector->refs[0], 1) << "the selector's own choice is not asked for";
}

// The product stores the call state as the false-wake prevention's metadata
// encoding state, which starts as configured.
TEST_F(MicPathTest, TheCallStateBecomesTheMetadataEncodingState) {
    for (bool configured : {true, false}) {
        editConfig("\"False Wake\" : { \"enable\" : true,", std::string("\"False Wake\" : { \"enable\" : true, "
                                                             "\"defaultEncodingState\" : ") +
                                                             (configured ? "true," : "false,"));
        LogCapture log;
        auto afe = make();
        ASSERT_TRUE(afe->falseWake());
        EXPECT_EQ(afe->falseWake()->encodingState(), configured ? 1 : 0);
        afe->setInVOIPMode(1);
        EXPECT_EQ(afe->falseWake()->encodingState(), 1);
        afe->setInVOIPMode(0);
        EXPECT_EQ(afe->falseWake()->encodingState(), 0);
        EXPECT_TRUE(everyLine(log, {"Audio metadata encoding state : 1", "Audio metadata encoding state : 0"}));
    }
}

// The double-talk detector of false-wake prevention sees the echo
// canceller's output power per bin.
TEST_F(MicPathTest, TheDoubleTalkDetectorSeesTheCancelledMicrophonesBins) {
    editConfig("\"False Wake\" : { \"enable\" : true,",
               "\"False Wake\" : { \"enable\" : true, \"SB-DTD Algorithm\" : { \"enable\" : true, "
               "\"Decision Hangover Frames\" : 1, \"Parameters\" : [ [8, 16, 0.0], [40, 8, 1e9] ] },");
    auto afe = make();
    ASSERT_TRUE(afe->falseWake());
    MicPath &p = afe->path();
    echoScene().asr(*afe, 0, 300);
    // Band 0 is bins 8 to 23 of the first microphone after the canceller.
    double sum = 0.0;
    for (int32_t bin = 8; bin < 24; ++bin) {
        const voxdsp::vcplx &v = p.micSB.at(0, bin / 4);
        sum += static_cast<double>(v.re[bin % 4]) * v.re[bin % 4] + static_cast<double>(v.im[bin % 4]) * v.im[bin % 4];
    }
    float values[4] = {};
    afe->falseWake()->dtdDiagnostics(values);
    EXPECT_GT(values[0], 0.0f);
    EXPECT_NEAR(values[0], sum / 16.0, 1e-4 * sum / 16.0);
    EXPECT_EQ(values[3], 1e9f);
    EXPECT_EQ(afe->getSBDTDFlag(), 0) << "band 1 never passes its threshold";
}

// Voice messaging keeps the ABF from learning while no reference plays.
TEST_F(MicPathTest, VoiceMessagingKeepsTheAbfFromLearning) {
    auto afe = make();
    MicPath &p = afe->path();
    ASSERT_TRUE(p.abf);
    ScenePlayer play = beamScene(1);
    // The reference detector starts from a small energy: it takes about 50
    // frames to call the reference absent.
    play.asr(*afe, 0, 80);
    for (int32_t messaging : {1, 0, 1}) {
        afe->inVoiceMessaging(messaging);
        play.asr(*afe, 0, 3);
        ASSERT_FALSE(p.referencePresent);
        EXPECT_EQ(p.abf->adaptMaster(), messaging == 0) << messaging;
    }
}

// The ARA adapts while speech plays even without a reference signal: the
// talker's beam loses more of what the reference beams predict of it than
// in the same run without speech. (Both runs learn in the first 50 frames,
// before the reference detector calls the reference absent.)
TEST_F(MicPathTest, TheAraAdaptsWhileSpeechPlays) {
    editConfig("\"BeamSelector\" : \"SNR Selector\",", "\"BeamSelector\" : \"SNR Selector\", \"ARA\" : \"ASR AEC\", "
                                                     "\"RefBeamSelector\" : \"Ref Selector\",");
    auto run = [&](bool speech) {
        auto afe = make();
        afe->setDevice(16);
        if (speech) afe->setInTTS(1);
        MicPath &p = afe->path();
        double before = 0.0, after = 0.0;
        beamScene(1).asr(*afe, 0, 300, [&](size_t f) {
            if (f < 250) return;
            EXPECT_FALSE(p.referencePresent) << f;
            before += p.beamSB.bandEnergy(1, 0, p.numBands);
            after += p.araSB.bandEnergy(1, 0, p.numBands);
        });
        return db(before / after);
    };
    const double silent = run(false), speaking = run(true);
    EXPECT_GT(speaking, silent + 3.0) << silent << " dB removed without speech";
}

// Word 2 of the metadata carries the low-power detector's detection: set
// once the detector has settled on a quiet room.
TEST_F(MicPathTest, MetadataCarriesTheLowPowerDetection) {
    voxdsp::LowPowerStateMonitor::resetLastState();
    root_.writeFile("/cfg/peq.json", R"({"Bypass":false,"NumBiquads":4,"Biquad Definitions":[)"
                                     R"({"FilterType":"HIGH_PASS","Fc":100,"Q":0.707,"GaindB":0}]})");
    editConfig({{"\"FalseWWPrevention\" : \"False Wake\" } }",
                 "\"FalseWWPrevention\" : \"False Wake\", \"LowPowerModeSoundDetector\" : \"LPSD\" } }"},
                {"\"Algorithm Definition\" : {",
                 "\"Algorithm Definition\" : { \"LPSD\" : { \"enable\" : true, \"Debug enable\" : false, "
                 "\"Fast RMS smoothing constant\" : 0.9, \"Slow RMS smoothing constant\" : 0.99, "
                 "\"Diff RMS smoothing constant\" : 0.9, \"Diff RMS smooth Threshold\" : 1, "
                 "\"Fast Variance Threshold\" : 1.0, \"Slow Variance Threshold\" : 1.0, \"Hangover Time\" : 0.5, "
                 "\"Diag Upload Frequency\" : 10, \"High Pass Filter\" : { \"External Config\" : \"peq.json\" } },"}});
    auto afe = make();
    afe->setMetadataEmbedding(1, 3);
    Frame<float> m(kMics, kFrame), r(kRefs, kRefFrame), aec(kMics, kFrame);
    Frame<int16_t> out(1, kFrame);
    std::mt19937 rng(4);
    std::normal_distribution<float> faint(0.0f, 0.001f);
    for (int32_t i = 0; i < r.total; ++i) r.data[i] = 0.0f;
    for (int32_t i = 0; i < m.total; ++i) m.data[i] = 0.0f;
    const uint32_t detection = 1u << 26;
    afe->processASRToPCM16(m, r, out, aec, 0);
    EXPECT_EQ(afe->path().lastMetadata.words[2] & detection, 0u) << "nothing detected yet";
    for (size_t f = 0; f < 3 * kFs / kFrame; ++f) {
        for (int32_t i = 0; i < m.total; ++i) m.data[i] = faint(rng);
        afe->processASRToPCM16(m, r, out, aec, 0);
    }
    ASSERT_EQ(afe->getLPMSDDetection(), 1);
    EXPECT_EQ(afe->path().lastMetadata.words[2] & detection, detection);
}

// Filters decaying after a sound pass through sub-normal values, which cost
// x86 many times a normal operation; the path flushes them to zero, and the
// caller's floating-point mode is its own again after every frame.
TEST_F(MicPathTest, SilenceAfterSoundNeverReachesTheSubnormalRange) {
    auto afe = make();
    ScenePlayer play = echoScene();
    Frame<float> &out = play.out, &aec = play.aec;
    const size_t farEndOnly = 10 * kFs / kFrame, second = kFs / kFrame;
    play.asr(*afe, farEndOnly, second);
    Frame<float> silentMic(kMics, kFrame), silentRef(kRefs, kRefFrame);
    size_t subnormals = 0;
    for (size_t f = 0; f < 4 * second; ++f) {
        afe->processASR(silentMic, silentRef, out, aec);
        for (int32_t j = 0; j < kFrame; ++j) {
            subnormals += std::fpclassify(out.at(0, j)) == FP_SUBNORMAL;
            for (int32_t c = 0; c < kMics; ++c) subnormals += std::fpclassify(aec.at(c, j)) == FP_SUBNORMAL;
        }
    }
    EXPECT_EQ(subnormals, 0u);
    volatile float smallest = std::numeric_limits<float>::min();
    EXPECT_EQ(std::fpclassify(smallest * 0.5f), FP_SUBNORMAL) << "the caller's mode is restored";
}

}  // namespace
