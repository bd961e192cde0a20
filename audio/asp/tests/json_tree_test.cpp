// The typed getters, tag readers and array readers over parsed trees.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "port/testing/log_capture.h"
#include "voxdsp/json_tree.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

// Parses short JSON texts and checks what the readers make of them, then edits trees directly.
// Most tests parse the shared kBlock, fetch its "Block" node and read members by name, ignoring
// case. Getters report a hit through a found flag, while tag readers return 1 or 0 and write the
// destination only on a hit. The Tree pointer frees the whole tree, so nodes taken from it are
// never freed on their own and must not be used after it.
struct TreeDeleter {
    void operator()(JsonNode *node) const { freeJsonTree(node); }
};
using Tree = std::unique_ptr<JsonNode, TreeDeleter>;

// A text that does not parse gives an empty Tree, and unique_ptr does not call the deleter for
// null.
Tree parse(const char *text) { return Tree(parseJsonText(text)); }

// The values sit on the edges of the conversions: fractions of both signs, a number beyond int32,
// and arrays that mix kinds.
const char *kBlock = R"({"Block":{"Enable AEC":true,"Count":2.9,"Negative":-2.9,"Huge":1e12,
  "One":1,"Name":"fb","Level":0.1,"Floats":[0.5,"x",-1.25,null],"Ints":[3.7,-3.7,true],
  "Flags":[true,false,1,"true"],"NotArray":{"a":1}}})";

TEST(JsonTree, GettersAcceptOnlyTheirKindAndTruncateTowardZero) {
    Tree root = parse(kBlock);
    const JsonNode *block = readTagNode(root.get(), "Block", 1);
    ASSERT_NE(block, nullptr);
    bool found = false;
    EXPECT_EQ(getMemberBool(block, "enable aec", &found), 1);
    EXPECT_TRUE(found);
    // found is still true from the read above, so the check below proves that a miss writes false.
    getMemberBool(block, "One", &found);
    EXPECT_FALSE(found) << "a number is not a boolean";
    EXPECT_EQ(getMemberInt(block, "Count", &found), 2);
    // Rounding down or to the nearest integer would give -3; cutting the fraction gives -2.
    EXPECT_EQ(getMemberInt(block, "Negative", &found), -2);
    // 1e12 does not fit in 32 bits and is clamped to 2147483647 instead of wrapping.
    EXPECT_EQ(getMemberInt(block, "Huge", &found), INT32_MAX);
    // A miss returns 0, which a stored 0 would also give; only found tells them apart.
    EXPECT_EQ(getMemberInt(block, "Name", &found), 0);
    EXPECT_FALSE(found);
    EXPECT_STREQ(getMemberString(block, "NAME", &found), "fb");
    EXPECT_EQ(getMemberString(block, "Count", &found), nullptr);
    EXPECT_FALSE(found);
    EXPECT_DOUBLE_EQ(getMemberDouble(block, "level", &found), 0.1);
}

TEST(JsonTree, RequiredTagsMissingOrOfAnotherKindAreLoggedAndLeaveTheDestination) {
    Tree root = parse(kBlock);
    const JsonNode *block = readTagNode(root.get(), "Block", 1);
    LogCapture log;
    int32_t count = 77;
    bool flag = true;
    float level = 9.0f;
    const char *name = "kept";
    std::string copy = "kept";
    EXPECT_EQ(readTagInt(&count, block, "Absent Int", 1), 0);
    // flag would stay true even if the number 1 were accepted, so the returned 0 and the log line
    // are what show the refusal.
    EXPECT_EQ(readTagBool(&flag, block, "One", 1), 0);
    EXPECT_EQ(readTagFloat(&level, block, "Name", 1), 0);
    EXPECT_EQ(readTagString(&name, block, "Count", 1), 0);
    // The last argument says whether the tag is required: 1 logs a miss, 0 keeps it silent.
    EXPECT_EQ(readTagStdString(&copy, block, "Absent Text", 0), 0);
    EXPECT_EQ(count, 77);
    EXPECT_TRUE(flag);
    EXPECT_EQ(level, 9.0f);
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(copy, "kept");
    EXPECT_TRUE(log.contains("Parsing JSON Config : Failed finding tag 'Absent Int' in node 'Block'"));
    EXPECT_TRUE(log.contains("Failed finding tag 'One' in node 'Block'"));
    EXPECT_TRUE(log.contains("Failed finding tag 'Name' in node 'Block'"));
    EXPECT_TRUE(log.contains("Failed finding tag 'Count' in node 'Block'"));
    EXPECT_EQ(log.count("Absent Text"), 0u) << "optional keys stay silent";
    for (const auto &line : log.lines()) EXPECT_EQ(line.tag, "VIZIVORA");
}

TEST(JsonTree, TagReadersStoreFoundValues) {
    Tree root = parse(kBlock);
    const JsonNode *block = readTagNode(root.get(), "Block", 1);
    int32_t count = 0;
    bool flag = false;
    float level = 0;
    const char *name = nullptr;
    std::string copy;
    EXPECT_EQ(readTagInt(&count, block, "count", 1), 1);
    EXPECT_EQ(readTagBool(&flag, block, "Enable AEC", 1), 1);
    EXPECT_EQ(readTagFloat(&level, block, "Level", 1), 1);
    EXPECT_EQ(readTagString(&name, block, "Name", 1), 1);
    EXPECT_EQ(readTagStdString(&copy, block, "Name", 1), 1);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(flag);
    // The stored double is narrowed to float, so it is compared with 0.1f; the double 0.1 would
    // not be equal.
    EXPECT_EQ(level, 0.1f);
    EXPECT_STREQ(name, "fb");
    EXPECT_EQ(copy, "fb");
}

TEST(JsonTree, ArrayReadersConvertItemsAndSizeTheDestination) {
    Tree root = parse(kBlock);
    const JsonNode *block = readTagNode(root.get(), "Block", 1);
    AlignedBuffer floats;
    // The fourth argument set to 1 sizes the destination to the array, here 4 items; the fifth
    // marks the tag as required. The result is the number of items stored.
    ASSERT_EQ(readFloatArray(&floats, block, "Floats", 1, 1), 4);
    EXPECT_EQ(floats.count, 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(floats.data) % 8, 0u);
    EXPECT_EQ(floats[0], 0.5f);
    EXPECT_EQ(floats[1], 0.0f) << "items that are not numbers read as 0";
    EXPECT_EQ(floats[2], -1.25f);
    EXPECT_EQ(floats[3], 0.0f);
    AlignedBuffer ints;
    ASSERT_EQ(readIntArray(&ints, block, "Ints", 1, 1), 3);
    // Items convert as the single getters do: 3.7 and -3.7 lose their fraction, and true is no
    // number, so it becomes 0.
    EXPECT_EQ(ints.ints()[0], 3);
    EXPECT_EQ(ints.ints()[1], -3);
    EXPECT_EQ(ints.ints()[2], 0);
    AlignedByteBuffer flags;
    ASSERT_EQ(readBoolArray(&flags, block, "Flags", 1, 1), 4);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[2], 0) << "only the literal true is true";
    EXPECT_EQ(flags[3], 0);
    std::vector<float> list;
    ASSERT_EQ(readFloatList(&list, block, "Floats", 1, 1), 4);
    EXPECT_EQ(list[2], -1.25f);
}

TEST(JsonTree, ArraysShorterOrLongerThanTheDestinationNeverOverrunIt) {
    Tree root = parse(kBlock);
    const JsonNode *block = readTagNode(root.get(), "Block", 1);
    AlignedBuffer shortDest;
    shortDest.resize(2, 16);
    // With the fourth argument 0 the destination keeps its size: two of the four items are stored
    // and 2 is returned.
    EXPECT_EQ(readFloatArray(&shortDest, block, "Floats", 0, 1), 2);
    EXPECT_EQ(shortDest[0], 0.5f);
    AlignedBuffer longDest;
    longDest.resize(10, 16);
    // A marker in the last slot shows that the four items stored do not disturb the rest of the
    // longer buffer.
    longDest[9] = 42.0f;
    EXPECT_EQ(readFloatArray(&longDest, block, "Floats", 0, 1), 4);
    EXPECT_EQ(longDest.count, 10);
    EXPECT_EQ(longDest[9], 42.0f);
}

TEST(JsonTree, MissingRequiredArrayIsLoggedOnceAndReadsEmpty) {
    Tree root = parse(kBlock);
    const JsonNode *block = readTagNode(root.get(), "Block", 1);
    LogCapture log;
    AlignedBuffer floats;
    // Starts with three items, so the count of 0 below shows that a failed read empties the
    // destination when it is allowed to size it.
    floats.resize(3, 16);
    EXPECT_EQ(readFloatArray(&floats, block, "Absent Array", 1, 1), 0);
    EXPECT_EQ(floats.count, 0);
    EXPECT_EQ(log.count("Failed finding tag 'Absent Array' in node 'Block'"), 1u);
    AlignedBuffer ints;
    EXPECT_EQ(readIntArray(&ints, block, "NotArray", 1, 1), 0) << "an object is no array";
    EXPECT_EQ(readIntArray(&ints, block, "Absent", 1, 0), 0);
    // The closing quote in the pattern keeps the logged 'Absent Array' from matching.
    EXPECT_EQ(log.count("Absent'"), 0u);
}

TEST(JsonTree, RootNodeHasNoNameAndReadsBelowAMissingNodeStillLog) {
    Tree root = parse(R"({"a":1})");
    LogCapture log;
    JsonNode *section = readTagNode(root.get(), "Path Definition", 1);
    EXPECT_EQ(section, nullptr);
    int32_t value = 3;
    // section is null here. The reader must accept that, log the miss with '(null)' as the node
    // name and leave value alone.
    EXPECT_EQ(readTagInt(&value, section, "ASR", 1), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Parsing JSON Config : Failed finding tag 'Path Definition' in node '(null)'",
                                                     "Parsing JSON Config : Failed finding tag 'ASR' in node '(null)'"}));
}

TEST(JsonTree, UnparsableTextsYieldNoTree) {
    const char *texts[] = {"", "{", "{\"a\":}", "nonsense", "{\"a\":1,}", "[1,2", "{\"a\":\"unterminated}"};
    for (const char *text : texts) {
        // The parser reports failures on stdout, not in the log, so each text gets its own
        // capture, ended before the checks print anything.
        testing::internal::CaptureStdout();
        Tree root = parse(text);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(root, nullptr) << text;
        // Only the start of the message is compared, since what follows depends on where each text
        // stops parsing.
        EXPECT_EQ(out.rfind("Failed parsing JSON File while parsing value : ", 0), 0u) << text;
    }
}

TEST(JsonTree, ParseFailureNamesTheCharacterWhereParsingStopped) {
    testing::internal::CaptureStdout();
    Tree root = parse("{\"a\":@}");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed parsing JSON File while parsing value : @\n");
}

TEST(JsonTree, MinifyRemovesCommentsAndWhitespaceOutsideStrings) {
    // A writable array, because the text is shortened in place. The escaped quote must not end the
    // string: otherwise the space before y would count as outside and be removed.
    char text[] = "{ // line\n \"a /* kept */\" : \"x // kept\\\" y\", /* block\n */ \"b\"\t:\r\n 2 }";
    minifyJsonText(text);
    EXPECT_STREQ(text, "{\"a /* kept */\":\"x // kept\\\" y\",\"b\":2}");
}

TEST(JsonTree, TreeOperations) {
    Tree root(newJsonObject());
    // The tree takes over the new number nodes and frees them with the root.
    addJsonMember(root.get(), "One", cJSON_CreateNumber(1));
    addJsonMember(root.get(), "Two", cJSON_CreateNumber(2.5));
    EXPECT_EQ(countJsonChildren(root.get()), 2);
    EXPECT_EQ(jsonIntValue(getJsonChildAt(root.get(), 0)), 1);
    EXPECT_EQ(jsonDoubleValue(getJsonChildAt(root.get(), 1)), 2.5);
    EXPECT_EQ(getJsonChildAt(root.get(), 2), nullptr);
    EXPECT_EQ(jsonIntValue(nullptr), 0);
    deleteJsonMember(root.get(), "ONE");
    EXPECT_EQ(countJsonChildren(root.get()), 1);
    char *text = printJsonTree(root.get());
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("\"Two\""), std::string::npos);
    // The printed text belongs to the caller and is released with free.
    std::free(text);
    EXPECT_EQ(printJsonTree(nullptr), nullptr);
}

TEST(JsonTree, AppendedChainIsVisibleAfterOwnMembersAndRemovable) {
    Tree root = parse(R"({"Module":{"Gain":1},"Mode":{"gain":2,"Extra":3}})");
    JsonNode *module = readTagNode(root.get(), "Module", 1);
    JsonNode *mode = readTagNode(root.get(), "Mode", 1);
    // The module now lists Gain 1, gain 2, Extra 3. Lookups take the first match, so its own value
    // hides the appended one.
    appendJsonChildren(module, mode->child);
    bool found = false;
    EXPECT_EQ(getMemberInt(module, "Gain", &found), 1) << "the module's own member comes first";
    EXPECT_EQ(getMemberInt(module, "Extra", &found), 3);
    deleteJsonMember(module, "Extra");
    deleteJsonMember(module, "gain");
    // Each call removes one match: the first took the module's own Gain, this one takes the
    // appended gain.
    deleteJsonMember(module, "gain");
    EXPECT_EQ(countJsonChildren(module), 0);
    EXPECT_EQ(countJsonChildren(mode), 2) << "the mode keeps its own members";
}

}  // namespace
