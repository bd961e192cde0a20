// Loudspeaker driver correction records.
#include "voxdsp/conf_driver_correction.h"

#include <gtest/gtest.h>

#include "record_fixture.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

// Checks how parseDriverCorrection turns a block's list of external files into one channel record
// per file. The fixture writes the record files and an AFE.cfg that names them, then parses it and
// locates its definitions, so a test can go straight to a block by name. With the prefix acme,
// acme_woofer.json does not exist and woofer.json is read instead, while acme_tweeter.json exists
// and replaces tweeter.json. Log capture starts before the parse because the warnings and the dump
// are checked as well as the values.
class DriverCorrection : public voxdsp::testing::RecordTest {
protected:
    void SetUp() override {
        writeConfigFile("woofer.json", R"({"vendor":"plain","threshold_temperature":10,"hw_r_connection":7,
            "le":0.01,"hw_correction":false,"ac0":2})");
        writeConfigFile("acme_tweeter.json", R"({"vendor":"acme","hw_r_connection":-1})");
        writeConfigFile("tweeter.json", R"({"vendor":"plain tweeter"})");
        writeConfigFile("AFE.cfg", R"({"Algorithm Definition":{
          "VELM":{"enable_debug":true,"External Config":["woofer.json","tweeter.json"]},
          "VELM Empty":{"External Config":[]}}})");
        // A fatal failure here keeps the test body from running, so no test works on a
        // configuration that did not parse.
        ASSERT_NE(config_.parse(kAfeConfigDirectory, kAfeConfigFileName), nullptr);
        config_.locateDefinitions();
    }
};

TEST_F(DriverCorrection, BoundsAreWarnedAndValuesKept) {
    LogCapture log;
    std::vector<ConfVELMDriverCorrectionChannel> channels;
    bool debug = false;
    parseDriverCorrection(config_, block("VELM"), &channels, &debug, "acme");
    EXPECT_TRUE(debug);
    ASSERT_EQ(channels.size(), 2u);
    const ConfVELMDriverCorrectionChannel &woofer = channels[0];
    EXPECT_EQ(woofer.vendorID, "plain");
    EXPECT_EQ(woofer.thermalThreshold, 10.0f);
    EXPECT_EQ(woofer.rConnection, 7.0f);
    EXPECT_EQ(woofer.Le, 0.01f);
    EXPECT_FALSE(woofer.correction);
    EXPECT_TRUE(woofer.xSlow) << "defaults stay";
    EXPECT_EQ(woofer.hpBandCorner, 3000.0f);
    EXPECT_EQ(woofer.ac0, 2.0f);
    EXPECT_EQ(channels[1].vendorID, "acme") << "the prefixed file comes first";
    EXPECT_TRUE(log.contains("VELMDRiver: debug mode ON"));
    EXPECT_TRUE(log.contains("/vendor/etc/audio-algorithms/acme_woofer.json NOT FOUND"));
    EXPECT_TRUE(log.contains("VELMDriverCorrection External Config Name (actual) = woofer.json"));
    EXPECT_FALSE(log.contains("(actual) = tweeter.json"));
    // A value out of range draws a warning but is not clamped: 10 is below 25.0, yet
    // thermalThreshold above is still 10.
    EXPECT_TRUE(log.contains("value for threshold_temperature is lower than min_val: (10.000000 < 25.0)"));
    EXPECT_TRUE(log.contains("value for le is lower than min_val: (0.010000 < 0.021)"));
    EXPECT_TRUE(log.contains("hw_r_connection"));
    // The -1 in acme_tweeter.json is the value that would draw this warning if a lower limit
    // applied.
    EXPECT_EQ(log.count("value for hw_r_connection is lower"), 0u) << "no lower bound";
    EXPECT_TRUE(log.contains("vendor (vendorID): plain"));
    EXPECT_TRUE(log.contains("ac0: 2.000000"));
    EXPECT_TRUE(log.contains("hw_correction (correction): 0"));
    EXPECT_TRUE(log.contains("channel_configurations num 1"));
}

TEST_F(DriverCorrection, EmptyListDumpsOnlyTheHeader) {
    LogCapture log;
    std::vector<ConfVELMDriverCorrectionChannel> channels;
    // Starting from true makes a reset by the parser visible.
    bool debug = true;
    parseDriverCorrection(config_, block("VELM Empty"), &channels, &debug, "");
    EXPECT_TRUE(channels.empty());
    EXPECT_TRUE(debug) << "kept without enable_debug";
    EXPECT_FALSE(log.contains("channel_configurations"));
    EXPECT_TRUE(log.contains(" dump()"));
}

}  // namespace
