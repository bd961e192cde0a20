// Records of room adaptation, residual echo suppression and false wake-word prevention.
#include "voxdsp/conf_room_res.h"

#include <gtest/gtest.h>

#include "record_fixture.h"
#include "ujo_log.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

// Fixture for the room and echo records. Besides the files it keeps a filter bank, because the
// room adaptation reader takes one as an argument.
class RoomResRecords : public voxdsp::testing::RecordTest {
protected:
    void SetUp() override {
        // The network has two layers, 4 to 8 and 8 to 3. Its weight lists are far shorter than
        // those sizes imply, and "Tanh" is a name the reader does not know; the test below depends
        // on both.
        writeConfigFile("rad_dnn.json", R"({"ModelName":"room","InputSize":4,"OutputSize":3,"Width":8,
            "ScalingVector":[1,2,3,4],"MeanVector":[0.5],"LayerDefs":[
            {"InputSize":4,"OutputSize":8,"ActivationType":"Relu","Weights":[1,2],"bias":[0.5]},
            {"InputSize":8,"OutputSize":3,"ActivationType":"Tanh","Weights":[3],"bias":[]}]})");
        load("room_res_records.cfg");
        bank_.m_fftLen = 256;
        bank_.m_deciRate = 64;
    }
    // It is filled by hand in SetUp with an FFT length of 256 and a decimation of 64, not read
    // from a block.
    ConfDFTFilterBank bank_;
};

TEST_F(RoomResRecords, RoomAdaptationWithItsCancellerAndNetwork) {
    LogCapture log;
    RadConfig rad;
    // The first number is the total of mics and appears in the log next to the two mics that the
    // block selects.
    readAutoRad(config_, 4, 2, 16000, bank_, block("RAD"), &rad);
    ASSERT_EQ(rad.micIndexes.count, 2);
    EXPECT_EQ(rad.micIndexes.ints()[1], 2);
    EXPECT_EQ(rad.spkIndexes.ints()[0], 1);
    EXPECT_EQ(rad.m_erleThreshold, 12.5f);
    EXPECT_TRUE(rad.m_roomDetLogEnable);
    EXPECT_EQ(rad.roomDetHysteresis, 0.1f);
    EXPECT_TRUE(rad.m_separateRadAecDefined);
    // The canceller exists only if the block defines a separate one. The plain block below leaves
    // this pointer null, so code must check it before use.
    ASSERT_NE(rad.rrc.rrcAec, nullptr);
    EXPECT_EQ(rad.rrc.firstTailLength, 7);
    EXPECT_EQ(rad.m_erleComputeHighBand, 60);
    EXPECT_EQ(rad.dnn.modelName, "room");
    EXPECT_EQ(rad.dnn.scalingVector.size(), 4u);
    ASSERT_EQ(rad.dnn.numLayers, 2);
    // Relu is stored as 3. Unknown names become 0, as the second layer shows with Tanh.
    EXPECT_EQ(rad.dnn.layers[0].activation, 3);
    EXPECT_EQ(rad.dnn.layers[1].activation, 0) << "an unknown activation is Linear";
    // The weights are kept as listed. Two values are stored where a full layer would have 4 x 8 =
    // 32, and nothing is filled in.
    EXPECT_EQ(rad.dnn.layers[0].weights, (std::vector<float>{1, 2}));
    EXPECT_TRUE(log.contains("RAD: Num Mics = 2, Total Mics: 4"));
    EXPECT_TRUE(log.contains("RAD DNN Config File: rad_dnn.json"));
    EXPECT_TRUE(log.contains("InSize: 8, OutSize: 3, ActType:0"));
    EXPECT_TRUE(log.contains("m_erleThreshold: 12.500000"));

    LogCapture plainLog;
    RadConfig plain;
    // The marker 77 shows whether the network part was touched. Its file does not exist, so the
    // reader logs NOT FOUND and the marker must remain.
    plain.dnn.inputSize = 77;
    readAutoRad(config_, 1, 1, 16000, bank_, block("RAD Plain"), &plain);
    EXPECT_FALSE(plain.m_separateRadAecDefined);
    EXPECT_EQ(plain.rrc.rrcAec, nullptr) << "no canceller is read";
    EXPECT_EQ(plain.dnn.inputSize, 77) << "a missing network file leaves the record";
    EXPECT_TRUE(plainLog.contains("/vendor/etc/audio-algorithms/absent.json NOT FOUND"));
}

TEST_F(RoomResRecords, SuppressorTypesReadTheirOwnKeys) {
    // Each row gives the values expected after a read by that type. A -1 means that the type does
    // not read the key and the starting value must remain.
    struct Case {
        const char *name;
        int32_t upperBins;
        float pwrMax;
        int32_t rampUp;
    } cases[] = {
        {kResFrequencyMaskingLite, 4, -1.0f, 32},
        {kResVires, -1, 80.0f, 16},
    };
    for (const Case &c : cases) {
        ResConfig res;
        // Both fields start at -1 so that a key the type ignores can be told from one it reads.
        // The Lite type changes only the first of them, Vires only the second.
        res.attenuateUpperBinCount = -1;
        res.sslPlaybackPwrMax = -1.0f;
        const char *type = nullptr;
        readResidualEchoSuppressor(block(c.name), &res, &type);
        EXPECT_STREQ(type, c.name);
        EXPECT_EQ(res.attenuateUpperBinCount, c.upperBins) << c.name;
        EXPECT_EQ(res.sslPlaybackPwrMax, c.pwrMax) << c.name;
        EXPECT_EQ(res.sslPlaybackRampUp, c.rampUp) << c.name;
    }
    LogCapture log;
    ResConfig lite;
    // The type name is optional: a null pointer is accepted when the caller does not want it.
    readResidualEchoSuppressor(block(kResFrequencyMaskingLite), &lite, nullptr);
    EXPECT_TRUE(lite.bypass);
    EXPECT_EQ(lite.numVolume, 3);
    // The table has as many entries as numVolume, 3 in this block.
    EXPECT_EQ(lite.statHigh.count, 3);
    EXPECT_EQ(lite.sslRefSmoothingConst, 0.998f);
    EXPECT_TRUE(log.contains("res type = Frequency Masking Lite RES"));
    EXPECT_TRUE(log.contains("RES: Parsing EES parameters from AFE.cfg"));
    EXPECT_TRUE(log.contains("Failed finding tag 'eesGainFactor' in node 'Frequency Masking Lite RES'"));

    ResConfig vires;
    readResidualEchoSuppressor(block(kResVires), &vires, nullptr);
    EXPECT_TRUE(vires.sharedResMasks);
    EXPECT_EQ(vires.statHighLoud, 0.52f);

    ResConfig kkt;
    // The starting value 1 would be replaced if this type read the key.
    kkt.numVolume = 1;
    readResidualEchoSuppressor(block(kResKkt), &kkt, nullptr);
    EXPECT_EQ(kkt.numVolume, 1) << "KKT does not read numVolume";
    EXPECT_EQ(kkt.attenuationPerBand.count, 2);
    EXPECT_EQ(kkt.attenuationPerBandEchoOnly[0], 0.9f);
    EXPECT_EQ(kkt.numLowBands, 5);

    ResConfig fm;
    // This type finds eesGainFactor with one entry, while the Lite block lacks it and only causes
    // a logged line.
    readResidualEchoSuppressor(block(kResFrequencyMasking), &fm, nullptr);
    EXPECT_EQ(fm.farTh[1], 5.0f);
    EXPECT_EQ(fm.eesGainFactor.count, 1);
}

// The library starts a worker thread when it loads, so each process-ending
// case runs in a freshly executed copy of this program (a forked child could
// inherit a lock the worker held).
TEST_F(RoomResRecords, ProcessEndingConfigurationErrors) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The messages are matched on stderr, so the level is raised before the children are started.
    ujoLog_setLevel(UJO_LOG_VERBOSE);
    // The readers take different records, so each case wraps its own in a function that creates
    // the record and reads into it. That work happens in the child process.
    struct Case {
        const char *block;
        std::function<void(const JsonNode *)> read;
        const char *message;
    } cases[] = {
        {"Odd RES", [](const JsonNode *n) { ResConfig r; readResidualEchoSuppressor(n, &r, nullptr); },
         "Error: Unknown RES Type / RES Type not supported"},
        {"FWW Zero Hangover", [](const JsonNode *n) { FalseWWPreventionConfig r; readFalseWwPrevention(n, &r); },
         "Error: Decision Hangover Frames for SB-DTD should be at least 1."},
        {"FWW Two Parameters", [](const JsonNode *n) { FalseWWPreventionConfig r; readFalseWwPrevention(n, &r); },
         "Error: While parsing False WW Prevention block, expected 3 parameters for SB-DTD, received 2"},
    };
    for (const Case &c : cases) {
        const JsonNode *node = block(c.block);
        // Status 0 together with the message proves that the reader stopped the process. The 99 is
        // reached only if it returned, as it would for a hangover of 1 or more or for a row with
        // all three parameters.
        EXPECT_EXIT(
            {
                c.read(node);
                std::exit(99);
            },
            ::testing::ExitedWithCode(0), c.message)
            << c.block;
    }
    ujoLog_setLevel(-1);
}

TEST_F(RoomResRecords, WakeWordSuppressor) {
    LogCapture log;
    ConfSBWWRES res;
    readSbWwRes(config_, 1, block("WW RES"), &res);
    // The mic index is stored just as the block gives it, and the total of 1 in the log is the
    // number passed by the caller.
    EXPECT_EQ(res.micIndexes.ints()[0], 1);
    EXPECT_EQ(res.m_serThreshold, 6.0f);
    EXPECT_EQ(res.m_bndGrpBW, 500);
    EXPECT_EQ(res.enableAboveVolume, 4);
    EXPECT_TRUE(log.contains("RES: Num Mics = 1, Total Mics: 1"));
    EXPECT_TRUE(log.contains("ConfSBWWRES m_serThreshold: 6.0000"));
    EXPECT_TRUE(log.contains("ConfSBWWRES m_erleHistTail: 1.50"));
}

TEST_F(RoomResRecords, FalseWakeWordPrevention) {
    LogCapture log;
    FalseWWPreventionConfig fww;
    readFalseWwPrevention(block("FWW"), &fww);
    EXPECT_TRUE(fww.m_enable);
    EXPECT_FALSE(fww.m_enableDTD);
    // With detection off the parameter list stays empty and the default encoding state is true.
    // The second record below has it on and gets false.
    EXPECT_TRUE(fww.dtdParameters.empty());
    EXPECT_TRUE(fww.defaultEncodingState);
    EXPECT_EQ(fww.m_holdThres, 0.7f);
    EXPECT_EQ(fww.singleTalk(0), 11.0f);
    EXPECT_EQ(fww.doubleTalk(0), 21.0f);
    // Thresholds are looked up under a separate key for a volume. The one for volume 50 is missing
    // and logged, yet the entries at both ends, index 0 and index 9, are still read.
    EXPECT_EQ(fww.singleTalk(9), 110.0f);
    EXPECT_EQ(fww.doubleTalk(9), 210.0f);
    EXPECT_TRUE(log.contains("Failed finding tag 'Single talk threshold volume 50' in node 'FWW'"));
    EXPECT_TRUE(log.contains("m_enable          = 1"));

    FalseWWPreventionConfig dtd;
    readFalseWwPrevention(block("FWW DTD"), &dtd);
    EXPECT_TRUE(dtd.m_enableDTD);
    // Three frames satisfy the minimum of 1 that the error test above probes from below.
    EXPECT_EQ(dtd.dtdHangoverFrames, 3);
    EXPECT_FALSE(dtd.defaultEncodingState);
    ASSERT_EQ(dtd.dtdParameters.size(), 2u);
    // Each row must hold three parameters, so index 2 is the last one of the second row.
    EXPECT_EQ(dtd.dtdParameters[1][2], 6.0f);
}

}  // namespace
