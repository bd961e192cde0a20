#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "clientsdk/Configuration.h"
#include "port/testing/child.h"
#include "port/testing/deep_input.h"

using namespace orlinClientSDK::qvxCommon::utils::configuration;
using namespace orlinClientSDK::qvxCommon::qvx::initialization;
using port::testing::runProgram;

namespace {

std::vector<std::shared_ptr<std::istream>> streams(const std::vector<std::string>& texts) {
    std::vector<std::shared_ptr<std::istream>> list;
    for (const auto& text : texts) list.push_back(std::make_shared<std::istringstream>(text));
    return list;
}

std::string jqSorted(const std::string& input, const std::vector<std::string>& args) {
    const auto result = runProgram("/usr/bin/jq", args, input);
    EXPECT_EQ(result.code, 0) << input;
    return result.output;
}

class SdkConfigurationTest : public ::testing::Test {
protected:
    void TearDown() override { ConfigurationNode::uninitialize(); }
};

TEST_F(SdkConfigurationTest, StreamsMergeAsJqsObjectMultiplicationDoes) {
    const std::vector<std::string> texts = {
        R"({"vantorApp":{"name":"base","level":1,"list":[1,2,3],"nested":{"a":1,"b":{"c":true}}},"equalizer":{"bands":3}})",
        R"({"vantorApp":{"level":2,"list":["x"],"nested":{"b":{"d":"new"}},"extra":null},"top":"added"})",
        R"({"vantorApp":{"nested":"replaced by text"},"equalizer":5,"escaped":"quote \" and \\ and \u00e9"})",
        R"({})",
    };
    ASSERT_TRUE(OrlinClientSDKInit::initialize(streams(texts)));
    std::string all;
    for (const auto& text : texts) all += text + "\n";
    const std::string expected = jqSorted(all, {"-S", "-c", "-s", "reduce .[] as $i ({}; . * $i)"});
    EXPECT_EQ(jqSorted(ConfigurationNode::getRoot().serialize(), {"-S", "-c", "."}), expected);
}

TEST_F(SdkConfigurationTest, AMalformedOrNonObjectStreamFailsAndMergesNothing) {
    const std::vector<std::vector<std::string>> failing = {
        {R"({"a":1})", R"({"b":)"},
        {R"({"a":1})", "[1,2]"},
        {R"({"a":1})", ""},
        {R"({"a":1} {"b":2})"},
        {R"({"a":1})", port::testing::nestedJsonObjects(port::testing::kHostileDepth)},  // refused unparsed
    };
    for (const auto& texts : failing) {
        EXPECT_FALSE(ConfigurationNode::initialize(streams(texts))) << texts.back();
        EXPECT_FALSE(ConfigurationNode::getRoot());
        EXPECT_FALSE(ConfigurationNode::isInitialized());
    }
    EXPECT_FALSE(ConfigurationNode::initialize({nullptr}));
    ASSERT_TRUE(ConfigurationNode::initialize(streams({R"({"a":1})"})));
    EXPECT_FALSE(ConfigurationNode::initialize(streams({R"({"a":2})"})));  // once only
    int a = 0;
    EXPECT_TRUE(ConfigurationNode::getRoot().getInt("a", &a, 0));
    EXPECT_EQ(a, 1);
}

TEST_F(SdkConfigurationTest, NodesReportMissingKeysAndWrongTypesWithTheDefault) {
    auto built = InitializationParametersBuilder::create()
                     ->withJsonStreams(streams({R"({"bluetooth":{"databaseFilePath":"/data/bt.db","count":7,
                       "big":9000000000,"on":true,"names":["a","b"],"mixed":["a",1],"sub":{"k":"v"}}})"}))
                     ->build();
    ASSERT_TRUE(built);
    ASSERT_TRUE(OrlinClientSDKInit::initialize(std::move(built)));
    EXPECT_FALSE(InitializationParametersBuilder::create()->build());
    EXPECT_FALSE(OrlinClientSDKInit::initialize(std::unique_ptr<InitializationParameters>()));

    const auto node = ConfigurationNode::getRoot()["bluetooth"];
    ASSERT_TRUE(node);
    EXPECT_FALSE(ConfigurationNode::getRoot()["absent"]);
    EXPECT_FALSE(ConfigurationNode::getRoot()["absent"]["deeper"]);
    EXPECT_FALSE(node["count"]);  // not an object
    EXPECT_TRUE(node["sub"]);

    std::string text;
    EXPECT_TRUE(node.getString("databaseFilePath", &text, "dflt"));
    EXPECT_EQ(text, "/data/bt.db");
    EXPECT_FALSE(node.getString("missing", &text, "dflt"));
    EXPECT_EQ(text, "dflt");
    EXPECT_FALSE(node.getString("count", &text, "dflt"));
    EXPECT_EQ(text, "dflt");

    int number = 0;
    EXPECT_TRUE(node.getInt("count", &number, -1));
    EXPECT_EQ(number, 7);
    EXPECT_FALSE(node.getInt("big", &number, -1));  // does not fit
    EXPECT_EQ(number, -1);
    int64_t big = 0;
    EXPECT_TRUE(node.getInt64("big", &big));
    EXPECT_EQ(big, 9000000000LL);
    bool on = false;
    EXPECT_TRUE(node.getBool("on", &on));
    EXPECT_TRUE(on);
    EXPECT_FALSE(node.getBool("count", &on, false));
    EXPECT_FALSE(on);
    EXPECT_TRUE(node.getInt("count"));  // a presence check

    std::vector<std::string> names;
    EXPECT_TRUE(node.getStringValues("names", &names));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(node.getStringValues("mixed", &names));

    // A node outlives a re-initialisation of the root.
    ConfigurationNode::uninitialize();
    EXPECT_TRUE(node.getString("databaseFilePath", &text));
    EXPECT_FALSE(ConfigurationNode::getRoot());
}

}  // namespace
