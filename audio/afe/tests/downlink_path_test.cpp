// The call downlink from configure on "AFE.cfg" to the speaker pipeline's
// VoIP chain in 8 ms blocks at 48 kHz: the "Playback VOIP" rows and their
// flags, the configuration errors that end the process, noise reduction in
// the reduced-rate loop, and the order of gain control, compensation
// filters, attenuator and limiter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "afe_test_support.h"
#include "downlink_path.h"
#include "generic_afe.h"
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
using voxdsp::DownlinkPath;
using voxdsp::Frame;

constexpr int32_t kRate = 48000, kBlock = 384, kFft = 256, kPrototype = 1024;
constexpr double kPi = 3.14159265358979323846;
// The test program run with this argument is the child of configureInChild.
constexpr char kConfigureChildFlag[] = "--downlink-configure-child";

std::string prototypeText() { return afetest::bankPrototype(kFft, kPrototype); }

// A far-end talker: harmonics of 150 Hz under two formants, talking 1 s of
// every 1.2 s, at `dbfs` while talking; `on` marks the talking samples.
std::vector<float> farEndTalker(double dbfs, double seconds, std::vector<bool> *on) {
    const size_t n = static_cast<size_t>(seconds * kRate);
    std::vector<double> voice(n, 0.0);
    for (int h = 1; h <= 20; ++h) {
        const double f = 150.0 * h;
        const double amp =
            std::exp(-std::pow((f - 500) / 300, 2)) + 0.6 * std::exp(-std::pow((f - 1500) / 400, 2)) + 0.1;
        for (size_t i = 0; i < n; ++i) voice[i] += amp * std::sin(2 * kPi * f * i / kRate + 0.7 * h * h);
    }
    double power = 0;
    for (double v : voice) power += v * v;
    const double scale = std::pow(10.0, dbfs / 20.0) / std::sqrt(power / n);
    std::vector<float> x(n);
    on->assign(n, false);
    for (size_t i = 0; i < n; ++i) {
        (*on)[i] = std::fmod(static_cast<double>(i) / kRate, 1.2) < 1.0;
        x[i] = (*on)[i] ? static_cast<float>(voice[i] * scale) : 0.0f;
    }
    return x;
}

// Stationary noise below 6 kHz (within the reduced rate's band).
std::vector<float> lowNoise(size_t n, uint32_t seed, double dbfs) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<float> x(n);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        s1 += 0.5 * (g(rng) - s1);
        s2 += 0.5 * (s1 - s2);
        x[i] = static_cast<float>(s2);
    }
    double power = 0;
    for (float v : x) power += static_cast<double>(v) * v;
    const double scale = std::pow(10.0, dbfs / 20.0) / std::sqrt(power / n);
    for (float &v : x) v = static_cast<float>(v * scale);
    return x;
}

double levelDb(const std::vector<float> &y, size_t from, size_t to, const std::vector<bool> *on = nullptr,
               bool talking = true) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = from; i < to && i < y.size(); ++i) {
        if (on && (*on)[i] != talking) continue;
        sum += static_cast<double>(y[i]) * y[i];
        ++count;
    }
    return 10 * std::log10(sum / std::max<size_t>(count, 1) + 1e-30);
}

// Level of the last `segments` talking periods, leaving out each one's first 300 ms.
double talkingLevelDb(const std::vector<float> &y, const std::vector<bool> &on, int segments) {
    const size_t period = static_cast<size_t>(1.2 * kRate), total = y.size() / period;
    double sum = 0;
    size_t count = 0;
    for (size_t s = total - segments; s < total; ++s)
        for (size_t i = s * period + static_cast<size_t>(0.3 * kRate); i < s * period + kRate; ++i) {
            if (!on[i]) continue;
            sum += static_cast<double>(y[i]) * y[i];
            ++count;
        }
    return 10 * std::log10(sum / count);
}

class TestAfe : public voxdsp::ProductAFE {
public:
    DownlinkPath &downlink() { return *downlinkPath; }
    voxdsp::VoicePath &voice() { return *voicePath; }
};

class DownlinkPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.writeFile("/cfg/voice_fb.txt", prototypeText());
        // A FIR of 4.0 five samples late: +12 dB.
        std::string taps;
        for (int i = 0; i < 16; ++i) taps += i == 5 ? "4.0,\n" : "0,\n";
        root_.writeFile("/cfg/rx_fir.txt", taps);
        root_.writeFile("/cfg/rx_peq.json", R"({"Bypass":false,"NumBiquads":1,"Biquad Definitions":[
            {"FilterType":"PEAK","Fc":1000,"Q":1,"GaindB":0}]})");
        limiterAt(-12);
        config_ = readFile(std::string(VOXDSP_TEST_FIXTURES) + "/downlink/AFE.cfg");
    }
    // The downlink MBCL file: no bands, a full-band limiter at `thresholdDb`.
    void limiterAt(int thresholdDb) {
        const std::string t = std::to_string(thresholdDb);
        root_.writeFile("/cfg/rx_mbcl.json", R"({"Bypass":false,"PreFilterBypass":true,"inVol":0,"numBands":1,
            "FilterBank FC":[],"Full-band limiter":{"lim_inVol":0,"lim_thresh":)" + t +
                                                 R"(,"lim_release":20,"lim_lookAhead":1},
            "Bands Definition":[{"lim_inVol":0,"lim_thresh":0,"lim_release":20}]})");
    }
    void edit(const std::string &from, const std::string &to) {
        const size_t at = config_.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        config_.replace(at, from.size(), to);
    }
    // Adds `algorithms` (roles and definitions) to "Playback VOIP".
    void downlink(const std::string &algorithms) {
        edit(R"("ResamplerCoeffs" : "Rx Resampler" })", R"("ResamplerCoeffs" : "Rx Resampler", )" + algorithms + " }");
    }
    static AfeConfiguration configuration() {
        AfeConfiguration c;
        c.asrFrameLength = 128;
        c.processingLength = 64;
        c.numMics = 1;
        c.numRefs = 1;
        c.numSpeakers = 2;
        c.playbackFrameLength = kBlock;
        c.playbackInChannels = 2;
        c.playbackOutChannels = 2;
        c.processingRate = 16000;
        c.micRate = 16000;
        c.refRate = 16000;
        c.speakerRate = kRate;
        c.configDirectory = "/cfg/";
        c.configFileName = "AFE.cfg";
        return c;
    }
    std::unique_ptr<TestAfe> make() {
        root_.writeFile("/cfg/AFE.cfg", config_);
        std::unique_ptr<TestAfe> afe(new TestAfe());
        AfeConfigResult result;
        EXPECT_EQ(afe->configure(configuration(), &result), 1);
        return afe;
    }
    // configure in a fresh process (this test program re-executed, not a
    // fork of one whose threads may hold locks): its exit code and its log,
    // which the child writes to its standard error.
    port::testing::ProgramResult configureInChild() {
        root_.writeFile("/cfg/AFE.cfg", config_);
        return port::testing::runProgram("/proc/self/exe", {kConfigureChildFlag}, "", true);
    }

public:
    // The child's part: builds the front end from "/cfg/AFE.cfg" of its
    // PORT_ROOT and returns 3 when the build returns.
    static int configureChild() {
        ujoLog_setLevel(0);
        TestAfe afe;
        AfeConfigResult result;
        afe.configure(configuration(), &result);
        return 3;
    }

protected:

    TempRoot root_;
    std::string config_;
};

// The far end's voice through the speaker pipeline during a call, 8 ms
// blocks of two content channels; channel 0 and channel 1 of the output.
struct Call {
    explicit Call(voxdsp::AudioFrontEndBase &afe) : afe_(afe) { afe.setInVOIPMode(1); }
    void play(const std::vector<float> &x) {
        Frame<float> in(2, kBlock), out(2, kBlock), scratch(2, kBlock);
        for (size_t f = 0; (f + 1) * kBlock <= x.size(); ++f) {
            for (int32_t j = 0; j < kBlock; ++j) in.at(0, j) = in.at(1, j) = x[f * kBlock + j];
            afe_.processSpeaker(in, out, scratch);
            for (int32_t j = 0; j < kBlock; ++j) {
                left.push_back(out.at(0, j));
                right.push_back(out.at(1, j));
            }
        }
    }
    voxdsp::AudioFrontEndBase &afe_;
    std::vector<float> left, right;
};

TEST_F(DownlinkPathTest, RowsBuildTheirBlocksAndLoopFlags) {
    downlink(R"("EQ" : "VOIP Rx FIR", "PreProcessGain" : "Rx Gain", "RFRCompensationFilter" : "VOIP Rx Parametric IIR",
        "AdaptiveDLattenuator" : "Rx Attenuator", "FilterBank" : "Rx FB", "RxFullbandNR" : "Rx Fullband NR",
        "OutputTrim" : "Rx Trim", "NDVCGainModule" : "Rx NDVC", "RxFullbandAGC" : "Rx AGC", "MBCL" : "Rx MBCL",
        "VIOPRxLimiter" : "Rx Limiter", "RxMBC" : "Rx MBC", "DriverGenericMBL_LR" : "Driver MBL",
        "DriverGenericMBL_Tweeter" : "Driver MBL", "DriverGenericMBL_Woofer" : "Driver MBL",
        "DriverGenericMBL_Top" : "Driver MBL", "MatrixMixerSingleton" : "Rx Mixer", "DriverEQ" : "Rx Driver EQ")");
    edit(R"("ResidualEchoSuppressor" : "Frequency Masking RES" })",
         R"("ResidualEchoSuppressor" : "Frequency Masking RES", "SFRCompensationFilter" : "VOIP Tx FIR" })");
    LogCapture log;
    std::unique_ptr<TestAfe> afe = make();
    EXPECT_TRUE(log.contains("Getting VoIP Rx configuration")) << log.dump();
    DownlinkPath &d = afe->downlink();
    EXPECT_TRUE(d.downlinkResampling && d.downsampler && d.upsampler && d.work.capacity == kBlock / 3);
    EXPECT_TRUE(d.eq && d.preProcessGain && d.rfrFilter && d.attenuator && d.analysis && d.synthesis);
    EXPECT_TRUE(d.fullbandNr && d.outputTrim && d.ndvcGain && d.agc && d.mbcl && d.limiter);
    EXPECT_TRUE(afe->voice().sfrFilter);
    EXPECT_EQ(d.voipFrameLength, 64);
    EXPECT_EQ(d.bands, 128);
    // Tuned for 48 kHz: the filter, attenuator and MBCL run after the loop.
    EXPECT_FALSE(d.reducedRateRfr || d.reducedRateAdla || d.reducedRateMbcl);
    EXPECT_EQ(d.mbclCount, 1);
    // Built from their rows; the chain does not run them.
    EXPECT_TRUE(d.rxMbc && d.matrixMixer && d.driverEq);
    for (const auto &mbl : d.driverMbl) EXPECT_TRUE(mbl);
    // The whole chain runs on a far end in noise and keeps the signal finite.
    std::vector<bool> on;
    std::vector<float> x = farEndTalker(-26.0, 2.0, &on);
    const std::vector<float> noise = lowNoise(x.size(), 3, -50.0);
    for (size_t i = 0; i < x.size(); ++i) x[i] += noise[i];
    Call call(*afe);
    call.play(x);
    EXPECT_TRUE(std::all_of(call.left.begin(), call.left.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_GT(levelDb(call.left, kRate, call.left.size()), -40.0);
}

TEST_F(DownlinkPathTest, TuningsForTheProcessingRateMoveBlocksIntoTheLoop) {
    downlink(R"("RFRCompensationFilter" : "VOIP Rx Parametric IIR", "AdaptiveDLattenuator" : "Rx Attenuator",
        "MBCL" : "Rx MBCL")");
    edit(R"("Voip RxEQ SamplingRate" : 48000)", R"("Voip RxEQ SamplingRate" : 16000)");
    edit(R"("AdlaSamplingRate" : 48000)", R"("AdlaSamplingRate" : 16000)");
    edit(R"("Rx MBCL" : {)", R"("Rx MBCL" : { "mbclSamplingRate" : 16000,)");
    std::unique_ptr<TestAfe> afe = make();
    DownlinkPath &d = afe->downlink();
    ASSERT_TRUE(d.rfrFilter && d.attenuator && d.mbcl);
    EXPECT_TRUE(d.reducedRateRfr && d.reducedRateAdla && d.reducedRateMbcl);
    // Built for one channel of 64 samples: a 64-sample view runs through them.
    Frame<float> block(1, 64);
    for (int32_t j = 0; j < 64; ++j) block.at(0, j) = 0.1f;
    d.rfrFilter->process(block, block);
    d.mbcl->process(block, block);
    EXPECT_TRUE(std::isfinite(block.at(0, 63)));
}

TEST_F(DownlinkPathTest, RowsThatCannotBeBuiltLeaveTheirSlotEmpty) {
    struct Case {
        std::string algorithms;
        std::vector<std::pair<std::string, std::string>> edits;
        const char *line;  // the log line, or null
        bool (*empty)(TestAfe &);
    };
    const std::vector<Case> cases = {
        {R"("RFRCompensationFilter" : "VOIP Mystery EQ")", {},
         "Error: VoIP RFR/SFR compensation filter type 'VOIP Mystery EQ' not supported!",
         [](TestAfe &a) { return !a.downlink().rfrFilter; }},
        {R"("EQ" : "VOIP Mystery EQ")", {}, "Error: VoIP RFR/SFR compensation filter type 'VOIP Mystery EQ' not supported!",
         [](TestAfe &a) { return !a.downlink().eq; }},
        {R"("AdaptiveDLattenuator" : "Rx Attenuator")",
         {{R"("ResidualEchoSuppressor" : "Frequency Masking RES")", R"("SFRCompensationFilter" : "VOIP Tx FIR")"}},
         nullptr,
         [](TestAfe &a) { return !a.downlink().attenuator; }},
        {R"("FilterBank" : "Rx FB", "NoiseReductor" : "Other Rx NR")", {},
         "Error: Noise reduction type 'Other Rx NR' not supported!", [](TestAfe &a) { return !a.downlink().nr; }},
    };
    for (const Case &c : cases) {
        SetUp();
        downlink(c.algorithms);
        for (const auto &e : c.edits) edit(e.first, e.second);
        LogCapture log;
        std::unique_ptr<TestAfe> afe = make();
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.algorithms << "\n" << log.dump();
        }
        EXPECT_TRUE(c.empty(*afe)) << c.algorithms;
    }
}

TEST_F(DownlinkPathTest, LoopBlocksWithoutTheirPrerequisitesEndTheProcess) {
    const std::vector<std::pair<std::string, const char *>> cases = {
        {R"("FilterBank" : "Rx FB")",
         "Error: VoIP Rx filterbank requires VOIP Rx downsampler and upsampler. Please enable them."},
        {R"("NoiseReductor" : "VOIP Rx Recursive Magnitude Estimation NR")",
         "Error: VoIP Rx noise reduction requires filterbank analysis and systhesis. Please enable them."},
    };
    for (const auto &c : cases) {
        SetUp();
        edit(R"("ResamplerCoeffs" : "Rx Resampler" })", c.first + " }");
        const port::testing::ProgramResult child = configureInChild();
        EXPECT_EQ(child.code, 0) << c.second;
        EXPECT_NE(child.output.find(c.second), std::string::npos) << child.output;
    }
}

TEST_F(DownlinkPathTest, ResamplingLoopAloneKeepsTheVoiceOnBothSides) {
    std::unique_ptr<TestAfe> afe = make();
    std::vector<bool> on;
    const std::vector<float> x = farEndTalker(-26.0, 6.0, &on);
    Call call(*afe);
    call.play(x);
    EXPECT_EQ(call.left, call.right);
    EXPECT_NEAR(talkingLevelDb(call.left, on, 3), -26.0, 1.0);
}

// Noise reduction in the loop, full-band and sub-band: stationary noise goes
// down by 10 dB while the talker keeps its level within 3 dB.
TEST_F(DownlinkPathTest, NoiseReductionInTheLoopLowersFarEndNoise) {
    for (const char *algorithms :
         {R"("RxFullbandNR" : "Rx Fullband NR")",
          R"("FilterBank" : "Rx FB", "NoiseReductor" : "VOIP Rx Recursive Magnitude Estimation NR")"}) {
        SetUp();
        downlink(algorithms);
        std::unique_ptr<TestAfe> afe = make();
        std::vector<bool> on;
        std::vector<float> talker = farEndTalker(-26.0, 18.0, &on);
        // The talker starts after 6 s of noise alone.
        const size_t start = 6 * kRate;
        for (size_t i = 0; i < start; ++i) {
            talker[i] = 0.0f;
            on[i] = false;
        }
        const std::vector<float> noise = lowNoise(talker.size(), 5, -50.0);
        std::vector<float> x(talker.size());
        for (size_t i = 0; i < x.size(); ++i) x[i] = talker[i] + noise[i];
        Call call(*afe);
        call.play(x);
        const double noiseCut = levelDb(noise, 3 * kRate, start) - levelDb(call.left, 3 * kRate, start);
        const double talkerIn = levelDb(x, 12 * kRate, x.size(), &on);
        const double talkerOut = levelDb(call.left, 12 * kRate, x.size(), &on);
        std::printf("%s: noise -%.1f dB, talker %+.2f dB\n", algorithms, noiseCut, talkerOut - talkerIn);
        EXPECT_GE(noiseCut, 10.0) << algorithms;
        EXPECT_NEAR(talkerOut, talkerIn, 3.0) << algorithms;
    }
}

// Each stage added to the chain shows where it runs: the AGC brings the far
// end to -26 dBFS; the compensation filter's +12 dB after it stays; the
// attenuator after both takes 6 dB off, not undone by the AGC; the limiter
// at the end holds the peaks the filter raised under its threshold.
TEST_F(DownlinkPathTest, GainControlCompensationAttenuatorAndLimiterRunInOrder) {
    struct Stage {
        const char *algorithms;
        double expected;  // talking level, dBFS
    };
    const std::vector<Stage> stages = {
        {R"("RxFullbandAGC" : "Rx AGC")", -26.0},
        {R"("RxFullbandAGC" : "Rx AGC", "RFRCompensationFilter" : "VOIP Rx FIR")", -14.0},
        {R"("RxFullbandAGC" : "Rx AGC", "RFRCompensationFilter" : "VOIP Rx FIR",
            "AdaptiveDLattenuator" : "Rx Attenuator")", -20.0},
    };
    double unlimitedPeakDb = 0.0;
    auto peakDb = [](const std::vector<float> &y) {
        float peak = 0.0f;
        for (size_t i = 6 * kRate; i < y.size(); ++i) peak = std::max(peak, std::fabs(y[i]));
        return 20 * std::log10(peak);
    };
    for (double input : {-40.0, -20.0}) {
        for (const Stage &s : stages) {
            // The AGC alone at both levels; the later stages at one.
            if (input != -40.0 && &s != &stages[0]) continue;
            SetUp();
            downlink(s.algorithms);
            std::unique_ptr<TestAfe> afe = make();
            afe->setSpeakerVolumeIndex(80);
            std::vector<bool> on;
            const std::vector<float> x = farEndTalker(input, 16.0, &on);
            Call call(*afe);
            if (DownlinkPath &d = afe->downlink(); d.attenuator) {
                // Double talk throughout: the uplink's suppressor asks for attenuation.
                d.attenuator->attenuate = true;
                EXPECT_EQ(d.attenuator->volumeStep, 7);
            }
            call.play(x);
            const double reached = talkingLevelDb(call.left, on, 5);
            std::printf("input %.0f dBFS, %s: %.2f dBFS\n", input, s.algorithms, reached);
            EXPECT_NEAR(reached, s.expected, 1.5) << input << " dBFS, " << s.algorithms;
            if (&s == &stages[1]) unlimitedPeakDb = peakDb(call.left);
        }
    }
    // The limiter (its full-band stage at -12 dBFS) after the +12 dB filter.
    EXPECT_GT(unlimitedPeakDb, -10.0);
    SetUp();
    downlink(R"("RxFullbandAGC" : "Rx AGC", "RFRCompensationFilter" : "VOIP Rx FIR", "MBCL" : "Rx MBCL")");
    std::unique_ptr<TestAfe> afe = make();
    std::vector<bool> on;
    const std::vector<float> x = farEndTalker(-30.0, 12.0, &on);
    Call call(*afe);
    call.play(x);
    std::printf("peaks %.2f dBFS, limited %.2f dBFS\n", unlimitedPeakDb, peakDb(call.left));
    EXPECT_LT(peakDb(call.left), -11.8);
    EXPECT_NEAR(talkingLevelDb(call.left, on, 5), -17.0, 3.0);
}

// A call that starts again after music finds the downlink as the first
// call did: the same far end gives the same output, sample for sample.
TEST_F(DownlinkPathTest, EachCallStartsFromAFreshDownlink) {
    downlink(R"("RxFullbandNR" : "Rx Fullband NR", "RxFullbandAGC" : "Rx AGC", "RFRCompensationFilter" : "VOIP Rx FIR",
        "MBCL" : "Rx MBCL", "OutputTrim" : "Rx Trim")");
    std::unique_ptr<TestAfe> afe = make();
    std::vector<bool> on;
    std::vector<float> x = farEndTalker(-30.0, 3.0, &on);
    const std::vector<float> noise = lowNoise(x.size(), 9, -55.0);
    for (size_t i = 0; i < x.size(); ++i) x[i] += noise[i];
    Call first(*afe);
    first.play(x);
    afe->setInVOIPMode(0);
    Call music(*afe);
    afe->setInVOIPMode(0);
    music.play(std::vector<float>(x.begin(), x.begin() + 10 * kBlock));
    Call second(*afe);
    second.play(x);
    ASSERT_EQ(first.left.size(), second.left.size());
    double worst = 0.0;
    for (size_t i = 0; i < first.left.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(first.left[i] - second.left[i])));
    EXPECT_LT(worst, 1e-6);
}

// The receive-side noise reduction bypass the service sets: only the AGC
// runs in the loop, and the noise stays.
TEST_F(DownlinkPathTest, RxNoiseReductionBypassLeavesOnlyTheAgc) {
    downlink(R"("RxFullbandNR" : "Rx Fullband NR")");
    std::unique_ptr<TestAfe> afe = make();
    uint8_t value = 7;
    ASSERT_EQ(afe->getVOIPParam(32, &value), 1);
    EXPECT_EQ(value, 0);  // the record's bypass
    const uint8_t bypass = 1;
    ASSERT_EQ(afe->setVOIPParam(32, &bypass), 1);
    const std::vector<float> noise = lowNoise(6 * kRate, 5, -50.0);
    Call call(*afe);
    call.play(noise);
    // The loop's resamplers take what lies above 8 kHz; the reducer alone takes 25 dB.
    EXPECT_NEAR(levelDb(call.left, 3 * kRate, noise.size()), levelDb(noise, 3 * kRate, noise.size()), 2.0);
}

// The noise-dependent volume is frozen while the far end stays below its
// SNR threshold for longer than the configured pause, and the service hears
// of every change through the freeze callback: the far end's silence
// freezes it, its voice (once the AGC's estimate has warmed up) and the end
// of the call release it.
TEST_F(DownlinkPathTest, FarEndPausesFreezeTheNoiseDependentVolume) {
    downlink(R"("NDVCGainModule" : "Rx NDVC", "RxFullbandAGC" : "Rx AGC")");
    std::unique_ptr<TestAfe> afe = make();
    DownlinkPath &d = afe->downlink();
    EXPECT_FLOAT_EQ(d.farEndSnrThreshold, 10.0f);
    // The pause is counted in microphone-path frames; this device has no
    // microphone-path bank, so its 2 s come to none and the second quiet
    // frame freezes.
    const int32_t pause = d.farEndPauseFrames;
    ASSERT_EQ(pause, 0);
    EXPECT_EQ(afe->getNDVCFreezeStatus(), 4);  // nothing changed yet
    std::vector<int32_t> changes;
    int32_t result = 0;
    ASSERT_EQ(afe->registerNDVCFreezeCallback([&changes](int32_t s) { changes.push_back(s); }, &result), 1);

    Call call(*afe);
    call.play(std::vector<float>(static_cast<size_t>(pause + 1) * kBlock, 0.0f));
    EXPECT_TRUE(changes.empty()) << "a pause no longer than the configured one keeps the volume moving";
    call.play(std::vector<float>(kBlock, 0.0f));
    EXPECT_EQ(changes, std::vector<int32_t>({2}));
    EXPECT_EQ(result, 2);
    EXPECT_EQ(afe->getNDVCFreezeStatus(), 2);
    call.play(std::vector<float>(kBlock, 0.0f));
    EXPECT_EQ(afe->getNDVCFreezeStatus(), 4) << "still frozen: no change, no callback";
    EXPECT_EQ(changes.size(), 1u);

    // The AGC reports no SNR for its first 2000 frames (3 + pause of them
    // quiet ones above); after them a talking far end releases the volume.
    std::vector<bool> on;
    const size_t warmUp = static_cast<size_t>(2000 - pause - 4) * kBlock;
    std::vector<float> x = farEndTalker(-26.0, warmUp / double(kRate) + 3.0, &on);
    const std::vector<float> noise = lowNoise(x.size(), 4, -60.0);
    for (size_t i = 0; i < x.size(); ++i) x[i] += noise[i];
    call.play(std::vector<float>(x.begin(), x.begin() + static_cast<long>(warmUp)));
    EXPECT_EQ(changes, std::vector<int32_t>({2})) << "no SNR yet: still frozen";
    call.play(std::vector<float>(x.begin() + static_cast<long>(warmUp), x.end()));
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes[1], 3);

    // Frozen again by a long pause (the AGC's voice detector holds on for a
    // while after the talk); leaving the call releases it.
    call.play(std::vector<float>(static_cast<size_t>(pause + 2) * kBlock + kRate, 0.0f));
    EXPECT_EQ(changes.back(), 2);
    const size_t before = changes.size();
    afe->setInVOIPMode(0);
    ASSERT_EQ(changes.size(), before + 1);
    EXPECT_EQ(changes.back(), 3);
    EXPECT_EQ(afe->getNDVCFreezeStatus(), 3);
    EXPECT_EQ(result, 3);
    afe->setInVOIPMode(1);
    afe->setInVOIPMode(0);
    EXPECT_EQ(changes.size(), before + 1) << "released already: no callback";
    EXPECT_EQ(afe->getNDVCFreezeStatus(), 4);

    ASSERT_EQ(afe->unregisterNDVCFreezeCallback(), 1);
    Call next(*afe);
    // The quiet frames counted in the last call still count.
    next.play(std::vector<float>(kBlock, 0.0f));
    EXPECT_EQ(afe->getNDVCFreezeStatus(), 2);
    EXPECT_EQ(changes.size(), before + 1) << "no callback once unregistered";
}

// The Rx AGC bypass (parameter 8) the service sets during a call, read back
// from the block, and both downlink bypasses back at their configured values
// when the call ends.
TEST_F(DownlinkPathTest, RxAgcBypassParameterAndItsResetAfterTheCall) {
    struct Case {
        const char *name;
        const char *roles;
        bool configuredBypass;
        int setResult;  // of parameter 8; 0 without the AGC
    };
    const Case cases[] = {
        {"agc", R"("RxFullbandAGC" : "Rx AGC", "RxFullbandNR" : "Rx Fullband NR")", false, 1},
        {"agc bypassed by its record", R"("RxFullbandAGC" : "Rx AGC", "RxFullbandNR" : "Rx Fullband NR")", true, 1},
        {"no agc", R"("RxFullbandNR" : "Rx Fullband NR")", false, 0},
    };
    const std::string base = config_;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        config_ = base;
        downlink(c.roles);
        if (c.configuredBypass) edit(R"("bypass" : false, "targetLeveldB")", R"("bypass" : true, "targetLeveldB")");
        LogCapture log;
        std::unique_ptr<TestAfe> afe = make();
        uint8_t value = 7;
        EXPECT_EQ(afe->getVOIPParam(8, &value), c.setResult);
        if (c.setResult) {
            EXPECT_EQ(value, c.configuredBypass ? 1 : 0);
        }
        const uint8_t flip = c.configuredBypass ? 0 : 1, nrBypass = 1;
        EXPECT_EQ(afe->setVOIPParam(8, &flip), c.setResult);
        ASSERT_EQ(afe->setVOIPParam(32, &nrBypass), 1);
        value = 7;
        EXPECT_EQ(afe->getVOIPParam(8, &value), c.setResult);
        if (c.setResult) {
            EXPECT_EQ(value, flip);
            for (const std::string line : {"Setting ParamID 8 to the value of ", "@@ Set Rx AGC bypass to ",
                                            "Getting Rx AGC bypass with the value of "})
                EXPECT_TRUE(log.contains(line + std::to_string(flip))) << line;
        }
        if (c.setResult && flip) {
            // Bypassed, the AGC leaves a quiet far end quiet.
            std::vector<bool> on;
            const std::vector<float> x = farEndTalker(-40.0, 4.0, &on);
            Call call(*afe);
            call.play(x);
            EXPECT_NEAR(talkingLevelDb(call.left, on, 2), -40.0, 1.5);
        }
        afe->setInVOIPMode(1);
        afe->setInVOIPMode(0);
        const int configured = c.configuredBypass ? 1 : 0;
        EXPECT_EQ(log.contains("Reset Rx AGC bypass to the value specified in cfg " + std::to_string(configured)),
                  c.setResult == 1);
        EXPECT_TRUE(log.contains("Reset Rx NR bypass to the value specified in cfg 0"));
        value = 7;
        EXPECT_EQ(afe->getVOIPParam(8, &value), c.setResult);
        if (c.setResult) {
            EXPECT_EQ(value, configured);
        }
        ASSERT_EQ(afe->getVOIPParam(32, &value), 1);
        EXPECT_EQ(value, 0);
    }
}

// The uplink's compensation filter runs on the send signal: with a FIR of
// 4.0 five samples late the uplink is the one without it, four times louder
// and five samples later.
TEST_F(DownlinkPathTest, SendCompensationFilterShapesTheUplink) {
    auto uplink = [this](bool withFilter) {
        SetUp();
        if (withFilter)
            edit(R"("ResidualEchoSuppressor" : "Frequency Masking RES" })",
                 R"("ResidualEchoSuppressor" : "Frequency Masking RES", "SFRCompensationFilter" : "VOIP Tx FIR" })");
        std::unique_ptr<TestAfe> afe = make();
        EXPECT_EQ(static_cast<bool>(afe->voice().sfrFilter), withFilter);
        afe->setInVOIPMode(1);
        std::vector<bool> on;
        const std::vector<float> talk = farEndTalker(-30.0, 1.0, &on);
        Frame<float> m(1, 128), r(1, 128), out(1, 128);
        std::vector<float> sent;
        for (size_t f = 0; f < 100; ++f) {
            for (int32_t j = 0; j < 128; ++j) m.at(0, j) = talk[(f * 128 + j) * 3];
            afe->processVoice(m, r, out, 0);
            sent.insert(sent.end(), out.data, out.data + 128);
        }
        return sent;
    };
    const std::vector<float> plain = uplink(false), shaped = uplink(true);
    double worst = 0.0, peak = 0.0;
    for (size_t i = 5; i < plain.size(); ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(shaped[i]) - 4.0 * plain[i - 5]));
        peak = std::max(peak, std::fabs(static_cast<double>(shaped[i])));
    }
    EXPECT_GT(peak, 1e-3);
    EXPECT_LT(worst, 1e-5 * peak);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == kConfigureChildFlag) return DownlinkPathTest::configureChild();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
