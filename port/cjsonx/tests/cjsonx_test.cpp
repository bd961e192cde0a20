#include "cjsonx/cjsonx.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "port/testing/temp_root.h"

namespace {

using Tree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

Tree parse(const char *text) { return Tree(cJSON_Parse(text), cJSON_Delete); }

class ParseFileTest : public port::testing::PortRootTest {
protected:
    Tree parseFile(const std::string &content, int flags = 0) {
        const std::string path = root_ + "/x.json";
        std::ofstream(path, std::ios::binary) << content;
        return Tree(cJSON_Parse_File(path.c_str(), flags), cJSON_Delete);
    }
};

TEST_F(ParseFileTest, ReadsAWholeFile) {
    Tree tree = parseFile("{\"a\": \"b\", \"n\": [1, 2, 3]}");
    ASSERT_TRUE(tree);
    EXPECT_STREQ("b", cJSON_GetStringItem(tree.get(), "a", nullptr));
    EXPECT_EQ(3, cJSON_GetArraySize(cJSON_GetObjectItem(tree.get(), "n")));
}

TEST_F(ParseFileTest, UnreadableEmptyAndMalformedFilesGiveNull) {
    EXPECT_EQ(nullptr, cJSON_Parse_File((root_ + "/missing").c_str(), 0));
    EXPECT_EQ(nullptr, cJSON_Parse_File(nullptr, 0));
    EXPECT_FALSE(parseFile(""));
    EXPECT_FALSE(parseFile("{\"a\":"));
    EXPECT_FALSE(parseFile("not json"));
}

TEST_F(ParseFileTest, TrailingTextIsRefusedOnlyOnRequest) {
    EXPECT_TRUE(parseFile("{} trailing"));
    EXPECT_FALSE(parseFile("{} trailing", CJSONX_REQUIRE_END));
    EXPECT_TRUE(parseFile("{}", CJSONX_REQUIRE_END));
}

TEST(LookupTest, TypedMembersReportWhetherTheyWereFound) {
    Tree tree = parse("{\"s\":\"text\",\"b\":true,\"f\":false,\"d\":2.5,\"z\":null}");
    struct Case {
        const char *key;
        bool string, boolean, number;
    };
    const Case cases[] = {
        {"s", true, false, false}, {"b", false, true, false}, {"f", false, true, false},
        {"d", false, false, true}, {"z", false, false, false}, {"absent", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        bool found = !c.string;
        cJSON_GetStringItem(tree.get(), c.key, &found);
        EXPECT_EQ(c.string, found);
        found = !c.boolean;
        cJSON_GetBoolItem(tree.get(), c.key, &found);
        EXPECT_EQ(c.boolean, found);
        found = !c.number;
        cJSON_GetDoubleItem(tree.get(), c.key, &found);
        EXPECT_EQ(c.number, found);
        found = !c.number;
        cJSON_GetIntItem(tree.get(), c.key, &found);
        EXPECT_EQ(c.number, found);
    }
    bool found = false;
    EXPECT_TRUE(cJSON_GetBoolItem(tree.get(), "b", &found));
    EXPECT_FALSE(cJSON_GetBoolItem(tree.get(), "f", &found));
    EXPECT_TRUE(found);
    EXPECT_DOUBLE_EQ(2.5, cJSON_GetDoubleItem(tree.get(), "d", &found));
    EXPECT_EQ(2, cJSON_GetIntItem(tree.get(), "d", &found));
    EXPECT_STREQ("text", cJSON_GetStringItem(tree.get(), "s", &found));
}

TEST(LookupTest, NonObjectsAndNullKeysFindNothing) {
    Tree array = parse("[\"s\"]");
    bool found = true;
    EXPECT_EQ(nullptr, cJSON_GetStringItem(array.get(), "s", &found));
    EXPECT_FALSE(found);
    found = true;
    EXPECT_FALSE(cJSON_GetBoolItem(nullptr, "b", &found));
    EXPECT_FALSE(found);
    Tree object = parse("{\"s\":\"x\"}");
    EXPECT_EQ(nullptr, cJSON_GetStringItem(object.get(), nullptr, nullptr));
}

TEST(LookupTest, KeysAreCaseSensitive) {
    Tree tree = parse("{\"Key\":\"v\"}");
    bool found = true;
    EXPECT_EQ(nullptr, cJSON_GetStringItem(tree.get(), "key", &found));
    EXPECT_FALSE(found);
}

}  // namespace
