// Equaliser records: external parametric EQs, user EQ, volume EQ, IIR EQs
// and coefficient sets.
#include "voxdsp/conf_equaliser.h"

#include <gtest/gtest.h>

#include <string>

#include "record_fixture.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

// Checks the parsers that read equaliser settings and coefficient sets from external files named
// in AFE.cfg blocks. The helpers generate the files from counting sequences, so an expected value
// follows from its position: element i of a coefficient set is i + 1, and biquad i of a parametric
// EQ has Fc 100 * (i + 1). The fixture writes the files, parses AFE.cfg and locates the
// definitions before a test asks for its block. The tests then compare how the parsers treat files
// of unequal length, missing keys, a wrong number of files and a file name prefix.
std::string numbers(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(i + 1);
    return text;
}

std::string coefficients(int count) { return "{\"Coefficients\":[" + numbers(count) + "]}"; }

std::string peq(int biquads) {
    std::string text = "{\"Bypass\":false,\"NumBiquads\":" + std::to_string(biquads) + ",\"Biquad Definitions\":[";
    for (int i = 0; i < biquads; ++i)
        text += std::string(i ? "," : "") + "{\"FilterType\":\"PEAK\",\"Fc\":" + std::to_string(100 * (i + 1)) +
                ",\"Q\":1,\"GaindB\":1}";
    return text + "]}";
}

class EqualiserRecords : public voxdsp::testing::RecordTest {
protected:
    void SetUp() override {
        writeConfigFile("acme_ch0.json", peq(4));
        writeConfigFile("acme_ch1.json", peq(8));
        writeConfigFile("set20.json", coefficients(20));
        writeConfigFile("set16.json", coefficients(16));
        writeConfigFile("set30.json", coefficients(30));
        // The delay key is in the first file and absent from the second, which gives the expected
        // delays 3 and 0.
        writeConfigFile("pcd0.json", R"({"Coefficients":[)" + numbers(40) + R"(],"Phase Compensation Integer Delay":3})");
        writeConfigFile("pcd1.json", R"({"Coefficients":[)" + numbers(40) + R"(]})");
        // Deliberately incomplete: no headroom curve, one gain scaling for two biquads, three
        // bands with no biquad count per band, and a filter type in lower case.
        writeConfigFile("user.json", R"({"Bypass":false,"Gain Adjustment Flag":true,"NumBands":3,"LevelRangeMin":0,
            "LevelRangeMax":12,"LevelDefaultStep":6,"Biquad Definitions":[{"FilterType":"LOW_SHELF","Fc":100,"Q":1,"GaindB":0},
            {"FilterType":"peak","Fc":1000,"Q":1,"GaindB":0}],"BiquadGainScaling":[0.5]})");
        writeConfigFile("AFE.cfg", R"({"Algorithm Definition":{
          "DriverEQ":{"External Config":["ch0.json","ch1.json"]},
          "UserEQ":{"External Config":"user.json"},
          "VolumeEQ":{"Bypass":true,"Volume Levels":[10,20],"External Config":["set20.json","set16.json"]},
          "IIR One":{"External Config":["set20.json"]},
          "IIR Three":{"External Config":["set20.json","set20.json","set20.json"]},
          "IIR Odd":{"Num Channels":1,"External Config":["set30.json"]},
          "RoomEQ":{"External Config":["set20.json","set16.json"]},
          "PCD":{"Num Channels":2,"External Config":["pcd0.json","pcd1.json"]}}})");
        ASSERT_NE(config_.parse(kAfeConfigDirectory, kAfeConfigFileName), nullptr);
        config_.locateDefinitions();
    }
};

TEST_F(EqualiserRecords, ExternalParametricEqPadsEachChannelToTheLongest) {
    LogCapture log;
    ConfParametricEQ eq;
    // The DriverEQ block carries no channel count, so the caller sets it before the parse.
    eq.numChannels = 2;
    parseExternalParametricEQ(config_, block("DriverEQ"), &eq, "acme");
    EXPECT_EQ(eq.numBiquads, 8u);
    // Both channels take the longer file's 8 biquads, 2 * 8 = 16. Channel 0 holds its own four at
    // 0 to 3 and BYPASS padding at 4 to 7; channel 1 starts at 8, so index 15 is its eighth
    // biquad, Fc 800.
    ASSERT_EQ(eq.definitions.size(), 16u);
    EXPECT_EQ(eq.definitions[3].fc, 400.0f);
    EXPECT_EQ(eq.definitions[4].type, BYPASS);
    EXPECT_EQ(eq.definitions[4].fc, 1000.0f);
    EXPECT_EQ(eq.definitions[4].q, 0.707f);
    EXPECT_EQ(eq.definitions[15].fc, 800.0f);
    EXPECT_TRUE(log.contains("PEQ External Config Name = acme_ch0.json"));
    EXPECT_TRUE(log.contains("Maximum Number of Biquads: 8"));
    EXPECT_TRUE(log.contains("Total Number of Biquads: 16"));
}

TEST_F(EqualiserRecords, UserEqDefaultsAndCurve) {
    LogCapture log;
    ConfUserEQ eq;
    parseUserEQConfigFile(config_, block("UserEQ"), &eq);
    EXPECT_TRUE(eq.performGainAdjustment);
    EXPECT_EQ(eq.numBiquads, 2u);
    // The file says "peak", which does not match PEAK, and the type ends up as LOW_PASS without
    // the parse being abandoned.
    EXPECT_EQ(eq.definitions[1].type, LOW_PASS) << "type names are case-sensitive";
    // With no counts in the file, each of the 3 bands gets one biquad, even though just 2 biquads
    // are defined.
    EXPECT_EQ(eq.numBiquadsPerBand, (std::vector<int32_t>{1, 1, 1}));
    // The list is filled up to one entry per biquad, with 1.0 for the entry the file lacks.
    EXPECT_EQ(eq.biquadGainScaling, (std::vector<float>{0.5f, 1.0f}));
    EXPECT_EQ(eq.levelRangeMax, 12u);
    EXPECT_EQ(eq.headroomCurve[30], 0.0f);
    EXPECT_TRUE(log.contains("Missing headroom volume curve in UserEQ.cfg while it is enabled !"));
    EXPECT_TRUE(log.contains("Number of Biquads is not a multiple of 4"));
    EXPECT_TRUE(log.contains("Level Default Step = 6"));
}

TEST_F(EqualiserRecords, VolumeEqOneSetPerLevel) {
    LogCapture log;
    AlignedBuffer levels, coefficients;
    bool bypass = false;
    parseVolumeEQ(config_, block("VolumeEQ"), &levels, &coefficients, &bypass);
    EXPECT_TRUE(bypass);
    EXPECT_EQ(levels.ints()[1], 20);
    // Two levels of 20 coefficients lie end to end. The second file has 16, so its last value, 16,
    // is at index 35 and zeros follow from index 36.
    ASSERT_EQ(coefficients.count, 40);
    EXPECT_EQ(coefficients[19], 20.0f);
    EXPECT_EQ(coefficients[20 + 15], 16.0f);
    EXPECT_EQ(coefficients[20 + 16], 0.0f);
    EXPECT_TRUE(log.contains("biquad1x4: We need 20 coefficients but config has 16"));
}

TEST_F(EqualiserRecords, IirEqualisers) {
    LogCapture log;
    AlignedBuffer coefficients;
    bool common = false;
    int32_t sets = 0, channels = 0;
    // One file serves all 4 channels: the result is a single set marked as common, with the
    // channel count still 4.
    EXPECT_EQ(parseIIREQ(config_, block("IIR One"), 4, &coefficients, &common, &sets, &channels, ""), 1);
    EXPECT_TRUE(common);
    EXPECT_EQ(sets, 1);
    EXPECT_EQ(channels, 4);
    EXPECT_TRUE(log.contains("Only one IIR EQ file found: Applying Same EQ for all Channels"));
    // Three files are neither 1 nor the 4 channels asked for, so the call returns 0.
    EXPECT_EQ(parseIIREQ(config_, block("IIR Three"), 4, &coefficients, &common, &sets, &channels, ""), 0);
    EXPECT_TRUE(log.contains("Error: ParseIIREQ: Number of Eqs is 3. It should be 1 or same as Number of Channels 4"));
    // A single file passes the count check, so this call gets as far as the size check, which
    // refuses 30 coefficients.
    EXPECT_EQ(parseIIREQ(config_, block("IIR Odd"), 4, &coefficients, &common, &sets, &channels, ""), 0);
    EXPECT_TRUE(log.contains("Error: ParseIIREQ: Unexpected filter size: 30 in set30.json"));
    // No acme_set20.json was written, and this parser does not fall back to set20.json.
    EXPECT_EQ(parseIIREQ(config_, block("IIR One"), 1, &coefficients, &common, &sets, &channels, "acme"), 0);
    EXPECT_TRUE(log.contains("Error: ParseIIREQ: Failed to parse acme_set20.json"));
}

TEST_F(EqualiserRecords, IirEqualiserWithPhaseCompensation) {
    LogCapture log;
    ConfBiquad biquad;
    AlignedBuffer coefficients;
    EXPECT_EQ(parseIIREQWithPhaseCompensation(config_, block("PCD"), &biquad, &coefficients, ""), 1);
    EXPECT_EQ(biquad.numChannels, 2);
    EXPECT_EQ(biquad.nSets, 2);
    EXPECT_FALSE(biquad.commonCoefficients);
    // The record points into the caller's buffer instead of holding a copy, so the buffer must
    // outlive it and must not be reallocated while the record is in use.
    EXPECT_EQ(biquad.coefficients, coefficients.floats());
    ASSERT_EQ(coefficients.count, 80);
    // With 40 coefficients per file, index 40 is the first value of the second set.
    EXPECT_EQ(coefficients[40], 1.0f);
    EXPECT_EQ(biquad.delay.delays.ints()[0], 3);
    EXPECT_EQ(biquad.delay.delays.ints()[1], 0);
    EXPECT_TRUE(log.contains("nSets: 2"));
    EXPECT_TRUE(log.contains("Delays:\t3\t0\t"));
}

TEST_F(EqualiserRecords, RoomEqCoefficientSets) {
    AlignedBufferArray sets;
    parseRoomEQCoefficients(config_, block("RoomEQ"), &sets);
    ASSERT_EQ(sets.count, 2);
    // Sets keep their own lengths here; the shorter one is not padded to 20 as in the volume EQ.
    EXPECT_EQ(sets[1].count, 16);
    EXPECT_EQ(sets[0][19], 20.0f);
}

}  // namespace
