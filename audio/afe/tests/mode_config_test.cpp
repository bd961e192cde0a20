// Mode-specific tuning and the external file-name rule.
#include "voxdsp/json_mode_config.h"

#include <gtest/gtest.h>

#include "record_fixture.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

// The tests work on the tree loaded from playback_records.cfg. module() casts away the const of
// block() because applying a mode's tuning edits the module's node in place, so what a test adds
// has to be taken out again before the node is compared or reused.
class ModeConfig : public voxdsp::testing::RecordTest {
protected:
    void SetUp() override { load("playback_records.cfg"); }
    JsonNode *module(const char *name) { return const_cast<JsonNode *>(block(name)); }
    JSONModeConfig modes_;
};

TEST_F(ModeConfig, ModeNames) {
    LogCapture log;
    EXPECT_STREQ(modes_.getModeString(0), "internal");
    EXPECT_STREQ(modes_.getModeString(3), "hdmi");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_STREQ(modes_.getModeString(7), "default speaker mode");
    EXPECT_TRUE(log.contains("JSONModeConfig::getModeString: Mode type enum for config can only be between 0 and 3"));
    EXPECT_TRUE(log.contains("JSONModeConfig::getModeString <default> tuning will be loaded, if specified."));
}

// Mode 2 has a tuning of its own, mode 1 falls back to the internal one, and 7, which lies outside
// 0 to 3, is read as internal. The children of statHigh tell the tunings apart: two for bluetooth,
// one for internal.
TEST_F(ModeConfig, ChosenModeIsVisibleDuringTheReadAndGoneAfterwards) {
    struct Case {
        int32_t mode;
        int32_t numVolume;
        int32_t statHighCount;
        const char *log;
    } cases[] = {
        {2, 9, 2, "JSONModeConfig: Using tuning for mode: bluetooth"},
        {1, 7, 1, "JSONModeConfig: Tuning for mode internal used as default"},
        {7, 7, 1, "JSONModeConfig: Using tuning for mode: internal"},
    };
    JsonNode *res = module("RES Modes");
    int before = countJsonChildren(res);
    // The printed text is compared after the loop, which catches a changed value or order that the
    // count of children would miss. Both strings belong to the test and are released with free.
    char *original = printJsonTree(res);
    for (const Case &c : cases) {
        LogCapture log;
        JsonNode *marker = modes_.applyModeTuning(res, c.mode);
        ASSERT_NE(marker, nullptr) << c.mode;
        bool found = false;
        EXPECT_EQ(getMemberInt(res, "aecVssSumTh", &found), 0) << "the module's own member still comes first";
        EXPECT_EQ(getMemberInt(res, "numVolume", &found), 1) << "the module's own numVolume comes first";
        const JsonNode *statHigh = readTagNode(res, "statHigh", 1);
        EXPECT_EQ(countJsonChildren(statHigh), c.statHighCount) << c.mode;
        modes_.removeModeTuning(res, marker);
        EXPECT_EQ(countJsonChildren(res), before);
        EXPECT_EQ(readTagNode(res, "statHigh", 0), nullptr);
        EXPECT_TRUE(log.contains(c.log)) << log.dump();
    }
    char *after = printJsonTree(res);
    EXPECT_STREQ(after, original) << "the module node is as it was";
    std::free(after);
    std::free(original);
}

TEST_F(ModeConfig, NoModeAndNoDefaultAddsNothing) {
    JsonNode *node = module("ASR VIRES");
    int before = countJsonChildren(node);
    // Null means that nothing was added, so the parse below reads the module's own members and
    // numVolume stays 1.
    EXPECT_EQ(modes_.applyModeTuning(node, 1), nullptr);
    EXPECT_EQ(countJsonChildren(node), before);
    ResConfig res;
    const char *type = nullptr;
    modes_.parseResidualEchoSuppressorForMode(1, node, &res, &type);
    EXPECT_STREQ(type, "ASR VIRES");
    EXPECT_EQ(res.numVolume, 1);
}

TEST_F(ModeConfig, ParsersSeeTheModeKeysAndAMemberNamedLikeTheMarkerSurvives) {
    JsonNode *node = module("Frequency Masking Lite RES");
    ResConfig res;
    modes_.parseResidualEchoSuppressorForMode(2, node, &res, nullptr);
    EXPECT_EQ(res.numVolume, 9);
    // The node has a member of its own with the marker's name. It must outlive the parse while the
    // mode's numVolume must be gone, so removal cannot go by the name alone.
    EXPECT_NE(readTagNode(node, "JSONModeConfig", 0), nullptr);
    EXPECT_EQ(readTagNode(node, "numVolume", 0), nullptr);

    int32_t type = -1;
    modes_.parseGainControlTypeForMode(1, module("FB Automatic Gain Control"), &type);
    EXPECT_EQ(type, kAgcFullband);
}

TEST(ExternalFiles, VendorPrefixAndCount) {
    // The vendor is joined to the name by an underscore. An empty vendor adds nothing, not even
    // the underscore.
    EXPECT_EQ(prefixedFileName("vendorA", "Woofer.cfg"), "vendorA_Woofer.cfg");
    EXPECT_EQ(prefixedFileName("", "Woofer.cfg"), "Woofer.cfg");
    JsonNode *root = parseJsonText(R"({"M":{"External Config":["a","b"]},"N":{}})");
    LogCapture log;
    EXPECT_EQ(countExternalConfigs(readTagNode(root, "M", 1)), 2);
    EXPECT_EQ(countExternalConfigs(readTagNode(root, "N", 1)), 0);
    EXPECT_TRUE(log.contains("Failed finding tag 'External Config' in node 'N'"));
    freeJsonTree(root);
}

}  // namespace
