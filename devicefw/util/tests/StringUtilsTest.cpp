// Text conversions, splitting and joining, with the failure lines.
#include <gtest/gtest.h>

#include "dreml/StringUtils.h"
#include "port/testing/log_capture.h"

namespace devicefw {
namespace dreml {
namespace {

using port::testing::LogCapture;
using Parts = std::vector<std::string>;

// Each row is converted under its own log capture, so a success must log nothing and a failure
// exactly one line with its reason. The rows cover blanks around the number, an explicit plus
// sign, the largest 64-bit value and the one just above it, trailing text, and input without
// digits. Null arguments and the 32-bit form follow the table.
TEST(StringUtilsTest, IntegerConversions) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
        const char* failure;
    };
    for (const Case& test : {
             Case{" -12 ", true, -12, nullptr},
             Case{"+7", true, 7, nullptr},
             Case{"9223372036854775807", true, INT64_MAX, nullptr},
             Case{"12abc", false, 0, "stringToInt64:stringToInt64Failed: non-whitespace in string after integer."},
             Case{"9223372036854775808", false, 0,
                  "stringToInt64:stringToInt64Failed: converted number was out of range."},
             Case{"", false, 0, "stringToInt64:stringToInt64Failed: input string was not parsable as an integer."},
             Case{"abc", false, 0, "stringToInt64:stringToInt64Failed: input string was not parsable as an integer."},
         }) {
        SCOPED_TRACE(test.text);
        LogCapture capture;
        int64_t value = 0;
        EXPECT_EQ(StringUtils::stringToInt64(std::string(test.text), &value), test.ok);
        // The value is compared for successes only; the zero in the failing rows is a filler and
        // says nothing about what a failed conversion leaves in the output.
        if (test.ok) {
            EXPECT_EQ(value, test.value);
            EXPECT_EQ(capture.lines().size(), 0u);
        } else {
            // Fatal, because the checks below index the first line and must not run on an empty
            // capture.
            ASSERT_EQ(capture.lines().size(), 1u) << capture.dump();
            EXPECT_EQ(capture.lines()[0].tag, "Dreml:StringUtils");
            EXPECT_EQ(capture.lines()[0].level, 4);
            EXPECT_EQ(capture.lines()[0].text, test.failure);
        }
    }
    LogCapture capture;
    int64_t value = 0;
    // The text has to be passed as a pointer here, as a std::string can't stand for null. Each
    // null argument is refused with a line naming the parameter.
    EXPECT_FALSE(StringUtils::stringToInt64(static_cast<const char*>(nullptr), &value));
    EXPECT_FALSE(StringUtils::stringToInt64("1", nullptr));
    EXPECT_EQ(capture.texts(), (Parts{"stringToInt64:stringToInt64Failed: string parameter is null.",
                                      "stringToInt64:stringToInt64Failed: result parameter is null."}));

    // Drops the two lines of the null checks, so the next comparison sees only the 32-bit failure.
    capture.clear();
    int32_t small = 0;
    // 2147483648 is INT32_MAX + 1: it fits 64 bits but not 32. Exactly one line is expected, under
    // the name stringToInt, with none from the 64-bit conversion.
    EXPECT_FALSE(StringUtils::stringToInt("2147483648", &small));
    EXPECT_EQ(capture.texts(), (Parts{"stringToInt:stringToIntFailed: converted number was out of range."}));
    EXPECT_TRUE(StringUtils::stringToInt("-2147483648", &small));
    EXPECT_EQ(small, INT32_MIN);
}

TEST(StringUtilsTest, TrimAndSplit) {
    EXPECT_EQ(StringUtils::trim(" \t\n\v\f\r"), "");
    EXPECT_EQ(StringUtils::trim("\t a b \r\n"), "a b");

    EXPECT_EQ(StringUtils::split("", ','), Parts{});
    EXPECT_EQ(StringUtils::split(",a", ','), (Parts{"", "a"}));
    EXPECT_EQ(StringUtils::split("a,,b", ','), (Parts{"a", "", "b"}));
    // With a character separator an empty piece is kept at the front and in the middle but dropped
    // at the end, so "a,b," gives two parts, not three.
    EXPECT_EQ(StringUtils::split("a,b,", ','), (Parts{"a", "b"}));

    EXPECT_EQ(StringUtils::split("", ':', 2), Parts{});
    // The limit counts parts, not cuts: with 2 there is one cut and the rest keeps its separators;
    // with 1 the text stays whole.
    EXPECT_EQ(StringUtils::split("a:b:c:d", ':', 2), (Parts{"a", "b:c:d"}));
    EXPECT_EQ(StringUtils::split("a:b:c:d", ':', 1), (Parts{"a:b:c:d"}));
    EXPECT_EQ(StringUtils::split("a:b:c\nd", ':', 3), (Parts{"a", "b", "c"}));  // the rest up to a line feed
    EXPECT_EQ(StringUtils::split("a:", ':', 2), (Parts{"a"}));                  // an empty rest adds nothing

    EXPECT_EQ(StringUtils::split("", std::string(";")), Parts{});
    EXPECT_EQ(StringUtils::split("a;b", std::string()), (Parts{"a;b"}));
    // Unlike the character form, the string form keeps the empty piece after a final separator.
    EXPECT_EQ(StringUtils::split("a;b;", std::string(";")), (Parts{"a", "b", ""}));
    EXPECT_EQ(StringUtils::split("a<>b<><>c", std::string("<>")), (Parts{"a", "b", "", "c"}));
}

TEST(StringUtilsTest, JoinPrefixAndReplace) {
    EXPECT_EQ(StringUtils::concatenate({"a", "b", "c"}, ","), "a,b,c");
    // A null separator is allowed and joins the parts with nothing between them.
    EXPECT_EQ(StringUtils::concatenate({"a", "b", "c"}, nullptr), "abc");
    EXPECT_EQ(StringUtils::concatenate({"a", "b"}, ", "), "a, b");
    EXPECT_EQ(StringUtils::concatenate({}, ","), "");

    EXPECT_TRUE(StringUtils::startsWith("abc", ""));
    EXPECT_TRUE(StringUtils::startsWith("abc", "ab"));
    EXPECT_FALSE(StringUtils::startsWith("ab", "abc"));

    // Three matches of one character become two each, six in all; searching the inserted text
    // again would never end, as it contains the pattern.
    EXPECT_EQ(StringUtils::replaceAll("aaa", "a", "aa"), "aaaaaa");  // resumed after each replacement
    EXPECT_EQ(StringUtils::replaceAll("a.b.c", ".", ""), "abc");
    // An empty pattern leaves the text unchanged instead of matching at each position.
    EXPECT_EQ(StringUtils::replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(StringUtils::replaceAll("", "a", "x"), "");
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
