// The main playback path from configure on a device "AFE.cfg" (stereo
// content to two and to five speaker channels, tuning files per channel and
// per power mode) to processSpeaker: the chain's result against the
// blocks' known effects, channel modes, playback devices, the call chain,
// low-latency mode, power modes and control changes from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "generic_afe.h"
#include "playback_path.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::LogCapture;
using port::testing::TempRoot;
using voxdsp::AfeConfigResult;
using voxdsp::AfeConfiguration;
using voxdsp::Frame;
using voxdsp::PlaybackPath;

constexpr int32_t kFrame = 384;
// Mono EQ 3 + centre extractor 384 + crossover 3 + canceller 3 + side EQ 3.
constexpr size_t kSpatialDelay = 396;

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A four-section set passing its input times `gain`.
std::string gainSet(float gain) {
    std::ostringstream s;
    s << R"({"Num Channels": 1, "Coefficients": [0,0,0,0, 0,0,0,0, )" << gain << R"(,1,1,1, 0,0,0,0, 0,0,0,0]})";
    return s.str();
}

// A driver channel whose model runs but whose output is its input: no
// correction, no protection, DC-coupled, unit input and output scaling.
std::string driverFile(const char *vendor) {
    std::ostringstream s;
    s << R"({"vendor": ")" << vendor << R"(", "hw_correction": false, "enable_xavg_compressor": false,
        "enable_xpk_compressor": false, "enable_x_crash_limiter": false, "enable_v_compressor": false,
        "enable_hp_v_compressor": false, "enable_t_compressor": false, "dc_coupled": true,
        "hw_input_scaling": 1, "hw_output_scaling": 1, "rvc_25": 4, "bl_gap_effective": 3.5, "le": 0.3,
        "rms": 0.6, "sd": 30, "vb": 500, "mms": 3, "kms": 1.5, "mms_scaling": 1, "rms_scaling": 1,
        "hw_vbox_scaling": 1, "r_tv": 6, "r_tm": 4, "r_tc": 40, "c_tv": 0.05, "c_tm": 0.5})";
    return s.str();
}

class TestAfe : public voxdsp::ProductAFE {
public:
    PlaybackPath &path() { return *playbackPath; }
    void setChannelMode(int32_t mode) { channelMode = mode; }
    int32_t mode() const { return channelMode; }
};

class PlaybackPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.writeFile("/cfg/unity.json", gainSet(1.0f));
        root_.writeFile("/cfg/half.json", gainSet(0.5f));
        root_.writeFile("/cfg/zero.json", gainSet(0.0f));
        root_.writeFile("/cfg/xlow.json", gainSet(0.25f));
        root_.writeFile("/cfg/xhigh.json", gainSet(0.75f));
        root_.writeFile("/cfg/driver_left.json", driverFile("TYM"));
        root_.writeFile("/cfg/driver_right.json", driverFile("TYM"));
        root_.writeFile("/cfg/mbcl_pass.json", R"({"Bypass":true,"PreFilterBypass":true,"inVol":0,"numBands":1,
            "FilterBank FC":[],"Full-band limiter":{},"Bands Definition":[{}]})");
        root_.writeFile("/cfg/mbcl_quiet.json", R"({"Bypass":false,"PreFilterBypass":true,"inVol":-12,"numBands":1,
            "FilterBank FC":[],"Full-band limiter":{"lim_inVol":0,"lim_thresh":0,"lim_release":20},
            "Bands Definition":[{"lim_inVol":0,"lim_thresh":0,"lim_release":20}]})");
        config_ = readFile(std::string(VOXDSP_TEST_FIXTURES) + "/playback/AFE.cfg");
    }
    void edit(const std::string &from, const std::string &to) {
        const size_t at = config_.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        config_.replace(at, from.size(), to);
    }
    std::unique_ptr<TestAfe> make(int32_t outChannels = 2, bool lowLatency = false) {
        root_.writeFile("/cfg/AFE.cfg", config_);
        AfeConfiguration c;
        c.asrFrameLength = 128;
        c.processingLength = 64;
        c.numSpeakers = outChannels;
        c.playbackFrameLength = kFrame;
        c.playbackInChannels = 2;
        c.playbackOutChannels = outChannels;
        c.processingRate = 16000;
        c.micRate = 16000;
        c.refRate = 48000;
        c.speakerRate = 48000;
        c.configDirectory = "/cfg/";
        c.configFileName = "AFE.cfg";
        std::unique_ptr<TestAfe> afe(new TestAfe());
        if (lowLatency) afe->setPlaybackLowLatencyMode(1);
        AfeConfigResult result;
        EXPECT_EQ(afe->configure(c, &result), 1);
        return afe;
    }
    TempRoot root_;
    std::string config_;
};

std::vector<float> content(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.1f);
    std::vector<float> x(n);
    float lp = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        lp += 0.3f * (g(rng) - lp);
        x[i] = lp + 0.1f * std::sin(0.01f * static_cast<float>(i));
    }
    return x;
}

// Runs `frames` speaker blocks of (left, right) content; the outputs per channel.
struct Speaker {
    explicit Speaker(voxdsp::GenericAFE &a, int32_t outChannels)
        : afe(a), in(2, kFrame), out(outChannels, kFrame), scratch(outChannels, kFrame), outs(static_cast<size_t>(outChannels)) {}
    void run(const std::vector<float> &l, const std::vector<float> &r, size_t frames) {
        for (size_t f = 0; f < frames; ++f) {
            const size_t at = outs[0].size();
            for (int32_t i = 0; i < kFrame; ++i) {
                in.at(0, i) = l[at + static_cast<size_t>(i)];
                in.at(1, i) = r[at + static_cast<size_t>(i)];
            }
            afe.processSpeaker(in, out, scratch);
            for (int32_t c = 0; c < out.channels; ++c)
                outs[static_cast<size_t>(c)].insert(outs[static_cast<size_t>(c)].end(), &out.at(c, 0), &out.at(c, 0) + kFrame);
        }
    }
    voxdsp::GenericAFE &afe;
    Frame<float> in, out, scratch;
    std::vector<std::vector<float>> outs;
};

// RMS of out − gain·x(delayed) over [from, end), relative to RMS of gain·x.
double mismatch(const std::vector<float> &out, const std::vector<float> &x, float gain, size_t delay, size_t from) {
    double e = 0.0, s = 0.0;
    for (size_t i = from; i < out.size(); ++i) {
        const double ref = gain * static_cast<double>(x[i - delay]);
        e += (out[i] - ref) * (out[i] - ref);
        s += ref * ref;
    }
    return std::sqrt(e / std::max(s, 1e-30));
}

TEST_F(PlaybackPathTest, StereoToTwoSpeakersThroughTheWholeChain) {
    LogCapture log;
    auto afe = make();
    PlaybackPath &p = afe->path();
    ASSERT_TRUE(p.spatial && p.outputTrim && p.outputLimiter && p.driverCorrection);
    EXPECT_EQ(p.driverCorrection->channels(), 2);
    EXPECT_TRUE(log.contains("Parsing Spatial Audio Processing Crossover Low"));
    EXPECT_TRUE(log.contains("[VELM] found 'VELM Driver Correction'"));
    EXPECT_FLOAT_EQ(afe->getPlaybackLatencyMs(), 12.5f);
    const std::vector<float> l = content(48000, 1), r = content(48000, 2);
    Speaker s(*afe, 2);
    s.run(l, r, 100);
    // Sides and centre put back together, halved by the trim, delayed by the
    // spatial chain and the limiter's look-ahead.
    const size_t delay = kSpatialDelay + static_cast<size_t>(p.outputLimiter->getLatency());
    EXPECT_EQ(p.outputLimiter->getLatency(), 48);
    EXPECT_LT(mismatch(s.outs[0], l, 0.5f, delay, 6000), 1e-3);
    EXPECT_LT(mismatch(s.outs[1], r, 0.5f, delay, 6000), 1e-3);
}

TEST_F(PlaybackPathTest, StereoToFiveSpeakersCarriesCentreAndDownMix) {
    LogCapture quiet;
    auto afe = make(5);
    const std::vector<float> x = content(48000, 3), y = content(48000, 4);
    std::vector<float> mid(x.size());
    for (size_t i = 0; i < x.size(); ++i) mid[i] = 0.5f * (x[i] + y[i]);
    Speaker s(*afe, 5);
    s.run(x, y, 100);
    const size_t delay = kSpatialDelay + 48;
    EXPECT_LT(mismatch(s.outs[0], x, 0.5f, delay, 6000), 1e-3);
    // The output limiter covers the content channels only: the extra
    // speaker channels are not delayed by its look-ahead.
    EXPECT_LT(mismatch(s.outs[3], mid, 0.5f, kSpatialDelay, 6000), 1e-3);  // the delayed down-mix
    for (size_t i = 6000; i < s.outs[4].size(); i += 101) ASSERT_EQ(s.outs[4][i], 0.0f);
    // Identical channels: the delayed centre carries the programme.
    auto same = make(5);
    Speaker t(*same, 5);
    t.run(x, x, 120);
    EXPECT_LT(mismatch(t.outs[2], x, 0.5f, kSpatialDelay, 30000), 0.05);
}

TEST_F(PlaybackPathTest, ChannelModesApplyToTheProcessedOutput) {
    LogCapture quiet;
    auto afe = make();
    const std::vector<float> l = content(48000, 5), r = content(48000, 6);
    struct Case {
        int32_t mode;
        int from, to;  // output channel `to` equals processed channel `from`
    };
    for (const Case &c : {Case{4, 1, 0}, Case{2, 0, 1}}) {
        auto reference = make();
        Speaker plain(*reference, 2);
        plain.run(l, r, 10);
        afe = make();
        afe->setChannelMode(c.mode);
        Speaker moded(*afe, 2);
        moded.run(l, r, 10);
        for (size_t i = 0; i < moded.outs[0].size(); i += 7) {
            ASSERT_EQ(moded.outs[static_cast<size_t>(c.to)][i], plain.outs[static_cast<size_t>(c.from)][i]) << c.mode;
            ASSERT_EQ(moded.outs[static_cast<size_t>(c.from)][i], plain.outs[static_cast<size_t>(c.from)][i]);
        }
    }
    afe = make();
    afe->setChannelMode(1);
    Speaker averaged(*afe, 2);
    averaged.run(l, r, 4);
    for (size_t i = 0; i < averaged.outs[0].size(); i += 7) ASSERT_EQ(averaged.outs[0][i], averaged.outs[1][i]);
}

TEST_F(PlaybackPathTest, PlaybackDevicesBypassAndRestoreTheChain) {
    LogCapture log;
    auto afe = make();
    EXPECT_EQ(afe->setPlaybackDevices(3), 0);
    EXPECT_TRUE(log.contains("setPlaybackDevices() called with 0x00000003, device type NOT changed, no action taken"));
    EXPECT_EQ(afe->setPlaybackDevices(0), 0);
    EXPECT_EQ(afe->setPlaybackDevices(256), 0);
    EXPECT_EQ(afe->setPlaybackDevices(64), 1);
    EXPECT_TRUE(log.contains("device type changed, playback processing bypassed"));
    EXPECT_TRUE(log.contains("Use ARA: 1"));
    EXPECT_TRUE(afe->path().useARA);
    EXPECT_EQ(afe->mode(), 6);
    const std::vector<float> l = content(8000, 7), r = content(8000, 8);
    Speaker bypassed(*afe, 2);
    bypassed.run(l, r, 3);
    for (size_t i = 0; i < bypassed.outs[0].size(); ++i) {
        ASSERT_EQ(bypassed.outs[0][i], l[i]);
        ASSERT_EQ(bypassed.outs[1][i], r[i]);
    }
    const size_t lines = log.count("device type NOT changed");
    EXPECT_EQ(afe->setPlaybackDevices(64), 1);  // the same type: nothing reset
    EXPECT_EQ(log.count("device type NOT changed"), lines + 1);
    EXPECT_EQ(afe->setPlaybackDevices(1), 1);
    EXPECT_TRUE(log.contains("device type changed, playback processing NOT bypassed"));
    EXPECT_FALSE(afe->path().useARA);
    Speaker processed(*afe, 2);
    processed.run(l, r, 3);
    EXPECT_NE(processed.outs[0][100], l[100]);
    // Line-out bypasses as well.
    EXPECT_EQ(afe->setPlaybackDevices(4), 1);
    EXPECT_TRUE(afe->path().bypassed.load());
    voxdsp::ProcessingContext context;
    context.deviceFlags = 4;
    EXPECT_EQ(afe->setProcessingContext(context), 1);
    EXPECT_TRUE(log.contains("setProcessingContext() Devices Flags = 0x00000004"));
}

TEST_F(PlaybackPathTest, CallUsesTheCallChainUntilSpeechPlays) {
    LogCapture log;
    edit(R"("Playback Latency" : "Latency" })", R"("Playback Latency" : "Latency", "MBCL" : "Main MBCL" })");
    auto afe = make();
    ASSERT_TRUE(afe->path().mbcl);
    const std::vector<float> l = content(48000, 9), r = content(48000, 10);
    Speaker s(*afe, 2);
    s.run(l, r, 4);
    afe->setInVOIPMode(1);
    s.run(l, r, 4);
    EXPECT_EQ(afe->path().activeChain, PlaybackPath::kVoipChain);
    for (size_t i = 4 * kFrame; i < 8 * kFrame; ++i) ASSERT_EQ(s.outs[0][i], s.outs[1][i]);
    // Text-to-speech during the call plays through the main chain.
    afe->setInTTS(1);
    s.run(l, r, 2);
    EXPECT_EQ(afe->path().activeChain, PlaybackPath::kMainChain);
    bool differ = false;
    for (size_t i = 8 * kFrame; i < 10 * kFrame; ++i) differ = differ || s.outs[0][i] != s.outs[1][i];
    EXPECT_TRUE(differ);
}

TEST_F(PlaybackPathTest, PowerModesPickTheirMbclTuning) {
    LogCapture log;
    edit(R"("Playback Latency" : "Latency" })", R"("Playback Latency" : "Latency", "MBCL" : "Main MBCL" })");
    auto afe = make();
    PlaybackPath &p = afe->path();
    ASSERT_EQ(p.mbclConfigs.size(), 2u);
    EXPECT_EQ(p.powerMode, 5);
    EXPECT_EQ(p.powerModeIndex, 1);
    EXPECT_TRUE(log.contains("Notice!! thermal modes is running only with nonVoIP condition"));
    afe->setSpeakerPowerMode(5);
    EXPECT_TRUE(log.contains("Same Speaker Mode: No change in MBCL configuration"));
    afe->setSpeakerPowerMode(4);
    EXPECT_TRUE(log.contains("Unknown speaker power mode, no change in MBCL configuration"));
    const std::vector<float> l = content(96000, 11), r = content(96000, 12);
    Speaker s(*afe, 2);
    s.run(l, r, 60);
    afe->setSpeakerPowerMode(3);
    EXPECT_TRUE(log.contains("Configure MBCL in medium-audio power mode"));
    EXPECT_EQ(p.powerModeIndex, 0);
    s.run(l, r, 60);
    // The quiet tuning takes 12 dB off.
    double before = 0.0, after = 0.0;
    for (size_t i = 10000; i < 20000; ++i) before += s.outs[0][i] * s.outs[0][i];
    for (size_t i = 33000; i < 43000; ++i) after += s.outs[0][i] * s.outs[0][i];
    EXPECT_NEAR(10.0 * std::log10(after / before), -12.0, 1.0);
}

TEST_F(PlaybackPathTest, LowLatencyModeLeavesSpatialAudioOut) {
    LogCapture log;
    auto afe = make(2, true);
    EXPECT_TRUE(log.contains("applyConfigure: deleting Spatial Audio Processing object since AFE is in low latency mode."));
    EXPECT_FALSE(afe->path().spatial);
    EXPECT_FLOAT_EQ(afe->getPlaybackLatencyMs(), 4.25f);
    const std::vector<float> l = content(8000, 13), r = content(8000, 14);
    Speaker s(*afe, 2);
    s.run(l, r, 10);
    EXPECT_LT(mismatch(s.outs[0], l, 0.5f, 48, 1000), 1e-5);
    afe->setSpatialAudioEffectEnable(1);
    EXPECT_TRUE(log.contains("Spatial Audio Effect module not initialized"));
}

TEST_F(PlaybackPathTest, EqRowBuildsTheFirFormItsDefinitionNames) {
    LogCapture log;
    std::string taps;
    for (int i = 0; i < 64; ++i) taps += i == 5 ? "0.5,\n" : "0,\n";
    root_.writeFile("/cfg/fir_a.txt", taps);
    edit(R"("Playback Latency" : "Latency" })", R"("Playback Latency" : "Latency", "EQ" : "Equalizer FIR" })");
    edit(R"("Trim" :)", R"("Equalizer FIR" : { "External Coefficients" : [ "fir_a.txt" ], "Volume Boundary" : [ 0 ] },
        "Trim" :)");
    auto afe = make();
    ASSERT_TRUE(afe->path().firEq);
    // The FIR (half, five samples late) after spatial audio, before the trim.
    const std::vector<float> l = content(48000, 19), r = content(48000, 20);
    Speaker s(*afe, 2);
    s.run(l, r, 60);
    EXPECT_LT(mismatch(s.outs[0], l, 0.25f, kSpatialDelay + 48 + 5, 6000), 1e-3);

    config_ = readFile(std::string(VOXDSP_TEST_FIXTURES) + "/playback/AFE.cfg");
    edit(R"("Playback Latency" : "Latency" })", R"("Playback Latency" : "Latency", "EQ" : "Equalizer IIR" })");
    edit(R"("Trim" :)", R"("Equalizer IIR" : { "Bypass" : false }, "Trim" :)");
    auto other = make();
    EXPECT_TRUE(log.contains("Error: EQ Type not supported!"));
    EXPECT_FALSE(other->path().firEq);
}

TEST_F(PlaybackPathTest, DynamicsRowsJoinTheChain) {
    LogCapture log;
    edit(R"("Playback Latency" : "Latency" })", R"("Playback Latency" : "Latency", "GenericMBC" : "GMBC",
            "GenericMBL" : "GMBC", "MBCompressor" : "MBC", "MBLimiter_LR" : "MBL", "DriverFBL_LR" : "FBL" })");
    edit(R"("Trim" :)", R"("GMBC" : { "Bypass" : false, "Num Bands" : 2, "Num Channels" : 2, "LookAhead_ms" : 3,
            "Process Channels" : [0, 1], "Process Bands" : [0, 1], "FilterBank FC" : [500],
            "CompThresh dB" : [-10, -20], "CompRatio" : [2, 4], "LevelAttack" : [1, 1], "LevelRelease" : [2, 2],
            "GainSmoothAttack" : [3, 3], "GainSmoothRelease" : [4, 4] },
        "MBC" : { "Bypass" : false, "Num Bands" : 2, "Num Channels" : 2, "LookAhead Time" : 5,
            "Process Channels" : [0, 1], "Process Bands" : [0, 1], "FilterBank FC" : [800], "Input Gain" : [0, 0],
            "Output Gain" : [0, 0], "Threshold" : [-5, -6], "Ratio" : [2, 3], "Attack Time" : [1, 1],
            "Release Time" : [9, 9] },
        "MBL" : { "Num Bands" : 2, "Num Channels" : 2, "Input Volume" : [0, 0], "Hold Time" : [3, 4],
            "Threshold" : [-1, -2], "Release Time" : [5, 6] },
        "FBL" : { "Bypass" : false, "InputVolume_dB" : 0, "Threshold_dB" : -1, "LookAhead_ms" : 1, "HoldTime_ms" : 2,
            "ReleaseTime_ms" : 30, "ProcessChannels" : [0, 1] },
        "Trim" :)");
    auto afe = make();
    PlaybackPath &p = afe->path();
    EXPECT_TRUE(p.genericMbc && p.genericMbl && p.mbCompressor && p.mbLimiterLR && p.driverFblLR);
    const std::vector<float> l = content(48000, 21), r = content(48000, 22);
    Speaker s(*afe, 2);
    s.run(l, r, 40);
    double energy = 0.0;
    for (const auto &channel : s.outs)
        for (float v : channel) {
            ASSERT_TRUE(std::isfinite(v));
            energy += v * v;
        }
    EXPECT_GT(energy, 1.0);
    afe->resetMainPlayback();
    s.run(l, r, 2);
    // The "ASR" NDVC row needs the microphone path's filter bank.
    EXPECT_FALSE(p.ndvc);
}

TEST_F(PlaybackPathTest, AChainWithoutBlocksCopiesItsInput) {
    LogCapture quiet;
    edit(R"("SpatialAudioProcessing" : "Spatial", "OutputTrim" : "Trim", "OutputLimiter" : "Out Limiter",
            "VELM Driver Correction" : "Driver", )", "");
    auto afe = make();
    const std::vector<float> l = content(4000, 15), r = content(4000, 16);
    Speaker s(*afe, 2);
    s.run(l, r, 5);
    for (size_t i = 0; i < s.outs[0].size(); ++i) ASSERT_EQ(s.outs[1][i], r[i]);
}

TEST_F(PlaybackPathTest, SpatialControlsFromAnotherThreadTakeEffectAtTheNextFrame) {
    LogCapture log;
    auto afe = make();
    const std::vector<float> l = content(200000, 17), r = content(200000, 18);
    Speaker s(*afe, 2);
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int k = 0; !done.load(); ++k) {
            afe->setSpatialAudioEffectBypass(k & 1);
            afe->setSpatialAudioEQ(k % 3);
            afe->setSideContentGainInDB(-static_cast<float>(k % 4));
            std::this_thread::yield();
        }
    });
    s.run(l, r, 200);
    done = true;
    control.join();
    for (const auto &channel : s.outs)
        for (float v : channel) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(log.contains("Setting Spatial AudioEffect Bypass mode to : 1"));
    // Settled: bypassed, the output is the delayed input through the bypass EQ (halved), trimmed.
    afe->setSpatialAudioEffectBypass(1);
    afe->setSpatialAudioEQ(0);
    afe->setSideContentGainInDB(0.0f);
    Speaker after(*afe, 2);
    std::vector<float> tail(l.begin() + 200 * kFrame, l.end()), tailR(r.begin() + 200 * kFrame, r.end());
    after.run(tail, tailR, 20);
    EXPECT_LT(mismatch(after.outs[0], tail, 0.25f, kSpatialDelay + 48, 2 * kFrame), 1e-3);
}

}  // namespace
