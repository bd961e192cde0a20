/*
 * Checks trimming, splitting and cutting to a length against fixed inputs; the split cases sit in
 * a table, and one loop compares each row with the result and prints its text and delimiter on a
 * mismatch.
 */
#include "vantorutil/Strings.h"

#include <gtest/gtest.h>

using corvane::util::strings::Strings;
using List = std::vector<std::string>;

TEST(Strings, Trim) {
    EXPECT_EQ(Strings::trim("  a b \t\n"), "a b");
    EXPECT_EQ(Strings::trim(" \t\r\n\v\f"), "");
    EXPECT_EQ(Strings::trim(""), "");
    EXPECT_EQ(Strings::trim("x"), "x");
    // Bytes above 0x7f are not white space.
    EXPECT_EQ(Strings::trim("\xa0z\xa0"), "\xa0z\xa0");
}

struct SplitCase {
    std::string text;
    std::string delimiter;
    List expected;
};

TEST(Strings, Split) {
    // Pieces are trimmed and empty ones dropped, so "a,," gives just "a". An empty delimiter, or
    // one longer than the text, leaves the trimmed text whole.
    const SplitCase cases[] = {
        {" a , b ,, c ", ",", {"a", "b", "c"}},
        {"  just one  ", ",", {"just one"}},
        {"   ", ",", {}},
        {"", ",", {}},
        {"a::b::::c", "::", {"a", "b", "c"}},
        {"a:b", "::", {"a:b"}},
        {",a,", ",", {"a"}},
        {",", ",", {}},
        {"a,,", ",", {"a"}},
        {" a b ", "", {"a b"}},
        {"ab", "abc", {"ab"}},
        {"key = value = more", "=", {"key", "value", "more"}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(Strings::split(c.text, c.delimiter), c.expected) << "'" << c.text << "' by '" << c.delimiter << "'";
    }
}

TEST(Strings, ValidateAndTruncate) {
    EXPECT_EQ(Strings::validateAndTruncate("abcdef", 3), "abc");
    // A limit equal to or beyond the length returns the text unchanged.
    EXPECT_EQ(Strings::validateAndTruncate("abcdef", 6), "abcdef");
    EXPECT_EQ(Strings::validateAndTruncate("abcdef", 60), "abcdef");
    EXPECT_EQ(Strings::validateAndTruncate("abcdef", 0), "");
}
