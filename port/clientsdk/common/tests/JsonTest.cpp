/*
 * Checks the JSON generator and the reading helpers. Generated text is judged by jq, an
 * independent parser, so a mistake shared by writer and reader cannot hide. The readers are tried
 * on parsed documents and on raw text, and are expected to answer false or an empty result for bad
 * input. Two tests look at the logged reasons: they install a TextSink in the process-wide sink
 * manager and put a PlatformLogSink back before comparing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"
#include "port/testing/child.h"
#include "port/testing/deep_input.h"

using namespace orlinClientSDK::qvxCommon::utils::json;
using namespace orlinClientSDK::qvxCommon::utils::logger;
using port::testing::runProgram;

namespace {

// Feeds `input` to jq and returns its compact answer without the final newline. A non-zero exit is
// reported with the input, but whatever jq printed is still returned.
std::string jq(const std::string& input, const std::string& filter) {
    const auto result = runProgram("/usr/bin/jq", {"-c", filter}, input);
    EXPECT_EQ(result.code, 0) << input;
    std::string output = result.output;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

class TextSink : public Logger {
public:
    // Starts at DEBUG9 so that the level filter does not hold back the messages under test.
    TextSink() : Logger(Level::DEBUG9) {}
    void emit(Level, std::chrono::system_clock::time_point, const char*, const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
    }
    std::mutex mutex;
    std::vector<std::string> texts;
};

TEST(SdkJsonGeneratorTest, OutputReadByJqHasTheMembersInCallOrder) {
    JsonGenerator generator;
    EXPECT_TRUE(generator.addMember("text", std::string("quote \" slash \\ newline \n tab \t \x01 é")));
    EXPECT_TRUE(generator.addMember("int", -5));
    // The largest unsigned 64-bit value, which a signed path would turn into -1.
    EXPECT_TRUE(generator.addMember("big", uint64_t{18446744073709551615ULL}));
    EXPECT_TRUE(generator.addMember("flag", true));
    EXPECT_TRUE(generator.startObject("inner"));
    EXPECT_TRUE(generator.addMember("z", "last-named-first"));
    EXPECT_TRUE(generator.addRawJsonMember("raw", R"({"k":[1,2]})"));
    EXPECT_TRUE(generator.finishObject());
    // Raw text has to parse before it is added. A refusal leaves no trace: neither "bad" nor
    // "notObjects" is in the key list below.
    EXPECT_FALSE(generator.addRawJsonMember("bad", "{not json"));
    EXPECT_TRUE(generator.addStringArray("names", std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(generator.addMembersArray("objects", {R"({"x":1})", R"({"y":2})"}));
    // The element is valid JSON, but an array where an object is required.
    EXPECT_FALSE(generator.addMembersArray("notObjects", {"[1]"}));
    // Left unfinished on purpose, to see toString(true) close it.
    EXPECT_TRUE(generator.startObject("open"));
    EXPECT_TRUE(generator.addMember("left", "open"));
    // Passing true finalizes the generator: open objects are closed, later members are refused,
    // and further toString() calls return the same text.
    const std::string text = generator.toString(true);
    EXPECT_TRUE(generator.isFinalized());
    EXPECT_FALSE(generator.addMember("after", 1));
    EXPECT_EQ(generator.toString(), text);

    // `keys_unsorted` keeps the order of the text; plain `keys` would sort and hide a wrong order.
    EXPECT_EQ(jq(text, "keys_unsorted"), R"(["text","int","big","flag","inner","names","objects","open"])");
    EXPECT_EQ(jq(text, ".text"), R"("quote \" slash \\ newline \n tab \t \u0001 é")");
    EXPECT_EQ(jq(text, "[.int,.flag,.inner.z,.inner.raw.k,.names,.objects,.open.left]"),
              R"([-5,true,"last-named-first",[1,2],["b","a"],[{"x":1},{"y":2}],"open"])");
    // As a double, 18446744073709551615 rounds to 2^64, printed with 17 significant digits and
    // then zeros. The check thus proves magnitude and sign, not the last digits.
    EXPECT_EQ(jq(text, ".big|tostring"), R"("18446744073709552000")");  // jq reads numbers as doubles
    // The output is compact. The newline inside "text" does not count here, since it was written
    // as an escape.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("\": "), std::string::npos);
}

TEST(SdkJsonUtilsTest, ReadersAnswerFalseForMissingMembersAndWrongTypes) {
    rapidjson::Document document;
    ASSERT_TRUE(jsonUtils::parseJSON(R"({"s":"text","b":true,"i":-3,"u":7,"o":{"k":[1]},"a":["x",2,"y"]})", &document));
    rapidjson::Document bad;
    // The target may be given by reference as well as by pointer; a null pointer is refused.
    EXPECT_FALSE(jsonUtils::parseJSON("{\"s\":", bad));
    EXPECT_FALSE(jsonUtils::parseJSON("{}", nullptr));

    rapidjson::Value::ConstMemberIterator it;
    EXPECT_TRUE(jsonUtils::findNode(document, "s", &it));
    EXPECT_FALSE(jsonUtils::findNode(document, "missing", &it));
    // Looking for a member in a string value must answer false, because rapidjson's own FindMember
    // requires an object.
    EXPECT_FALSE(jsonUtils::findNode(document["s"], "s", &it));

    std::string text;
    bool flag = false;
    int64_t number = 0;
    EXPECT_TRUE(jsonUtils::retrieveValue(document, "s", &text));
    EXPECT_EQ(text, "text");
    // An object read as a string yields its JSON text, whereas a number or an array is refused
    // below.
    EXPECT_TRUE(jsonUtils::retrieveValue(document, "o", &text));
    EXPECT_EQ(text, R"({"k":[1]})");
    EXPECT_FALSE(jsonUtils::retrieveValue(document, "i", &text));
    EXPECT_FALSE(jsonUtils::retrieveValue(document, "a", &text));
    EXPECT_TRUE(jsonUtils::retrieveValue(document, "b", &flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(jsonUtils::retrieveValue(document, "s", &flag));
    EXPECT_TRUE(jsonUtils::retrieveValue(document, "i", &number));
    EXPECT_EQ(number, -3);
    EXPECT_FALSE(jsonUtils::retrieveValue(document, "missing", &number));
    // The same reader also takes unparsed text and parses it first.
    EXPECT_TRUE(jsonUtils::retrieveValue(std::string(R"({"u":7})"), "u", &number));
    EXPECT_EQ(number, 7);

    EXPECT_TRUE(jsonUtils::jsonArrayExists(document, "a"));
    EXPECT_FALSE(jsonUtils::jsonArrayExists(document, "o"));
    // The array is ["x",2,"y"]: the number is skipped and does not make the whole read fail.
    EXPECT_EQ(jsonUtils::retrieveStringArray(document["a"]), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(jsonUtils::retrieveStringArray(document["o"]).empty());
    EXPECT_EQ(jsonUtils::retrieveStringArray(std::string(R"({"l":["p","q"]})"), "l"),
              (std::vector<std::string>{"p", "q"}));
    // A std::set iterates in byte order, so the capital A comes before the small b.
    EXPECT_EQ(jsonUtils::convertToJsonString(std::set<std::string>{"b", "ALL_SETTINGS"}), R"(["ALL_SETTINGS","b"])");
    EXPECT_EQ(jsonUtils::convertToJsonString(std::vector<std::string>{}), "[]");
    EXPECT_EQ(jsonUtils::convertToJsonString(std::vector<std::string>{"a\"b"}), R"(["a\"b"])");
}

TEST(SdkJsonUtilsTest, StringMapsFromArraysOfNamesAndValues) {
    rapidjson::Document document;
    ASSERT_TRUE(jsonUtils::parseJSON(R"({"key":[{"name":"a","value":"1"},{"name":"b","value":"2"},)"
                                     R"({"name":"a","value":"3"}],"bad":[{"name":"x","value":"9"},{"name":"y"}],)"
                                     R"("notArray":{"name":"z"}})",
                                     &document));
    std::map<std::string, std::string> map;
    EXPECT_TRUE(jsonUtils::retrieveStringMapFromArray(document, "key", map));
    // "a" occurs twice, first with 1 and then with 3; the later value replaces the earlier one.
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
    // The second element has a name but no value, which ends the read with false.
    EXPECT_FALSE(jsonUtils::retrieveStringMapFromArray(document, "bad", map));
    EXPECT_EQ(map.at("x"), "9");  // read before the bad element
    EXPECT_FALSE(jsonUtils::retrieveStringMapFromArray(document, "notArray", map));
    EXPECT_FALSE(jsonUtils::retrieveStringMapFromArray(document, "absent", map));
}

TEST(SdkJsonUtilsTest, FailuresLogExactlyTheirReason) {
    auto sink = std::make_shared<TextSink>();
    LoggerSinkManager::instance().initialize(sink);
    std::string text;
    EXPECT_FALSE(jsonUtils::retrieveValue(std::string("{broken"), "k", &text));
    // The cast picks the string overload, as a bare nullptr would fit several pointer types.
    EXPECT_FALSE(jsonUtils::retrieveValue(std::string(R"({"k":"v"})"), "k", static_cast<std::string*>(nullptr)));
    rapidjson::Document document;
    // A new Document is null, so it is made an object to leave the null target as the reason for
    // failure.
    document.SetObject();
    EXPECT_FALSE(jsonUtils::retrieveValue(document, "k", static_cast<bool*>(nullptr)));
    EXPECT_FALSE(jsonUtils::retrieveValue(std::string(R"({"k":1})"), "k", &text));  // wrong type: not logged
    EXPECT_FALSE(jsonUtils::retrieveValue(std::string(R"({})"), "k", &text));       // missing: not logged
    // Takes the sink out before its texts are read. The exact list of three also proves that the
    // wrong type and the missing member logged nothing.
    LoggerSinkManager::instance().initialize(std::make_shared<PlatformLogSink>("ClientSdk"));
    EXPECT_EQ(sink->texts, (std::vector<std::string>{"JsonUtils:retrieveValueFailed:reason=parsingError",
                                                     "JsonUtils:retrieveValueFailed:reason=nullValue",
                                                     "JsonUtils:retrieveValueFailed:reason=nullValue"}));
}

// Nesting past 200 levels is refused unparsed by every reader of text (the
// parser recurses once per level), with its reason logged; 200 levels parse.
TEST(SdkJsonUtilsTest, TextsNestedPastTheLimitAreRefused) {
    using port::testing::kHostileDepth;
    auto sink = std::make_shared<TextSink>();
    LoggerSinkManager::instance().initialize(sink);
    rapidjson::Document document;
    EXPECT_FALSE(jsonUtils::parseJSON(port::testing::nestedJsonArrays(kHostileDepth), &document));
    std::string text;
    EXPECT_FALSE(jsonUtils::retrieveValue(port::testing::nestedJsonObjects(kHostileDepth, "k"), "k", &text));
    // This reader has no bool result, so refusal shows as an empty list.
    EXPECT_TRUE(jsonUtils::retrieveStringArray(port::testing::nestedJsonObjects(kHostileDepth, "l"), "l").empty());
    JsonGenerator generator;
    EXPECT_FALSE(generator.addRawJsonMember("raw", port::testing::nestedJsonArrays(kHostileDepth), true));
    EXPECT_FALSE(generator.addMembersArray("list", {port::testing::nestedJsonObjects(kHostileDepth)}));
    // Exactly at the limit, so it parses and adds no log line.
    EXPECT_TRUE(jsonUtils::parseJSON(port::testing::nestedJsonArrays(200), &document));
    LoggerSinkManager::instance().initialize(std::make_shared<PlatformLogSink>("ClientSdk"));
    ASSERT_FALSE(sink->texts.empty());
    EXPECT_EQ(sink->texts.front(), "JsonUtils:parseJSONFailed:reason=nestingTooDeep");
    // Five texts were refused above: one by parseJSON, two by the retrieve functions and two by
    // the generator. All give the same reason, including those that did not call parseJSON
    // directly.
    EXPECT_EQ(std::count(sink->texts.begin(), sink->texts.end(), sink->texts.front()), 5);
}

}  // namespace
