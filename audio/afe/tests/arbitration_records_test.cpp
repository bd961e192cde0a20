// Serial ARA, AEC/ARA utilities, FBF_V2 noise files, device arbitration,
// SPL meter and report bypass records.
#include "voxdsp/conf_arbitration.h"

#include <gtest/gtest.h>

#include "record_fixture.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

// The tests share one configuration whose blocks are small and independent, each parser being
// handed its own block. Some keys and one file are left out so that the fallbacks can be checked.
class ArbitrationRecords : public voxdsp::testing::RecordTest {
protected:
    void SetUp() override {
        // One coefficient per line with a trailing comma. The diffuse.txt named in FBF_V2 is not
        // written, which sets up the missing-file case.
        writeConfigFile("normal.txt", "0.5,\n0.25,\n");
        writeConfigFile("AFE.cfg", R"({"Algorithm Definition":{
          "SerialARA":{"stepSizeErrorScale":0.5,"Enable VSS":true,"Ord2 to Ord1 ratio Percent":40,"Gain step":0.1,
                       "TailLen":10,"Max gain ARA No Playback":6,"ReferenceTargetBeamSelector":"RefTar"},
          "RefTar":{"Num Frames For Transition":5,"Power threshold for ref":1,"Power threshold for tar":2,"Smoothing factor alpha":0.5},
          "SerialARA_EXT":{"stepSizeErrorScale":0.25},
          "Utils":{"Mic Alpha":0.5,"Training Duration Seconds":30,"Frames In One Second":100,"Mic Power Scale Factor":2},
          "FBF_V2":{"Num Taps":8,"NormalNoise Coefficients File Name":"normal.txt","DiffusedNoise Coefficients File Name":"diffuse.txt"},
          "VAD":{"Ambient Gain":-3,"Voice Gain":6},
          "VAD System":{"Ambient Gain":-3,"Voice Gain":6,"System Gain Available":true,"PGA Gain":12,"ADC Gain":1,
                        "AFE In Gain":2,"AFE Out Gain":3},
          "SPL":{"SPL Conversion Factor":94,"Num of Energy Values Per Sec":10,"Response Time":"fast","Reading Value":"peak"},
          "Report":{"bypass":true}}})");
        // Parsing has to succeed before the definitions are located and blocks are looked up. A
        // fatal failure in SetUp also keeps Google Test from running the test body.
        ASSERT_NE(config_.parse(kAfeConfigDirectory, kAfeConfigFileName), nullptr);
        config_.locateDefinitions();
        // The expected numBands of 128 is half of this transform length.
        bank_.m_fftLen = 256;
        bank_.m_deciRate = 64;
    }
    ConfDFTFilterBank bank_;
};

TEST_F(ArbitrationRecords, SerialAraWithAndWithoutTheSelector) {
    LogCapture log;
    ConfSB_AEC_ARA ara;
    // The selector is found by name: SerialARA's ReferenceTargetBeamSelector holds "RefTar", the
    // key of another block. That block states no beam count, so the 8 expected in m_numBeams comes
    // from this call's argument.
    parseSB_AEC_ARA(config_, 8, 16000, 4, bank_, block("SerialARA"), &ara);
    EXPECT_EQ(ara.m_stepSizeErrorScale, 0.5f);
    EXPECT_EQ(ara.m_ord2toOrd1RatioPercent, 40u);
    EXPECT_EQ(ara.maxGainNoPlayback, 6.0f);
    EXPECT_EQ(ara.numBands, 128);
    EXPECT_EQ(ara.settingsCount, 1);
    EXPECT_EQ(ara.cancellers[0].m_taiLen, 10);
    EXPECT_TRUE(ara.refTarSelectorPresent);
    EXPECT_EQ(ara.refTarSelector.m_numBeams, 8);
    EXPECT_EQ(ara.refTarSelector.m_smoothingFactorAlpha, 0.5f);
    EXPECT_TRUE(log.contains("ConfSB_AEC_ARA:"));
    ConfSB_AEC_ARA ext;
    // This block names no selector, so the parser must fall back to fixed beams and say so in the
    // log.
    parseSB_AEC_ARA(config_, 8, 16000, 4, bank_, block("SerialARA_EXT"), &ext);
    EXPECT_FALSE(ext.refTarSelectorPresent);
    EXPECT_TRUE(log.contains("Couldn't find RefTarBS file. Using fixed ref & tar beams"));
}

TEST_F(ArbitrationRecords, UtilsWordsAndBeamFormerNoise) {
    ConfAECARAUtilsV2 utils;
    parseAECARAUtilsV2(block("Utils"), &utils);
    // The words are read as float or as unsigned according to the setting: 0.5 through f, 30
    // through u. Reading through the other member would give the bit pattern, not the number.
    EXPECT_EQ(utils.words[13].f, 0.5f);
    EXPECT_EQ(utils.words[19].u, 30u);
    EXPECT_EQ(utils.words[23].u, 100u);
    EXPECT_EQ(utils.words[24].f, 2.0f);
    // A word without a setting in the block stays zero.
    EXPECT_EQ(utils.words[3].u, 0u);

    LogCapture log;
    AlignedBuffer normal, diffuse;
    diffuse.resize(1, 16);
    // A marker placed before parsing: if it is still there afterwards, the missing file did not
    // clear the buffer.
    diffuse[0] = 9.0f;
    ConfSBBeamFormerV2 fbf;
    parseSBBeamFormerV2(config_, block("FBF_V2"), 4, &normal, &diffuse, &fbf);
    EXPECT_EQ(fbf.m_numTaps, 8u);
    // FBF_V2 has no Num Beams key, so the field stays 0 and the lookup is logged.
    EXPECT_EQ(fbf.m_numBeams, 0u);
    EXPECT_EQ(fbf.normalNoise[1], 0.25f);
    EXPECT_EQ(fbf.diffusedNoise[0], 9.0f) << "a missing file keeps the old contents";
    EXPECT_TRUE(log.contains("Failed finding tag 'Num Beams' in node 'FBF_V2'"));
    EXPECT_TRUE(log.contains("File Not Found : /vendor/etc/audio-algorithms/diffuse.txt"));
}

TEST_F(ArbitrationRecords, DeviceArbitrationSplAndBypassFlags) {
    LogCapture log;
    ConfDeviceArbitration plain;
    // This block lacks the System Gain Available key, so the gains stay at 0 and nothing about
    // them is logged.
    parseDeviceArbitration(block("VAD"), &plain);
    EXPECT_FALSE(plain.setupSystemGain);
    EXPECT_EQ(plain.pgaGain_dB, 0.0f);
    EXPECT_FALSE(log.contains("setupSystemGain"));
    ConfDeviceArbitration system;
    parseDeviceArbitration(block("VAD System"), &system);
    EXPECT_EQ(system.pgaGain_dB, 12.0f);
    EXPECT_TRUE(log.contains("setupSystemGain    = True"));

    float factor = 0;
    uint32_t perSecond = 0;
    const char *response = nullptr, *reading = nullptr;
    parseSplMeter(block("SPL"), &factor, &perSecond, &response, &reading);
    EXPECT_EQ(factor, 94.0f);
    EXPECT_EQ(perSecond, 10u);
    EXPECT_STREQ(reading, "peak");
    // The two spaces before the value are part of the expected text.
    EXPECT_TRUE(log.contains("Response time of SPL Meter is  fast"));
    // Starts as false so that the true below can come only from the parser.
    bool bypass = false;
    parseNormalizedLevelReporting(block("Report"), &bypass);
    EXPECT_TRUE(bypass);
    EXPECT_TRUE(log.contains("m_byPass         = 1"));
}

}  // namespace
