/*
 * Exercises the JSON builder, parser and value getters on real cJSON trees. Tests build or parse a
 * tree, hand its root to a Tree guard that deletes it at the end of the scope, and compare
 * serialised text, node pointers or logged messages. A refusal is checked twice: the call returns
 * null, and a RecordedLog holds the expected text. That recorder must be installed before the
 * calls under test, because it sees only what is logged while it lives.
 */
#include "talkutil/Json.h"

#include <gtest/gtest.h>

#include "port/testing/deep_input.h"

#include "RecordingLogger.h"

namespace {

using commsPackage::JsonBuilder;
using commsPackage::JsonParser;
using commsPackage::JsonValueGetter;
using talkutil_test::RecordedLog;

// Owns one cJSON root and deletes it when the scope ends, also when an ASSERT leaves the test
// early. Use one guard per root: nodes attached below it are freed along with it and must not get
// a guard of their own.
struct Tree {
    explicit Tree(cJSON *root) : root(root) {}
    ~Tree() { JsonBuilder::deleteJson(root); }
    cJSON *root;
};

TEST(TalkJson, BuildsAndSerialisesCompactly) {
    Tree tree(JsonBuilder::createObject());
    EXPECT_NE(JsonBuilder::addKeyValue(tree.root, "n", 42.0), nullptr);
    EXPECT_NE(JsonBuilder::addKeyValue(tree.root, "s", std::string("a b")), nullptr);
    EXPECT_NE(JsonBuilder::addKeyValue(tree.root, "c", "text"), nullptr);
    EXPECT_NE(JsonBuilder::addKeyValue(tree.root, "b", true), nullptr);
    EXPECT_NE(JsonBuilder::addNull(tree.root, "z"), nullptr);
    // The array starts detached and needs no guard, because addObject below links it under the
    // root, which then frees it.
    cJSON *array = JsonBuilder::createArray();
    JsonBuilder::addValueToArray(array, "x");
    JsonBuilder::addValueToArray(array, std::string("y"));
    JsonBuilder::addObjectToArray(array, JsonBuilder::createNumber(1));
    // The return value is the parent that received the array, not the array itself.
    EXPECT_EQ(JsonBuilder::addObject(tree.root, "arr", array), tree.root);
    // Members come out in insertion order without whitespace, and whole numbers such as 42.0 print
    // without a fraction, so the exact text can be compared.
    EXPECT_EQ(JsonBuilder::serialize(tree.root),
              R"({"n":42,"s":"a b","c":"text","b":true,"z":null,"arr":["x","y",1]})");
    JsonBuilder::deleteKey(tree.root, "ARR");  // case-insensitive lookup
    EXPECT_EQ(JsonBuilder::serialize(tree.root), R"({"n":42,"s":"a b","c":"text","b":true,"z":null})");
}

TEST(TalkJson, BuilderRefusalsLogAndLeaveArgumentsAlone) {
    RecordedLog log;
    Tree root(JsonBuilder::createObject());
    // Passed as the child in calls that must be refused. A refusal does not take ownership, so
    // this guard still deletes it exactly once.
    Tree orphan(JsonBuilder::createObject());
    struct Case {
        cJSON *result;
        const char *text;
    };
    // The calls run while this array is being initialised, so the recorder and both roots must
    // exist by now; the loop below only inspects what the calls left behind. The casts choose the
    // const char * overload, which a bare nullptr would not settle.
    Case cases[] = {
        {JsonBuilder::addKeyValue(nullptr, "k", 1.0), "RootIsNullErrorToAddkey/valuePair"},
        {JsonBuilder::addKeyValue(root.root, "k", static_cast<const char *>(nullptr)),
         "NULLPointerValueErrorToAddkey/valuePair"},
        {JsonBuilder::addNull(nullptr, "k"), "RootIsNullErrorToAddNull"},
        {JsonBuilder::addObject(nullptr, "k", orphan.root), "RootIsNullErrorToObject"},
        {JsonBuilder::addObject(root.root, "k", nullptr), "ObjectIsNullErrorToObject"},
        {JsonBuilder::addObjectToArray(nullptr, orphan.root), "ArrayIsNullErrorToAddObjectToArray"},
        {JsonBuilder::addValueToArray(nullptr, "v"), "ArrayIsNullErrorToAddValueToArray"},
        {JsonBuilder::addValueToArray(root.root, static_cast<const char *>(nullptr)),
         "NULLPointerValueErrorToAddValueToArray"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, nullptr) << c.text;
        EXPECT_TRUE(log.has(c.text)) << c.text;
    }
    // The refused calls on this valid root must not have left a half-added "k" behind.
    EXPECT_EQ(JsonBuilder::serialize(root.root), "{}");
    EXPECT_EQ(JsonBuilder::serialize(nullptr), "");
    EXPECT_TRUE(log.has("RootIsNullErrorToSerializeJson"));
}

TEST(TalkJson, ParseFailureLogsTheRestOfTheInput) {
    RecordedLog log;
    // The input ends where the value of "b" should start, so the parse fails although "a" was
    // complete.
    EXPECT_EQ(JsonParser::parseJson(R"({"a":1,"b":)"), nullptr);
    EXPECT_TRUE(log.has("ErrorCreatingJSONObject : "));
    EXPECT_EQ(JsonParser::parseJson(""), nullptr);
    // Only the text's own bytes are read: cut inside the value, it fails
    // even though the buffer goes on.
    const char *buffer = "{\"a\":1}";
    // The text is 7 characters long, so 6 keeps {"a":1 and loses the closing brace. A parser that
    // read on to the terminating NUL would find the brace and wrongly succeed.
    EXPECT_EQ(JsonParser::parseJson(std::string(buffer, 6)), nullptr);
    // As with cJSON's own parse, what follows the value is ignored.
    Tree ok(JsonParser::parseJson(std::string("{\"a\":1}\0garbage", 15)));
    // The 15 bytes are 7 of JSON, one NUL and 7 of trailing text; the explicit length carries the
    // NUL and the rest into the string.
    ASSERT_NE(ok.root, nullptr);
    EXPECT_EQ(JsonValueGetter::getInt(ok.root, "a", 0), 1);
}

TEST(TalkJson, TypedGettersCheckPresenceAndType) {
    RecordedLog log;
    Tree tree(JsonParser::parseJson(
        R"({"Name":"alice","flag":1,"on":false,"n":"7","count":3,"obj":{"k":1},"list":[1,2,3]})"));
    ASSERT_NE(tree.root, nullptr);
    // Lookup ignores case, so "name" finds "Name". The node returned still belongs to the tree and
    // must not be deleted separately.
    cJSON *name = JsonParser::getJsonString(tree.root, "name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->valuestring, "alice");
    struct Case {
        cJSON *result;
        const char *text;
    };
    // Nothing is converted: the number 1 is not a bool and the string "7" is not a number. A null
    // root is reported like a missing key.
    Case refused[] = {
        {JsonParser::getJsonBool(tree.root, "flag"), "ValueOf: flag NotBool"},
        {JsonParser::getJsonInt(tree.root, "n"), "ValueOf n NotNumber"},
        {JsonParser::getJsonString(tree.root, "count"), "ValueOf count NotString"},
        {JsonParser::getJsonObj(tree.root, "list"), "ValueOf list NotObject"},
        {JsonParser::getJsonArray(tree.root, "obj"), "ValueOf obj NotArray"},
        {JsonParser::getJsonInt(tree.root, "missing"), "KeyNotPresent: missing"},
        {JsonParser::getJsonInt(nullptr, "count"), "KeyNotPresent: count"},
    };
    for (const Case &c : refused) {
        EXPECT_EQ(c.result, nullptr) << c.text;
        EXPECT_TRUE(log.has(c.text)) << c.text;
    }
    // The value has the wrong type, so the default comes back. Asking with both defaults shows
    // that the 1 is not read as true.
    EXPECT_FALSE(JsonValueGetter::getBool(tree.root, "flag", false));
    EXPECT_TRUE(JsonValueGetter::getBool(tree.root, "flag", true));
    // A real false must win over a default of true.
    EXPECT_FALSE(JsonValueGetter::getBool(tree.root, "on", true));
    EXPECT_EQ(JsonValueGetter::getInt(tree.root, "count", -1), 3);
    EXPECT_EQ(JsonValueGetter::getInt(tree.root, "n", -1), -1);
    EXPECT_STREQ(JsonValueGetter::getString(tree.root, "NAME", "d"), "alice");
    EXPECT_STREQ(JsonValueGetter::getString(nullptr, "name", "d"), "d");

    cJSON *list = JsonParser::getJsonArray(tree.root, "list");
    EXPECT_EQ(JsonParser::getJsonArraySize(list), 3);
    EXPECT_EQ(JsonParser::getJsonArrayItem(list, 2)->valueint, 3);
    // Three items allow indexes 0 to 2, so 3 is the first one past the end; a negative index has
    // its own message.
    EXPECT_EQ(JsonParser::getJsonArrayItem(list, 3), nullptr);
    EXPECT_TRUE(log.has("IndexNotPresent: 3"));
    EXPECT_EQ(JsonParser::getJsonArrayItem(list, -1), nullptr);
    EXPECT_TRUE(log.has("getJsonArrayItem negative index"));
    EXPECT_EQ(JsonParser::getJsonArraySize(nullptr), 0);
    EXPECT_TRUE(log.has("GetJsonArraySize null root"));
}

TEST(TalkJson, DeepComparisonAndKeys) {
    EXPECT_TRUE(JsonParser::areEqual(R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true));
    // The last argument makes key comparison case-sensitive: with true, "Key" and "key" are
    // different members, with false they match.
    EXPECT_FALSE(JsonParser::areEqual(R"({"Key":1})", R"({"key":1})", true));
    EXPECT_TRUE(JsonParser::areEqual(R"({"Key":1})", R"({"key":1})", false));
    // Text that does not parse is equal to nothing, not even to itself.
    EXPECT_FALSE(JsonParser::areEqual("not json", "not json", true));
    // Both sides have two members, and both x entries on the left find a match on the right. Only
    // looking up the right side's y on the left shows the difference.
    EXPECT_FALSE(JsonParser::areEqual(R"({"x":1,"x":1})", R"({"x":1,"y":1})", true));  // keys both ways
    EXPECT_FALSE(JsonParser::areEqual("[1,2]", "[2,1]", true));
    // The shorter array is a prefix of the longer one, so comparing elements without comparing
    // lengths would call them equal.
    EXPECT_FALSE(JsonParser::areEqual(R"({"a":[1]})", R"({"a":[1,1]})", true));
    // Nesting costs one comparison per level (the library's own comparison
    // doubles its work per nested object), and past the limit it is refused.
    const std::string nested = port::testing::nestedJsonObjects(150, "k");
    EXPECT_TRUE(JsonParser::areEqual(nested, nested, true));
    EXPECT_FALSE(JsonParser::areEqual(nested, port::testing::nestedJsonObjects(150, "k", "2"), true));
    const std::string hostile = port::testing::nestedJsonObjects(port::testing::kHostileDepth, "k");
    // The text is compared with itself, so false can only come from the refusal and not from a
    // difference in content.
    EXPECT_FALSE(JsonParser::areEqual(hostile, hostile, true));
    EXPECT_EQ(JsonParser::parseJson(hostile), nullptr);

    Tree tree(JsonParser::parseJson(R"({"x":1,"y":{"inner":2}})"));
    // Only the top level is listed, in document order; "inner" is left out.
    EXPECT_EQ(JsonValueGetter::getKeys(tree.root), (std::vector<std::string>{"x", "y"}));
    Tree array(JsonParser::parseJson("[1,2]"));
    // Array elements are child nodes too, but they have no names to report.
    EXPECT_TRUE(JsonValueGetter::getKeys(array.root).empty());
    EXPECT_TRUE(JsonValueGetter::getKeys(nullptr).empty());
}

}  // namespace
