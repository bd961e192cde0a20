// The main playback path from configure on a device "AFE.cfg" (stereo
// content to two and to five speaker channels, tuning files per channel and
// per power mode) to processSpeaker: the chain's result against the
// blocks' known effects, channel modes, playback devices, the call chain,
// low-latency mode, power modes and control changes from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "afe_test_support.h"
#include "generic_afe.h"
#include "playback_path.h"
#include "voice_multimic.h"
#include "voice_path.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace {

using afetest::readFile;

using port::testing::LogCapture;
using port::testing::TempRoot;
using voxdsp::AfeConfigResult;
using voxdsp::AfeConfiguration;
using voxdsp::Frame;
using voxdsp::PlaybackPath;

// Samples per channel in one speaker block, 8 ms at 48000 Hz. Positions in the outputs are written
// as a frame number times this value, so frame 100 starts at sample 38400.
constexpr int32_t kFrame = 384;
// Mono EQ 3 + centre extractor 384 + crossover 3 + canceller 3 + side EQ 3.
constexpr size_t kSpatialDelay = 396;

// A four-section set passing its input times `gain`.
std::string gainSet(float gain) {
    // The twenty numbers are five rows of four lanes in the order a1, a2, b0, b1, b2. The gain
    // goes into b0 of the first lane and the other three lanes have b0 = 1, so the four sections
    // in series multiply by the gain once and add no delay.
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

// Opens members of the product class to the tests, so they can look at the blocks that were built
// and set the channel mode directly. path() and voice() dereference their pointers, so they are
// for use once configure has run, which make() sees to.
class TestAfe : public voxdsp::ProductAFE {
public:
    PlaybackPath &path() { return *playbackPath; }
    void setChannelMode(int32_t mode) { channelMode = mode; }
    int32_t mode() const { return channelMode; }
    const std::string &vendor() const { return speakerManufacturer; }
    int32_t vendorValidity() const { return driverEqValidity; }
    voxdsp::VoicePath &voice() { return *voicePath; }
};

// A test edits the config text held in config_, and make() writes that text to /cfg/AFE.cfg and
// configures a new front end from it. Edits made after make() therefore reach the next front end,
// not the one already built. The coefficient and driver files written in SetUp are shared by name,
// and a test adds its own beside them.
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
        // Active, with an input volume of -12 dB, where mbcl_pass.json is a pass-through. The 12
        // dB between the two files is how the tests below tell from the output level which tuning
        // is running.
        root_.writeFile("/cfg/mbcl_quiet.json", R"({"Bypass":false,"PreFilterBypass":true,"inVol":-12,"numBands":1,
            "FilterBank FC":[],"Full-band limiter":{"lim_inVol":0,"lim_thresh":0,"lim_release":20},
            "Bands Definition":[{"lim_inVol":0,"lim_thresh":0,"lim_release":20}]})");
        config_ = readFile(std::string(VOXDSP_TEST_FIXTURES) + "/playback/AFE.cfg");
    }
    void everyMainBlock();
    // Replaces the first match and leaves later ones alone, and the text has to match the fixture
    // to the space. When it is not found, a fatal failure is recorded, edit returns and config_
    // stays as it was.
    void edit(const std::string &from, const std::string &to) {
        const size_t at = config_.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        config_.replace(at, from.size(), to);
    }
    // Only the "Playback Latency" row and `algorithms`, whose definitions are `definitions`.
    void only(const std::string &algorithms, const std::string &definitions) {
        // First the rows of spatial audio, trim, limiter and driver correction go, then the new
        // rows are put in after the latency row, then their definitions before that of "Trim". The
        // opening quote in the last search text matters: it keeps the search from stopping at a
        // key that merely ends in Trim. All three texts must still be present, so a test that
        // calls this again restores config_ first.
        edit(R"("SpatialAudioProcessing" : "Spatial", "OutputTrim" : "Trim", "OutputLimiter" : "Out Limiter",
            "VELM Driver Correction" : "Driver", )", "");
        edit(R"("Playback Latency" : "Latency" })", R"("Playback Latency" : "Latency", )" + algorithms + " }");
        edit(R"("Trim" :)", definitions + R"(, "Trim" :)");
    }
    // Builds one front end from the present config_, vendors_, refRate_ and numRefs_. The playback
    // input stays at two channels while the output count varies, and the speaker count follows the
    // output count. Each call gives an independent object, which lets a test run a changed one and
    // a reference side by side.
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
        c.refRate = refRate_;
        c.numRefs = numRefs_;
        c.speakerRate = 48000;
        c.configDirectory = "/cfg/";
        c.configFileName = "AFE.cfg";
        c.speakerVendorMap = vendors_;
        std::unique_ptr<TestAfe> afe(new TestAfe());
        // The mode has to be set before configure, because configure decides from it which blocks
        // to keep.
        if (lowLatency) afe->setPlaybackLowLatencyMode(1);
        AfeConfigResult result;
        EXPECT_EQ(afe->configure(c, &result), 1);
        return afe;
    }
    // This field and the next two are read by each make(), so a test changes them before building.
    // With no references, or with a reference rate equal to the speaker rate, the playback
    // upsampler is not built.
    std::map<std::string, std::string> vendors_;
    int32_t refRate_ = 48000;
    int32_t numRefs_ = 0;
    TempRoot root_;
    std::string config_;
};

std::vector<float> content(size_t n, unsigned seed) {
    // The generator is seeded, so the same seed gives the same samples on two front ends, and two
    // seeds give a left and a right that can be told apart. The noise goes through a one-pole
    // smoother, and a slow sine of 0.01 radians per sample, about 76 Hz at 48000 Hz, is added.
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
    // Keeps a reference to the front end, which must outlive this object. Positions in the content
    // count from this object's own first frame, so a second Speaker on a front end that has
    // already played starts again at sample 0 of its content while the chain keeps its history.
    explicit Speaker(voxdsp::GenericAFE &a, int32_t outChannels)
        : afe(a), in(2, kFrame), out(outChannels, kFrame), scratch(outChannels, kFrame), outs(static_cast<size_t>(outChannels)) {}
    void run(const std::vector<float> &l, const std::vector<float> &r, size_t frames) {
        for (size_t f = 0; f < frames; ++f) {
            // The samples collected so far give the place in the content, so repeated calls of run
            // continue where the last one stopped: after run(l, r, 4) the next call starts at
            // sample 1536. Both content vectors must reach to the end of the last frame, or the
            // reads below go past them.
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
    // The result is a ratio, with 0 for a perfect match and 1e-3 for an error 60 dB below the
    // expected signal. `from` must not be less than `delay`, since i - delay is unsigned and would
    // wrap. The floor of 1e-30 keeps silent content from dividing by zero.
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
    // The configured 12.5 ms and the enabled spatial audio's bypass delay of 393 samples.
    EXPECT_FLOAT_EQ(afe->getPlaybackLatencyMs(), 12.5f + 393.0f / 48.0f);
    const std::vector<float> l = content(48000, 1), r = content(48000, 2);
    Speaker s(*afe, 2);
    s.run(l, r, 100);
    // Sides and centre put back together, halved by the trim, delayed by the
    // spatial chain and the limiter's look-ahead.
    const size_t delay = kSpatialDelay + static_cast<size_t>(p.outputLimiter->getLatency());
    // The look-ahead of 48 samples is 1 ms, so the whole delay is 396 + 48 = 444 samples. The
    // comparisons start at sample 6000, well past that delay and the start-up of the filters.
    EXPECT_EQ(p.outputLimiter->getLatency(), 48);
    EXPECT_LT(mismatch(s.outs[0], l, 0.5f, delay, 6000), 1e-3);
    EXPECT_LT(mismatch(s.outs[1], r, 0.5f, delay, 6000), 1e-3);
}

// Outputs 0 and 1 carry the content, 2 the extracted centre, 3 the down-mix and 4 stays silent.
// With five outputs the delays differ by channel: 444 samples on the content channels, which pass
// the output limiter, and 396 on the centre and the down-mix, which do not.
TEST_F(PlaybackPathTest, StereoToFiveSpeakersCarriesCentreAndDownMix) {
    LogCapture quiet;
    auto afe = make(5);
    const std::vector<float> x = content(48000, 3), y = content(48000, 4);
    std::vector<float> mid(x.size());
    // The expected down-mix is the average of the two inputs. The trim halves it once more, which
    // is the 0.5 passed to mismatch for output 3.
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
    // The run is longer than the first one and the comparison starts at sample 30000 of 46080,
    // with a tolerance of 5 percent, because the centre is an extracted signal and not a plain
    // copy of the input.
    t.run(x, x, 120);
    EXPECT_LT(mismatch(t.outs[2], x, 0.5f, kSpatialDelay, 30000), 0.05);
    // Line-out bypasses the chain: the content's two channels pass, the
    // other speaker channels fall silent rather than repeat the last
    // processed frame.
    afe->setPlaybackDevices(4);
    // The same Speaker goes on, so these three frames are content frames 100 to 102. The bypass
    // adds no delay, which is why the outputs are compared with x[i] and y[i] at the same index.
    s.run(x, y, 3);
    for (size_t i = 100 * kFrame; i < 103 * kFrame; ++i) {
        ASSERT_EQ(s.outs[0][i], x[i]) << i;
        ASSERT_EQ(s.outs[1][i], y[i]) << i;
        for (size_t c = 2; c < 5; ++c) ASSERT_EQ(s.outs[c][i], 0.0f) << c << " " << i;
    }
}

// Mode 4 puts the processed second channel on both outputs, mode 2 the processed first one, and
// mode 1 makes the two outputs equal. Copying happens after processing, so the expected values
// come from a second front end with the same content and no mode set, not from the input.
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
        // Both outputs are compared with the same source channel: the copied one has to match it
        // and the source itself must be unchanged. A step of 7 thins out the checks while still
        // landing on different places within the frames.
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
    // 3 has two bits set, and 0 and 256 are not accepted types either. The call then returns 0 and
    // leaves the present type in force. An accepted type returns 1, even when it is already the
    // present one, as the second call with 64 shows.
    EXPECT_EQ(afe->setPlaybackDevices(3), 0);
    EXPECT_TRUE(log.contains("setPlaybackDevices() called with 0x00000003, device type NOT changed, no action taken"));
    EXPECT_EQ(afe->setPlaybackDevices(0), 0);
    EXPECT_EQ(afe->setPlaybackDevices(256), 0);
    // One device change does several things: it bypasses the chain, moves to cfg mode 2, turns
    // useARA on and sets the channel mode to 6. The types used here map to cfg modes as 1 to 0, 4
    // to 1, 32 and 64 to 2, and 128 to 3.
    EXPECT_EQ(afe->setPlaybackDevices(64), 1);
    EXPECT_TRUE(log.contains("device type changed, playback processing bypassed"));
    EXPECT_TRUE(log.contains("Initiating mode change to cfg mode 2"));
    EXPECT_TRUE(log.contains("Completed mode change to cfg mode 2"));
    EXPECT_TRUE(log.contains("Use ARA: 1"));
    EXPECT_TRUE(afe->path().useARA);
    EXPECT_EQ(afe->mode(), 6);
    const std::vector<float> l = content(8000, 7), r = content(8000, 8);
    Speaker bypassed(*afe, 2);
    bypassed.run(l, r, 3);
    // A bypassed block is the input sample for sample, without gain or delay, so exact equality is
    // the right comparison.
    for (size_t i = 0; i < bypassed.outs[0].size(); ++i) {
        ASSERT_EQ(bypassed.outs[0][i], l[i]);
        ASSERT_EQ(bypassed.outs[1][i], r[i]);
    }
    // The log gathers lines for the whole test and already holds this one from the refused values,
    // so the count before the call is needed to show that one more was added.
    const size_t lines = log.count("device type NOT changed");
    EXPECT_EQ(afe->setPlaybackDevices(64), 1);  // the same type: nothing reset
    EXPECT_EQ(log.count("device type NOT changed"), lines + 1);
    EXPECT_EQ(afe->setPlaybackDevices(1), 1);
    EXPECT_TRUE(log.contains("device type changed, playback processing NOT bypassed"));
    EXPECT_FALSE(afe->path().useARA);
    Speaker processed(*afe, 2);
    processed.run(l, r, 3);
    // Sample 100 lies before the end of the chain's delay of 444 samples, so a processed output
    // cannot carry l[100] there while a bypassed one would.
    EXPECT_NE(processed.outs[0][100], l[100]);
    EXPECT_TRUE(log.contains("Completed mode change to cfg mode 0"));
    // Line-out bypasses as well.
    EXPECT_EQ(afe->setPlaybackDevices(4), 1);
    EXPECT_TRUE(afe->path().bypassed.load());
    EXPECT_TRUE(log.contains("Completed mode change to cfg mode 1"));
    EXPECT_EQ(afe->setPlaybackDevices(128), 1);
    EXPECT_TRUE(log.contains("Completed mode change to cfg mode 3"));
    EXPECT_EQ(afe->setPlaybackDevices(32), 1);
    // The second completion comes from type 32, which shares cfg mode 2 with 64. The repeated call
    // with 64 added none.
    EXPECT_EQ(log.count("Completed mode change to cfg mode 2"), 2u);
    voxdsp::ProcessingContext context;
    context.deviceFlags = 4;
    // The context carries the device flags to the same device handling, so flags of 4 move the
    // output from type 32 back to line-out.
    EXPECT_EQ(afe->setProcessingContext(context), 1);
    EXPECT_TRUE(log.contains("setProcessingContext() Devices Flags = 0x00000004"));
}

// While a call is on, the call chain gives both outputs the same signal although the left and
// right content differ. That equality is what tells the two chains apart in the output, next to
// the activeChain field. Starting speech switches to the main chain without ending the call.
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
    // One differing sample is enough, since the call chain would make all of them equal. The
    // search covers frames 8 and 9, the two that were played after speech began.
    bool differ = false;
    for (size_t i = 8 * kFrame; i < 10 * kFrame; ++i) differ = differ || s.outs[0][i] != s.outs[1][i];
    EXPECT_TRUE(differ);
}

// The main MBCL has one tuning per power mode, index 0 for mode 3 and index 1 for mode 5, and it
// starts with the last one. Asking for the present mode or for one that is not in the list, such
// as 4, leaves the tuning alone and logs the reason.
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
    // Sixty frames are 23040 samples, so the first window lies wholly before the mode change. The
    // second starts at 33000, about 10000 samples after it, which leaves the new tuning time to
    // settle before the levels are compared. The two windows hold different content, hence the
    // tolerance of 1 dB.
    for (size_t i = 10000; i < 20000; ++i) before += s.outs[0][i] * s.outs[0][i];
    for (size_t i = 33000; i < 43000; ++i) after += s.outs[0][i] * s.outs[0][i];
    EXPECT_NEAR(10.0 * std::log10(after / before), -12.0, 1.0);
}

TEST_F(PlaybackPathTest, ThermalModesNoticeWhenTheCallsMbclHasOtherTunings) {
    const std::string fixture = config_;
    const char *const notice = "Notice!! thermal modes is running only with nonVoIP condition";
    struct Case {
        const char *callMbcl;  // the call downlink's "MBCL" definition, none when empty
        bool notice;
    };
    const Case cases[] = {
        {"", true},
        {R"({ "External Config" : [ "mbcl_pass.json" ], "Speaker Power Modes" : [ 5 ] })", true},
        {R"({ "External Config" : [ "mbcl_quiet.json", "mbcl_pass.json" ], "Speaker Power Modes" : [ 3, 5 ] })", false},
    };
    // The notice is absent in the last case alone, where the call's MBCL has a tuning for each of
    // the main chain's two modes. With no call MBCL, or with a single tuning for it, the power
    // modes cannot switch the call's tuning and the notice appears.
    for (const Case &c : cases) {
        LogCapture log;
        // Edits add up in config_, and the texts they search for are changed by the edits
        // themselves, so each case starts again from the saved fixture.
        config_ = fixture;
        edit(R"("Playback Latency" : "Latency" })", R"("Playback Latency" : "Latency", "MBCL" : "Main MBCL" })");
        // This edit searches for the end of the text that the edit above has just put in, so the
        // two have to stay in this order.
        if (*c.callMbcl) {
            edit(R"("MBCL" : "Main MBCL" } })",
                 R"("MBCL" : "Main MBCL" } }, "Playback VOIP" : { "Algorithms" : { "MBCL" : "Call MBCL" } })");
            edit(R"("Trim" :)", std::string(R"("Call MBCL" : )") + c.callMbcl + R"(, "Trim" :)");
        }
        auto afe = make();
        EXPECT_EQ(log.contains(notice), c.notice) << c.callMbcl;
        EXPECT_EQ(afe->path().mbclConfigs.size(), 2u);
    }
}

// Without spatial audio the limiter's look-ahead is all the delay that is left, 48 samples, and
// the reported latency has no spatial share. The tolerance can be 1e-5 because no splitting and
// recombining of the content takes place.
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
    // The control is called with no spatial block behind it. It has to report that and return, not
    // use the missing object.
    afe->setSpatialAudioEffectEnable(1);
    EXPECT_TRUE(log.contains("Spatial Audio Effect module not initialized"));
}

TEST_F(PlaybackPathTest, EqRowBuildsTheFirFormItsDefinitionNames) {
    LogCapture log;
    std::string taps;
    // Of the 64 taps, tap 5 alone is not zero, so the filter is a plain gain of 0.5 with a delay
    // of five samples. Together with the trim the expected gain is 0.5 × 0.5 = 0.25, and the delay
    // is 396 + 48 + 5 = 449 samples.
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

    // The fixture is read afresh because the latency row has already been extended, and the next
    // edit needs its original text. The name "Equalizer IIR" is not a form that the EQ row builds:
    // the front end still comes up, with an error in the log and no FIR.
    config_ = readFile(std::string(VOXDSP_TEST_FIXTURES) + "/playback/AFE.cfg");
    edit(R"("Playback Latency" : "Latency" })", R"("Playback Latency" : "Latency", "EQ" : "Equalizer IIR" })");
    edit(R"("Trim" :)", R"("Equalizer IIR" : { "Bypass" : false }, "Trim" :)");
    auto other = make();
    EXPECT_TRUE(log.contains("Error: EQ Type not supported!"));
    EXPECT_FALSE(other->path().firEq);
}

// The EQ is the sole stage left in the chain, so there is no later block to hide an output it
// failed to write. The object exists although its sizes were refused, and it has to hand the
// content on sample for sample.
TEST_F(PlaybackPathTest, UnusableFrequencyDomainEqFirstInTheChainPassesTheContent) {
    LogCapture log;
    std::string taps;
    for (int i = 0; i < 64; ++i) taps += i == 5 ? "0.5,\n" : "0,\n";
    root_.writeFile("/cfg/fir_a.txt", taps);
    // K = 260 is below P + N - 1: the block is built without its buffers.
    only(R"("EQ" : "Equalizer Freq Domain FIR")",
         R"("Equalizer Freq Domain FIR" : { "External Coefficients" : [ "fir_a.txt" ], "Volume Boundary" : [ 0 ],
            "FFT Size" : 260, "Partition Length" : 64 })");
    auto afe = make();
    ASSERT_TRUE(afe->path().firEq);
    EXPECT_TRUE(log.contains("must satisfy K >= P + N - 1"));
    const std::vector<float> l = content(8000, 33), r = content(8000, 34);
    Speaker s(*afe, 2);
    s.run(l, r, 5);
    for (size_t i = 0; i < s.outs[0].size(); ++i) {
        ASSERT_EQ(s.outs[0][i], l[i]) << i;
        ASSERT_EQ(s.outs[1][i], r[i]) << i;
    }
}

TEST_F(PlaybackPathTest, DynamicsRowsJoinTheChain) {
    LogCapture log;
    // The two generic rows share the definition "GMBC", which shows that a definition can be named
    // by more than one row and gives each a block of its own.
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
    // No exact output is predicted for so many dynamics blocks in series. The samples have to be
    // finite, and the energy over 40 frames of two channels has to exceed 1, which a silent chain
    // would not reach.
    double energy = 0.0;
    for (const auto &channel : s.outs)
        for (float v : channel) {
            ASSERT_TRUE(std::isfinite(v));
            energy += v * v;
        }
    EXPECT_GT(energy, 1.0);
    afe->resetMainPlayback();
    s.run(l, r, 2);
}

TEST_F(PlaybackPathTest, AChainWithoutBlocksCopiesItsInput) {
    LogCapture quiet;
    // Removes the same four rows as only() does but adds none, so the latency row remains and no
    // stage is left to process the content.
    edit(R"("SpatialAudioProcessing" : "Spatial", "OutputTrim" : "Trim", "OutputLimiter" : "Out Limiter",
            "VELM Driver Correction" : "Driver", )", "");
    auto afe = make();
    const std::vector<float> l = content(4000, 15), r = content(4000, 16);
    Speaker s(*afe, 2);
    s.run(l, r, 5);
    for (size_t i = 0; i < s.outs[0].size(); ++i) ASSERT_EQ(s.outs[1][i], r[i]);
}

// A whole-home pair's request tells spatial audio whether it plays as a
// pair; a request it does not know keeps the pair as it was.
TEST_F(PlaybackPathTest, WholeHomePairRequestsReachSpatialAudio) {
    LogCapture log;
    auto afe = make();
    ASSERT_TRUE(afe->path().spatial);
    struct Case {
        int32_t request, tuple;
    };
    // The order of the cases matters. Request 3 is the one that keeps the state: it reports 1
    // after request 2 has made a pair, and 0 after 0xffff has ended it. Request 4 then makes a
    // pair again.
    const Case cases[] = {{2, 1}, {3, 1}, {0xffff, 0}, {3, 0}, {4, 1}};
    for (const Case &c : cases) {
        // Without clearing, a line left by an earlier case with the same value would satisfy the
        // check.
        log.clear();
        afe->setOXALocalConfigReq(c.request);
        EXPECT_TRUE(log.contains("SpatialAudioProcessing::setTupleMode : m_newTupleMode set to " +
                                 std::to_string(c.tuple)))
            << c.request;
    }
    const std::vector<float> l = content(2 * kFrame, 19), r = content(2 * kFrame, 20);
    Speaker s(*afe, 2);
    // The setter stores the new pair mode and the processing takes it up, so one frame has to run
    // before the line from process can appear.
    s.run(l, r, 1);
    EXPECT_TRUE(log.contains("SpatialAudioProcessing::process : Tuple mode enabled")) << log.dump();
}

// The first part changes three controls from a second thread as fast as it can while 200 frames
// play, and asks for finite output alone, since the moment of each change is not known. The second
// part sets known values from the test's own thread and checks the exact gain and delay.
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
    // The flag ends the control loop, and the join has to follow before the settings below.
    // Otherwise a last round of the loop could overwrite them.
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
    // A new Speaker reads its content from index 0, so the tails start at sample 200 × 384 =
    // 76800, where the first run stopped. The chain thus sees unbroken content. The expected gain
    // of 0.25 is the bypass EQ's half times the trim's half.
    std::vector<float> tail(l.begin() + 200 * kFrame, l.end()), tailR(r.begin() + 200 * kFrame, r.end());
    after.run(tail, tailR, 20);
    EXPECT_LT(mismatch(after.outs[0], tail, 0.25f, kSpatialDelay + 48, 2 * kFrame), 1e-3);
}

// The listener's equaliser: three bands of peaks, flat at level 0.
const char kUserEq[] = R"({"Bypass":false,"Gain Adjustment Flag":false,"NumBands":3,"LevelRangeMin":-12,)"
                       R"("LevelRangeMax":12,"LevelDefaultStep":2,"NumBiquadsPerBand":[1,1,2],)"
                       R"("BiquadGainScaling":[0.5,1,1,1],"Biquad Definitions":[)"
                       R"({"FilterType":"PEAK","Fc":1000,"Q":1,"GaindB":0},)"
                       R"({"FilterType":"PEAK","Fc":6000,"Q":1,"GaindB":0},)"
                       R"({"FilterType":"PEAK","Fc":9000,"Q":1,"GaindB":0},)"
                       R"({"FilterType":"PEAK","Fc":12000,"Q":1,"GaindB":0}]})";

// The service's volume-curve record: one curve for stream type 0 falling
// 0.5 dB per volume step.
std::vector<int32_t> fallingVolumeCurve() {
    // One count word and room for three groups of 32 words. Word 1 stays 0 as the stream type, and
    // words 2 to 32 take 31 steps from 0 down to -15 dB. The levels travel as the bit patterns of
    // floats, so they are copied with memcpy and not converted to integers.
    std::vector<int32_t> words(1 + 3 * 32, 0);
    words[0] = 1;
    for (int32_t i = 0; i < 31; ++i) {
        const float db = -0.5f * static_cast<float>(i);
        std::memcpy(&words[static_cast<size_t>(2 + i)], &db, sizeof(db));
    }
    return words;
}

// A threaded run is recorded first, together with the range of frames in which each change may
// have landed. The test then replays the same content on new front ends with the changes placed
// between frames, and searches for a placement that gives the recorded output exactly. This works
// because content and processing are repeatable, so the timing of the changes is the sole unknown.
TEST_F(PlaybackPathTest, PlaybackControlsFromAnotherThreadChangeAtAFrameBoundary) {
    LogCapture quiet;
    root_.writeFile("/cfg/user.json", kUserEq);
    only(R"("UserEQ" : "User", "Crossover" : "Xover", "MBCL" : "Main MBCL")",
         R"("User" : { "External Config" : "user.json" }, "Xover" : { "Linear Ramp Factor" : 0.5 })");
    // A 200 Hz low pass on the first channel, a band of the listener's EQ
    // raised, the quiet power mode, a louder volume (the crossover's gain
    // follows it): each changes the very next frame.
    const int32_t lowPass[] = {1, 200, 0, 4, 1};
    const std::vector<int32_t> curve = fallingVolumeCurve();
    // The same list serves the control thread and the replay, in the same order. A change
    // therefore has to depend on nothing but the front end it is given.
    const std::vector<std::function<void(voxdsp::GenericAFE &)>> changes = {
        [&](voxdsp::GenericAFE &a) { a.setCrossoverConfig(lowPass); },
        [](voxdsp::GenericAFE &a) { EXPECT_EQ(a.setUserEQ(0, 6), 0); },
        [](voxdsp::GenericAFE &a) { a.setSpeakerPowerMode(3); },
        [](voxdsp::GenericAFE &a) { a.setSpeakerVolumeIndex(70); },
    };
    // The content is sized for kMaxFrames, which is 3000 × 8 ms = 24 s of audio. kGap frames go by
    // before each change, kTail frames are played after the last one is seen, and kMaxInside
    // limits how far the speaker may run ahead. Raising kMaxInside widens the windows and makes
    // the search longer.
    constexpr size_t kMaxFrames = 3000, kGap = 6, kTail = 4, kMaxInside = 8;
    const std::vector<float> l = content(kMaxFrames * kFrame, 35), r = content(kMaxFrames * kFrame, 36);

    // The speaker thread processes frames without pause while the control
    // thread makes each change; a change may take effect at any frame from
    // the one after the frames already done to the one after those done when
    // it returned. The speaker runs at most kMaxInside frames while a change
    // is in progress: the search below tries every boundary of each window,
    // and on a starved control thread a window could grow without end. Nor
    // does it run more than kMaxInside frames past the frame a change waits
    // for before that change begins (nor past the first kMaxInside frames
    // before the control thread began): a starved control thread would
    // otherwise be left behind (its changes not made within kMaxFrames, or
    // its wait for a frame after the last never ending).
    auto afe = make();
    ASSERT_TRUE(afe->path().crossover && afe->path().userEq && afe->path().mbcl);
    // Loaded before the control thread starts, and in the same place in each replay. The volume
    // change looks up its level in this curve, so a replay without it could not match.
    afe->setTupleVolumeCurve(curve.data());
    std::atomic<size_t> done{0};
    std::atomic<bool> changed{false};
    constexpr size_t kNoChange = SIZE_MAX;
    std::atomic<size_t> changeFrom{kNoChange};
    // The frame the control thread's next change waits for; from frame 0
    // until the thread has begun.
    std::atomic<size_t> waitsFor{0};
    std::vector<std::pair<size_t, size_t>> windows;
    std::thread control([&] {
        for (const auto &change : changes) {
            const size_t start = done.load() + kGap;
            waitsFor = start;
            while (done.load() < start) std::this_thread::yield();
            const size_t before = done.load();
            // Published before waitsFor is cleared, so the speaker loop has one of its two limits
            // at every moment. In the opposite order it could run on freely between the two
            // stores, and the window would grow.
            changeFrom = before;
            waitsFor = kNoChange;
            change(*afe);
            // The window runs from the frames done before the change to one past those done when
            // it returned, because a frame may be in progress at that point. With 40 done before
            // and 42 after, the change may first be heard in any of the frames 40 to 43.
            windows.emplace_back(before, done.load() + 1);
            changeFrom = kNoChange;
        }
        changed = true;
    });
    Speaker threaded(*afe, 2);
    size_t frames = 0;
    // Once the control thread has finished, the end moves to four frames after the present one. If
    // that is seen after frame 500, last becomes 505 and frames 501 to 504 still run. The test on
    // last lets this happen once, otherwise the end would keep moving.
    for (size_t last = kMaxFrames; frames < last; ++frames) {
        threaded.run(l, r, 1);
        done = frames + 1;
        // The value is loaded again in each round, since the control thread clears it when the
        // change has returned. With a change begun at 40 frames, the speaker stops here once 48
        // are done and waits for that.
        for (size_t from; (from = changeFrom.load()) != kNoChange && frames + 1 >= from + kMaxInside;)
            std::this_thread::yield();
        for (size_t start; (start = waitsFor.load()) != kNoChange && frames + 1 >= start + kMaxInside;)
            std::this_thread::yield();
        if (changed.load() && last == kMaxFrames) last = frames + 1 + kTail;
    }
    control.join();
    ASSERT_TRUE(changed.load()) << "the control thread did not finish within " << kMaxFrames << " frames";

    // The same content on a fresh front end with the changes made between
    // frames: one choice of boundaries inside the windows gives the threaded
    // output sample for sample. A change made inside a frame, or one whose
    // parts took effect in different frames, matches none.
    std::vector<size_t> at(changes.size());
    // The first `count` frames with the first `applied` changes made before their frames.
    auto between = [&](size_t applied, size_t count) {
        // Each trial needs a new front end, because filters, limiters and ramps carry their state
        // from frame to frame and a used one could not repeat the start. The changes are placed by
        // the entries of `at`, and several may fall before the same frame.
        auto fresh = make();
        fresh->setTupleVolumeCurve(curve.data());
        Speaker s(*fresh, 2);
        for (size_t f = 0, next = 0; f < count; ++f) {
            while (next < applied && at[next] == f) changes[next++](*fresh);
            s.run(l, r, 1);
        }
        return s.outs;
    };
    auto sameStart = [&](const std::vector<std::vector<float>> &outs) {
        // The trial is as long as the frames it replayed, and the recorded output at least as
        // long, so a trial of the first few frames is compared with the beginning of the
        // recording. The comparison is exact.
        for (size_t c = 0; c < outs.size(); ++c)
            if (!std::equal(outs[c].begin(), outs[c].end(), threaded.outs[c].begin())) return false;
        return true;
    };
    // Change i may land from `first` on: the frames before it must already agree.
    std::function<bool(size_t)> matches = [&](size_t i) -> bool {
        // The changes were made one after another, so change i cannot land before change i - 1.
        // After the last change `first` becomes the number of frames played, and the comparison
        // below then covers the whole recording.
        const size_t first = std::max(i < changes.size() ? windows[i].first : frames, i > 0 ? at[i - 1] : 0);
        // Dropping a choice as soon as the frames before the next change disagree keeps the search
        // small. Without this step, every combination of boundaries would have to be replayed in
        // full.
        if (!sameStart(between(i, first))) return false;
        if (i == changes.size()) return true;
        // The loop counts in at[i] itself, so the chosen boundary is visible to the replay inside
        // the recursion. When a match is found, the choices stay in `at`, where the check after
        // the search reads them.
        for (at[i] = first; at[i] <= windows[i].second; ++at[i])
            if (matches(i + 1)) return true;
        return false;
    };
    EXPECT_TRUE(matches(0));
    // Every change took effect while the frames still ran.
    for (size_t i = 0; i < changes.size(); ++i) EXPECT_LT(at[i], frames) << i;
}

std::vector<float> sine(size_t n, double hz, float amplitude) {
    std::vector<float> x(n);
    // The phase is worked out from the sample index in double precision, so it gathers no error
    // over a long run. At 1000 Hz one period is exactly 48 samples.
    for (size_t i = 0; i < n; ++i) x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 48000.0));
    return x;
}

// Output over input level in dB over [from, end).
double gainDb(const std::vector<float> &out, const std::vector<float> &in, size_t from) {
    // Compares energies and not samples, so a delay between the two signals does not matter as
    // long as both are steady over the range. An output at half the amplitude gives -6.02 dB. `in`
    // must be at least as long as `out`, because it is read at the same indices.
    double e = 0.0, s = 0.0;
    for (size_t i = from; i < out.size(); ++i) {
        e += static_cast<double>(out[i]) * out[i];
        s += static_cast<double>(in[i]) * in[i];
    }
    return 10.0 * std::log10(e / std::max(s, 1e-30));
}

// A parametric EQ file of one set: a peak of `gainDb` at 1 kHz, three pass-throughs.
std::string peakFile(int gainDb) {
    // One peak and three BYPASS sections make up the four biquads that the record announces. At
    // the centre of the peak, 1000 Hz, the filter has its full gain, which is why the level tests
    // that use a peak play a 1000 Hz sine.
    const std::string pass = R"(,{"FilterType":"BYPASS","Fc":1000,"Q":1,"GaindB":0})";
    return R"({"Bypass":false,"NumBiquads":4,"Biquad Definitions":[{"FilterType":"PEAK","Fc":1000,"Q":1,"GaindB":)" +
           std::to_string(gainDb) + "}" + pass + pass + pass + "]}";
}

double twentyLog(double gain) { return 20.0 * std::log10(gain); }

// Which EQs run depends on singletonMode and tupleSide, not on which ones were built. All of them
// are present in most cases, with gains chosen so that each combination gives its own total level
// and a wrong choice shows up as a difference of several dB.
TEST_F(PlaybackPathTest, ContentAndDriverEqsFollowTheSpeakersRole) {
    LogCapture log;
    root_.writeFile("/cfg/up.json", peakFile(12));
    root_.writeFile("/cfg/down.json", peakFile(-12));
    const std::string algorithms = R"("ContentEQTupleLeft" : "Down", "ContentEQTupleRight" : "Down",
        "ContentIIREQSingleton" : "Half", "DriverIIREQ" : "Unity", "DriverIIREQTuple" : "Quarter")";
    const std::string definitions = R"("Up" : { "External Config" : [ "up.json", "up.json" ] },
        "Down" : { "External Config" : [ "down.json", "down.json" ] },
        "Half" : { "External Config" : [ "half.json" ] },
        "Unity" : { "External Config" : [ "unity.json" ] },
        "Quarter" : { "External Config" : [ "xlow.json", "xlow.json" ] })";
    const std::string fixture = config_;
    only(R"("ContentEQSingleton" : "Up", )" + algorithms, definitions);
    const std::vector<float> x = sine(48000, 1000.0, 0.01f);
    struct Case {
        bool withSingleton, singletonMode;
        int32_t tupleSide;
        double expectedDb;
    };
    // Content peak (±12 dB at 1 kHz), content IIR (half), then the driver
    // IIR of a single speaker (unity) or of one of a pair (a quarter).
    const Case cases[] = {
        {true, true, 0, 12.0 + twentyLog(0.5)},
        {true, false, 1, twentyLog(0.5 * 0.25)},  // a singleton EQ never runs for a side
        {false, false, 1, -12.0 + twentyLog(0.5 * 0.25)},
        {false, false, 2, -12.0 + twentyLog(0.5 * 0.25)},
        {false, true, 0, twentyLog(0.5)},
    };
    for (const Case &c : cases) {
        config_ = fixture;
        only((c.withSingleton ? R"("ContentEQSingleton" : "Up", )" : "") + algorithms, definitions);
        auto afe = make();
        PlaybackPath &p = afe->path();
        ASSERT_TRUE(p.contentIirSingleton && p.driverIir && p.driverIirTuple && p.contentEqLeft && p.contentEqRight);
        EXPECT_EQ(static_cast<bool>(p.contentEqSingleton), c.withSingleton);
        // The role is set on the finished path before the first frame, since the fixture's config
        // does not choose one. Both fields go together: tupleSide is 0 for a single speaker and 1
        // or 2 for a side of a pair.
        p.singletonMode = c.singletonMode;
        p.tupleSide = c.tupleSide;
        Speaker s(*afe, 2);
        s.run(x, x, 100);
        // Worked totals: the single speaker gets 12 - 6.02 = 5.98 dB. A side with no EQ of its own
        // in use gets 20 × log10(0.125) = -18.06 dB, and a side with its peak of -12 dB gets
        // -30.06 dB. The first 24000 samples, half a second, are left out for the filters to
        // settle.
        EXPECT_NEAR(gainDb(s.outs[0], x, 24000), c.expectedDb, 0.05) << c.withSingleton << c.tupleSide;
        EXPECT_NEAR(gainDb(s.outs[1], x, 24000), c.expectedDb, 0.05);
    }
}

// The vendor chooses the file by a prefix: "tym" becomes TYM_drv.json at a half, "abc" becomes
// ABC_drv.json at a quarter. A vendor that is unknown or absent, or an EQ that does not depend on
// the driver, uses plain drv.json at unity. The three gains show which file was read.
TEST_F(PlaybackPathTest, DriverEqFilesFollowTheSpeakerVendor) {
    root_.writeFile("/cfg/drv.json", gainSet(1.0f));
    root_.writeFile("/cfg/TYM_drv.json", gainSet(0.5f));
    root_.writeFile("/cfg/ABC_drv.json", gainSet(0.25f));
    root_.writeFile("/cfg/TYM_peq.json", peakFile(0));
    const std::string fixture = config_;
    struct Case {
        const char *vendor;      // nullptr: no vendor in the map
        const char *dependent;   // "Driver Dependent EQ"
        const char *names;       // "ManufacturerName"
        bool withDriverEq;       // the parametric driver EQ row before it
        double expectedGain;
        int validity;            // isValidManufacturerName
        const char *line;
    };
    const Case cases[] = {
        {"tym", "true", R"(["TYM", "ABC"])", false, 0.5, 1, "IIR EQ External Config Name = drv.json"},
        {"abc", "true", R"(["TYM", "ABC"])", false, 0.25, 1, "IIR EQ External Config Name = drv.json"},
        {"xyz", "true", R"(["TYM", "ABC"])", false, 1.0, -1,
         "ERROR: Speaker manufacturer name provided \"XYZ\". Known manufacturer names are :"},
        {nullptr, "true", R"(["TYM", "ABC"])", false, 1.0, -1, "ERROR: Applying default EQ"},
        {"abc", "false", R"(["TYM", "ABC"])", false, 1.0, -1, "Driver Dependent EQ is disabled: use default driver EQ"},
        {nullptr, "true", R"(["TYM", "ABC"])", true, 0.5, 1,
         "SpeakerManufacturer: Manufacturer not found. Using defualt vendor TYM!"},
    };
    const std::vector<float> x = sine(24000, 300.0, 0.01f);
    for (const Case &c : cases) {
        LogCapture log;
        config_ = fixture;
        // The map is cleared for each case, because an entry left by an earlier one would supply a
        // vendor where the case wants none.
        vendors_.clear();
        if (c.vendor) vendors_["Woofer"] = c.vendor;
        only(std::string(c.withDriverEq ? R"("DriverEQ" : "Peq", )" : "") + R"("DriverIIREQ" : "Drv")",
             R"("Peq" : { "External Config" : [ "peq.json", "peq.json" ] },
                "Drv" : { "Driver Dependent EQ" : )" + std::string(c.dependent) +
                 R"(, "Num Manufacturer" : 2, "ManufacturerName" : )" + c.names +
                 R"(, "External Config" : [ "drv.json" ] })");
        auto afe = make();
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_EQ(afe->isValidManufacturerName(), c.validity) << (c.vendor ? c.vendor : "none");
        Speaker s(*afe, 2);
        s.run(x, x, 40);
        // In the last case the parametric driver EQ comes first and settles on TYM when the map
        // has no vendor. The IIR EQ after it then finds that name and reads the file at a half.
        // The parametric set itself is flat at 0 dB, so it does not alter the level.
        EXPECT_NEAR(gainDb(s.outs[0], x, 6000), twentyLog(c.expectedGain), 0.01) << (c.vendor ? c.vendor : "none");
        if (c.withDriverEq) {
            EXPECT_TRUE(log.contains("PEQ External Config Name = TYM_peq.json"));
        }
    }
    // The last case ran without a vendor. The default that the front end chose stays inside it and
    // is not written back to the test's map.
    EXPECT_EQ(vendors_.count("Woofer"), 0u);
}

TEST_F(PlaybackPathTest, ManufacturerCountMismatchEndsTheBuild) {
    LogCapture log;
    vendors_["Woofer"] = "tym";
    edit(R"("VELM Driver Correction" : "Driver", "Playback Latency" : "Latency" })",
         R"("VELM Driver Correction" : "Driver", "Playback Latency" : "Latency", "DriverIIREQ" : "Drv",
            "ContentIIREQSingleton" : "Half" })");
    edit(R"("Trim" :)", R"("Drv" : { "Driver Dependent EQ" : true, "Num Manufacturer" : 2,
            "ManufacturerName" : [ "TYM", "ABC", "DEF" ], "External Config" : [ "unity.json" ] },
        "Half" : { "External Config" : [ "half.json" ] },
        "Trim" :)");
    // configure reports success whatever the build's result.
    auto afe = make();
    EXPECT_TRUE(log.contains("ERROR: 'Num Manufacturer' : 3 field in Driver IIR EQ config do no match with number "
                             "of elements in 'ManufacturerName' field : 2"));
    PlaybackPath &p = afe->path();
    // Rows before it stay; it and every later row are not built.
    EXPECT_TRUE(p.spatial && p.outputTrim);
    // In the config text the driver correction's row stands before the IIR EQ's, yet it is missing
    // here. The rows are therefore built in an order of the builder's own and not in the order of
    // the text, and a failure cuts off what comes later in that order.
    EXPECT_FALSE(p.driverIir || p.contentIirSingleton || p.driverCorrection);
}

// Each of the five IIR rows is tried with two faults: three files for two channels, and a file
// that does not exist. The latency serves as the witness: its row is built later, so a value of 0
// shows that the build ended at the bad row and did not skip over it.
TEST_F(PlaybackPathTest, UnreadableIirEqEndsTheBuild) {
    const std::string fixture = config_;
    struct Case {
        const char *module, *line;
    };
    for (const Case &c : {Case{"ContentIIREQSingleton", "Failed to parse Content IIR EQ Singleton"},
                          Case{"ContentIIREQTupleLeft", "Failed to parse Content left tuple IIR EQ Singleton"},
                          Case{"ContentIIREQTupleRight", "Failed to parse Content right tuple IIR EQ Singleton"},
                          Case{"DriverIIREQTuple", "Failed to parse Driver IIR TUPLE EQ Left"},
                          Case{"DriverIIREQ", "Failed to parse Driver IIR EQ"}}) {
        LogCapture log;
        config_ = fixture;
        // Three files for two channels, then a file that is not there: the
        // build stops there, so the later latency row is not read.
        only("\"" + std::string(c.module) + R"(" : "Bad")",
             R"("Bad" : { "External Config" : [ "unity.json", "unity.json", "unity.json" ] })");
        auto afe = make();
        EXPECT_TRUE(log.contains(c.line)) << c.module;
        EXPECT_TRUE(log.contains("It should be 1 or same as Number of Channels 2"));
        EXPECT_EQ(afe->getPlaybackLatencyMs(), 0.0f);
        // The second definition is put into the untouched fixture. Otherwise only() would not find
        // the rows it has to remove.
        config_ = fixture;
        only("\"" + std::string(c.module) + R"(" : "Missing")",
             R"("Missing" : { "External Config" : [ "missing.json" ] })");
        afe = make();
        EXPECT_TRUE(log.contains("Error: ParseIIREQ: Failed to parse missing.json"));
        EXPECT_EQ(afe->getPlaybackLatencyMs(), 0.0f);
    }
}

// Three MBCL blocks are built from three lists of files, and each must keep its own. The driver
// block takes one channel per file, hence 3, while the content block treats its two files as
// alternative tunings.
TEST_F(PlaybackPathTest, ContentAndDriverMbclTakeTheirOwnTunings) {
    LogCapture log;
    only(R"("MBCL" : "Main MBCL", "ContentMBCL" : "Content", "DriverMBCL" : "Drivers")",
         R"("Content" : { "External Config" : [ "mbcl_pass.json", "mbcl_quiet.json" ] },
            "Drivers" : { "External Config" : [ "mbcl_quiet.json", "mbcl_pass.json", "mbcl_pass.json" ] })");
    auto afe = make();
    PlaybackPath &p = afe->path();
    ASSERT_TRUE(p.contentMbcl && p.driverMbcl && p.mbcl);
    EXPECT_EQ(p.contentMbclConfigs.size(), 2u);
    EXPECT_EQ(p.driverMbcl->numChannels(), 3);
    // The content block runs its last tuning (12 dB quieter); the main MBCL
    // holds its own last one (a pass-through).
    const std::vector<float> x = sine(48000, 500.0, 0.01f);
    Frame<float> in(2, kFrame), out(2, kFrame);
    std::vector<float> y;
    for (size_t f = 0; f < 100; ++f) {
        for (int32_t i = 0; i < kFrame; ++i) in.at(0, i) = in.at(1, i) = x[f * kFrame + static_cast<size_t>(i) % x.size()];
        // The block is called directly and not through processSpeaker, so that the main MBCL and
        // the rest of the chain have no part in the measured level.
        p.contentMbcl->process(in, out);
        y.insert(y.end(), &out.at(0, 0), &out.at(0, 0) + kFrame);
    }
    std::vector<float> ref(y.size());
    for (size_t i = 0; i < y.size(); ++i) ref[i] = x[i % x.size()];
    EXPECT_NEAR(gainDb(y, ref, 20000), -12.0, 0.5);
}

// The throttling reads its starting thresholds from limiters that are already built. With the
// generic limiter's full-band stage on, both the full-band value (-2.5) and the band values (-4,
// -8) come from it. With that stage off, they come from the full-band limiter (-6) and the
// multiband limiter (-1, -2). If neither source is complete, throttling stays off.
TEST_F(PlaybackPathTest, AudioThrottlingTakesItsThresholdsFromTheLimiters) {
    const std::string generic = R"("GMBL" : { "Bypass" : false, "Num Bands" : 2, "Num Channels" : 2,
            "LookAhead_ms" : 3, "Process Channels" : [0, 1], "Process Bands" : [0, 1], "FilterBank FC" : [500],
            "CompThresh dB" : [-4, -8], "CompRatio" : [2, 4], "LevelAttack" : [1, 1], "LevelRelease" : [2, 2],
            "GainSmoothAttack" : [3, 3], "GainSmoothRelease" : [4, 4], "Enable FullBand Limiter" : %s,
            "FullBand LevelAttack" : 0.5, "FullBand LevelRelease" : 0.1, "FullBand GainSmoothAttack" : 0.5,
            "FullBand GainSmoothRelease" : 0.1, "FullBand CompRatio" : 10, "FullBand CompThresh dB" : -2.5 },
        "MBL" : { "Num Bands" : 2, "Num Channels" : 2, "Input Volume" : [0, 0], "Hold Time" : [3, 4],
            "Threshold" : [-1, -2], "Release Time" : [5, 6] },
        "FBL" : { "Bypass" : false, "InputVolume_dB" : 0, "Threshold_dB" : -6, "LookAhead_ms" : 1,
            "HoldTime_ms" : 2, "ReleaseTime_ms" : 30, "ProcessChannels" : [0, 1] },
        "Throttle" : { "Speaker Power Modes" : [ 3, 5 ], "Limiter Settings" : [ -3, -6 ] })";
    // Puts true or false in place of the %s that stands for the full-band switch, on a copy, so
    // that the template can be used again for the next case.
    auto withLimiter = [&](const char *enabled) {
        std::string text = generic;
        text.replace(text.find("%s"), 2, enabled);
        return text;
    };
    const std::string fixture = config_;
    struct Case {
        const char *algorithms, *fullBandEnabled, *line;
        bool enabled;
        float thresholdDb;
        std::vector<float> bands;
    };
    // The last case has a multiband limiter for the woofer but a full-band limiter for the
    // left/right drivers. The woofer's throttling does not borrow from another driver group, so it
    // stays off.
    const Case cases[] = {
        {R"("GenericMBL" : "GMBL", "MBLimiter_LR" : "MBL", "DriverFBL_LR" : "FBL", "MBLAudioThrottling" : "Throttle")",
         "true", "Audio Throttling: Generic Driver MBL is inititalized", true, -2.5f, {-4.0f, -8.0f}},
        {R"("GenericMBL" : "GMBL", "MBLimiter_LR" : "MBL", "DriverFBL_LR" : "FBL", "MBLAudioThrottling" : "Throttle")",
         "false", "Audio Throttling: Generic Driver MBL & FBL is inititalized", true, -6.0f, {-1.0f, -2.0f}},
        {R"("MBLimiter_LR" : "MBL", "MBLAudioThrottling" : "Throttle")", "false",
         "Audio Throttling: Generic Driver MBL must be enabled to use Audio Throttling feature!", false, 0.0f, {}},
        {R"("DriverGenericMBL_Woofer" : "GMBL", "WooferAudioThrottling" : "Throttle")", "true",
         "Audio Throttling: Generic Driver MBL Woofer is inititalized", true, -2.5f, {-4.0f, -8.0f}},
        {R"("MBLimiter_Woofer" : "MBL", "DriverFBL_Woofer" : "FBL", "WooferAudioThrottling" : "Throttle")", "true",
         "Audio Throttling: Generic Driver MBL & FBL is inititalized", true, -6.0f, {-1.0f, -2.0f}},
        {R"("MBLimiter_Woofer" : "MBL", "DriverFBL_LR" : "FBL", "WooferAudioThrottling" : "Throttle")", "true",
         "Audio Throttling: Generic Driver MBL and FBL Woofer must be enabled to use Audio Throttling feature!", false,
         0.0f, {}},
    };
    for (const Case &c : cases) {
        LogCapture log;
        config_ = fixture;
        only(c.algorithms, withLimiter(c.fullBandEnabled));
        auto afe = make();
        PlaybackPath &p = afe->path();
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_EQ(p.throttlingEnabled, c.enabled) << c.line;
        // The modes and limits are taken from the record even when throttling stays off, so they
        // are checked before the disabled cases leave the loop.
        EXPECT_EQ(p.throttlingModes, (std::vector<int32_t>{3, 5}));
        EXPECT_EQ(p.throttlingLimits, (std::vector<float>{-3.0f, -6.0f}));
        EXPECT_EQ(p.powerMode, 3);
        EXPECT_EQ(p.powerModeIndex, 0);
        if (!c.enabled) continue;
        EXPECT_NEAR(p.throttlingThresholdDb, c.thresholdDb, 1e-4) << c.line;
        ASSERT_EQ(p.throttlingBandThresholdsDb.size(), c.bands.size());
        for (size_t b = 0; b < c.bands.size(); ++b) EXPECT_NEAR(p.throttlingBandThresholdsDb[b], c.bands[b], 1e-6);
    }
    // Throttling shares the current power mode and MBCL index with the main
    // MBCL: built after it, it starts them at its first mode.
    {
        LogCapture log;
        config_ = fixture;
        only(R"("MBCL" : "Main MBCL", "GenericMBL" : "GMBL", "MBLAudioThrottling" : "Throttle")", withLimiter("true"));
        auto afe = make();
        PlaybackPath &p = afe->path();
        // The main MBCL alone would start in mode 5 at index 1, its last tuning. Built after it,
        // the throttling sets the shared state to mode 3 at index 0. A request for mode 3 then
        // counts as no change, and mode 5 is a real one.
        EXPECT_EQ(p.powerModes, (std::vector<int32_t>{3, 5}));
        EXPECT_EQ(p.powerMode, 3);
        EXPECT_EQ(p.powerModeIndex, 0);
        afe->setSpeakerPowerMode(3);
        EXPECT_TRUE(log.contains("Same Speaker Mode: No change in MBCL configuration"));
        afe->setSpeakerPowerMode(5);
        EXPECT_TRUE(log.contains("Configure MBCL in high-audio power mode"));
        EXPECT_EQ(p.powerModeIndex, 1);
    }
    // The per-content and per-driver generic blocks are built in their slots.
    LogCapture quiet;
    config_ = fixture;
    only(R"("ContentGenericMBC_5CH" : "GMBL", "ContentGenericMBC_Top" : "GMBL", "DriverGenericMBL_LR" : "GMBL",
            "DriverGenericMBL_Top" : "GMBL", "USPDFBLThrottling" : "Throttle")",
         withLimiter("true"));
    auto afe = make();
    PlaybackPath &p = afe->path();
    // The slots are fixed by name and not by the order of the rows: 5CH goes to slot 0 and Top to
    // slot 4 of the content blocks, LR to slot 0 and Top to slot 3 of the driver blocks. Slots
    // without a row stay empty.
    EXPECT_TRUE(p.contentMbc[0] && p.contentMbc[4] && !p.contentMbc[1] && p.driverMbl[0] && p.driverMbl[3]);
    EXPECT_TRUE(p.uspdFblThrottling);
    EXPECT_EQ(p.uspdFblThresholds, (std::vector<float>{-3.0f, -6.0f}));
}

// One config holds both the MBCL and the three low-latency blocks, and the mode set before
// configure decides which of them are built. The two sets exclude each other, which is checked
// from both sides.
TEST_F(PlaybackPathTest, LowLatencyDynamicsReplaceTheMbcl) {
    const std::string fixture = config_;
    const std::string algorithms = R"("MBCL" : "Main MBCL", "MBC_LowLatency" : "MBC", "MBL_LowLatency" : "MBL",
        "FBL_LowLatency" : "FBL")";
    const std::string definitions = R"("MBC" : { "Bypass" : true, "Num Bands" : 2, "Num Channels" : 2,
            "LookAhead Time" : 0, "Process Channels" : [0, 1], "Process Bands" : [0, 1], "FilterBank FC" : [800],
            "Input Gain" : [0, 0], "Output Gain" : [0, 0], "Threshold" : [0, 0], "Ratio" : [1, 1],
            "Attack Time" : [1, 1], "Release Time" : [9, 9] },
        "MBL" : { "Bypass" : true, "Num Bands" : 2, "Num Channels" : 2, "Input Volume" : [0, 0],
            "Hold Time" : [3, 4], "Threshold" : [0, 0], "Release Time" : [5, 6] },
        "FBL" : { "Bypass" : false, "InputVolume_dB" : 0, "Threshold_dB" : -12, "LookAhead_ms" : 1,
            "HoldTime_ms" : 2, "ReleaseTime_ms" : 30, "ProcessChannels" : [0, 1] })";
    LogCapture log;
    only(algorithms, definitions);
    auto normal = make();
    EXPECT_TRUE(normal->path().mbcl);
    EXPECT_FALSE(normal->path().mbcLowLatency || normal->path().mblLowLatency || normal->path().fblLowLatency);
    config_ = fixture;
    only(algorithms, definitions);
    auto low = make(2, true);
    PlaybackPath &p = low->path();
    EXPECT_FALSE(p.mbcl);
    ASSERT_TRUE(p.mbcLowLatency && p.mblLowLatency && p.fblLowLatency);
    // The full-band limiter holds a loud programme under its threshold.
    const std::vector<float> x = sine(48000, 200.0, 0.9f);
    Speaker s(*low, 2);
    s.run(x, x, 100);
    float peak = 0.0f;
    for (size_t i = 4800; i < s.outs[0].size(); ++i) peak = std::max(peak, std::fabs(s.outs[0][i]));
    // The threshold of -12 dB is an amplitude of 0.251, while the sine comes in at 0.9. The upper
    // check allows 0.1 percent above the threshold. The lower one at 0.2 shows that the signal is
    // held at the threshold and not cut away. The first 4800 samples, 100 ms, are skipped.
    EXPECT_LE(peak, std::pow(10.0f, -12.0f / 20.0f) * 1.001f);
    EXPECT_GT(peak, 0.2f);
    // A frame after the reset has to run with the low-latency blocks too, where the MBCL pointer
    // is empty.
    low->resetMainPlayback();
    s.run(x, x, 2);
}

// The three EQs are run one at a time on a single block, away from the chain. Rows without a
// definition leave their slots empty: the content EQ for a single speaker is slot 0, and the
// driver EQs for a single speaker and for a pair are slots 3 and 4.
TEST_F(PlaybackPathTest, PhaseCompensatedEqsDelayAndFilterEachChannel) {
    LogCapture log;
    vendors_["Tweeter"] = "abc";
    root_.writeFile("/cfg/pcd_half.json", R"({"Coefficients": [0,0,0,0, 0,0,0,0, 0.5,1,1,1, 0,0,0,0, 0,0,0,0],
        "Phase Compensation Integer Delay": 3})");
    root_.writeFile("/cfg/pcd_unity.json", R"({"Coefficients": [0,0,0,0, 0,0,0,0, 1,1,1,1, 0,0,0,0, 0,0,0,0]})");
    root_.writeFile("/cfg/ABC_pcd_unity.json", R"({"Coefficients": [0,0,0,0, 0,0,0,0, 0.25,1,1,1, 0,0,0,0, 0,0,0,0],
        "Phase Compensation Integer Delay": 7})");
    only(R"("ContentEQPCDSingleton" : "Content", "DriverEQPCDSingleton" : "Driver", "DriverEQPCDTuple" : "Tuple",
            "ChannelRemapper" : "Remap")",
         R"("Content" : { "External Config" : [ "pcd_half.json", "pcd_unity.json" ] },
            "Driver" : { "Driver Dependent EQ" : false, "External Config" : [ "pcd_unity.json" ] },
            "Tuple" : { "Num Channels" : 9, "External Config" : [ "pcd_unity.json" ] },
            "Remap" : { "Bypass" : false, "TTS_GainCompOffset_dB" : -6, "Music_Single_GainCompOffset_dB" : 0,
                        "Music_Tuple_GainCompOffset_dB" : 3 })");
    auto afe = make();
    PlaybackPath &p = afe->path();
    ASSERT_TRUE(p.pcdEq[0] && p.pcdEq[3] && p.pcdEq[4] && p.channelRemapper);
    EXPECT_FALSE(p.pcdEq[1] || p.pcdEq[2]);
    // The driver check upper-cases the vendor and, unlike the driver IIR EQ,
    // keeps it when the EQ does not depend on the driver.
    EXPECT_EQ(afe->vendor(), "ABC");
    EXPECT_TRUE(log.contains("IIR EQ External Config Name = pcd_unity.json"));
    EXPECT_EQ(p.channelRemapper->inputChannels, 2);
    // The remapper's offsets are given in dB and kept as linear gains: 10^(-6/20) = 0.501187.
    EXPECT_NEAR(p.channelRemapper->ttsGain, 0.501187f, 1e-5);
    struct Case {
        int slot;
        float gain[2];
        int delay[2];  // the set's own three samples and the channel's delay
    };
    // In slot 0 the first file delays by 3 and the first channel adds 3, giving 6, while the
    // second file has no delay and leaves 3. In slots 3 and 4 one file serves both channels: its
    // gain of 0.25 applies to both, but its delay of 7 appears in the first alone, 7 + 3 = 10
    // against 3.
    for (const Case &c : {Case{0, {0.5f, 1.0f}, {6, 3}}, Case{3, {0.25f, 0.25f}, {10, 3}},
                          Case{4, {0.25f, 0.25f}, {10, 3}}}) {
        Frame<float> in(2, kFrame), out(2, kFrame);
        const std::vector<float> x = content(kFrame, 30);
        for (int32_t i = 0; i < kFrame; ++i) in.at(0, i) = in.at(1, i) = x[static_cast<size_t>(i)];
        p.pcdEq[c.slot]->process(in, out);
        for (int ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < kFrame; ++i) {
                // The blocks have not run before, so the samples ahead of the delay are zeros from
                // the empty delay line. That makes one frame enough to check both gain and delay.
                const float expected = i < c.delay[ch] ? 0.0f : c.gain[ch] * x[static_cast<size_t>(i - c.delay[ch])];
                ASSERT_NEAR(out.at(ch, i), expected, 1e-6) << c.slot << " " << ch << " " << i;
            }
    }
}

TEST_F(PlaybackPathTest, SpeakerMixerFollowsTheSpeakersRole) {
    LogCapture log;
    // Swaps the channels; the second output is inverted, 6 dB down and two samples late.
    only(R"("MatrixMixerSingleton" : "Swap", "MatrixMixerV2SpatialAudio" : "Swap")",
         R"("Swap" : { "num_input_channels" : 2, "num_output_channels" : 2, "InputGains" : [0, 0], "Crossovers" : [],
                       "MixerGains" : [[0, 1], [1, 0]], "OutputInvert" : [false, true], "OutputGains" : [0, -6],
                       "OutputDelays" : [0, 2], "MatrixDelays" : [[0, 0], [0, 0]], "BiquadFilters" : [] })");
    auto afe = make();
    PlaybackPath &p = afe->path();
    ASSERT_TRUE(p.matrixMixer[0] && p.matrixMixerV2[3]);
    const std::vector<float> l = content(8000, 40), r = content(8000, 41);
    Speaker s(*afe, 2);
    s.run(l, r, 10);
    // The sign comes from the inverted output and the size from its gain of -6 dB, about 0.501.
    // The loop below starts at 2 because the second output is two samples late and reads l[i - 2].
    const float half = -std::pow(10.0f, -6.0f / 20.0f);
    for (size_t i = 2; i < s.outs[0].size(); ++i) {
        ASSERT_NEAR(s.outs[0][i], r[i], 1e-6) << i;
        ASSERT_NEAR(s.outs[1][i], half * l[i - 2], 1e-6) << i;
    }
    // One side of a pair has no mixer of its own here: the content passes.
    p.singletonMode = false;
    p.tupleSide = 1;
    Speaker side(*afe, 2);
    // With the role changed, the mixer for a single speaker must no longer run. The outputs are
    // then the unswapped content, compared exactly and without the two-sample delay.
    side.run(l, r, 2);
    for (size_t i = 0; i < side.outs[0].size(); ++i) ASSERT_EQ(side.outs[0][i], l[i]);
}

// Builds blocks that other speaker roles use and checks where they end up. In the limiter arrays
// slot 1 is the tweeter and slot 2 the top driver, and slot 0 stays empty because no row asks for
// it.
TEST_F(PlaybackPathTest, OtherSpeakerRolesBuildTheirBlocks) {
    LogCapture log;
    root_.writeFile("/cfg/flat.json", peakFile(0));
    only(R"("GlobalEQ" : "Flat", "GlobalEQTuple" : "Flat", "MBCDriver" : "MBC", "SBCompressor" : "MBC",
            "MBLimiter_Tweeter" : "MBL", "MBLimiter_Top" : "MBL", "DriverFBL_Tweeter" : "FBL", "DriverFBL_Top" : "FBL",
            "FilterBankForMBL" : "Bank", "OutputLimiter" : "Out Limiter", "BatteryLevelHandler" : "Battery")",
         R"("Flat" : { "Bypass" : false, "NumBiquads" : 4, "Biquad Definitions" : [] },
            "MBC" : { "Bypass" : false, "Num Bands" : 2, "Num Channels" : 2, "LookAhead Time" : 5,
                "Process Channels" : [0, 1], "Process Bands" : [0, 1], "FilterBank FC" : [800], "Input Gain" : [0, 0],
                "Output Gain" : [0, 0], "Threshold" : [-5, -6], "Ratio" : [2, 3], "Attack Time" : [1, 1],
                "Release Time" : [9, 9] },
            "MBL" : { "Num Bands" : 2, "Num Channels" : 2, "Input Volume" : [0, 0], "Hold Time" : [3, 4],
                "Threshold" : [-1, -2], "Release Time" : [5, 6] },
            "FBL" : { "Bypass" : false, "InputVolume_dB" : 0, "Threshold_dB" : -1, "LookAhead_ms" : 1,
                "HoldTime_ms" : 2, "ReleaseTime_ms" : 30, "ProcessChannels" : [0, 1] },
            "Bank" : { "Bypass" : false, "Num Bands" : 3, "FilterBank FC" : [300, 3000, 9000] },
            "Battery" : { "Playback FBL Threshold Update" : { "Level to Thresh Curve" : { "interpolation type" : "linear",
                "inputs" : [0, 50, 100], "outputs" : [-6, -3, 0] } } })");
    auto afe = make();
    PlaybackPath &p = afe->path();
    EXPECT_TRUE(p.globalEq && p.globalEqTuple && p.mbcDriver && p.sbCompressor && p.mblFilterBank);
    EXPECT_FALSE(p.mbLimiter[0] || p.driverFbl[0]);
    EXPECT_TRUE(p.mbLimiter[1] && p.mbLimiter[2] && p.driverFbl[1] && p.driverFbl[2]);
    EXPECT_TRUE(log.contains("Single Band Compressor"));
    ASSERT_TRUE(p.batteryLevelHandler && p.outputLimiter);
    // The curve is linear between its points: 25 lies halfway between 0 and 50, so the threshold
    // is halfway between -6 and -3, which is -4.5 dB.
    p.batteryLevelHandler->onBatteryLevelChanged(25.0f);
    EXPECT_NEAR(p.batteryLevelHandler->thresholdDb(), -4.5f, 1e-4);
    // None of these is a stage of the main chain: the output limiter alone shapes it.
    const std::vector<float> l = content(8000, 42), r = content(8000, 43);
    Speaker s(*afe, 2);
    s.run(l, r, 10);
    for (const auto &channel : s.outs)
        for (float v : channel) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(PlaybackPathTest, ChannelMapperAndSignalPowerAreBuilt) {
    LogCapture log;
    only(R"("ChannelMapper" : "Mapper", "PlaybackSignalPower" : "Power")",
         R"("Mapper" : { "num_input_channels" : 3, "num_output_channels" : 2, "UseCase" : ["music"],
                         "music" : [[1, 2, 3], [4, 5, 6]] },
            "Power" : { "enable" : true, "Num Ms for Avg Power" : 80 })");
    auto afe = make();
    PlaybackPath &p = afe->path();
    ASSERT_TRUE(p.channelMapper && p.signalPower);
    // The first use case is selected: input k to output j at j + k × outputs.
    EXPECT_EQ(p.channelMapper->useCase(), 0);
    EXPECT_EQ(p.channelMapper->mapping(), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    // The window is counted in frames: 80 ms divided by frames of 8 ms gives 10.
    EXPECT_EQ(p.signalPower->window(), 10);

    // The service reads the meter's RMS per channel after each full window.
    float power[3] = {-1.0f, -1.0f, -1.0f};
    afe->getPlaybackPowerInfo(power, 2);
    EXPECT_EQ(power[0], 0.0f) << "nothing measured yet";
    Frame<float> frame(2, kFrame);
    // The signals are chosen for an RMS that is known exactly. Alternating ±0.5 has an RMS of 0.5.
    // The sine's period of 32 samples fits 12 times into a frame, so its RMS is 0.25 / √2 with no
    // part period left over.
    for (int32_t j = 0; j < kFrame; ++j) {
        frame.at(0, j) = j % 2 ? 0.5f : -0.5f;
        frame.at(1, j) = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * j / 32.0));
    }
    for (int32_t f = 0; f < p.signalPower->window(); ++f) p.signalPower->process(frame);
    afe->getPlaybackPowerInfo(power, 2);
    EXPECT_NEAR(power[0], 0.5f, 1e-6f);
    EXPECT_NEAR(power[1], 0.25f / std::sqrt(2.0f), 1e-6f);
    // The third entry still holds the -1 it was set to, which shows that the call writes no more
    // channels than it was asked for.
    EXPECT_EQ(power[2], -1.0f);
    // More channels than the meter has, none, or no destination: untouched.
    float untouched[3] = {-1.0f, -1.0f, -1.0f};
    afe->getPlaybackPowerInfo(untouched, 3);
    afe->getPlaybackPowerInfo(untouched, 0);
    afe->getPlaybackPowerInfo(nullptr, 2);
    for (float v : untouched) EXPECT_EQ(v, -1.0f);
    afe->getPlaybackPowerInfo(untouched, 1);
    EXPECT_NEAR(untouched[0], 0.5f, 1e-6f);
    EXPECT_EQ(untouched[1], -1.0f);
}

// Both cases choose the quiet mode during a call. With a tuning for each power mode the call's
// MBCL follows and drops by 12 dB. With one tuning there is nothing to switch to and the level
// stays, although the main MBCL changes in both cases.
TEST_F(PlaybackPathTest, CallMbclFollowsThePowerModesWhenItHasATuningForEach) {
    const std::string fixture = config_;
    struct Case {
        const char *callTunings;
        double quietModeDb;  // the call's level once the quiet mode is chosen
    };
    const Case cases[] = {
        {R"([ "mbcl_quiet.json", "mbcl_pass.json" ])", -12.0},
        {R"([ "mbcl_pass.json" ])", 0.0},
    };
    for (const Case &c : cases) {
        LogCapture log;
        config_ = fixture;
        edit(R"("Playback Latency" : "Latency" } })",
             R"("Playback Latency" : "Latency", "MBCL" : "Main MBCL" } },
                "Playback VOIP" : { "Algorithms" : { "MBCL" : "Call MBCL" } })");
        edit(R"("Trim" :)", std::string(R"("Call MBCL" : { "External Config" : )") + c.callTunings +
                                R"(, "Speaker Power Modes" : [ 3, 5 ] }, "Trim" :)");
        auto afe = make();
        ASSERT_TRUE(afe->path().mbcl);
        // The call plays its far end through the call MBCL alone, on both sides.
        afe->setInVOIPMode(1);
        const std::vector<float> l = content(60 * kFrame, 37), r = content(60 * kFrame, 38);
        Speaker s(*afe, 2);
        s.run(l, r, 30);
        afe->setSpeakerPowerMode(3);
        EXPECT_TRUE(log.contains("Configure MBCL in medium-audio power mode"));
        s.run(l, r, 30);
        // The first 30 frames are the level before the change. The second part starts at frame 40
        // and leaves out the ten frames after the change, in which the level is still moving. The
        // input is cut at the same places so that like is compared with like.
        const std::vector<float> loud(s.outs[0].begin(), s.outs[0].begin() + 30 * kFrame);
        const std::vector<float> quiet(s.outs[0].begin() + 40 * kFrame, s.outs[0].end());
        EXPECT_NEAR(gainDb(loud, std::vector<float>(l.begin(), l.begin() + 30 * kFrame), 0), 0.0, 0.01) << c.callTunings;
        EXPECT_NEAR(gainDb(quiet, std::vector<float>(l.begin() + 40 * kFrame, l.end()), 0), c.quietModeDb, 1.0)
            << c.callTunings;
    }
}

// Two front ends play the same content. One has the balance from the start, the other gets it
// during the call, so their first ten frames differ by design. After the call the two have to
// agree from the first sample, which needs a reset that ends the ramps but does not put the
// balance back to its default.
TEST_F(PlaybackPathTest, MainChainResetFinishesTheMonoGeneratorsRampsAndKeepsTheBalance) {
    LogCapture quiet;
    only(R"("MonoGen" : "Mono")", R"("Mono" : { })");
    auto afe = make();
    auto settled = make();
    ASSERT_TRUE(afe->path().monoGen);
    const std::vector<float> l = content(48000, 31), r = content(48000, 32);
    Speaker s(*afe, 2), reference(*settled, 2);
    // The reference has had the balance (6 dB off the first output) all along.
    settled->setMonoGenMixerGain(1, -6.0f);
    s.run(l, r, 10);
    reference.run(l, r, 10);
    // The balance changes during a call; the main chain the call returns to
    // is reset and plays the new balance from its first sample.
    afe->setInVOIPMode(1);
    s.run(l, r, 1);
    reference.run(l, r, 1);
    // Set while the call chain is running, so the mono generator does not process a frame in which
    // it could ramp to the new gain before the main chain returns.
    afe->setMonoGenMixerGain(1, -6.0f);
    afe->setInVOIPMode(0);
    s.run(l, r, 2);
    reference.run(l, r, 2);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 11 * kFrame; i < 13 * kFrame; ++i)
            ASSERT_NEAR(s.outs[c][i], reference.outs[c][i], 1e-6) << c << " " << i;
}

}  // namespace

// The volume EQ's sets by level: 20 (a half), 60 (a quarter); a third
// level without a file is left out.
const char *const kVolumeEq = R"("VolEQ" : { "Bypass" : false, "Volume Levels" : [ 60, 20, 90 ],
    "External Config" : [ "xlow.json", "half.json" ] })";

// The levels in the record are out of order, 60 before 20, and belong to the files by position: 60
// has the quarter and 20 the half. The third level has no file and is dropped. A volume takes the
// set of the highest level that is not above it, so 59 still uses the set of 20.
TEST_F(PlaybackPathTest, VolumeEqTakesTheSetOfTheVolumesLevel) {
    LogCapture log;
    only(R"("VolumeEQ" : "VolEQ")", kVolumeEq);
    auto afe = make();
    PlaybackPath &p = afe->path();
    ASSERT_TRUE(p.volumeEq);
    EXPECT_TRUE(log.contains("VolumeEQ: 3 volume levels but 2 coefficient files; the first 2 are used"));
    // The build starts at volume 40, through the product's own operation.
    EXPECT_TRUE(log.contains("VolumeEQ: volume 40 selects the set of level 20"));
    EXPECT_TRUE(log.contains("ARA OFF, spkVolume = 40"));
    const std::vector<float> x = sine(48000 * 4, 500.0, 0.01f);
    struct Case {
        int32_t volume;
        double gain;
    };
    // Below every level the lowest level's set; from a level on its own set.
    const Case cases[] = {{40, 0.5}, {60, 0.25}, {100, 0.25}, {59, 0.5}, {0, 0.5}, {20, 0.5}};
    Speaker s(*afe, 2);
    size_t at = 0;
    for (const Case &c : cases) {
        afe->setSpeakerVolumeIndex(c.volume);
        s.run(x, x, 20);
        // The output gathers over all cases, so the part that belongs to the present volume begins
        // at `at`. The input is cut at the same place, and two frames are skipped in the
        // comparison to let the new set settle.
        const std::vector<float> part(s.outs[0].begin() + static_cast<long>(at), s.outs[0].end());
        const std::vector<float> in(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(s.outs[0].size()));
        EXPECT_NEAR(gainDb(part, in, 2 * kFrame), twentyLog(c.gain), 0.01) << c.volume;
        at = s.outs[0].size();
    }
    // The reset has to leave the volume EQ in a state that gives finite output, starting with the
    // first sample after it.
    afe->resetMainPlayback();
    s.run(x, x, 4);
    for (size_t i = at; i < s.outs[0].size(); ++i) ASSERT_TRUE(std::isfinite(s.outs[0][i]));
}

TEST_F(PlaybackPathTest, VolumeEqWithoutSetsOrBypassedPassesTheContent) {
    LogCapture log;
    const std::string fixture = config_;
    only(R"("VolumeEQ" : "VolEQ")", R"("VolEQ" : { "Bypass" : false, "Volume Levels" : [ 30 ] })");
    // The front end is a temporary that lives to the end of the statement, so the pointer is
    // tested while its owner still exists.
    EXPECT_FALSE(make()->path().volumeEq);
    EXPECT_TRUE(log.contains("VolumeEQ: no coefficient set, no volume EQ"));
    config_ = fixture;
    // The set in this file multiplies by zero, so if the bypassed EQ did touch the signal the
    // output would be silent. The block is still built, unlike the one without files.
    only(R"("VolumeEQ" : "VolEQ")", R"("VolEQ" : { "Bypass" : true, "Volume Levels" : [ 30 ],
        "External Config" : [ "zero.json" ] })");
    auto afe = make();
    ASSERT_TRUE(afe->path().volumeEq);
    const std::vector<float> x = sine(48000, 500.0, 0.01f);
    Speaker s(*afe, 2);
    s.run(x, x, 10);
    for (size_t i = 0; i < s.outs[0].size(); ++i) ASSERT_EQ(s.outs[0][i], x[i]);
}

TEST_F(PlaybackPathTest, NdvcGainFollowsTheNoiseControlAndMovesTheVolume) {
    LogCapture log;
    auto plain = make();
    // The return value is 1 when there is no gain module and 0 when the gain was taken, as the
    // later call shows.
    EXPECT_EQ(plain->setNDVCGain(-6.0f, 50), 1);  // no gain module
    only(R"("NDVCGainModule" : "Ndvc Gain", "VolumeEQ" : "VolEQ")",
         std::string(R"("Ndvc Gain" : { "voipFarEndSNRThresh" : 12.5, "voipFarEndPauseMaxDuration" : 1.5 }, )") +
             kVolumeEq);
    // Adds an "ASR" path with a filter bank but no NDVC. Its decimation of 64 samples is the frame
    // that the far-end pause is counted in: 1.5 × 16000 / 64 = 375 frames.
    edit(R"("Path Definition" : {)", R"("Path Definition" : {
        "ASR" : { "Algorithms" : { "FilterBank" : "ASR FB" } },)");
    edit(R"("Trim" :)", R"("ASR FB" : { "FFT Len" : 256, "Decimation Rate" : 64, "FilterLen" : 1024,
        "AnaSynFilterCoefs" : "asr_fb.txt" }, "Trim" :)");
    auto afe = make();
    PlaybackPath &p = afe->path();
    ASSERT_TRUE(p.ndvcGain);
    // Without the "ASR" path's NDVC its far-end thresholds are read here:
    // 1.5 s of 64-sample frames at 16 kHz.
    EXPECT_FLOAT_EQ(p.ndvcFreezeThreshold, 12.5f);
    EXPECT_EQ(p.ndvcFreezeFrames, 375);
    const std::vector<float> x = sine(48000 * 2, 500.0, 0.01f);
    Speaker s(*afe, 2);
    s.run(x, x, 20);
    EXPECT_NEAR(gainDb(s.outs[0], x, 2 * kFrame), twentyLog(0.5), 0.01);  // 0 dB and volume 40's set
    // One call changes two things: the gain goes to -6 dB and the volume to 60, which moves the
    // volume EQ from the half to the quarter. The level after it is therefore -6 - 12.04 = -18.04
    // dB.
    EXPECT_EQ(afe->setNDVCGain(-6.0f, 60), 0);
    EXPECT_TRUE(log.contains("\n NDVC volume: 60"));
    s.run(x, x, 20);
    const std::vector<float> after(s.outs[0].begin() + 20 * kFrame, s.outs[0].end());
    const std::vector<float> in(x.begin() + 20 * kFrame, x.begin() + 40 * kFrame);
    EXPECT_NEAR(gainDb(after, in, 2 * kFrame), -6.0 + twentyLog(0.25), 0.01);
}

// The factor is the speaker rate over the reference rate, 48000 / 16000 = 3, so 128 input samples
// make one block of 384. Equal rates give no usable ratio, and no references mean no channels. In
// both cases the block is left out and the rest of the front end still comes up.
TEST_F(PlaybackPathTest, PlaybackUpsamplerNeedsAHigherSpeakerRate) {
    const std::string fixture = config_;
    struct Case {
        int32_t refRate, refs;
        bool built;
        const char *line;
    };
    const Case cases[] = {{16000, 2, true, nullptr},
                          {48000, 2, false, "int32_t get_sampling_ratio(int32_t, int32_t) wrong sampling rate 48000 48000 !!"},
                          {16000, 0, false, "PlaybackUpsampler: no usable ratio, channels or coefficients; not built"}};
    for (const Case &c : cases) {
        LogCapture log;
        config_ = fixture;
        refRate_ = c.refRate;
        numRefs_ = c.refs;
        only(R"("PlaybackUpsampler" : "Up 3")", R"("Up 3" : { "Coefficients" : [ 0,0,0,0, 0,0,0,0, 1,1,1,1,
            0,0,0,0, 0,0,0,0 ] })");
        auto afe = make();
        // A plain pointer taken from the owner, valid as long as afe is. It may be null, which is
        // what two of the cases expect.
        const voxdsp::Resampler *up = afe->path().playbackUpsampler.get();
        ASSERT_EQ(up != nullptr, c.built) << c.refRate;
        if (up) {
            EXPECT_EQ(up->factor, 3);
            EXPECT_EQ(up->inputLength, kFrame / 3);
            EXPECT_EQ(up->numChannels, 2);
        } else {
            EXPECT_TRUE(log.contains(c.line)) << log.dump();
        }
    }
}

// A call uses several microphones if the chain for it exists and the device type is 16, 64 or 128.
// Types 1 and 4 turn it off. The types alternate from case to case, so each call is a real change
// of device and the selection is worked out again.
TEST_F(PlaybackPathTest, DeviceChangesSelectMultiMicCallsAndKeepAnOxaPairsMode) {
    LogCapture log;
    auto afe = make();
    struct Case {
        bool available;
        int32_t type;
        bool selected;
    };
    const Case cases[] = {{true, 64, true}, {true, 1, false}, {true, 128, true}, {true, 4, false},
                          {true, 16, true}, {false, 64, false}, {false, 128, false}};
    for (const Case &c : cases) {
        // The chain is put in place or removed by hand, since the fixture's config decides nothing
        // here. An empty object will do, because the selection asks whether it exists and no frame
        // is processed.
        afe->voice().multiMic = c.available ? std::make_unique<voxdsp::MultiMicChain>() : nullptr;
        ASSERT_EQ(afe->setPlaybackDevices(c.type), 1);
        EXPECT_EQ(afe->voice().multiMicVoip.load(), c.selected) << c.type;
    }
    // A left/right pair keeps its channel mode across a device change.
    afe->setOXALocalConfigReq(2);
    ASSERT_EQ(afe->mode(), 2);
    afe->setPlaybackDevices(1);
    EXPECT_EQ(afe->mode(), 2);
    afe->setOXALocalConfigReq(4);
    afe->setPlaybackDevices(4);
    EXPECT_EQ(afe->mode(), 4);
    // A cluster, or no whole-home audio at all, does not.
    afe->setOXALocalConfigReq(0xffff);
    afe->setOXAClusterConfig(3);
    // Mode 4 is planted first so that the effect of the device change can be seen: it is replaced
    // by 6 unless a left/right pair is active, as it was in the two checks above.
    afe->setChannelMode(4);
    afe->setPlaybackDevices(1);
    EXPECT_EQ(afe->mode(), 6);
    afe->setOXAClusterConfig(0xffff);
    afe->setChannelMode(4);
    afe->setPlaybackDevices(2);
    EXPECT_EQ(afe->mode(), 6);
}

// The device type has to reach two other places. The volume handling checks the reference beam for
// type 1 alone, and the call diagnostics report internal speakers for the same type. The last case
// returns to type 1 to show that both come back.
TEST_F(PlaybackPathTest, TheNewDeviceTypeReachesTheProductsVolumeHandlingAndTheCallDiagnostics) {
    LogCapture log;
    auto afe = make();
    struct Case {
        int32_t type;
        int32_t internalSpeakers;  // word 0 of the call diagnostics
        bool araChecked;           // the product's reference-beam volume check runs
    };
    const Case cases[] = {{4, 0, false}, {1, 1, true}, {64, 0, false}, {128, 0, false}, {1, 1, true}};
    for (const Case &c : cases) {
        ASSERT_EQ(afe->setPlaybackDevices(c.type), 1);
        // Cleared after the device change, so that a volume line written during the change itself
        // does not count for the check below.
        log.clear();
        afe->setSpeakerVolumeIndex(30);
        EXPECT_EQ(log.contains("ARA OFF, spkVolume = 30"), c.araChecked) << c.type;
        // The call is begun and ended so that the diagnostics are gathered for the present device
        // before they are read.
        afe->setInVOIPMode(1);
        afe->setInVOIPMode(0);
        voxdsp::VoipDiagnosticsData data;
        afe->getVoIPDiagnosticsData(&data);
        EXPECT_EQ(data.words[0], c.internalSpeakers) << c.type;
    }
}

// Sections as b0 b1 b2 a1 a2 lines, from four-section sets (a1 a2 b0 b1 b2 × 4 lanes).
std::string sectionLines(const float *sets, int32_t sections) {
    // Section n is found in set n / 4, twenty floats each, at lane n % 4. Section 5 is lane 1 of
    // set 1, and its b0 is at 20 + 8 + 1 = 29. Nine digits are enough to give back the same float
    // when the text is read.
    std::ostringstream text;
    text.precision(9);
    for (int32_t n = 0; n < sections; ++n) {
        const float *set = sets + (n / 4) * 20;
        const int32_t lane = n % 4;
        text << set[8 + lane] << ' ' << set[12 + lane] << ' ' << set[16 + lane] << ' ' << set[lane] << ' '
             << set[4 + lane] << '\n';
    }
    return text.str();
}

// A coefficient file of designed sections: (type, Fc, Q, gain) each, in sets of four.
std::string designedSetFile(const std::vector<voxdsp::BiquadDefinition> &sections, std::vector<float> *sets) {
    // The number of sets is rounded up: five sections need two sets, 40 floats, and the last three
    // lanes pass their input through. The same floats go into the file and into *sets, so the
    // expected response is worked out from just what the front end reads.
    sets->assign(((sections.size() + 3) / 4) * 20, 0.0f);
    for (size_t n = 0; n < sets->size() / 20 * 4; ++n) {
        voxdsp::BiquadCoefficients c;
        c.b0 = 1.0f;  // pass-through lanes fill the last set
        if (n < sections.size())
            voxdsp::designBiquad(sections[n].type, sections[n].fc, 48000.0f, sections[n].q, sections[n].gain, &c);
        voxdsp::storeBiquad(sets->data(), static_cast<int32_t>(n), c);
    }
    std::ostringstream text;
    text.precision(9);
    text << R"({"Num Channels": 1, "Coefficients": [)";
    for (size_t i = 0; i < sets->size(); ++i) text << (i ? "," : "") << (*sets)[i];
    text << "]}";
    return text.str();
}

// Each case writes two files under the name it has in the table: the sections that the EQ should
// have and the impulse response measured through the whole front end. One run of the Python script
// then compares all the pairs. It reports for each name the worst deviation and the span of the
// response in dB.
TEST_F(PlaybackPathTest, EqualisersImpulseResponsesMatchFreqzOfTheirDesignedSections) {
    LogCapture quiet;
    using voxdsp::BiquadDefinition;
    // Peaks, shelves and a pass-through section, each EQ its own.
    std::vector<float> iirSets, lowSets, highSets;
    root_.writeFile("/cfg/iir.json", designedSetFile({{voxdsp::PEAK, 250.0f, 1.2f, 7.0f}, {voxdsp::LOW_SHELF, 90.0f, 0.7f, -5.0f},
                                                      {voxdsp::HIGH_SHELF, 7000.0f, 0.7f, 4.0f}, {voxdsp::PEAK, 2500.0f, 3.0f, -9.0f},
                                                      {voxdsp::PEAK, 12000.0f, 1.0f, 2.5f}},
                                                     &iirSets));
    root_.writeFile("/cfg/vol_low.json", designedSetFile({{voxdsp::LOW_SHELF, 150.0f, 0.7f, 6.0f}, {voxdsp::PEAK, 4000.0f, 1.5f, 3.0f}},
                                                         &lowSets));
    root_.writeFile("/cfg/vol_high.json", designedSetFile({{voxdsp::HIGH_SHELF, 5000.0f, 0.7f, -3.0f}}, &highSets));
    root_.writeFile("/cfg/peq.json", R"({"Bypass":false,"NumBiquads":4,"Biquad Definitions":[
        {"FilterType":"PEAK","Fc":300,"Q":1.5,"GaindB":6}, {"FilterType":"LOW_SHELF","Fc":120,"Q":0.7,"GaindB":-4},
        {"FilterType":"HIGH_SHELF","Fc":8000,"Q":0.7,"GaindB":3}, {"FilterType":"PEAK","Fc":3000,"Q":2,"GaindB":-8}]})");
    root_.writeFile("/cfg/user.json", kUserEq);
    struct Case {
        const char *name, *algorithm, *definition;
        int32_t volume;
        std::function<std::string(TestAfe &)> sections;
    };
    const Case cases[] = {
        {"parametric", R"("ParametricEQ" : "Peq")", R"("Peq" : { "External Config" : "peq.json" })", 40,
         [](TestAfe &a) { return sectionLines(a.path().parametricEq->cascade().coefficients(), 4); }},
        {"iir", R"("ContentIIREQSingleton" : "Iir")", R"("Iir" : { "External Config" : [ "iir.json" ] })", 40,
         [&](TestAfe &) { return sectionLines(iirSets.data(), 8); }},
        {"user", R"("UserEQ" : "User")", R"("User" : { "External Config" : "user.json" })", 40,
         [](TestAfe &a) {
             EXPECT_EQ(a.setUserEQ(0, 6), 0);
             EXPECT_EQ(a.setUserEQ(2, -8), 0);
             // The sections are read before a frame has been processed, so the new levels are
             // applied here to have the cascade hold them.
             a.path().userEq->applyLevels(false);
             return sectionLines(a.path().userEq->cascade().coefficients(), 4);
         }},
        {"volume_low", R"("VolumeEQ" : "Vol")",
         R"("Vol" : { "Bypass" : false, "Volume Levels" : [ 0, 60 ], "External Config" : [ "vol_low.json", "vol_high.json" ] })",
         30, [&](TestAfe &) { return sectionLines(lowSets.data(), 4); }},
        {"volume_high", R"("VolumeEQ" : "Vol")",
         R"("Vol" : { "Bypass" : false, "Volume Levels" : [ 0, 60 ], "External Config" : [ "vol_low.json", "vol_high.json" ] })",
         70, [&](TestAfe &) { return sectionLines(highSets.data(), 4); }},
    };
    const std::string fixture = config_;
    constexpr size_t kFrames = 48;  // 18432 samples: every response has died away
    std::vector<std::string> args = {DSP_TEST_DIR "/eq_response_check.py", root_.at("/run")};
    for (const Case &c : cases) {
        config_ = fixture;
        only(c.algorithm, c.definition);
        auto afe = make();
        // The volume chooses the set, so it has to be set before the impulse is played: 30 lies
        // between the levels 0 and 60 and takes the low set, 70 takes the high one.
        afe->setSpeakerVolumeIndex(c.volume);
        root_.writeFile(std::string("/run/") + c.name + ".sos", c.sections(*afe));
        std::vector<float> impulse(kFrames * kFrame, 0.0f);
        // The single sample starts at index 0 and no other block is in the chain, so output 0 is
        // the impulse response of the EQ itself.
        impulse[0] = 1.0f;
        Speaker s(*afe, 2);
        s.run(impulse, impulse, kFrames);
        std::ostringstream ir;
        ir.precision(9);
        for (float v : s.outs[0]) ir << v << '\n';
        root_.writeFile(std::string("/run/") + c.name + ".ir", ir.str());
        args.push_back(c.name);
    }
    const port::testing::ProgramResult check = port::testing::runProgram(DSP_PYTHON, args, "", true);
    ASSERT_EQ(check.code, 0) << check.output;
    std::istringstream lines(check.output);
    std::string name;
    double worstDb = 0.0, spanDb = 0.0;
    size_t seen = 0;
    while (lines >> name >> worstDb >> spanDb) {
        ++seen;
        // The response has to agree within 0.01 dB. The span has to exceed 2 dB as well, because
        // an EQ that did nothing, compared with flat sections, would agree perfectly.
        EXPECT_LT(worstDb, 0.01) << name;
        EXPECT_GT(spanDb, 2.0) << name << ": the EQ shapes the response";
    }
    // Counts the lines read. Without it, an empty or shortened report would pass, since the loop
    // would check fewer cases or none.
    EXPECT_EQ(seen, std::size(cases)) << check.output;
}

// Every block of the main chain the fixture's device can have at once.
void PlaybackPathTest::everyMainBlock() {
    // Adds its rows to those of the fixture and does not replace them, so spatial audio, trim,
    // limiter and driver correction stay in the chain. It changes config_ and writes files, and so
    // has to come before make().
    root_.writeFile("/cfg/user.json", kUserEq);
    root_.writeFile("/cfg/peq.json", peakFile(6));
    edit(R"("Playback Latency" : "Latency" })", R"("Playback Latency" : "Latency", "AVL" : "Avl", "MonoGen" : "Mono",
            "UserEQ" : "User", "Crossover" : "Xover", "ParametricEQ" : "Peq", "MBCL" : "Main MBCL",
            "VolumeEQ" : "VolEQ", "DriverFBL_LR" : "FBL" })");
    edit(R"("Trim" :)", std::string(R"("Avl" : { }, "Mono" : { }, "User" : { "External Config" : "user.json" },
        "Xover" : { "Linear Ramp Factor" : 0.5 }, "Peq" : { "External Config" : "peq.json" },
        "FBL" : { "Bypass" : false, "InputVolume_dB" : 0, "Threshold_dB" : -1, "LookAhead_ms" : 1, "HoldTime_ms" : 2,
            "ReleaseTime_ms" : 30, "ProcessChannels" : [0, 1] }, )") + kVolumeEq + R"(, "Trim" :)");
}

TEST_F(PlaybackPathTest, NanContentIsSurvivedAndTheChainRecoversAfterItsReset) {
    LogCapture quiet;
    everyMainBlock();
    auto afe = make();
    PlaybackPath &p = afe->path();
    ASSERT_TRUE(p.avl && p.monoGen && p.userEq && p.crossover && p.spatial && p.parametricEq && p.mbcl && p.volumeEq &&
                p.outputTrim && p.outputLimiter && p.driverFblLR && p.driverCorrection);
    std::vector<float> l = content(48000 * 2, 31), r = content(48000 * 2, 32);
    // The bad samples all lie within the first 20 frames, which end at 7680, so they have gone
    // through the whole chain before the reset.
    for (size_t i = 1000; i < 1400; i += 7) l[i] = NAN;
    r[2000] = INFINITY;
    Speaker s(*afe, 2);
    s.run(l, r, 20);
    // A recursive filter that has taken in a NaN keeps it in its state, and its output would stay
    // NaN with clean input. The reset has to clear such state in every block of the chain. The
    // last 20 of the 120 frames are then checked.
    afe->resetMainPlayback();
    s.run(l, r, 100);
    for (const auto &channel : s.outs)
        for (size_t i = s.outs[0].size() - 20 * kFrame; i < channel.size(); ++i) ASSERT_TRUE(std::isfinite(channel[i])) << i;
}

// Frames of another shape than the configured one (fewer or more channels,
// less storage): nothing is read or written past a frame, and the chain
// runs on when the frames fit again.
TEST_F(PlaybackPathTest, FramesOfOtherShapesAreSurvived) {
    LogCapture quiet;
    everyMainBlock();
    auto afe = make();
    struct Case {
        int32_t inChannels, inCapacity, outChannels, outCapacity;
    };
    // Each case departs from the configured shape of two channels and 384 samples in one respect:
    // channel count or storage, on the input or on the output, down to a frame with no channels at
    // all.
    const Case cases[] = {{1, kFrame, 2, kFrame}, {3, kFrame, 2, kFrame}, {2, kFrame / 2, 2, kFrame},
                          {2, kFrame, 1, kFrame}, {2, kFrame, 5, kFrame}, {2, kFrame, 2, kFrame / 3},
                          {0, 0, 2, kFrame}, {2, kFrame, 0, 0}};
    const std::vector<float> x = content(kFrame, 41);
    for (const Case &c : cases) {
        Frame<float> in(c.inChannels, c.inCapacity), out(c.outChannels, c.outCapacity),
            scratch(c.outChannels, c.outCapacity);
        for (int32_t ch = 0; ch < c.inChannels; ++ch)
            for (int32_t i = 0; i < c.inCapacity; ++i) in.at(ch, i) = x[static_cast<size_t>(i)];
        // Three frames are run for each shape, so that state kept from one frame to the next meets
        // the odd shape too. The outputs are not compared, and the loop passes if the calls
        // return.
        for (int32_t f = 0; f < 3; ++f) afe->processSpeaker(in, out, scratch);
    }
    const std::vector<float> l = content(48000, 42), r = content(48000, 43);
    Speaker s(*afe, 2);
    // The same front end has to work again with frames that fit. The check begins at frame 20,
    // after what the odd frames left in the blocks has passed.
    s.run(l, r, 40);
    for (const auto &channel : s.outs)
        for (size_t i = 20 * kFrame; i < channel.size(); ++i) ASSERT_TRUE(std::isfinite(channel[i])) << i;
}
