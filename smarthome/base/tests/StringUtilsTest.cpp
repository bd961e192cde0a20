/*
 * Pins down the edge behaviour of the StringUtils helpers with literal inputs and exact expected
 * results. The helpers are called as static functions on values built inside each test, so the
 * tests share no state and need no order. Several helpers look alike but differ in strictness, and
 * the cases put those differences side by side. The number parsers come in two styles: one returns
 * a bool and writes through a pointer, the other returns a pair of success flag and value.
 */
#include "hearthbase/StringUtils.h"

#include <gtest/gtest.h>

namespace smarthome {
namespace {

using Pieces = std::vector<std::string>;

TEST(StringUtils, Shaping) {
    EXPECT_EQ(StringUtils::trim("  a b \n"), "a b");
    EXPECT_EQ(StringUtils::trim("   "), "");
    EXPECT_EQ(StringUtils::trim(""), "");
    EXPECT_EQ(StringUtils::removeWhiteSpaces(" a\tb \nc "), "abc");
    EXPECT_EQ(StringUtils::camelMerge("power", "state"), "powerState");
    EXPECT_EQ(StringUtils::camelMerge("", "x"), "X");
    EXPECT_EQ(StringUtils::camelMerge("a", ""), "a");
    // The byte 0xC3 is outside ASCII and must come through unchanged, so that case mapping does
    // not damage multi-byte text.
    EXPECT_EQ(StringUtils::toLowerCase("AbC\xC3"), "abc\xC3");
    EXPECT_EQ(StringUtils::toUpperCase("aBc1"), "ABC1");
    EXPECT_TRUE(StringUtils::startsWith("abc", "ab"));
    EXPECT_TRUE(StringUtils::startsWith("abc", ""));
    EXPECT_FALSE(StringUtils::startsWith("ab", "abc"));
    // Inserted text is not scanned again: three a's each become aa once, giving six. Rescanning
    // would never finish here.
    EXPECT_EQ(StringUtils::replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(StringUtils::replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(StringUtils::replaceAll("a.b.c", ".", ""), "abc");
    EXPECT_EQ(StringUtils::concatenate({"a", "", "c"}, ", "), "a, , c");
    // A null separator joins the pieces with nothing between them, while the case above shows that
    // an empty piece still gets its separators.
    EXPECT_EQ(StringUtils::concatenate({"a", "", "c"}, nullptr), "ac");
    EXPECT_EQ(StringUtils::concatenate({}, ","), "");
}

TEST(StringUtils, RemoveSpecialCharactersKeepsPrintableAndBlanks) {
    // The 9 is appended separately because a hex escape takes every hex digit that follows it, so
    // "\xC39" would be read as one oversized character.
    std::string text = std::string("a\x01 b\t!\xC3") + "9";
    StringUtils::removeSpecialCharacters(text);
    EXPECT_EQ(text, "a b\t!9");
    std::string clean = "Hello, World 42!";
    StringUtils::removeSpecialCharacters(clean);
    EXPECT_EQ(clean, "Hello, World 42!");
}

TEST(StringUtils, SplitForms) {
    // The single-character form drops the empty piece after a trailing separator but keeps empty
    // pieces at the start and in the middle.
    EXPECT_EQ(StringUtils::split("a,,b,", ','), (Pieces{"a", "", "b"}));
    EXPECT_EQ(StringUtils::split(",a", ','), (Pieces{"", "a"}));
    EXPECT_TRUE(StringUtils::split("", ',').empty());
    // The third argument caps the number of pieces, and the last piece keeps any further
    // separators: with 2, "k=v=w" is cut only at the first '='.
    EXPECT_EQ(StringUtils::split("k=v=w", '=', 2), (Pieces{"k", "v=w"}));
    EXPECT_EQ(StringUtils::split("k=v=w", '=', 1), (Pieces{"k=v=w"}));
    // With a limit, the last piece ends at a newline, so "\nc" is lost.
    EXPECT_EQ(StringUtils::split("a:b\nc", ':', 2), (Pieces{"a", "b"}));
    EXPECT_EQ(StringUtils::split("abc", ':', 3), (Pieces{"abc"}));
    EXPECT_EQ(StringUtils::split("a:b:c:d", ':', 3), (Pieces{"a", "b", "c:d"}));
    EXPECT_TRUE(StringUtils::split("", ':', 2).empty());
    // Unlike the single-character form, the string form keeps the trailing empty piece, so "a,,b,"
    // gives four pieces here and three above. An empty separator yields the whole text as one
    // piece.
    EXPECT_EQ(StringUtils::split("a,,b,", std::string(",")), (Pieces{"a", "", "b", ""}));
    EXPECT_EQ(StringUtils::split("a--b--", std::string("--")), (Pieces{"a", "b", ""}));
    EXPECT_EQ(StringUtils::split("abc", std::string("")), (Pieces{"abc"}));
    EXPECT_TRUE(StringUtils::split("", std::string(",")).empty());
}

TEST(StringUtils, CheckedParsers) {
    long long i64 = 0;
    EXPECT_TRUE(StringUtils::stringToInt64(" 42 ", &i64, 10));
    EXPECT_EQ(i64, 42);
    EXPECT_TRUE(StringUtils::stringToInt64("0x1f", &i64, 16));
    EXPECT_EQ(i64, 31);
    i64 = 7;
    // Trailing text, no digits at all, and 2^63, one past the largest signed 64-bit value, are all
    // refused.
    for (const char* bad : {"42x", "", "9223372036854775808", "  "}) {
        EXPECT_FALSE(StringUtils::stringToInt64(bad, &i64, 10)) << bad;
    }
    EXPECT_EQ(i64, 7);  // untouched on failure
    EXPECT_FALSE(StringUtils::stringToInt64(nullptr, &i64, 10));
    EXPECT_FALSE(StringUtils::stringToInt64("1", nullptr, 10));

    unsigned long long u64 = 0;
    // A minus sign is accepted and wraps around as strtoull does, so "-1" becomes the largest
    // 64-bit value. The 32-bit parser below refuses the same text.
    EXPECT_TRUE(StringUtils::stringToUInt64("-1", &u64, 10));
    EXPECT_EQ(u64, ~0ULL);

    int i32 = 0;
    EXPECT_TRUE(StringUtils::stringToInt("-2147483648", &i32));
    EXPECT_EQ(i32, INT32_MIN);
    EXPECT_FALSE(StringUtils::stringToInt("2147483648", &i32));
    EXPECT_TRUE(StringUtils::stringToInt32("12", &i32));

    unsigned int u32 = 0;
    EXPECT_TRUE(StringUtils::stringToUInt32("4294967295", &u32));
    EXPECT_EQ(u32, 4294967295u);
    EXPECT_FALSE(StringUtils::stringToUInt32("-1", &u32));
    EXPECT_FALSE(StringUtils::stringToUInt32("4294967296", &u32));

    unsigned short u16 = 0;
    EXPECT_FALSE(StringUtils::stringToUInt16("65536", &u16, 10));
    EXPECT_TRUE(StringUtils::stringToUInt16("ff", &u16, 16));
    EXPECT_EQ(u16, 255);

    double d = 0;
    EXPECT_FALSE(StringUtils::stringToDouble("nan", &d));
    EXPECT_FALSE(StringUtils::stringToDouble("1e999", &d));
    EXPECT_FALSE(StringUtils::stringToDouble("kg", &d));
    // Text after the number is tolerated here, unlike in the integer parsers above, but the input
    // must start with a number.
    EXPECT_TRUE(StringUtils::stringToDouble("2.5 kg", &d));
    EXPECT_DOUBLE_EQ(d, 2.5);
}

TEST(StringUtils, PairParsers) {
    // toInt recognises the 0x prefix by itself and stops at the first character that does not fit,
    // reporting -1 on failure. toInt64 below refuses trailing letters, allows trailing blanks and
    // reports 0 on failure.
    EXPECT_EQ(StringUtils::toInt("0x1A"), std::make_pair(true, 26));
    EXPECT_EQ(StringUtils::toInt("12abc"), std::make_pair(true, 12));
    EXPECT_EQ(StringUtils::toInt("  -3"), std::make_pair(true, -3));
    EXPECT_EQ(StringUtils::toInt("abc"), std::make_pair(false, -1));
    EXPECT_EQ(StringUtils::toInt("99999999999"), std::make_pair(false, -1));
    EXPECT_EQ(StringUtils::toInt64("12abc"), std::make_pair(false, 0LL));
    EXPECT_EQ(StringUtils::toInt64("12 "), std::make_pair(true, 12LL));
    EXPECT_EQ(StringUtils::toInt64(""), std::make_pair(false, 0LL));
}

TEST(StringUtils, HexConversions) {
    EXPECT_EQ(StringUtils::hexStringToByteVector("0aFF"), (std::vector<unsigned char>{0x0a, 0xff}));
    EXPECT_TRUE(StringUtils::hexStringToByteVector("abc").empty());
    EXPECT_TRUE(StringUtils::hexStringToByteVector("").empty());
    unsigned char out[2] = {9, 9};
    StringUtils::hexStringToByteArray("0102", out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    StringUtils::hexStringToByteArray("010", out);
    EXPECT_EQ(out[0], 1);  // odd length: nothing written
    EXPECT_EQ(StringUtils::byteVectorToHexString({0x0a, 0xff, 0x00}), "0aff00");
    EXPECT_EQ(StringUtils::uint64ToHexString(0), "0");
    EXPECT_EQ(StringUtils::uint64ToHexString(0xdeadbeefULL), "deadbeef");
    // The explicit length 3 is needed because building the expected string from the literal alone
    // would stop at the embedded zero byte.
    EXPECT_EQ(StringUtils::byteVectorToString({'a', 0, 'b'}), std::string("a\0b", 3));
}

}  // namespace
}  // namespace smarthome
