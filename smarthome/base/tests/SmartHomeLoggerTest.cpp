/*
 * Checks how SmartHomeLogger builds its tag, passes messages to the platform log and masks
 * identifiers, followed by the system property and JSON helpers. The masking functions are judged
 * by the string they return, the logging ones by the lines a LogCapture collects while it is in
 * scope. Text without the expected form is returned unchanged by some functions and replaced by
 * others. Properties keep their value for the rest of a test, so the order of the steps there
 * matters.
 */
#include "hearthbase/SmartHomeLogger.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "hearthbase/JSONUtil.h"
#include "hearthbase/SystemPropertyWrapper.h"
#include "port/json_depth.h"
#include "port/testing/deep_input.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace smarthome {
namespace {

using port::testing::LogCapture;

class SmartHomeLoggerTest : public port::testing::PortRootTest {
protected:
    SmartHomeLogger m_logger{"Test"};
};

TEST_F(SmartHomeLoggerTest, Tags) {
    EXPECT_EQ(SmartHomeLogger({}).getTag(), "SmartHome");
    EXPECT_EQ(SmartHomeLogger({"A", "B"}).getTag(), "SmartHome:A:B");
    EXPECT_EQ(SmartHomeLogger("Cap").getTag(), "SmartHome:Cap");
    // Passing an identifier at all adds the brackets, even an empty one; the text inside is
    // masked, as the next two lines show.
    EXPECT_EQ(SmartHomeLogger("Cap", "").getTag(), "SmartHome:Cap()");
    EXPECT_EQ(SmartHomeLogger("Cap", "AA:BB:CC:DD:EE:FF").getTag(), "SmartHome:Cap(XXXEE:FF)");
    EXPECT_EQ(SmartHomeLogger({"A", "B"}, "device42").getTag(), "SmartHome:A:B(XXXdevi)");
}

TEST_F(SmartHomeLoggerTest, LevelsAndExceptionFormReachThePlatformLog) {
    LogCapture capture;
    m_logger.v("%s:event=%s", "op", "verbose");
    m_logger.d("%s:event=%s", "op", "debug");
    m_logger.i("%s:event=%s", "op", "info");
    m_logger.w("%s:event=%s", "op", "warning");
    m_logger.e("%s:event=%s", "op", "error");
    m_logger.e(std::string("parse"), std::runtime_error("bad input"));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 6u) << capture.dump();
    const char* events[] = {"verbose", "debug", "info", "warning", "error"};
    // The index is the expected level as well: v logs at 0, d at 1, up to e at 4.
    for (int level = 0; level < 5; ++level) {
        EXPECT_EQ(lines[level].level, level);
        EXPECT_EQ(lines[level].tag, "SmartHome:Test");
        EXPECT_EQ(lines[level].text, std::string("op:event=") + events[level]);
    }
    EXPECT_EQ(lines[5].level, 4);
    EXPECT_EQ(lines[5].text, "parse: bad input");
}

TEST_F(SmartHomeLoggerTest, MacMasking) {
    EXPECT_EQ(m_logger.obfuscateMac("AA:BB:CC:DD:EE:FF"), "XX:XX:XX:XX:EE:FF");
    // An address of eight groups is masked the same way: all but the last two, with the separator
    // kept.
    EXPECT_EQ(m_logger.obfuscateMac("aa-bb-cc-dd-ee-ff-00-11"), "XX-XX-XX-XX-XX-XX-00-11");
    EXPECT_EQ(m_logger.compressAndObfuscateMac("AA:BB:CC:DD:EE:FF"), "XXXEE:FF");
    // No trimming and no mixed separators: text that is not exactly a MAC address comes back as it
    // was.
    EXPECT_EQ(m_logger.obfuscateMac(" AA:BB:CC:DD:EE:FF"), " AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(m_logger.obfuscateMac("AA:BB-CC:DD:EE:FF"), "AA:BB-CC:DD:EE:FF");
    EXPECT_EQ(m_logger.obfuscateMac("hello"), "hello");
    EXPECT_EQ(m_logger.obfuscateMac(""), "");
}

TEST_F(SmartHomeLoggerTest, IpUuidEndpointAndSerialMasking) {
    EXPECT_EQ(m_logger.obfuscateIp("192.168.1.20"), "XXX.XXX.1.20");
    EXPECT_EQ(m_logger.obfuscateIp("  192.168.1.20 "), "XXX.XXX.1.20");
    // 256 is over the octet limit of 255, so this is no address and the whole text is replaced; an
    // empty string stays empty.
    EXPECT_EQ(m_logger.obfuscateIp("256.1.1.1"), "XXX");
    EXPECT_EQ(m_logger.obfuscateIp("host"), "XXX");
    EXPECT_EQ(m_logger.obfuscateIp(""), "");

    const std::string uuid = "0123456789abcdef0123456789ABCDEF";
    // The last 12 of the 32 characters stay, behind 12 X or, in the compressed form, behind 3.
    EXPECT_EQ(m_logger.obfuscateUid(uuid), "XXXXXXXXXXXX456789ABCDEF");
    EXPECT_EQ(m_logger.compressAndObfuscateUid(uuid), "XXX456789ABCDEF");
    const std::string dashed = "01234567-89ab-cdef-0123-456789abcdef";
    EXPECT_EQ(m_logger.obfuscateUid(dashed), dashed);  // too long for the accessory form, not a plain UUID

    // device42 keeps its first four characters behind XXX; the next two samples hold no digit and
    // come back unchanged.
    EXPECT_EQ(m_logger.obfuscateUid("device42"), "XXXdevi");
    EXPECT_EQ(m_logger.obfuscateUid("abc"), "abc");
    EXPECT_EQ(m_logger.obfuscateUid("no-digits-here"), "no-digits-here");
    EXPECT_EQ(m_logger.obfuscateUid("192.168.0.7"), "XXX.XXX.0.7");
    EXPECT_EQ(m_logger.obfuscateUsbEpId("abc"), "XXX");
    EXPECT_EQ(m_logger.obfuscateUsbEpId("1a2b_3c4d_SER123"), "1a2b_3c4d_XXX1a2b");
    EXPECT_EQ(m_logger.obfuscateUsbEpId("device42"), "XXXdevi");

    // The last two characters stay and one X stands for each one before them; with just two, both
    // are masked. Spaces are trimmed first, so " ABC " counts as three characters.
    EXPECT_EQ(m_logger.obfuscateSerialForPhilipsHue("ABC123"), "XXXX23");
    EXPECT_EQ(m_logger.obfuscateSerialForPhilipsHue("AB"), "XX");
    EXPECT_EQ(m_logger.obfuscateSerialForPhilipsHue(" ABC "), "XBC");
    EXPECT_EQ(m_logger.obfuscateSerialForPhilipsHue(""), "");
}

TEST_F(SmartHomeLoggerTest, JsonMembersMaskedAtEveryDepth) {
    std::string json = R"({"id":1,"list":[{"id":{"a":2}},{"name":"x"}],"other":"keep"})";
    const std::string original = json;
    EXPECT_EQ(m_logger.obfuscateJsonObjectForKey(json, "id"),
              R"({"id":"XXXX","list":[{"id":"XXXX"},{"name":"x"}],"other":"keep"})");
    EXPECT_EQ(json, original);
    std::string array = R"([{"id":"a"},3])";
    EXPECT_EQ(m_logger.obfuscateJsonObjectForKey(array, "id"), R"([{"id":"XXXX"},3])");
    std::string notJson = "not json";
    // Text that does not parse is not handed back, since nothing in it could be masked.
    EXPECT_EQ(m_logger.obfuscateJsonObjectForKey(notJson, "id"), "{}");
}

// Nesting past the limit is refused like a text that is not JSON, instead
// of overflowing the stack; at the limit it is masked as ever.
TEST_F(SmartHomeLoggerTest, JsonNestedPastTheLimitIsRefused) {
    std::string hostile = port::testing::nestedJsonObjects(port::testing::kHostileDepth, "id");
    EXPECT_EQ(m_logger.obfuscateJsonObjectForKey(hostile, "id"), "{}");
    // The innermost object is a level of its own, so kMaxJsonDepth - 1 arrays around it reach the
    // limit exactly.
    std::string atLimit = port::testing::nestedJsonArrays(port::kMaxJsonDepth - 1, R"({"id":"secret"})");
    EXPECT_EQ(m_logger.obfuscateJsonObjectForKey(atLimit, "id"),
              port::testing::nestedJsonArrays(port::kMaxJsonDepth - 1, R"({"id":"XXXX"})"));
}

TEST_F(SmartHomeLoggerTest, SecretsHiddenOnlyOnAUserBuild) {
    EXPECT_EQ(m_logger.obfuscateSecret("HomeWifi"), "HomeWifi");  // unset
    // userdebug begins with user, so a comparison by prefix would hide the value here too.
    ASSERT_EQ(property_set("ro.build.type", "userdebug"), 0);
    EXPECT_EQ(m_logger.obfuscateSecret("HomeWifi"), "HomeWifi");
    ASSERT_EQ(property_set("ro.build.type", "user"), 0);
    EXPECT_EQ(m_logger.obfuscateSecret("HomeWifi"), "XXXX");
}

TEST_F(SmartHomeLoggerTest, SystemProperties) {
    SystemPropertyWrapper properties;
    EXPECT_EQ(properties.getSystemProperty("persist.test.flag"), "");
    EXPECT_FALSE(properties.isSystemPropertyEnabled("persist.test.flag"));
    EXPECT_EQ(properties.getIntSystemProperty("persist.test.flag", 7), 7);
    EXPECT_TRUE(properties.getBoolSystemProperty("persist.test.flag", true));
    ASSERT_EQ(property_set("persist.test.flag", "false"), 0);
    // Enabled means set to something: even false counts, while getBoolSystemProperty reads the
    // value.
    EXPECT_TRUE(properties.isSystemPropertyEnabled("persist.test.flag"));
    EXPECT_FALSE(properties.getBoolSystemProperty("persist.test.flag", true));
    ASSERT_EQ(property_set("persist.test.num", "42"), 0);
    EXPECT_EQ(properties.getIntSystemProperty("persist.test.num", 0), 42);
}

TEST(JSONUtil, RenderingAndArrayLookup) {
    JsonValue null;
    EXPECT_EQ(JSONUtil::getStringForJSON(null), "");
    EXPECT_EQ(JSONUtil::getStringForJSON(JsonValue(false)), "false");
    EXPECT_EQ(JSONUtil::getStringForJSON(JsonValue(rapidjson::kObjectType)), "{}");
    JsonAllocator allocator;
    JsonValue withNan(rapidjson::kObjectType);
    // JSON has no form for NaN, so the rapidjson writer gives up; the result is then empty rather
    // than cut off in the middle.
    withNan.AddMember("x", JsonValue(std::nan("")), allocator);
    EXPECT_EQ(JSONUtil::getStringForJSON(withNan), "");

    JsonDocument document;
    document.Parse(R"({"list":[1,2],"obj":{"a":1}})");
    bool ok = false;
    EXPECT_EQ(JSONUtil::validateAndGetArray(document, "list", &ok, nullptr).Size(), 2u);
    EXPECT_TRUE(ok);

    SmartHomeLogger logger("Json");
    LogCapture capture;
    const JsonValue& missing = JSONUtil::validateAndGetArray(document, "obj", &ok, &logger);
    EXPECT_FALSE(ok);
    // Compared by address: a failed lookup returns a reference to the shared default, not to a
    // temporary.
    EXPECT_EQ(&missing, &JSONUtil::DEFAULT_ARRAY);
    EXPECT_TRUE(capture.contains("event=parserError,reason=valueNotAnArray,action=invalid,key=obj", 4));
    capture.clear();
    // Both the flag and the logger are optional; without a logger a failed lookup stays silent.
    JSONUtil::validateAndGetArray(document, "none", nullptr, nullptr);
    JSONUtil::validateAndGetArray(JsonValue(3), "list", &ok, nullptr);  // not an object
    EXPECT_FALSE(ok);
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace smarthome
