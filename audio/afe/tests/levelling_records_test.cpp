// Volume levelling records.
#include "voxdsp/conf_levelling.h"

#include <gtest/gtest.h>

#include <string>

#include "record_fixture.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

// Joins `count` consecutive integers starting at `first`: steps(3, 100) gives "100, 101, 102". No
// separator precedes the first value or follows the last, so the text fits inside a JSON array as
// it stands.
std::string steps(int count, int first) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? ", " : "") + std::to_string(first + i);
    return text;
}

class LevellingRecords : public voxdsp::testing::RecordTest {
protected:
    void SetUp() override {
        // The "Vol" row follows three filler rows and holds 31 values, 100 to 130, so a value
        // taken from this file cannot be mistaken for one from the JSON tables below.
        std::string table = "row1\nrow2\nrow3\nVol," + steps(31, 100) + "\n";
        // Stripping the blanks leaves bare commas. The i-- makes the loop look again at the
        // character that moved into the gap.
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i] == ' ') table.erase(i--, 1);
        writeConfigFile("voltab.csv", table);
        // "AVL" lists 30 music values, one short of the 31 the parser wants, and names no table
        // file. "AVL File" leaves both lists empty and names the CSV written above.
        writeConfigFile("AFE.cfg", R"({"Algorithm Definition":{
          "AVL":{"Bypass AVL":false,"AVL_music_volTab":[)" + steps(30, 0) + R"(],"AVL_TTS_volTab":[)" + steps(31, 10) +
                                       R"(],"AVL_Music_volPercentTab":[10,20],"attackTime_video":5,"maxGain_music":[6,7]},
          "AVL File":{"Bypass AVL":true,"Bypass Limiter":false,"AVL_music_volTab":[],"AVL_TTS_volTab":[],
                      "AVL_volTab_file_OnDevice":"/vendor/etc/audio-algorithms/voltab.csv"},
          "NDVC":{"bypass":true,"attackTime":1,"volumeHysteresisTime":2,"maxVolume":30,"mode":2,"sensitivityFactor":0.5,
                  "sensitivityTable":[1,2,3],"voip_volTab":[4],"music_volTab":[],"TTS_volTab":[5,6],"default_volTab":[7],
                  "voipFarEndSNRThresh":12,"voipFarEndPauseMaxDuration":3}}})");
        ASSERT_NE(config_.parse(kAfeConfigDirectory, kAfeConfigFileName), nullptr);
        config_.locateDefinitions();
    }
};

TEST_F(LevellingRecords, AvlTablesDefaultsAndDump) {
    LogCapture log;
    AutomaticVolumeLeveling::Config avl;
    AlignedBuffer music, tts, percent;
    parseAvlConfig(block("AVL"), &avl, &music, &tts, &percent);
    // The short list still gives a full table: index 29 holds the last configured value, and index
    // 30, which has none, is 0.
    ASSERT_EQ(music.count, 31);
    EXPECT_EQ(music.ints()[29], 29);
    EXPECT_EQ(music.ints()[30], 0);
    EXPECT_EQ(tts.ints()[30], 40);
    EXPECT_EQ(percent.count, 2);
    EXPECT_EQ(avl.attackTime[AutomaticVolumeLeveling::kVideo], 5.0f);
    // Only attackTime_video is configured, so this -1 and the 1 of upCompThresh below are
    // defaults, as is the limiter bypass.
    EXPECT_EQ(avl.attackTime[AutomaticVolumeLeveling::kFb], -1.0f);
    EXPECT_EQ(avl.upCompThresh[AutomaticVolumeLeveling::kMusic], 1.0f);
    EXPECT_EQ(avl.maxGain[AutomaticVolumeLeveling::kMusic][1], 7.0f);
    EXPECT_TRUE(avl.bypassLimiter);
    EXPECT_TRUE(log.contains("VolTab_Music: We need 31 coefficients but config has 30"));
    EXPECT_TRUE(log.contains("Volume Table File Name not Found"));
    EXPECT_TRUE(log.contains("Bypass Limiter:true"));
    EXPECT_TRUE(log.contains("30: 0"));
}

TEST_F(LevellingRecords, VolumeTableFileReplacesTheMusicTable) {
    LogCapture log;
    AutomaticVolumeLeveling::Config avl;
    AlignedBuffer music, tts, percent;
    parseAvlConfig(block("AVL File"), &avl, &music, &tts, &percent);
    EXPECT_TRUE(avl.bypass);
    EXPECT_FALSE(avl.bypassLimiter);
    // The block's own list is empty, so these come from the file: 100 first and 100 + 30 = 130
    // last.
    EXPECT_EQ(music.ints()[0], 100);
    EXPECT_EQ(music.ints()[30], 130);
    EXPECT_TRUE(log.contains("AVL Volume Table File open Successful"));
    EXPECT_TRUE(log.contains("AVL Parse Volume Table, title: Vol"));
    EXPECT_FALSE(log.contains("Error Parsing AVL Volume Table"));
    AlignedBuffer table;
    // A file that cannot be opened is reported by a count of 0 and a log line.
    EXPECT_EQ(readAvlVolumeTableFile("/vendor/etc/audio-algorithms/absent.csv", 4, &table), 0);
    EXPECT_TRUE(log.contains("AVL Volume Table File open Failed"));
}

TEST_F(LevellingRecords, NoiseDependentVolumeControl) {
    ConfNDVC ndvc;
    parseNDVCConfig(block("NDVC"), &ndvc);
    EXPECT_TRUE(ndvc.bypass);
    EXPECT_EQ(ndvc.volumeHysteresisTime, 2.0f);
    EXPECT_EQ(ndvc.maxVolume, 30u);
    EXPECT_EQ(ndvc.mode, 2u);
    EXPECT_EQ(ndvc.sensitivityTable.count, 3);
    EXPECT_EQ(ndvc.TTS_volTab[1], 6.0f);
    float snr = 0, pause = 0;
    // The far-end pair sits in the same block but is read by its own parser into plain floats, not
    // into ConfNDVC.
    parseVoipFarEndConfig(block("NDVC"), &snr, &pause);
    EXPECT_EQ(snr, 12.0f);
    EXPECT_EQ(pause, 3.0f);
}

}  // namespace
