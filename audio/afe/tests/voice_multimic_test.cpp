// The call uplink's multi-microphone chain through the front end: built from
// "AFE.cfg" with the call's own reference downsampler, chosen by the device
// type, run by processVoice on the 4-microphone echo scene of
// tests/mic_scene_ref.py, and checked against the FlexBF beam former fed
// directly with the same channels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "array_scene.h"
#include "dsp_reference.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_log.h"
#include "voice_path.h"
#include "voxdsp/call_blocks.h"
#include "voxdsp/resampler.h"

namespace {

using port::testing::LogCapture;
using port::testing::TempRoot;
using voxdsp::Frame;

using arrayscene::configuration;
using arrayscene::kFrame;
using arrayscene::kMics;
using arrayscene::kRefFrame;
using arrayscene::kRefs;
using arrayscene::numbers;
constexpr int32_t kLatencyFrames = 4;  // the beam former hands out one 512-sample block late
constexpr int32_t kStayMutedFrames = 5;  // 40 ms of 8 ms frames
// The test program run with this argument builds the front end from
// "/cfg/AFE.cfg" of its PORT_ROOT and returns 3 when the build returns.
constexpr char kBuildChildFlag[] = "--array-build-child";
const int32_t kMicOrder[kMics] = {0, 1, 3, 2};
const float kDownsampler[20] = {-1.353814f, -1.1684538f, -1.0913172f, -0.74153686f, 0.67048937f,
                                0.85192829f, 0.96150148f, 0.0f,       0.03503995f,  0.48894411f,
                                0.745224f,   0.50676358f, 0.010676595f, -0.29441375f, -0.62026364f,
                                0.50676358f, 0.03503995f, 0.48894411f, 0.745224f,   0.0f};

const voxdsp_test::DspReference &scene() { return voxdsp_test::reference("mic_scene_ref.py"); }

// A device with four microphones at 16 kHz and two echo references at
// 48 kHz, whose calls over Bluetooth or HDMI audio use the microphone array.
std::string arrayConfig(const std::string &array) {
    return R"({
        "Hardware Definition" : { "Name" : "array call", "Num Mics" : 4, "Num Speakers" : 1 },
        "Global Definition" : { "Num Max Speakers" : 1, "Num Max Refs" : 2, "Num Internal Speakers" : 1,
            "Time to mute after unmute in ms - ASR" : 40, "Time to mute after unmute in ms - VOIP" : 40 },
        "Path Definition" : { "Voice" : { "Algorithms" : {
            "MicrophoneInputSelector" : "Voice Mic", "MicInVOIPDownsampler" : "Call Down",
            "RefInVOIPDownsampler" : "Call Down", "FilterBank" : "Voice FB", "MultiMicBtHdmi" : "Array" } } },
        "Algorithm Definition" : {
            "Voice Mic" : { "VoIP MicInputChannelIndex" : 0 },
            "Call Down" : { "Coefficients" : [ )" +
           numbers(kDownsampler, 20, ", ") + R"( ] },
            "Voice FB" : { "FFT Len" : 256, "Decimation Rate" : 128, "FilterLen" : 1024,
                           "AnaSynFilterCoefs" : "voice_fb.txt" },
            "Array" : )" + array + R"( } })";
}

const char *kArray =
    R"({ "Enable Gain Ramp" : false, "Enable FBAGC" : false, "NMics" : 4, "NRefs" : 1,)"
    R"( "Algorithm" : "FlexBeamFormer_4Mic_1Ref", "Mic Order" : [ 0, 1, 3, 2 ] })";

class TestAfe : public voxdsp::ProductAFE {
public:
    voxdsp::VoicePath &voice() { return *voicePath; }
};

class VoiceMultiMicTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<float> &prototype = scene().f32("scene_prototype");
        root_.writeFile("/cfg/voice_fb.txt", numbers(prototype.data(), prototype.size(), ",\n"));
        root_.writeFile("/cfg/AFE.cfg", arrayConfig(kArray));
    }
    static std::unique_ptr<TestAfe> make() {
        std::unique_ptr<TestAfe> afe(new TestAfe());
        voxdsp::AfeConfigResult result;
        EXPECT_EQ(afe->configure(configuration(), &result), 1);
        return afe;
    }
    TempRoot root_;
};

// The scene frame by frame: four microphones, two references at three times
// the rate. Its first second is the talker alone, the far end still silent.
struct ArrayScene {
    std::vector<float> mic = scene().f32("scene_mic");
    std::vector<float> ref = scene().f32("scene_ref");
    size_t micLength = mic.size() / kMics, refLength = ref.size() / kRefs;
    Frame<float> m{kMics, kFrame}, r{kRefs, kRefFrame};

    void fill(size_t f) {
        for (int32_t c = 0; c < kMics; ++c)
            for (int32_t j = 0; j < kFrame; ++j) m.at(c, j) = mic[c * micLength + f * kFrame + j];
        for (int32_t c = 0; c < kRefs; ++c)
            for (int32_t j = 0; j < kRefFrame; ++j) r.at(c, j) = ref[c * refLength + f * kRefFrame + j];
    }
};

// The uplink the beam former makes of the scene's frames [first, first +
// count) when fed directly: microphones in the configured order, reference 0
// brought to 16 kHz by the call's downsampler. The beam former's engine is
// one per process: it starts afresh when a beam former is built, and a call
// start only resets it, as here.
std::vector<float> beamFormerAlone(ArrayScene &s, size_t first, size_t count) {
    voxdsp::FlexBF flex(kMics, 1, kFrame);
    flex.reset();
    voxdsp::Resampler down(kRefFrame, 1, 3, kDownsampler, true);
    Frame<float> mics(kMics, kFrame), ref48(1, kRefFrame), ref(1, kFrame), out(1, kFrame);
    std::vector<float> sent;
    for (size_t f = first; f < first + count; ++f) {
        s.fill(f);
        for (int32_t c = 0; c < kMics; ++c)
            for (int32_t j = 0; j < kFrame; ++j) mics.at(c, j) = s.m.at(kMicOrder[c], j);
        for (int32_t j = 0; j < kRefFrame; ++j) ref48.at(0, j) = s.r.at(0, j);
        down.downsample(ref48, ref);
        flex.process(mics, ref, out);
        sent.insert(sent.end(), out.data, out.data + kFrame);
    }
    return sent;
}

std::vector<float> callFrames(voxdsp::AudioFrontEndBase &afe, ArrayScene &s, size_t first, size_t count) {
    Frame<float> out(1, kFrame);
    std::vector<float> sent;
    for (size_t f = first; f < first + count; ++f) {
        s.fill(f);
        afe.processVoice(s.m, s.r, out, 0);
        sent.insert(sent.end(), out.data, out.data + kFrame);
    }
    return sent;
}

double power(const std::vector<float> &x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return sum / static_cast<double>(to - from);
}

TEST_F(VoiceMultiMicTest, BuildLogsTheArrayAndTheCallsOwnDownsamplers) {
    LogCapture log;
    auto afe = make();
    voxdsp::VoicePath &v = afe->voice();
    ASSERT_TRUE(v.multiMic) << log.dump();
    EXPECT_TRUE(v.multiMic->reorder);
    EXPECT_EQ(v.multiMic->order, std::vector<int32_t>({0, 1, 3, 2}));
    EXPECT_TRUE(v.multiMic->refDownsampler);
    EXPECT_FALSE(v.multiMic->micDownsampler);
    EXPECT_EQ(v.refInCoefficients.count, 20);
    EXPECT_EQ(v.micInCoefficients.count, 0) << "microphones already at the processing rate";
    EXPECT_FALSE(v.multiMicVoip) << "no device type chose it yet";
    for (const char *line :
         {"MultiMic VOIP: Configuring MultiMic VOIP for BT and HDMI... ", "MultiMic VOIP: Configuring MultiMic FlexBF. ",
          "MultiMic VOIP: Mic order -> 0 1 3 2 ", "MultiMic VOIP: Mic downsampling not required",
          "MultiMic VOIP: Configuring MultiMic 1-ref downsampler ", "conf RefInVOIPDownsampler",
          "int32_t get_sampling_ratio(int32_t, int32_t) wrong sampling rate 16000 16000 !!",
          "MultiMic VOIP: Completed configuring MultiMic VOIP for BT and HDMI "})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_FALSE(log.contains("successfully configured MicInVOIPDownsampler"));
    EXPECT_EQ(log.count("MultiMic VOIP: ***"), 2u);
}

// Bluetooth and HDMI audio (types 16, 64, 128) run the call through the
// array; the internal speaker and line out through the one-microphone chain.
TEST_F(VoiceMultiMicTest, MultiMicrophoneChainSwitchingByDeviceType) {
    ArrayScene s;
    const size_t start = 0, frames = 120;
    const std::vector<float> alone = beamFormerAlone(s, start, frames);
    ASSERT_GT(power(alone, alone.size() / 2, alone.size()), 1e-8) << "the beam former passes the scene";
    LogCapture log;
    auto afe = make();
    bool first = true;
    const std::vector<float> mic0(s.mic.begin() + static_cast<long>(start * kFrame),
                                  s.mic.begin() + static_cast<long>((start + frames) * kFrame));
    const struct {
        int32_t type;
        bool array;
    } cases[] = {{16, true}, {1, false}, {64, true}, {2, false}, {128, true}, {1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        afe->setPlaybackDevices(c.type);
        EXPECT_EQ(afe->voice().multiMicVoip.load(), c.array);
        // A new call starts every block afresh.
        afe->setInVOIPMode(0);
        afe->setInVOIPMode(1);
        const std::vector<float> sent = callFrames(*afe, s, start, frames);
        if (c.array) {
            // The first call is the beam former's alone; later ones carry on
            // from what its engine learnt.
            ASSERT_EQ(sent.size(), alone.size());
            for (size_t i = 0; first && i < sent.size(); ++i) ASSERT_EQ(sent[i], alone[i]) << "sample " << i;
            for (size_t i = 0; i < kLatencyFrames * kFrame; ++i) ASSERT_EQ(sent[i], 0.0f);
            EXPECT_GT(power(sent, sent.size() / 2, sent.size()), 1e-8);
            first = false;
        } else {
            // The one-microphone chain: microphone 0 through the voice filter
            // bank, within its ripple (the beam former's output is far louder).
            const double level = 10.0 * std::log10(power(sent, 8 * kFrame, sent.size()) /
                                                   power(mic0, 8 * kFrame, mic0.size()));
            EXPECT_NEAR(level, 0.0, 2.0);
            EXPECT_NE(sent[0], 0.0f);
        }
    }
    EXPECT_FALSE(log.contains("MultiMic algorithm not available for VoIP"));
}

TEST_F(VoiceMultiMicTest, MutedArrayCallStaysSilentThenSendsTheBeamFormer) {
    ArrayScene s;
    const size_t start = 0, frames = 120;
    const std::vector<float> alone = beamFormerAlone(s, start, frames);
    auto afe = make();
    afe->setPlaybackDevices(64);
    afe->setInVOIPMode(1);
    afe->setMicMuted(1);
    std::vector<float> sent = callFrames(*afe, s, start, 8);
    for (float v : sent) ASSERT_EQ(v, 0.0f);
    afe->setMicMuted(0);
    const std::vector<float> rest = callFrames(*afe, s, start + 8, frames - 8);
    sent.insert(sent.end(), rest.begin(), rest.end());
    // Silent for the stay-muted frames after the unmute, then the beam
    // former's own output (it kept running), without a fade-in.
    const size_t released = (8 + kStayMutedFrames) * kFrame;
    for (size_t i = 0; i < released; ++i) ASSERT_EQ(sent[i], 0.0f) << i;
    for (size_t i = released; i < sent.size(); ++i) ASSERT_EQ(sent[i], alone[i]) << i;
    EXPECT_GT(power(sent, sent.size() / 2, sent.size()), 1e-8);
}

TEST_F(VoiceMultiMicTest, UnusableArrayConfigurationsAndFrames) {
    // An algorithm the table does not know: no chain, calls stay on one microphone.
    root_.writeFile("/cfg/AFE.cfg", arrayConfig(R"({ "Enable Gain Ramp" : false, "Enable FBAGC" : false,)"
                                                R"( "NMics" : 4, "NRefs" : 1, "Algorithm" : "Beam_8Mic",)"
                                                R"( "Mic Order" : [ 0, 1, 2, 3 ] })"));
    {
        LogCapture log;
        auto afe = make();
        EXPECT_FALSE(afe->voice().multiMic);
        EXPECT_TRUE(log.contains("MultiMic VOIP: Algorithm not supported!!! "));
        EXPECT_FALSE(log.contains("Completed configuring MultiMic"));
        EXPECT_EQ(log.count("MultiMic VOIP: ***"), 2u);
        afe->setPlaybackDevices(16);
        EXPECT_FALSE(afe->voice().multiMicVoip);
    }
    // A microphone the device lacks keeps its own position.
    root_.writeFile("/cfg/AFE.cfg", arrayConfig(R"({ "Enable Gain Ramp" : false, "Enable FBAGC" : false,)"
                                                R"( "NMics" : 4, "NRefs" : 1, "Algorithm" : "FlexBeamFormer_4Mic_1Ref",)"
                                                R"( "Mic Order" : [ 0, 7, 2, 3 ] })"));
    {
        LogCapture log;
        auto afe = make();
        ASSERT_TRUE(afe->voice().multiMic);
        EXPECT_EQ(afe->voice().multiMic->order, std::vector<int32_t>({0, 1, 2, 3}));
        EXPECT_FALSE(afe->voice().multiMic->reorder);
        EXPECT_TRUE(log.contains("MultiMic VOIP: microphone 7 does not exist, input 1 takes microphone 1"));
        // A reference of another length: the array gives up on the frame and
        // the one-microphone chain says the same of it.
        afe->setPlaybackDevices(128);
        Frame<float> m(kMics, kFrame), r(kRefs, 2 * kFrame), out(1, kFrame);
        afe->processVoice(m, r, out, 0);
        EXPECT_TRUE(log.contains("MultiMic algorithm not available for VoIP. Switching to Legacy 1-Mic algorithm. "));
        EXPECT_EQ(log.count("VoIP reference frame length 256 not supported. Only 128 384 lengths are supported"), 2u);
    }
    // The recogniser is never fed from the beam former: the build ends the process.
    root_.writeFile("/cfg/AFE.cfg", arrayConfig(R"({ "Enable Gain Ramp" : false, "Enable FBAGC" : false,)"
                                                R"( "NMics" : 4, "NRefs" : 1, "Use FlexBF For ASR" : true,)"
                                                R"( "Algorithm" : "FlexBeamFormer_4Mic_1Ref", "Mic Order" : [0,1,2,3] })"));
    // In a fresh process (this program re-executed, not a fork of one whose
    // threads may hold locks); its log comes back on its standard error.
    const port::testing::ProgramResult child =
        port::testing::runProgram("/proc/self/exe", {kBuildChildFlag}, "", true);
    EXPECT_EQ(child.code, 0);
    EXPECT_NE(child.output.find("MultiMic VOIP: ERROR!! ASR from FlexBF not Supported. "), std::string::npos)
        << child.output;
}

// The array's own gain ramps and AGC: built from the same module and
// restarted with every new call.
TEST_F(VoiceMultiMicTest, GainRampAndAgcOfTheArray) {
    root_.writeFile("/cfg/AFE.cfg",
                    arrayConfig(R"({ "Enable Gain Ramp" : true, "Enable FBAGC" : true, "NMics" : 4, "NRefs" : 1,)"
                                R"( "Algorithm" : "FlexBeamFormer_4Mic_1Ref", "Mic Order" : [ 0, 1, 3, 2 ],)"
                                R"j( "Ramp Up Time Constant (ms)" : 200, "Initial Gain (dB)" : -40,)j"
                                R"j( "Delay Counter (ms)" : 0, "Ramp Type" : "LINEAR" })j"));
    LogCapture log;
    auto afe = make();
    ASSERT_TRUE(afe->voice().multiMic);
    voxdsp::MultiMicChain &m = *afe->voice().multiMic;
    ASSERT_TRUE(m.micRamp && m.refRamp && m.txAgc) << log.dump();
    EXPECT_TRUE(log.contains("MultiMic VOIP: Configuring MultiMic Gain RampUp for Mic "));
    EXPECT_TRUE(log.contains("MultiMic VOIP: Configuring MultiMic AGC "));
    ArrayScene s;
    afe->setPlaybackDevices(16);
    afe->setInVOIPMode(1);
    callFrames(*afe, s, 0, 120);
    EXPECT_GT(m.micRamp->currentGain(), 0.9f) << "ramped up";
    EXPECT_GT(m.refRamp->currentGain(), 0.9f);
    EXPECT_LT(m.txAgc->level_dB, 0.0f) << "the AGC measures the beam former's output";
    // Parameter 4 reaches the array's AGC (the only Tx AGC here); there is no
    // Tx noise reductor behind 16. The end of the call restores the configuration.
    const uint8_t one = 1;
    uint8_t out = 7;
    ASSERT_EQ(afe->getVOIPParam(4, &out), 1);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(afe->setVOIPParam(4, &one), 1);
    ASSERT_EQ(afe->getVOIPParam(4, &out), 1);
    EXPECT_EQ(out, 1);
    EXPECT_TRUE(m.txAgc->getBypass());
    EXPECT_EQ(afe->setVOIPParam(16, &one), 0);
    EXPECT_EQ(afe->getVOIPParam(16, &out), 0);
    for (const char *line : {"@@ Set multi-mic Tx AGC bypass to 1", "Getting Multi-mic Tx AGC bypass with the value of 1"})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_FALSE(log.contains("@@ Set Tx AGC bypass"));
    afe->setInVOIPMode(0);
    EXPECT_TRUE(log.contains("Reset Multi-mic Tx AGC bypass to the value specified in cfg 0"));
    EXPECT_FALSE(m.txAgc->getBypass());
    afe->setInVOIPMode(1);
    callFrames(*afe, s, 0, 1);
    EXPECT_LT(m.micRamp->currentGain(), 0.1f) << "a new call ramps up again";
    EXPECT_LT(m.refRamp->currentGain(), 0.1f);
}

// The one-microphone chain's bypass parameters: 16 reaches both stages of
// the Tx noise reductor and 4 finds no Tx AGC; the call's end restores them.
TEST_F(VoiceMultiMicTest, TxNoiseReductorBypassByParameterAndAfterTheCall) {
    std::ifstream fixture(std::string(VOXDSP_TEST_FIXTURES) + "/voice/AFE.cfg");
    std::stringstream text;
    text << fixture.rdbuf();
    root_.writeFile("/cfg/AFE.cfg", text.str());
    LogCapture log;
    auto afe = make();
    voxdsp::VoicePath &v = afe->voice();
    ASSERT_TRUE(v.nrEstimator && v.nrApplier) << log.dump();
    afe->setInVOIPMode(1);
    const uint8_t one = 1;
    uint8_t out = 7;
    EXPECT_EQ(afe->setVOIPParam(16, &one), 1);
    EXPECT_TRUE(v.nrEstimator->getBypass());
    EXPECT_TRUE(v.nrApplier->getBypass());
    ASSERT_EQ(afe->getVOIPParam(16, &out), 1);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(afe->setVOIPParam(4, &one), 0);
    EXPECT_EQ(afe->getVOIPParam(4, &out), 0);
    afe->setInVOIPMode(0);
    EXPECT_FALSE(v.nrEstimator->getBypass());
    EXPECT_FALSE(v.nrApplier->getBypass());
    // The call's suppressor follows the loudspeaker volume.
    ASSERT_TRUE(v.res);
    afe->setSpeakerVolumeIndex(70);
    EXPECT_EQ(v.res->volumeIndex, 70);
    for (const char *line : {"@@ Set Tx NR bypass to 1", "Getting Tx NR bypass with the value of 1",
                             "Reset Tx NR bypass to the value specified in cfg 0"})
        EXPECT_TRUE(log.contains(line)) << line;
}

}  // namespace

// The child of the configuration tests that end the process.
static int buildChild() {
    ujoLog_setLevel(0);
    TestAfe afe;
    voxdsp::AfeConfigResult result;
    afe.configure(configuration(), &result);
    return 3;
}

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == kBuildChildFlag) return buildChild();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
