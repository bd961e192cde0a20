// The call uplink from configure on a one-microphone "AFE.cfg" to
// processVoice in 8 ms frames: call scenes made here (a speech-like far end
// through an echo path, a near-end talker, stationary noise), the build's
// log lines and configuration errors, mute, stay-muted and fade-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "afe_test_support.h"
#include "afe_control.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "voice_path.h"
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

constexpr int32_t kFs = 16000, kFrame = 128, kFft = 256, kPrototype = 1024;
constexpr double kPi = 3.14159265358979323846;

std::string prototypeText() { return afetest::bankPrototype(kFft, kPrototype); }

// A speech-like signal: noise through a vowel-like resonance, switched on
// and off in syllables of about 200 ms.
std::vector<float> speechLike(size_t n, uint32_t seed, float level) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> x(n);
    double y1 = 0.0, y2 = 0.0;
    const double r = 0.97, w = 2.0 * kPi * 700.0 / kFs;
    for (size_t i = 0; i < n; ++i) {
        const double y = noise(rng) + 2.0 * r * std::cos(w) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        const double t = static_cast<double>(i) / kFs;
        const double syllable = 0.5 + 0.5 * std::sin(2.0 * kPi * 4.0 * t + seed);
        x[i] = static_cast<float>(level * 0.05 * y * syllable);
    }
    return x;
}

std::vector<float> whiteNoise(size_t n, uint32_t seed, float rms) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, rms);
    std::vector<float> x(n);
    for (float &v : x) v = noise(rng);
    return x;
}

// The loudspeaker-to-microphone path: a delay and a decaying random tail.
std::vector<float> echoOf(const std::vector<float> &far) {
    std::mt19937 rng(7);
    std::normal_distribution<float> tap(0.0f, 1.0f);
    std::vector<float> h(240, 0.0f);
    for (size_t k = 40; k < h.size(); ++k) h[k] = 0.3f * tap(rng) * std::exp(-static_cast<float>(k - 40) / 40.0f);
    std::vector<float> y(far.size(), 0.0f);
    for (size_t i = 0; i < far.size(); ++i)
        for (size_t k = 0; k < h.size() && k <= i; ++k) y[i] += h[k] * far[i - k];
    return y;
}

double meanPower(const std::vector<float> &x, double from, double to) {
    const size_t a = static_cast<size_t>(from * kFs), b = std::min(x.size(), static_cast<size_t>(to * kFs));
    double sum = 0.0;
    for (size_t i = a; i < b; ++i) sum += static_cast<double>(x[i]) * x[i];
    return b > a ? sum / static_cast<double>(b - a) : 0.0;
}

double db(double ratio) { return 10.0 * std::log10(ratio); }

// The call geometry with `mics` microphones, "/cfg/AFE.cfg" of the root:
// the one-rate device with its speaker at 16 kHz too.
AfeConfiguration voiceConfiguration(int32_t mics) {
    AfeConfiguration c = afetest::oneRateConfiguration(mics);
    c.speakerRate = kFs;
    return c;
}

// The test program run with this argument builds the two-microphone front
// end from "/cfg/AFE.cfg" of its PORT_ROOT with every log line on its
// standard error, and returns 3 when the build returns.
constexpr char kBuildChildFlag[] = "--voice-build-child";

class TestAfe : public voxdsp::ProductAFE {
public:
    voxdsp::VoicePath &voice() { return *voicePath; }
    voxdsp::MicPath &mic() { return *micPath; }
    voxdsp::AfeControl &controls() { return *control; }
};

class VoicePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.writeFile("/cfg/voice_fb.txt", prototypeText());
        editConfig({});
    }
    // The fixture with each `from` replaced by its `to` (which must be found).
    void editConfig(const afetest::ConfigEdits &edits) {
        afetest::writeEditedConfig(root_, readFile(std::string(VOXDSP_TEST_FIXTURES) + "/voice/AFE.cfg"), edits);
    }
    static AfeConfiguration configuration(int32_t mics = 1) { return voiceConfiguration(mics); }
    static std::unique_ptr<TestAfe> make(int32_t mics = 1, int32_t inputRate = kFs) {
        std::unique_ptr<TestAfe> afe(new TestAfe());
        AfeConfigResult result;
        AfeConfiguration c = configuration(mics);
        c.micRate = c.refRate = inputRate;
        EXPECT_EQ(afe->configure(c, &result), 1);
        return afe;
    }

    // Reductions from microphone to uplink over each stretch [a, b) of
    // seconds, measured by scipy's welch (tests/voice_path_check.py).
    std::vector<double> welchReductions(const std::vector<float> &mic, const std::vector<float> &sent,
                                        const std::vector<std::pair<double, double>> &stretches) {
        auto raw = [](const std::vector<float> &v) {
            return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(float));
        };
        root_.writeFile("/run/mic.f32", raw(mic));
        root_.writeFile("/run/sent.f32", raw(sent));
        std::vector<std::string> args{std::string(DSP_TEST_DIR) + "/voice_path_check.py", root_.at("/run")};
        for (const auto &s : stretches) {
            args.push_back(std::to_string(s.first));
            args.push_back(std::to_string(s.second));
        }
        const port::testing::ProgramResult check = port::testing::runProgram(DSP_PYTHON, args);
        EXPECT_EQ(check.code, 0) << check.output;
        std::vector<double> values;
        std::istringstream lines(check.output);
        for (double v; lines >> v;) values.push_back(v);
        EXPECT_EQ(values.size(), stretches.size()) << check.output;
        values.resize(stretches.size(), 0.0);
        return values;
    }

    TempRoot root_;
};

// Runs a whole scene through processVoice in 8 ms frames; `before` runs
// ahead of each frame with its index.
template <typename Before>
std::vector<float> runCall(voxdsp::AudioFrontEndBase &afe, const std::vector<float> &mic,
                           const std::vector<float> &ref, Before before) {
    Frame<float> m(1, kFrame), r(1, kFrame), out(1, kFrame);
    std::vector<float> sent;
    for (size_t f = 0; (f + 1) * kFrame <= mic.size(); ++f) {
        before(f);
        for (int32_t j = 0; j < kFrame; ++j) {
            m.at(0, j) = mic[f * kFrame + j];
            r.at(0, j) = ref[f * kFrame + j];
        }
        afe.processVoice(m, r, out, 0);
        sent.insert(sent.end(), out.data, out.data + kFrame);
    }
    return sent;
}

std::vector<float> runCall(voxdsp::AudioFrontEndBase &afe, const std::vector<float> &mic,
                           const std::vector<float> &ref) {
    return runCall(afe, mic, ref, [](size_t) {});
}

TEST_F(VoicePathTest, BuildLogsTheChainAndStartsACallWithFreshBlocks) {
    LogCapture log;
    std::unique_ptr<TestAfe> afe = make();
    for (const char *line : {"Microphone channel selected for VoIP input: channel 1 (index 0)", "No DER detected!",
                             "Getting VoIP configuration", "confAECVoIP enableRoundRobin changed  to: 0",
                             "Instantiate ALGO_AEC", "AGC definition not found in Voice definition"})
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();
    EXPECT_FALSE(log.contains("Error: VoIP NR block not found!"));
    voxdsp::VoicePath &v = afe->voice();
    EXPECT_TRUE(v.configured);
    EXPECT_EQ(v.mics, 1);
    EXPECT_EQ(v.frameLength, 64);
    EXPECT_EQ(v.bands, 128);
    EXPECT_TRUE(v.aec && v.res && v.nrEstimator && v.nrApplier && v.cng && v.micHpf);
    EXPECT_FALSE(v.nrBypass);
    EXPECT_FALSE(v.der || v.txAgc || v.subbandAgc || v.afr);
    afe->setInVOIPMode(1);
    EXPECT_TRUE(v.resetPending);
    Frame<float> m(1, kFrame), r(1, kFrame), out(1, kFrame);
    afe->processVoice(m, r, out, 0);
    EXPECT_FALSE(v.resetPending) << "the first voice frame of the call resets the blocks";
    afe->setInVOIPMode(1);
    EXPECT_FALSE(v.resetPending) << "the call goes on";
    afe->setInVOIPMode(0);
    EXPECT_FALSE(v.resetPending);
}

TEST_F(VoicePathTest, LineInFilterAndMicrophoneBoost) {
    {
        LogCapture log;
        make();
        EXPECT_TRUE(log.contains("Line In Filter is not found in AFE.cfg")) << log.dump();
        EXPECT_FALSE(log.contains("Mic VoIP Boost Linear"));
    }
    editConfig({{"\"Path Definition\" : {",
                 "\"Path Definition\" : { \"Line In\" : { \"Algorithms\" : { \"Filter\" : \"Line HPF\" } },"},
                {"\"MicrophoneInputSelector\" : \"Voice Mic\",",
                 "\"MicrophoneInputSelector\" : \"Voice Mic\", \"MicPreProcess\" : \"Voice Boost\","},
                {"\"Voice Mic\" : {",
                 "\"Voice Boost\" : { \"MicBoostdB\" : 6 }, "
                 "\"Line HPF\" : { \"NumChannels\" : 2, \"FrameLength\" : 96, \"Bypass\" : false, \"Coefficients\" : "
                 "[ -1.94447766, 0, 0, 0,  0.94597794, 0, 0, 0,  0.9726139, 1, 1, 1, -1.9452278, 0, 0, 0,  "
                 "0.9726139, 0, 0, 0 ] }, \"Voice Mic\" : {"}});
    LogCapture log;
    std::unique_ptr<TestAfe> afe = make();
    EXPECT_TRUE(log.contains("Line In Filter is enabled in AFE.cfg: NumChannels: 2\t FrameSize: 96")) << log.dump();
    EXPECT_TRUE(log.contains("Mic VoIP Boost Linear: 1.99")) << log.dump();
    voxdsp::VoicePath &v = afe->voice();
    ASSERT_TRUE(v.lineInFilter);
    EXPECT_EQ(v.lineInFrame.channels, 2);
    EXPECT_EQ(v.lineInFrame.capacity, 96);
    EXPECT_NEAR(v.micBoost, 2.0f, 0.01f);
}

TEST_F(VoicePathTest, WithoutTheVoiceFilterBankTheRawMicrophoneIsSent) {
    editConfig({{"\"VoIP MicInputChannelIndex\" : 0", "\"VoIP MicInputChannelIndex\" : 1"},
                {"\"FilterBank\" : \"Voice FB\", ", ""},
                {"\"NoiseReductor\" : \"Recursive Magnitude Estimation NR\",", ""}});
    LogCapture log;
    std::unique_ptr<TestAfe> afe = make(2);
    EXPECT_TRUE(log.contains("Microphone channel selected for VoIP input: channel 2 (index 1)")) << log.dump();
    EXPECT_FALSE(log.contains("Getting VoIP configuration"));
    EXPECT_FALSE(log.contains("Instantiate ALGO_AEC")) << "the bank's rows are not looked up without it";
    EXPECT_FALSE(afe->voice().configured);
    Frame<float> m(2, kFrame), r(1, kFrame), out(1, kFrame);
    for (int32_t j = 0; j < kFrame; ++j) {
        m.at(0, j) = 0.25f;
        m.at(1, j) = 0.001f * static_cast<float>(j);
    }
    afe->processVoice(m, r, out, 0);
    for (int32_t j = 0; j < kFrame; ++j) ASSERT_EQ(out.at(0, j), m.at(1, j)) << j;
}

// The echo canceller with each residual echo suppressor type.
TEST_F(VoicePathTest, EchoIsRemovedInFarEndOnlyPeriods) {
    const std::string fixtureRole = "\"ResidualEchoSuppressor\" : \"Frequency Masking RES\"";
    const std::string definitions = "\"Algorithm Definition\" : {";
    const char *const kOtherTypes =
        "\"Karush-Kuhn-Tucker RES\" : { \"attenuationFactor\" : 5, \"attenuationPerBand\" : [ 1 ], "
        "\"enable DTD\" : false },"
        "\"Frequency Masking Lite RES\" : { \"numVolume\" : 1, \"aecVssSumTh\" : 100000, "
        "\"smoothFactorPower\" : [ 0.7 ], \"statHigh\" : [ 0.88 ], \"dtdSmoothUp\" : [ 0.6 ], "
        "\"dtdSmoothDown\" : [ 0.997 ], \"dtdDecisionTh\" : [ 0.4 ], \"eesEnergyThresh\" : [ 0 ], "
        "\"eesMaskGainThresh\" : [ 0 ], \"eesGainFactor\" : [ 1 ] },";
    const size_t n = static_cast<size_t>(10 * kFs);
    const std::vector<float> far = speechLike(n, 3, 1.0f);
    std::vector<float> mic = echoOf(far);
    const std::vector<float> floor = whiteNoise(n, 11, 1e-4f);
    for (size_t i = 0; i < n; ++i) mic[i] += floor[i];
    for (const char *type : {"Frequency Masking RES", "Karush-Kuhn-Tucker RES", "Frequency Masking Lite RES"}) {
        editConfig({{fixtureRole, "\"ResidualEchoSuppressor\" : \"" + std::string(type) + "\""},
                    {definitions, definitions + " " + kOtherTypes}});
        LogCapture log;
        std::unique_ptr<TestAfe> afe = make();
        ASSERT_TRUE(afe->voice().res) << type << "\n" << log.dump();
        afe->setInVOIPMode(1);
        const std::vector<float> sent = runCall(*afe, mic, far);
        const double reduction = welchReductions(mic, sent, {{6.0, 10.0}})[0];
        std::printf("%s: echo reduction %.1f dB\n", type, reduction);
        EXPECT_GT(reduction, 25.0) << type;
    }
}

// Stationary pink noise of `seconds` at 16 kHz made by sox, scaled to `rms`.
std::vector<float> pinkNoise(const TempRoot &root, double seconds, float rms) {
    const std::string path = root.at("/run/pink.f32");
    const port::testing::ProgramResult sox = port::testing::runProgram(
        "/usr/bin/sox", {"-R", "-n", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", path,
                         "synth", std::to_string(seconds), "pinknoise", "vol", "0.5"},
        "", true);
    EXPECT_EQ(sox.code, 0) << sox.output;
    const std::string bytes = readFile(path);
    std::vector<float> x(bytes.size() / sizeof(float));
    if (!x.empty()) std::memcpy(x.data(), bytes.data(), x.size() * sizeof(float));
    double power = 0.0;
    for (float v : x) power += static_cast<double>(v) * v;
    const float scale = x.empty() ? 0.0f : rms / static_cast<float>(std::sqrt(power / static_cast<double>(x.size())));
    for (float &v : x) v *= scale;
    return x;
}

TEST_F(VoicePathTest, NoiseIsReducedWhileTheTalkerKeepsItsLevel) {
    const size_t n = static_cast<size_t>(12 * kFs);
    root_.writeFile("/run/pink.f32", "");
    const struct {
        const char *name;
        std::vector<float> noise;
    } cases[] = {{"white", whiteNoise(n, 5, 3e-3f)}, {"pink (sox)", pinkNoise(root_, 12.0, 3e-3f)}};
    std::vector<float> talker = speechLike(n, 9, 1.0f);
    // The talker speaks from 6 to 9 s only.
    for (size_t i = 0; i < n; ++i)
        if (i < static_cast<size_t>(6 * kFs) || i >= static_cast<size_t>(9 * kFs)) talker[i] = 0.0f;
    for (const auto &c : cases) {
        ASSERT_EQ(c.noise.size(), n) << c.name;
        std::unique_ptr<TestAfe> afe = make();
        std::vector<float> mic(n);
        for (size_t i = 0; i < n; ++i) mic[i] = talker[i] + c.noise[i];
        const std::vector<float> silentFar(n, 0.0f);
        const std::vector<float> sent = runCall(*afe, mic, silentFar);
        const std::vector<double> reductions = welchReductions(mic, sent, {{3.0, 6.0}, {6.5, 9.0}});
        const double noiseReduction = reductions[0];
        const double talkerChange = -reductions[1];
        std::printf("%s noise: reduction %.1f dB, talker %.2f dB\n", c.name, noiseReduction, talkerChange);
        EXPECT_GT(noiseReduction, 10.0) << c.name;
        EXPECT_LT(std::fabs(talkerChange), 3.0) << c.name;
    }
}

// Without the adaptive blocks the uplink is the bank's delayed input, so a
// muted run and a plain run differ only by the mute and the fade.
TEST_F(VoicePathTest, StaysMutedAfterUnmuteThenFadesIn) {
    editConfig({{"\"AEC\" : \"Voice AEC\",", ""},
                {"\"ResidualEchoSuppressor\" : \"Frequency Masking RES\", "
                 "\"NoiseReductor\" : \"Recursive Magnitude Estimation NR\",",
                 ""},
                {"\"ComfortNoiseGenerator\" : \"Random Filler CNG\", ", ""}});
    constexpr int32_t kFadeFrames = 4, kFadeLength = 6, kSub = 64;
    const size_t n = static_cast<size_t>(kFs);
    std::vector<float> tone(n);
    for (size_t i = 0; i < n; ++i) tone[i] = 0.3f * static_cast<float>(std::sin(2.0 * kPi * 1000.0 * i / kFs));
    const std::vector<float> silentFar(n, 0.0f);
    // Both inside a call: an unmute outside one clears the stay-muted period.
    std::unique_ptr<TestAfe> plain = make();
    plain->setInVOIPMode(1);
    const std::vector<float> expected = runCall(*plain, tone, silentFar);

    LogCapture log;
    std::unique_ptr<TestAfe> afe = make();
    afe->setInVOIPMode(1);
    voxdsp::VoicePath &v = afe->voice();
    v.fadeInEnabled = true;
    v.fadeInFrames = kFadeFrames;
    v.fadeInLength = kFadeLength;
    const size_t muteAt = 10, unmuteAt = 20;
    const std::vector<float> sent = runCall(*afe, tone, silentFar, [&](size_t f) {
        if (f == muteAt) afe->setMicMuted(1);
        if (f == unmuteAt) afe->setMicMuted(0);
    });
    // 40 ms after an unmute at 8 ms frames: 5 frames, counted per sub-block.
    const int32_t stay = 5;
    const size_t released = unmuteAt * kFrame + static_cast<size_t>(stay * kSub);
    for (size_t i = 0; i < muteAt * kFrame; ++i) ASSERT_EQ(sent[i], expected[i]) << i;
    for (size_t i = muteAt * kFrame; i < released; ++i) ASSERT_EQ(sent[i], 0.0f) << i;
    EXPECT_EQ(log.count("setVoIPStayMuted2Unmute"), 1u);
    // The counter starts at 1 + fade length on the last muted sub-block:
    // sub-blocks with a count at or above the fade's frames stay silent,
    // the next four rise linearly to (4H - 1) / 4H.
    const int32_t silentAfter = 1 + kFadeLength - kFadeFrames;
    size_t at = released;
    for (int32_t s = 0; s < silentAfter; ++s)
        for (int32_t j = 0; j < kSub; ++j, ++at) ASSERT_EQ(sent[at], 0.0f) << at;
    for (int32_t c = kFadeFrames - 1; c >= 0; --c)
        for (int32_t j = 1; j <= kSub; ++j, ++at) {
            const float gain = static_cast<float>(j + kSub * (kFadeFrames - c - 1) - 1) / (kSub * kFadeFrames);
            ASSERT_NEAR(sent[at], expected[at] * gain, 1e-6f) << at;
        }
    for (; at < sent.size(); ++at) ASSERT_EQ(sent[at], expected[at]) << at;
}

// Muting stops the call's echo canceller learning; unmuting outside a call
// lets it learn again at once, inside one only once the uplink's
// stay-muted time has passed.
TEST_F(VoicePathTest, TheMuteHoldsTheCallsEchoCanceller) {
    std::unique_ptr<TestAfe> afe = make();
    ASSERT_TRUE(afe->voice().aec);
    const voxdsp::SBAEC &aec = *afe->voice().aec;
    afe->setMicMuted(1);
    EXPECT_FALSE(aec.adaptMaster());
    afe->setMicMuted(0);
    EXPECT_TRUE(aec.adaptMaster()) << "unmuted outside a call";

    afe->setInVOIPMode(1);
    afe->setMicMuted(1);
    afe->setMicMuted(0);
    EXPECT_FALSE(aec.adaptMaster()) << "a call keeps the hold until its stay-muted time ends";
    const std::vector<float> quiet(static_cast<size_t>(kFs / 2), 0.0f);
    runCall(*afe, quiet, quiet);
    EXPECT_TRUE(aec.adaptMaster());
}

// A harmonic complex with formant-like peaks at `dbfs` RMS, 1 s on and
// 0.2 s of faint noise off; `on` marks the talking samples.
std::vector<float> steadySpeech(double dbfs, double seconds, std::vector<bool> *on) {
    const size_t n = static_cast<size_t>(seconds * kFs);
    std::vector<double> voice(n, 0.0);
    for (int h = 1; h <= 20; ++h) {
        const double f = 150.0 * h;
        const double amp = std::exp(-std::pow((f - 500) / 300, 2)) + 0.6 * std::exp(-std::pow((f - 1500) / 400, 2)) + 0.1;
        for (size_t i = 0; i < n; ++i) voice[i] += amp * std::sin(2 * kPi * f * i / kFs + 0.7 * h * h);
    }
    double power = 0;
    for (double v : voice) power += v * v;
    const double scale = std::pow(10.0, dbfs / 20.0) / std::sqrt(power / n);
    const std::vector<float> faint = whiteNoise(n, 2, 3e-5f);
    std::vector<float> x(n);
    on->assign(n, false);
    for (size_t i = 0; i < n; ++i) {
        (*on)[i] = std::fmod(static_cast<double>(i) / kFs, 1.2) < 1.0;
        x[i] = (*on)[i] ? static_cast<float>(voice[i] * scale) : faint[i];
    }
    return x;
}

// Level of the last `segments` talking periods, leaving out each one's first 300 ms.
double talkingLevelDb(const std::vector<float> &y, const std::vector<bool> &on, int segments) {
    double sum = 0;
    size_t count = 0;
    const size_t period = static_cast<size_t>(1.2 * kFs), total = y.size() / period;
    for (size_t s = total - segments; s < total; ++s)
        for (size_t i = s * period + static_cast<size_t>(0.3 * kFs); i < s * period + kFs && i < y.size(); ++i) {
            if (!on[i]) continue;
            sum += static_cast<double>(y[i]) * y[i];
            ++count;
        }
    return 10 * std::log10(sum / count);
}

TEST_F(VoicePathTest, FullBandAgcBringsTalkersToTheTarget) {
    editConfig({{"\"AEC\" : \"Voice AEC\",", "\"AGC\" : \"FB Automatic Gain Control\","},
                {"\"ResidualEchoSuppressor\" : \"Frequency Masking RES\", "
                 "\"NoiseReductor\" : \"Recursive Magnitude Estimation NR\",",
                 ""},
                {"\"ComfortNoiseGenerator\" : \"Random Filler CNG\", ", ""}});
    for (double level : {-40.0, -20.0}) {
        LogCapture log;
        std::unique_ptr<TestAfe> afe = make();
        EXPECT_TRUE(log.contains("Full-band AGC Selected")) << log.dump();
        ASSERT_TRUE(afe->voice().txAgc);
        std::vector<bool> on;
        const std::vector<float> x = steadySpeech(level, 24.0, &on);
        const std::vector<float> y = runCall(*afe, x, std::vector<float>(x.size(), 0.0f));
        const double reached = talkingLevelDb(y, on, 5);
        std::printf("input %.0f dBFS: %.2f dBFS\n", level, reached);
        EXPECT_NEAR(reached, -26.0, 1.5) << "input " << level << " dBFS";
    }
}

// Power of the 1 kHz component over [from, to) seconds.
double tonePower(const std::vector<float> &x, double from, double to) {
    const size_t a = static_cast<size_t>(from * kFs), b = std::min(x.size(), static_cast<size_t>(to * kFs));
    double re = 0.0, im = 0.0;
    for (size_t i = a; i < b; ++i) {
        re += x[i] * std::cos(2.0 * kPi * 1000.0 * i / kFs);
        im += x[i] * std::sin(2.0 * kPi * 1000.0 * i / kFs);
    }
    const double n = static_cast<double>(b - a);
    return 2.0 * (re * re + im * im) / (n * n);
}

TEST_F(VoicePathTest, FeedbackReducerAttenuatesASustainedNarrowBandPeak) {
    editConfig({{"\"AEC\" : \"Voice AEC\",", "\"AdaptiveFeedbackReducer\" : \"Voice AFR\","},
                {"\"ResidualEchoSuppressor\" : \"Frequency Masking RES\", "
                 "\"NoiseReductor\" : \"Recursive Magnitude Estimation NR\",",
                 ""},
                {"\"ComfortNoiseGenerator\" : \"Random Filler CNG\", ", ""}});
    std::unique_ptr<TestAfe> afe = make();
    ASSERT_TRUE(afe->voice().afr);
    const size_t n = static_cast<size_t>(4 * kFs);
    std::vector<float> mic = whiteNoise(n, 8, 3e-3f);
    for (size_t i = 0; i < n; ++i) mic[i] += 0.2f * static_cast<float>(std::sin(2.0 * kPi * 1000.0 * i / kFs));
    const std::vector<float> sent = runCall(*afe, mic, std::vector<float>(n, 0.0f));
    const double attenuation = db(tonePower(mic, 2.0, 4.0) / tonePower(sent, 2.0, 4.0));
    const double noiseChange = db(meanPower(sent, 2.0, 4.0) - tonePower(sent, 2.0, 4.0)) -
                               db(meanPower(mic, 2.0, 4.0) - tonePower(mic, 2.0, 4.0));
    std::printf("howl attenuated by %.1f dB, rest changed by %.1f dB\n", attenuation, noiseChange);
    EXPECT_GT(attenuation, 20.0);
    EXPECT_LT(std::fabs(noiseChange), 3.0) << "only the peak's bands are attenuated";
}

double peak(const std::vector<float> &x, double from, double to) {
    float m = 0.0f;
    for (size_t i = static_cast<size_t>(from * kFs); i < std::min(x.size(), static_cast<size_t>(to * kFs)); ++i)
        m = std::max(m, std::fabs(x[i]));
    return m;
}

// The call starts faded in by the gain ramp and leaves through the limiter.
TEST_F(VoicePathTest, GainRampAtCallStartAndTxLimiter) {
    editConfig({{"\"AEC\" : \"Voice AEC\",", "\"GainRampUp\" : \"Voice Ramp\", \"VOIPTxLimiter\" : \"Voice Limiter\","},
                {"\"ResidualEchoSuppressor\" : \"Frequency Masking RES\", "
                 "\"NoiseReductor\" : \"Recursive Magnitude Estimation NR\",",
                 ""},
                {"\"ComfortNoiseGenerator\" : \"Random Filler CNG\", ", ""}});
    std::unique_ptr<TestAfe> afe = make();
    ASSERT_TRUE(afe->voice().micRamp && afe->voice().refRamp && afe->voice().txLimiter);
    const size_t n = static_cast<size_t>(kFs);
    std::vector<float> tone(n);
    for (size_t i = 0; i < n; ++i) tone[i] = 0.2f * static_cast<float>(std::sin(2.0 * kPi * 500.0 * i / kFs));
    afe->setInVOIPMode(1);
    const std::vector<float> quiet = runCall(*afe, tone, std::vector<float>(n, 0.0f));
    // The banks spread their delay over about 30 to 60 ms; the end of the
    // ramp's 20 ms delay at -40 dB comes out before the rise.
    EXPECT_LT(peak(quiet, 0.0, 0.068), 0.2 * 0.02) << "-40 dB during the ramp's delay";
    EXPECT_GT(peak(quiet, 0.3, 0.4), 0.15);
    EXPECT_NEAR(peak(quiet, 0.6, 1.0), 0.2, 0.02) << "below the limiter's threshold the tone passes";
    // A new call starts the ramp again; a loud tone is held at the threshold.
    for (float &v : tone) v *= 4.0f;
    afe->setInVOIPMode(0);
    afe->setInVOIPMode(1);
    const std::vector<float> loud = runCall(*afe, tone, std::vector<float>(n, 0.0f));
    EXPECT_LT(peak(loud, 0.0, 0.068), 0.8 * 0.02) << "nothing of the last call, then the ramp's delay";
    EXPECT_LT(peak(loud, 0.6, 1.0), std::pow(10.0, -12.0 / 20.0) * 1.05);
    EXPECT_GT(peak(loud, 0.6, 1.0), std::pow(10.0, -12.0 / 20.0) * 0.8);
}

// A playback device change during a call restarts the call's canceller,
// suppressor (aggressive) and gain ramps at the next voice frame; outside a
// call it leaves them alone.
TEST_F(VoicePathTest, DeviceChangeDuringACallRestartsTheCallBlocks) {
    editConfig({{"\"AEC\" : \"Voice AEC\",", "\"AEC\" : \"Voice AEC\", \"GainRampUp\" : \"Voice Ramp\","}});
    LogCapture log;
    std::unique_ptr<TestAfe> afe = make();
    voxdsp::VoicePath &v = afe->voice();
    ASSERT_TRUE(v.aec && v.res && v.micRamp && v.refRamp);
    const size_t n = static_cast<size_t>(kFs / 2);
    const std::vector<float> talk = speechLike(n, 3, 0.1f), silence(n, 0.0f);
    const char *const lines[] = {"Resetting VoIP AEC", "Setting VoIP RES to aggressive mode",
                                 "Resetting VoIP Mic GainRampUp", "Resetting VoIP Ref GainRampUp"};
    afe->setPlaybackDevices(4);  // no call yet
    for (const char *line : lines) EXPECT_FALSE(log.contains(line)) << line;
    afe->setInVOIPMode(1);
    runCall(*afe, talk, silence);
    ASSERT_EQ(v.micRamp->rampFramesLeft() + v.micRamp->delayFramesLeft(), 0);
    v.res->aggressive = false;
    ASSERT_EQ(afe->setPlaybackDevices(1), 1);
    for (const char *line : lines) EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_FALSE(v.res->aggressive) << "the voice thread's blocks change at its next frame";
    runCall(*afe, std::vector<float>(talk.begin(), talk.begin() + kFrame), silence);
    EXPECT_TRUE(v.res->aggressive);
    EXPECT_GT(v.micRamp->rampFramesLeft() + v.micRamp->delayFramesLeft(), 0);
    EXPECT_GT(v.refRamp->rampFramesLeft() + v.refRamp->delayFramesLeft(), 0);
}

// A new playback device reads the suppressor's tuning for its mode again;
// the suppressor takes it at the next voice frame.
TEST_F(VoicePathTest, DeviceChangeTunesTheSuppressorForTheDevicesMode) {
    editConfig({{"\"Frequency Masking RES\" : { \"numVolume\" : 1, \"aecVssSumTh\" : 100000,",
                 "\"Frequency Masking RES\" : { \"numVolume\" : 1, \"internal\" : { \"aecVssSumTh\" : 100000 }, "
                 "\"lineout\" : { \"aecVssSumTh\" : 5 },"}});
    LogCapture log;
    std::unique_ptr<TestAfe> afe = make();
    voxdsp::VoicePath &v = afe->voice();
    ASSERT_TRUE(v.res);
    EXPECT_FLOAT_EQ(v.res->aecVssSumTh, 100000.0f);
    const size_t n = static_cast<size_t>(kFrame);
    const std::vector<float> talk = speechLike(n, 4, 0.1f), silence(n, 0.0f);
    struct Case {
        int32_t type, mode;
        float threshold;
    };
    for (const Case &c : {Case{4, 1, 5.0f}, Case{1, 0, 100000.0f}, Case{8, 1, 5.0f}}) {
        ASSERT_EQ(afe->setPlaybackDevices(c.type), 1);
        char line[80];
        std::snprintf(line, sizeof line, "Updating RES config for device type 0x%08x, cfg mode %d", c.type, c.mode);
        EXPECT_TRUE(log.contains(line)) << line;
        runCall(*afe, talk, silence);
        EXPECT_FLOAT_EQ(v.res->aecVssSumTh, c.threshold) << c.type;
    }
    EXPECT_TRUE(log.contains("JSONModeConfig: Using tuning for mode: lineout"));
    EXPECT_FALSE(log.contains("getPathAlgoDefinitionNode returns Null"));

    editConfig({{"\"ResidualEchoSuppressor\" : \"Frequency Masking RES\", ", ""}});
    std::unique_ptr<TestAfe> without = make();
    ASSERT_FALSE(without->voice().res);
    ASSERT_EQ(without->setPlaybackDevices(4), 1);
    EXPECT_TRUE(log.contains("getPathAlgoDefinitionNode returns Null"));
    EXPECT_TRUE(log.contains("Completed mode change to cfg mode 1"));
}

// Microphone and reference at three times the processing rate pass the
// downsamplers: the uplink carries the talker at its level.
TEST_F(VoicePathTest, InputsAtThreeTimesTheRateAreDownsampled) {
    editConfig({{"\"Path Definition\" : {",
                 "\"Path Definition\" : { \"ASR\" : { \"Algorithms\" : { \"Downsampler\" : \"Down 3\" } },"},
                {"\"Voice Mic\" : {",
                 "\"Down 3\" : { \"Coefficients\" : [ -1.353814, -1.1684538, -1.0913172, -0.74153686, "
                 "0.67048937, 0.85192829, 0.96150148, 0.0, 0.03503995, 0.48894411, 0.745224, 0.50676358, "
                 "0.010676595, -0.29441375, -0.62026364, 0.50676358, 0.03503995, 0.48894411, 0.745224, 0.0 ] }, "
                 "\"Voice Mic\" : {"},
                {"\"AEC\" : \"Voice AEC\",", ""},
                {"\"ResidualEchoSuppressor\" : \"Frequency Masking RES\", "
                 "\"NoiseReductor\" : \"Recursive Magnitude Estimation NR\",",
                 ""},
                {"\"ComfortNoiseGenerator\" : \"Random Filler CNG\", ", ""}});
    LogCapture log;
    std::unique_ptr<TestAfe> afe = make(1, 3 * kFs);
    voxdsp::VoicePath &v = afe->voice();
    ASSERT_TRUE(v.configured) << log.dump();
    ASSERT_TRUE(v.micDownsampler && v.refDownsampler);
    EXPECT_EQ(v.inLength, 3 * v.frameLength);
    constexpr int32_t kHigh = 3 * kFrame;
    Frame<float> m(1, kHigh), r(1, kHigh), out(1, kFrame);
    std::vector<float> sent;
    const size_t frames = static_cast<size_t>(kFs) / kFrame;
    for (size_t f = 0; f < frames; ++f) {
        for (int32_t j = 0; j < kHigh; ++j)
            m.at(0, j) = 0.1f * static_cast<float>(std::sin(2.0 * kPi * 1000.0 * (f * kHigh + j) / (3 * kFs)));
        afe->processVoice(m, r, out, 0);
        sent.insert(sent.end(), out.data, out.data + kFrame);
    }
    EXPECT_FALSE(log.contains("not supported")) << log.dump();
    EXPECT_NEAR(db(tonePower(sent, 0.5, 1.0) / (0.1 * 0.1 / 2.0)), 0.0, 1.0);
}

// The end of the stay-muted period makes the suppressor aggressive when the
// device asks for it (the default), and leaves it as it was otherwise.
TEST_F(VoicePathTest, ReleaseAfterUnmuteSetsTheSuppressorsMode) {
    for (bool aggressive : {true, false}) {
        editConfig({{"\"AEC upload samples delay\" : 0,",
                     std::string("\"AEC upload samples delay\" : 0, \"Use aggressive RES after Unmute\" : ") +
                         (aggressive ? "true," : "false,")}});
        std::unique_ptr<TestAfe> afe = make();
        ASSERT_TRUE(afe->voice().res);
        // Inside a call: an unmute outside one clears the stay-muted period.
        afe->setInVOIPMode(1);
        const std::vector<float> noise = whiteNoise(static_cast<size_t>(20 * kFrame), 1, 1e-3f);
        runCall(*afe, noise, std::vector<float>(noise.size(), 0.0f), [&](size_t f) {
            if (f == 2) afe->setMicMuted(1);
            if (f == 5) afe->setMicMuted(0);
        });
        EXPECT_EQ(afe->mic().voipStayMuted, 0);
        EXPECT_EQ(afe->voice().res->aggressive, aggressive);
    }
}

// A call of 2 s of far end through the echo path over a faint noise floor,
// then 1.2 s of a loud near-end tone.
struct CallScene {
    static constexpr size_t kLength = static_cast<size_t>(3.2 * kFs), kFarEnd = static_cast<size_t>(2 * kFs);
    std::vector<float> far, mic;

    CallScene() : far(speechLike(kLength, 3, 1.0f)) {
        std::fill(far.begin() + kFarEnd, far.end(), 0.0f);
        mic = echoOf(far);
        const std::vector<float> floor = whiteNoise(kLength, 11, 1e-4f);
        for (size_t i = 0; i < kLength; ++i) {
            mic[i] += floor[i];
            if (i >= kFarEnd) mic[i] += 0.8f * static_cast<float>(std::sin(2.0 * kPi * 440.0 * i / kFs));
        }
    }
    // Microphone samples above -6 dBFS from sample `from` on.
    size_t loudFrom(size_t from) const {
        size_t loud = 0;
        for (size_t i = from; i < mic.size(); ++i) loud += std::fabs(mic[i]) > 0.5f;
        return loud;
    }
};

// The call diagnostics' send side comes from the uplink's sub-blocks: on the
// call scene, the volume of the call and its duration, the ERLE the
// suppressor saw, the near-end SNR, the share of microphone samples above
// -6 dBFS and the near end talking alone.
TEST_F(VoicePathTest, TheCallDiagnosticsRecordTheUplink) {
    std::unique_ptr<TestAfe> afe = make();
    const CallScene scene;
    const std::vector<float> &far = scene.far, &mic = scene.mic;
    const size_t n = CallScene::kLength, loud = scene.loudFrom(0);
    afe->setSpeakerVolumeIndex(30);
    afe->setInVOIPMode(1);
    runCall(*afe, mic, far);
    afe->setInVOIPMode(0);
    voxdsp::VoipDiagnosticsData data;
    afe->getVoIPDiagnosticsData(&data);
    const int32_t *w = data.words;
    std::printf("volume %d for %d s, ERLE %d dB, near-end SNR %d dB, Tx SNR %d dB, clipping %d, single talk %d s\n",
                w[2], w[3], w[4], w[7], w[9], w[11], w[13]);
    EXPECT_EQ(w[2], 30);
    EXPECT_EQ(w[3], 3) << "3.2 s at one volume";
    EXPECT_GT(w[4], 10) << "the suppressor's ERLE over the call";
    EXPECT_EQ(w[7], 5) << "the noise reductor's SNR while it settles (its first 1000 sub-blocks)";
    EXPECT_EQ(w[9], -200) << "no Tx AGC measures after the noise reduction";
    EXPECT_NEAR(w[11], 1000.0 * 100.0 * static_cast<double>(loud) / static_cast<double>(n), 1.0);
    EXPECT_GE(w[13], 1) << "the near-end tone alone";
    EXPECT_LE(w[13], 3);
    EXPECT_EQ(w[5], 0x03) << "only the (absent) Tx AGC counts as bypassed";
    EXPECT_EQ(w[6], 1) << "the first call";

    // The next call starts its own record; muted frames stay out of it.
    afe->setInVOIPMode(1);
    afe->controls().voipDiagnosticsMuted = true;
    runCall(*afe, mic, far);
    afe->setInVOIPMode(0);
    afe->getVoIPDiagnosticsData(&data);
    EXPECT_EQ(w[3], 0);
    EXPECT_EQ(w[11], 0);
}

// Muting the microphones during a call keeps the call's frames out of its
// diagnostics; an unmute during the call lets them count again once the
// uplink's stay-muted time has passed. An unmute during a call that nothing
// releases leaves the diagnostics muted until the call ends unmuted.
TEST_F(VoicePathTest, AMuteDuringACallKeepsItsFramesOutOfTheDiagnostics) {
    constexpr size_t kSub = 64, kStaySubBlocks = 5;
    std::unique_ptr<TestAfe> afe = make();
    const CallScene scene;
    afe->setSpeakerVolumeIndex(30);
    afe->setInVOIPMode(1);
    const size_t unmuteAt = CallScene::kFarEnd / kFrame;
    runCall(*afe, scene.mic, scene.far, [&](size_t f) {
        if (f == 0) afe->setMicMuted(1);
        if (f == 1) {
            EXPECT_TRUE(afe->controls().voipDiagnosticsMuted);
        }
        if (f == unmuteAt) afe->setMicMuted(0);
    });
    EXPECT_FALSE(afe->controls().voipDiagnosticsMuted) << "released after the stay-muted time";
    afe->setInVOIPMode(0);
    voxdsp::VoipDiagnosticsData data;
    afe->getVoIPDiagnosticsData(&data);
    const int32_t *w = data.words;
    // Only the tone's 1.2 s less the stay-muted sub-blocks count: one whole
    // second at the volume, and the share of loud samples is the tone's.
    const size_t counted = CallScene::kFarEnd + kStaySubBlocks * kSub;
    EXPECT_EQ(w[2], 30);
    EXPECT_EQ(w[3], 1);
    const double share = static_cast<double>(scene.loudFrom(counted)) / static_cast<double>(CallScene::kLength - counted);
    EXPECT_NEAR(w[11], 1000.0 * 100.0 * share, 50.0);

    afe->setInVOIPMode(1);
    afe->setMicMuted(1);
    afe->setMicMuted(0);
    EXPECT_TRUE(afe->controls().voipDiagnosticsMuted) << "an unmute during a call leaves it to the call";
    afe->setInVOIPMode(0);
    EXPECT_FALSE(afe->controls().voipDiagnosticsMuted) << "the call ended unmuted";
    // The next call counts every frame.
    afe->setInVOIPMode(1);
    runCall(*afe, scene.mic, scene.far);
    afe->setInVOIPMode(0);
    afe->getVoIPDiagnosticsData(&data);
    EXPECT_EQ(w[3], 3);
}

// The end of a call ends what an unmute during it left waiting: the uplink's
// stay-muted frames, the canceller's and noise reductor's holds and the
// diagnostics' mute, but not the suppressor's mode of the release. A call
// that ends muted keeps them for the unmute.
TEST_F(VoicePathTest, TheCallsEndReleasesWhatAnUnmuteLeftWaiting) {
    for (bool mutedAtTheEnd : {false, true}) {
        LogCapture log;
        std::unique_ptr<TestAfe> afe = make();
        voxdsp::VoicePath &v = afe->voice();
        ASSERT_TRUE(v.res && v.nrEstimator && v.aec);
        afe->setInVOIPMode(1);
        afe->setMicMuted(1);
        if (!mutedAtTheEnd) afe->setMicMuted(0);
        // What the mute holds.
        v.nrEstimator->setSnrHold(true);
        afe->controls().voipDiagnosticsMuted = true;
        v.res->aggressive = false;
        ASSERT_EQ(afe->mic().voipStayMuted, 5) << "40 ms in 8 ms frames";
        afe->setInVOIPMode(0);
        EXPECT_EQ(afe->mic().voipStayMuted, mutedAtTheEnd ? 5 : 0);
        EXPECT_EQ(v.nrEstimator->channel(0).snrHold, mutedAtTheEnd ? 1 : 0);
        EXPECT_EQ(afe->controls().voipDiagnosticsMuted, mutedAtTheEnd);
        EXPECT_FALSE(v.res->aggressive);
        EXPECT_FALSE(log.contains("setVoIPStayMuted2Unmute")) << "no release of the stay-muted period";
    }
}

// The sub-band AGC works inside the chain, on the suppressor's gain; a quiet
// talker comes out louder than it went in.
TEST_F(VoicePathTest, SubbandAgcRaisesAQuietTalker) {
    editConfig({{"\"HPF\" : \"Voice HPF\"", "\"HPF\" : \"Voice HPF\", \"AGC\" : \"Automatic Gain Control\""}});
    LogCapture log;
    std::unique_ptr<TestAfe> afe = make();
    EXPECT_TRUE(log.contains("Subband AGC Selected")) << log.dump();
    voxdsp::VoicePath &v = afe->voice();
    ASSERT_TRUE(v.subbandAgc);
    EXPECT_FALSE(v.txAgc || v.fullbandAgc || v.useTxAgc);
    std::vector<bool> on;
    const std::vector<float> x = steadySpeech(-45.0, 8.4, &on);
    const std::vector<float> y = runCall(*afe, x, std::vector<float>(x.size(), 0.0f));
    for (float s : y) ASSERT_TRUE(std::isfinite(s));
    const double in = talkingLevelDb(x, on, 2), out = talkingLevelDb(y, on, 2);
    std::printf("talker %.1f dBFS in, %.1f dBFS out\n", in, out);
    EXPECT_GT(out, in + 3.0);
}

TEST_F(VoicePathTest, UnsupportedReferenceLengthStopsTheFrame) {
    std::unique_ptr<TestAfe> afe = make();
    LogCapture log;
    Frame<float> m(1, kFrame), r(1, 100), out(1, kFrame);
    for (int32_t j = 0; j < kFrame; ++j) out.at(0, j) = 0.5f;
    afe->processVoice(m, r, out, 0);
    EXPECT_TRUE(log.contains("VoIP reference frame length 100 not supported. Only 128 384 lengths are supported"))
        << log.dump();
    for (int32_t j = 0; j < kFrame; ++j) ASSERT_EQ(out.at(0, j), 0.5f);
}

// Configuration errors of the uplink end the process with status 0.
TEST_F(VoicePathTest, ConfigurationErrorsEndTheProcess) {
    const struct {
        std::vector<std::pair<std::string, std::string>> edits;
        const char *message;
    } cases[] = {
        {{{"\"NoiseReductor\" : \"Recursive Magnitude Estimation NR\"", "\"NoiseReductor\" : \"Other NR\""}}, "Error: NR Type not supported!"},
        {{{"\"ComfortNoiseGenerator\" : \"Random Filler CNG\"", "\"ComfortNoiseGenerator\" : \"Other CNG\""}},
         "Error: CNG type not supported!"},
        {{{"\"ResidualEchoSuppressor\" : \"Frequency Masking RES\"", "\"ResidualEchoSuppressor\" : \"Other RES\""},
          {"\"Other NR\" :", "\"Other RES\" : { \"numVolume\" : 1 }, \"Other NR\" :"}},
         "RES Type not supported"},
        {{{"\"MicrophoneInputSelector\" : \"Voice Mic\",",
           "\"MicrophoneInputSelector\" : \"Voice Mic\", \"Dereverberator\" : \"Other DER\","},
          {"\"Other NR\" :", "\"Other DER\" : { }, \"Other NR\" :"}},
         "Error: DER Type not supported!"},
        {{{"\"HPF\" : \"Voice HPF\"", "\"HPF\" : \"Voice HPF\", \"AGC\" : \"Other AGC\""}},
         "Invalid AGC type specified in AFE.cfg"},
        {{{"\"Voice Mic\" : { \"VoIP MicInputChannelIndex\" : 0 }", "\"Voice Mic\" : { \"VoIP MicInputChannelIndex\" : 1 }"},
          {"\"MicrophoneInputSelector\" : \"Voice Mic\",",
           "\"MicrophoneInputSelector\" : \"Voice Mic\", \"Dereverberator\" : \"CDR Dereverberator\","}},
         "Error: Mic input selector and DER's first mic selection do not match!"},
    };
    for (const auto &c : cases) {
        editConfig(c.edits);
        // A fresh process (not a fork of this one's threads) builds the
        // front end; its log goes to the standard error collected here.
        const port::testing::ProgramResult child =
            port::testing::runProgram("/proc/self/exe", {kBuildChildFlag}, "", true);
        EXPECT_EQ(child.code, 0) << c.message;
        EXPECT_NE(child.output.find(c.message), std::string::npos) << child.output;
    }
}

TEST_F(VoicePathTest, DereverberatorTakesTheSecondMicrophone) {
    editConfig({{"\"MicrophoneInputSelector\" : \"Voice Mic\",",
                 "\"MicrophoneInputSelector\" : \"Voice Mic\", \"Dereverberator\" : \"CDR Dereverberator\","}});
    LogCapture log;
    std::unique_ptr<TestAfe> afe = make(2);
    EXPECT_TRUE(log.contains("CDR Dereverberator is enabled.")) << log.dump();
    voxdsp::VoicePath &v = afe->voice();
    ASSERT_TRUE(v.der);
    EXPECT_EQ(v.mics, 2);
    EXPECT_EQ(v.secondMicChannel, 1);
    const size_t n = static_cast<size_t>(2 * kFs);
    const std::vector<float> talker = speechLike(n, 4, 1.0f);
    Frame<float> m(2, kFrame), r(1, kFrame), out(1, kFrame);
    for (size_t f = 0; (f + 1) * kFrame <= n; ++f) {
        for (int32_t j = 0; j < kFrame; ++j) {
            m.at(0, j) = talker[f * kFrame + j];
            m.at(1, j) = f * kFrame + j >= 3 ? talker[f * kFrame + j - 3] : 0.0f;
        }
        afe->processVoice(m, r, out, 0);
        for (int32_t j = 0; j < kFrame; ++j) ASSERT_TRUE(std::isfinite(out.at(0, j)));
    }
    EXPECT_GE(v.derValue, 0.0f) << "the dereverberator's switch value reaches the noise reduction";
}

}  // namespace

static int buildChild() {
    ujoLog_setLevel(0);
    voxdsp::ProductAFE afe;
    AfeConfigResult result;
    afe.configure(voiceConfiguration(2), &result);
    return 3;
}

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == kBuildChildFlag) return buildChild();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
