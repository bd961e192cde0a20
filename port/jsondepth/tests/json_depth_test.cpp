#include "port/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonDepth, CountsArraysAndObjectsButNotBracketsInStrings) {
    struct Case {
        std::string text;
        int depth;
    } cases[] = {
        {"", 0},
        {"1", 0},
        {"[]", 1},
        {R"({"a":[{"b":[]}],"c":{}})", 4},
        {R"(["[[[[", "\"{{{"])", 1},  // inside strings, escaped quote included
        {R"(["\\", [[]]])", 3},        // an escaped backslash ends before the quote
        {"[[[[", 4},                   // unbalanced: what was opened counts
    };
    for (const auto &c : cases) EXPECT_EQ(port::jsonNestingDepth(c.text.data(), c.text.size()), c.depth) << c.text;
}

TEST(JsonDepth, RefusesJustPastTheLimit) {
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_FALSE(port::jsonTooDeep(nested(port::kMaxJsonDepth)));
    EXPECT_TRUE(port::jsonTooDeep(nested(port::kMaxJsonDepth + 1)));
    EXPECT_TRUE(port::jsonTooDeep(std::string(100000, '{')));
    EXPECT_FALSE(port::jsonTooDeep(nullptr, 5));
}

}  // namespace
