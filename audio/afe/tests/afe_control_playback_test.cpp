// The control operations that change the playback chain, driven as the
// service does: configured from "AFE.cfg", changed through AudioFrontEndBase
// between speaker blocks, the effect measured on processSpeaker's output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "afe_detectors.h"
#include "generic_afe.h"
#include "playback_path.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::LogCapture;
using port::testing::TempRoot;
using voxdsp::Frame;

// A block of 384 samples at 48000 Hz lasts 8 ms, so the 20 settling blocks that gainDb runs by
// default take 160 ms.
constexpr int32_t kFrame = 384, kRate = 48000;

// Gives the tests the playback chain and the selected room set. roomEqIndex() answers 0 when there
// are no detectors, the same as for set 0, while playback() needs a configured front end.
class ProbeAFE : public voxdsp::ProductAFE {
public:
    voxdsp::PlaybackPath &playback() { return *playbackPath; }
    int32_t roomEqIndex() { return detectors ? detectors->roomEqIndex : 0; }
};

// A four-section set passing its input times `gain` (shared by the channels).
std::string gainSet(float gain, int32_t copies = 1) {
    std::ostringstream s;
    s << R"({"Num Channels": 1, "Coefficients": [)";
    // Each copy is 20 numbers in five groups of four, one number per section. Only the third group
    // is not zero, so the sections multiply the input by gain, 1, 1 and 1. Two copies give 40
    // numbers, a set for each of two channels.
    for (int32_t c = 0; c < copies; ++c)
        s << (c ? "," : "") << "0,0,0,0, 0,0,0,0, " << gain << ",1,1,1, 0,0,0,0, 0,0,0,0";
    s << "]}";
    return s.str();
}

// The volume-curve record of the service: a count, then per curve a stream
// type and 31 gains as float bits.
std::vector<int32_t> curveRecord(int32_t streamType, float gainDb) {
    // 97 words are the count and three curves of 1 + 31 words. One curve is filled in and the rest
    // stay zero.
    std::vector<int32_t> words(97, 0);
    words[0] = 1;
    words[1] = streamType;
    for (int32_t i = 0; i < 31; ++i) std::memcpy(&words[2 + i], &gainDb, sizeof(gainDb));
    return words;
}

class AfeControlPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Three bands share four biquads as 1, 1 and 2, so band 2 drives the 9000 and 12000 Hz
        // peaks. The first scaling of 0.5 makes band 0 move half a dB per step.
        root_.writeFile("/cfg/user.json",
                        R"({"Bypass":false,"Gain Adjustment Flag":false,"NumBands":3,"LevelRangeMin":-12,)"
                        R"("LevelRangeMax":12,"LevelDefaultStep":2,"NumBiquadsPerBand":[1,1,2],)"
                        R"("BiquadGainScaling":[0.5,1,1,1],"Biquad Definitions":[)"
                        R"({"FilterType":"PEAK","Fc":1000,"Q":1,"GaindB":0},)"
                        R"({"FilterType":"PEAK","Fc":6000,"Q":1,"GaindB":0},)"
                        R"({"FilterType":"PEAK","Fc":9000,"Q":1,"GaindB":0},)"
                        R"({"FilterType":"PEAK","Fc":12000,"Q":1,"GaindB":0}]})");
        root_.writeFile("/cfg/room_unity.json", gainSet(1.0f));
        root_.writeFile("/cfg/room_half.json", gainSet(0.5f));
        root_.writeFile("/cfg/room_quarter_each.json", gainSet(0.25f, 2));
        root_.writeFile("/cfg/room_short.json", R"({"Coefficients":[1,2,3,4,5,6,7,8,9,10]})");
        // The order of Room's external files gives the set numbers: 0 passes the signal, 1 halves
        // it, 2 quarters it with coefficients per channel, and 3 is too short to be used.
        root_.writeFile("/cfg/AFE.cfg", R"({
            "Hardware Definition" : { "Name" : "control", "Num Mics" : 0, "Num Speakers" : 2 },
            "Global Definition" : { "Num Max Speakers" : 5, "Num Max Refs" : 2, "Num Internal Speakers" : 2 },
            "Path Definition" : { "Playback" : { "Algorithms" : {
                "Crossover" : "Xover", "UserEQ" : "User", "MonoGen" : "Mono", "RoomEQ" : "Room" } } },
            "Algorithm Definition" : {
                "Xover" : { "Linear Ramp Factor" : 0.5 },
                "User" : { "External Config" : "user.json" },
                "Mono" : { },
                "Room" : { "External Config" : [ "room_unity.json", "room_half.json", "room_quarter_each.json",
                                                 "room_short.json" ] } } })");
    }
    // Processing runs at 48000 / 3 = 16000 Hz, where 128 samples last the same 8 ms as a playback
    // block of 384.
    std::unique_ptr<ProbeAFE> make() {
        voxdsp::AfeConfiguration c;
        c.asrFrameLength = 128;
        c.processingLength = 64;
        c.numSpeakers = 2;
        c.playbackFrameLength = kFrame;
        c.playbackInChannels = 2;
        c.playbackOutChannels = 2;
        c.processingRate = kRate / 3;
        c.micRate = kRate / 3;
        c.refRate = kRate;
        c.speakerRate = kRate;
        c.configDirectory = "/cfg/";
        c.configFileName = "AFE.cfg";
        auto afe = std::make_unique<ProbeAFE>();
        voxdsp::AfeConfigResult result;
        EXPECT_EQ(afe->configure(c, &result), 1);
        return afe;
    }

    // Gain in dB of each output channel over a sine of `hz` on both inputs,
    // measured after `settle` blocks of it.
    std::vector<double> gainDb(voxdsp::AudioFrontEndBase &afe, double hz, int32_t settle = 20, int32_t blocks = 10) {
        Frame<float> in(2, kFrame), out(2, kFrame), scratch(2, kFrame);
        std::vector<double> inEnergy(2, 0.0), outEnergy(2, 0.0);
        for (int32_t b = 0; b < settle + blocks; ++b) {
            for (int32_t i = 0; i < kFrame; ++i) {
                // phase_ lives in the fixture, so the sine runs on without a jump from block to
                // block and between calls at the same frequency. A peak of 0.25 leaves room for
                // gain: +6 dB brings it to about 0.5.
                const float v = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(phase_++) / kRate));
                in.at(0, i) = in.at(1, i) = v;
            }
            afe.processSpeaker(in, out, scratch);
            // Blocks before `settle` count for neither energy, so filter transients and gain
            // changes stay out of the result.
            if (b < settle) continue;
            for (int32_t c = 0; c < 2; ++c)
                for (int32_t i = 0; i < kFrame; ++i) {
                    inEnergy[c] += in.at(c, i) * in.at(c, i);
                    outEnergy[c] += out.at(c, i) * out.at(c, i);
                }
        }
        std::vector<double> db;
        // Half the amplitude is a quarter of the energy, 10 * log10(0.25) = -6.02 dB. The 1e-30
        // keeps the logarithm finite for a silent output; `blocks` must be at least 1, or the
        // input energy is zero too.
        for (int32_t c = 0; c < 2; ++c) db.push_back(10.0 * std::log10((outEnergy[c] + 1e-30) / inEnergy[c]));
        return db;
    }

    TempRoot root_;
    int64_t phase_ = 0;
};

TEST_F(AfeControlPlaybackTest, UserEqualiserBandsLevelsAndRanges) {
    LogCapture log;
    auto afe = make();
    ASSERT_TRUE(afe->playback().userEq) << log.dump();
    voxdsp::UserEqInfo info;
    ASSERT_EQ(afe->getUserEqInfo(&info), 0);
    EXPECT_EQ(info.numBands, 3);
    EXPECT_EQ(info.rangeMin, -12);
    EXPECT_EQ(info.rangeMax, 12);
    EXPECT_EQ(info.defaultStep, 2);
    EXPECT_TRUE(log.contains("getUserEqInfo : User EQ Info NumBands: 3 \t RangeMin: -12 \t RangeMax: 12 \t DefaultStepSize: 2"));
    EXPECT_NEAR(gainDb(*afe, 1000.0)[0], 0.0, 0.2);

    // Band 0's biquad takes half the level: 12 steps are +6 dB at its centre.
    EXPECT_EQ(afe->setUserEQ(0, 12), 0);
    EXPECT_TRUE(log.contains("setUserEQ: band=0, Level=12"));
    for (double g : gainDb(*afe, 1000.0)) EXPECT_NEAR(g, 6.0, 0.3);
    // Bands run from 0 to 2 and levels from -12 to 12: a bad band answers 2, a bad level 3.
    EXPECT_EQ(afe->setUserEQ(3, 0), 2);
    EXPECT_EQ(afe->setUserEQ(-1, 0), 2);
    EXPECT_EQ(afe->setUserEQ(1, 13), 3);
    EXPECT_TRUE(log.contains("setUserEQ: Unknown Band"));
    EXPECT_TRUE(log.contains("setUserEQ: Unknown Level"));
    EXPECT_EQ(afe->playback().userEq->bandLevel(1), 0);

    // Speech plays flat and the levels come back after it.
    afe->setInTTS(1);
    EXPECT_NEAR(gainDb(*afe, 1000.0)[0], 0.0, 0.3);
    afe->setInTTS(0);
    EXPECT_NEAR(gainDb(*afe, 1000.0)[0], 6.0, 0.3);

    // One unknown band refuses the whole request.
    voxdsp::UserEqBandLevels out;
    // Band 0 is valid and listed first, yet it must keep its 12, so no level may be applied before
    // the whole list has been checked.
    EXPECT_EQ(afe->setUserEq({{0, -4}, {4, 2}}, &out), 2);
    EXPECT_TRUE(log.contains("setUserEq :   Unknown Band 4 "));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(afe->playback().userEq->bandLevel(0), 12);
    // Levels are clamped into the range; the answer lists every band.
    ASSERT_EQ(afe->setUserEq({{0, -40}, {1, 5}}, &out), 0);
    // Unlike setUserEQ, which refused 13, this call turns -40 into -12, which the 0.5 scaling
    // makes -6 dB at 1000 Hz. Band 2 was not asked for and is still reported.
    EXPECT_EQ(out, voxdsp::UserEqBandLevels({{0, -12}, {1, 5}, {2, 0}}));
    EXPECT_NEAR(gainDb(*afe, 1000.0)[0], -6.0, 0.3);

    out.clear();
    EXPECT_EQ(afe->resetUserEq({1, 7}, &out), 2);
    EXPECT_TRUE(log.contains("resetUserEq :   Unknown Band 7 "));
    EXPECT_EQ(afe->playback().userEq->bandLevel(1), 5) << "nothing reset";
    out.clear();
    ASSERT_EQ(afe->resetUserEq({0}, &out), 0);
    EXPECT_EQ(out, voxdsp::UserEqBandLevels({{0, 0}, {1, 5}, {2, 0}}));
    EXPECT_EQ(afe->playback().userEq->bandLevel(0), 0);
    EXPECT_NEAR(gainDb(*afe, 1000.0)[0], 0.0, 0.3);
}

TEST_F(AfeControlPlaybackTest, CrossoverFiltersAndVolumeCurves) {
    LogCapture log;
    auto afe = make();
    ASSERT_TRUE(afe->playback().crossover) << log.dump();
    // A fourth-order low pass at 200 Hz on channel content 1 (channel 0) only.
    const int32_t lowPass[] = {1, 200, 0, 4, 1};
    // The record is a count followed by four words per entry: frequency, filter type, order and
    // content. Type 0 is the low pass, 1 the high pass and 7 the bypass.
    afe->setCrossoverConfig(lowPass);
    EXPECT_TRUE(log.contains("CROSSOVER: API called to set a crossover config for 1 config."));
    auto db = gainDb(*afe, 4000.0);
    // 4000 Hz is more than four octaves above 200 Hz, and a fourth-order filter falls about 24 dB
    // per octave, so -60 dB leaves a wide margin.
    EXPECT_LT(db[0], -60.0);
    EXPECT_NEAR(db[1], 0.0, 0.2);
    // Content 0 means the current channel; an unknown filter type becomes bypass.
    const int32_t highPassCurrent[] = {1, 1000, 1, 4, 0};
    afe->setCrossoverConfig(highPassCurrent);
    db = gainDb(*afe, 100.0);
    // Channel 0 is still current from the call before, so it alone gets the high pass; 100 Hz lies
    // a decade below 1000 Hz, about 80 dB down.
    EXPECT_LT(db[0], -50.0);
    EXPECT_NEAR(db[1], 0.0, 0.2);
    const int32_t unknownType[] = {1, 1000, 5, 4, 1};
    afe->setCrossoverConfig(unknownType);
    EXPECT_TRUE(log.contains("setCrossoverConfig: In bypass (BP_BYPASS)."));
    EXPECT_NEAR(gainDb(*afe, 100.0)[0], 0.0, 0.2);
    // An invalid content applies to every channel, with the block's warning.
    const int32_t badContent[] = {1, 500, 0, 4, 9};
    afe->setCrossoverConfig(badContent);
    EXPECT_TRUE(log.contains("Content-to-index mapping: Invalid channel content selected."));
    db = gainDb(*afe, 8000.0);
    EXPECT_LT(db[0], -60.0);
    EXPECT_LT(db[1], -60.0);
    // No entry: the current channel (still 0) goes back to unfiltered.
    const int32_t none[] = {0};
    afe->setCrossoverConfig(none);
    EXPECT_TRUE(log.contains("setCrossoverConfig: freq = 0 filter type = 7 order = 4 channel type = 0"));
    db = gainDb(*afe, 8000.0);
    EXPECT_NEAR(db[0], 0.0, 0.2);
    // Channel 1 keeps its low pass from the call with the invalid content, which shows that the
    // empty record touched one channel.
    EXPECT_LT(db[1], -60.0);
    // A count past the record's eight entries reads no further than them.
    std::vector<int32_t> many(33, 0);
    // 33 words are the count and eight entries of four, so a count of 40 taken literally would run
    // past the vector.
    many[0] = 40;
    for (int32_t i = 0; i < 8; ++i) {
        many[1 + 4 * i] = 20000;
        many[2 + 4 * i] = 7;
        many[3 + 4 * i] = 4;
        many[4 + 4 * i] = 2;
    }
    afe->setCrossoverConfig(many.data());
    EXPECT_TRUE(log.contains("CROSSOVER: 40 configurations asked, 8 applied"));
    // The entries carry type 7 for content 2, so channel 1 is back to unfiltered and both channels
    // are now in bypass.
    EXPECT_NEAR(gainDb(*afe, 8000.0)[1], 0.0, 0.2);

    // The tuple volume curve: the gains of stream type 0 follow the volume.
    const auto curve = curveRecord(0, -6.0f);
    afe->setTupleVolumeCurve(curve.data());
    EXPECT_TRUE(log.contains("\tnum_configs:1"));
    // All 31 gains of the curve are -6 dB, so the reading does not depend on which step volume 50
    // selects.
    afe->setSpeakerVolumeIndex(50);
    EXPECT_FLOAT_EQ(afe->playback().crossover->gainDb(), 0.0f) << "no offsets while bypassed";
    afe->setCrossoverConfig(lowPass);
    // Putting a filter back on channel 0 ends the bypass, and the stored curve takes effect
    // without another volume change.
    EXPECT_FLOAT_EQ(afe->playback().crossover->gainDb(), -6.0f);
    // Channel 1 has no filter, so it shows the curve's gain alone. 60 settling blocks, 480 ms,
    // give the level time to arrive.
    EXPECT_NEAR(gainDb(*afe, 100.0, 60)[1], -6.0, 0.3);
    afe->setTupleVolumeCurve(nullptr);
    EXPECT_FLOAT_EQ(afe->playback().crossover->gainDb(), -6.0f);
}

TEST_F(AfeControlPlaybackTest, RoomEqualiserSetsAndMonoGeneratorBalance) {
    LogCapture log;
    auto afe = make();
    ASSERT_TRUE(afe->playback().roomEq) << log.dump();
    ASSERT_TRUE(afe->playback().monoGen);
    EXPECT_NEAR(gainDb(*afe, 1000.0)[0], 0.0, 0.2);

    afe->setRoomEQ(1);
    EXPECT_TRUE(log.contains("RoomEQ Updated. OldRoomEQ:0, NewRoomEQ:1 (1 coef channels)"));
    EXPECT_EQ(afe->roomEqIndex(), 1);
    for (double g : gainDb(*afe, 1000.0)) EXPECT_NEAR(g, -6.02, 0.1);
    // A set per channel.
    afe->selectRoomEQ(2);
    EXPECT_TRUE(log.contains("RoomEQ Updated. OldRoomEQ:1, NewRoomEQ:2 (2 coef channels)"));
    for (double g : gainDb(*afe, 1000.0)) EXPECT_NEAR(g, -12.04, 0.1);
    // The current set again changes nothing; sets that do not exist or are
    // too short for one channel are refused.
    const size_t updates = log.count("RoomEQ Updated.");
    afe->selectRoomEQ(2);
    afe->selectRoomEQ(4);
    afe->selectRoomEQ(-1);
    afe->selectRoomEQ(3);
    EXPECT_EQ(log.count("RoomEQ Updated."), updates);
    EXPECT_EQ(log.count("Room EQ Selected is not supported"), 3u);
    EXPECT_TRUE(log.contains("RoomEQ: set 3 holds 10 coefficients, 20 per channel needed"));
    EXPECT_EQ(afe->roomEqIndex(), 2);
    // The detected room mode is now compared with the selected set.
    int32_t result = -1;
    ASSERT_EQ(afe->registerRoomDetectionCallback([](int32_t) {}, &result), 1);
    // Set 2 is selected, so mode 2 answers 0 for a match and mode 0 answers 1.
    EXPECT_EQ(afe->notifyRoomMode(2), 0);
    EXPECT_EQ(afe->notifyRoomMode(0), 1);
    // Back to the unity set, or the balance readings below would start from -12.04 dB.
    afe->selectRoomEQ(0);

    // Balance: content 1 is the left output, 2 the right.
    afe->setMonoGenMixerGain(2, -6.0f);
    auto db = gainDb(*afe, 1000.0);
    EXPECT_NEAR(db[0], 0.0, 0.2);
    EXPECT_NEAR(db[1], -6.0, 0.2);
    afe->setMonoGenMixerGain(4, -20.0f);
    EXPECT_TRUE(log.contains("Content-to-index mapping: Invalid channel content selected."));
    EXPECT_TRUE(log.contains("MONO GEN MIXER: Invalid channel selected."));
    afe->setMonoGenMixerGain(1, 3.0f);  // a boost is refused by the mixer
    db = gainDb(*afe, 1000.0);
    EXPECT_NEAR(db[0], 0.0, 0.2);
    EXPECT_NEAR(db[1], -6.0, 0.2);
    // With playback processing bypassed the gain is still stored.
    afe->setPlaybackDevices(64);
    afe->setMonoGenMixerGain(1, -3.0f);
    EXPECT_TRUE(log.contains("MONO GEN MIXER: Warning, playback bypassed but API is called."));
    afe->setPlaybackDevices(1);
    EXPECT_NEAR(gainDb(*afe, 1000.0)[0], -3.0, 0.2);
}

// The leveller follows the volume, speech, alarms and the content type; its
// latency is its limiter's look-ahead and the leveller's delay.
TEST_F(AfeControlPlaybackTest, LevellerFollowsTheDeviceState) {
    std::string music = "[", speech = "[";
    for (int32_t i = 0; i <= 30; ++i) {
        // Both tables have 31 entries but different slopes, music from -60 to 0 and speech from
        // -40 to -10. They agree only at index 20, so another index tells which table was read.
        music += std::to_string(2 * i - 60) + (i < 30 ? "," : "]");
        speech += std::to_string(i - 40) + (i < 30 ? "," : "]");
    }
    // Replaces the file from SetUp with a chain of just the leveller, and has to come before
    // make(), which configures from it.
    root_.writeFile("/cfg/AFE.cfg", R"({
        "Hardware Definition" : { "Name" : "control", "Num Mics" : 0, "Num Speakers" : 2 },
        "Global Definition" : { "Num Max Speakers" : 5, "Num Max Refs" : 2, "Num Internal Speakers" : 2 },
        "Path Definition" : { "Playback" : { "Algorithms" : { "AVL" : "Lev" } } },
        "Algorithm Definition" : { "Lev" : { "Bypass AVL" : false, "Bypass Limiter" : false,
            "AVL_music_volTab" : )" + music + R"(, "AVL_TTS_volTab" : )" + speech + R"( } } })");
    LogCapture log;
    auto afe = make();
    ASSERT_TRUE(afe->playback().avl) << log.dump();
    // A reference into the front end, so the effect of each control call below can be read from it
    // directly.
    const voxdsp::AutomaticVolumeLeveling::Leveller &avl = *afe->playback().avl;
    afe->setSpeakerVolumeIndex(50);
    // Volume 50 of 100 is index 15 of 30: the music table gives 2 * 15 - 60 = -30 and the speech
    // table 15 - 40 = -25.
    EXPECT_EQ(avl.deviceIndex(), 15);
    EXPECT_EQ(avl.volumeDb(), -30);
    afe->setInTTS(1);
    EXPECT_EQ(avl.volumeDb(), -25) << "the speech table";
    afe->setInTTS(0);
    afe->setInAlarm(1);
    EXPECT_EQ(avl.volumeDb(), -30);
    afe->setMusicAVLOnOff(1);
    EXPECT_TRUE(avl.enabledForMusic);
    afe->setMusicAVLOnOff(0);
    EXPECT_FALSE(avl.enabledForMusic);
    afe->setAVLContentType(2);
    afe->forceAVLcontentType(3);
    EXPECT_TRUE(log.contains("GenericAFE::forceAVLcontentType(): AVL content type: 3"));
    afe->setInAVLMode(1);
    EXPECT_EQ(afe->getAVLLatencySamples(), avl.limiter().getLatency() + 768);
    // Shows that the limiter adds a delay of its own; with zero the sum above would hold without
    // testing it.
    EXPECT_GT(afe->getAVLLatencySamples(), 768);
}

// Spatial audio adds its delay to the playback latency while it is enabled;
// the enable it is given takes effect at the next speaker block.
TEST_F(AfeControlPlaybackTest, SpatialAudioAddsItsDelayToThePlaybackLatency) {
    root_.writeFile("/cfg/zero.json", gainSet(0.0f));
    root_.writeFile("/cfg/AFE.cfg", R"({
        "Hardware Definition" : { "Name" : "control", "Num Mics" : 0, "Num Speakers" : 2 },
        "Global Definition" : { "Num Max Speakers" : 5, "Num Max Refs" : 2, "Num Internal Speakers" : 2 },
        "Path Definition" : { "Playback" : { "Algorithms" : {
            "SpatialAudioProcessing" : "Spatial", "Playback Latency" : "Latency" } } },
        "Algorithm Definition" : {
            "Spatial" : {
                "Global Setting" : { "enable" : true, "bypass" : false, "add center to left and right" : true },
                "Center Channel Extractor" : { "enable" : true, "downmix" : true, "low latency" : true,
                                               "magnitude sensitivity" : 0.175, "phase sensitivity" : 2.0 },
                "Crossover High" : { "External Config" : [ "room_unity.json" ] },
                "Crossover Low" : { "External Config" : [ "room_unity.json" ] },
                "Cross Talk Canceler" : { "Filter type" : "IIR",
                                          "Ipsi Filter IIR" : { "External Config" : [ "room_unity.json" ] },
                                          "Contra Filter IIR" : { "External Config" : [ "zero.json" ] } },
                "Cross Talk Canceler Delay" : { "Delay in samples" : 3 },
                "Center Channel Delay" : { "Delay in samples" : 9 },
                "Bypass Delay" : { "Delay in samples" : 480 } },
            "Latency" : { "Normal Mode" : 25, "Low Latency Mode" : 8 } } })");
    LogCapture log;
    auto afe = make();
    ASSERT_TRUE(afe->playback().spatial) << log.dump();
    // 25 ms of normal mode plus 480 samples at 48000 Hz, which is 10 ms.
    EXPECT_FLOAT_EQ(afe->getPlaybackLatencyMs(), 35.0f);
    EXPECT_TRUE(log.contains("getPlaybackLatencyMs: Spatial Audio Processing is enabled, adding latency of 10.000000 ms "
                             "to existing AFE latency"));
    EXPECT_TRUE(log.contains("getPlaybackLatencyMs: Mode: Regular\tLatencyMs: 35.0000"));
    afe->setPlaybackLowLatencyMode(1);
    EXPECT_FLOAT_EQ(afe->getPlaybackLatencyMs(), 18.0f);
    afe->setPlaybackLowLatencyMode(0);
    afe->setSpatialAudioEffectEnable(0);
    EXPECT_FLOAT_EQ(afe->getPlaybackLatencyMs(), 35.0f) << "not before the next block";
    // Run for its side effect: one block without settling lets the pending disable take effect,
    // and the gain is ignored.
    gainDb(*afe, 1000.0, 0, 1);
    EXPECT_FLOAT_EQ(afe->getPlaybackLatencyMs(), 25.0f);
    EXPECT_TRUE(log.contains("getPlaybackLatencyMs: Spatial Audio Processing is disabled, no additional latency added "
                             "to existing AFE latency"));
}

}  // namespace
