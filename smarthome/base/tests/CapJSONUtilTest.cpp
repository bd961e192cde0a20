/*
 * Checks how capability flags are read from a JSON schema and how a mesh network payload is
 * stripped of key material. Both tests also watch the log through LogCapture, since it must
 * explain bad input without exposing secrets.
 */
#include <gtest/gtest.h>

#include "hearthbase/CapJSONUtil.h"
#include "port/testing/log_capture.h"

namespace smarthome {
namespace {

using port::testing::LogCapture;

// In the returned pair, first says whether the flag was found as a bool and second is its value,
// so (true, false) is a valid "no".
std::pair<bool, bool> retrievable(const char* json) {
    rapidjson::Document schema;
    schema.Parse(json);
    return CapJSONUtil::isRetrievable(schema);
}

TEST(CapJSONUtil, SchemaFlags) {
    LogCapture capture;
    EXPECT_EQ(retrievable(R"({"metadata":{"properties":{"retrievable":false}}})"), std::make_pair(true, false));
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(retrievable(R"({"metadata":{"properties":{"retrievable":"true"}}})"), std::make_pair(false, false));
    EXPECT_EQ(capture.count("valueNotABool,action=invalid,key=retrievable"), 1u);
    // The line counts below cover the whole capture, so earlier lines have to go first.
    capture.clear();
    EXPECT_EQ(retrievable(R"({"metadata":{}})"), std::make_pair(false, false));
    EXPECT_EQ(capture.lines().size(), 2u);
    capture.clear();
    // The root is not even an object here, which logs three lines where the missing "properties"
    // above logged two.
    EXPECT_EQ(retrievable(R"([1])"), std::make_pair(false, false));
    EXPECT_EQ(capture.lines().size(), 3u);
    rapidjson::Document schema;
    schema.Parse(R"({"metadata":{"properties":{"proactivelyReported":true}}})");
    EXPECT_EQ(CapJSONUtil::isProactive(schema), std::make_pair(true, true));
}

TEST(BLEMeshNetworkSyncPayloadParser, KeyMaterialLeavesTheText) {
    // The keys and names go, while ivIndex, unicastAddress and "other" stay. The 7 in "nodes" is
    // no object and passes through as it is.
    const std::string reduced = BLEMeshNetworkSyncPayloadParser::simplifyPayload(
            R"({"networkInfo":{"netKeys":[{"key":"SECRET"}],"meshName":"m","ivIndex":5,
                "nodes":[{"deviceKey":"SECRET2","unicastAddress":"0001","name":"n"},7]},"other":1})");
    EXPECT_EQ(reduced, R"({"networkInfo":{"ivIndex":5,"nodes":[{"unicastAddress":"0001"},7]},"other":1})");
    EXPECT_EQ(BLEMeshNetworkSyncPayloadParser::simplifyPayload(R"({"networkInfo":{"id":1,"x":2}})"),
              R"({"networkInfo":{"x":2}})");
    LogCapture capture;
    // Without a "networkInfo" object there is nothing to strip, which is not an error and must log
    // nothing.
    EXPECT_EQ(BLEMeshNetworkSyncPayloadParser::simplifyPayload(R"({"a":1})"), R"({"a":1})");
    EXPECT_EQ(BLEMeshNetworkSyncPayloadParser::simplifyPayload("[1,2]"), "[1,2]");
    EXPECT_TRUE(capture.lines().empty());
    // The closing quote is missing, so parsing fails and the input is returned unchanged. The log
    // shows a placeholder for the source.
    EXPECT_EQ(BLEMeshNetworkSyncPayloadParser::simplifyPayload(R"({"netKeys":"SECRET)"), R"({"netKeys":"SECRET)");
    EXPECT_TRUE(capture.contains("failedToParse,action=invalid,parseError="));
    EXPECT_TRUE(capture.contains("source=XXXX"));
    EXPECT_FALSE(capture.contains("SECRET"));
}

}  // namespace
}  // namespace smarthome
