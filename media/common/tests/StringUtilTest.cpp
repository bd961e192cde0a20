/*
 * Checks the string, duration and URL helpers by exact results, with edge cases beside the
 * ordinary ones. The helpers change a string in place, return a value, or fill an output argument
 * and return success. Where a failure is also logged, a LogRecorder is created before the call, so
 * the test sees both the fallback result and the log entry. The tests share no state and can run
 * in any order.
 */
#include "media/common/StringUtil.h"

#include <gtest/gtest.h>

#include "media/testing/LogRecorder.h"

using Media::Common::StringUtil;
using Media::Common::URIUtil;
using Media::Common::Util;

TEST(StringUtilTest, StripKeepsInnerBlanksAndEmptiesAllWhiteSpace) {
    Media::Testing::LogRecorder recorder;
    std::string text = " \t a b\r\n";
    StringUtil::stripWhiteSpaceCharacters(text);
    EXPECT_EQ("a b", text);
    std::string blank = " \t\r\n";
    StringUtil::stripWhiteSpaceCharacters(blank);
    EXPECT_EQ("", blank);
    // The count spans both calls, so it also shows that stripping the ordinary text did not report
    // this error.
    EXPECT_EQ(1u, recorder.count("StringUtil:stripWhiteSpaceCharacters", "error=stringWithAllWhiteSpaces"));
}

TEST(StringUtilTest, ReplacementDoesNotSearchReplacedText) {
    std::string text = "aaa";
    // Each of the three letters becomes two, giving six. A search that went on inside the inserted
    // text would find a new "a" every time and never finish.
    StringUtil::replaceAll(text, "a", 1, "aa");
    EXPECT_EQ("aaaaaa", text);
    std::string entities = "a&#38;b&#38;";
    StringUtil::replaceCharacterEntities(entities);
    EXPECT_EQ("a&b&", entities);
    std::string spaces = "a  b";
    StringUtil::replaceSpacesWithEncoding(spaces);
    EXPECT_EQ("a%20%20b", spaces);
}

TEST(StringUtilTest, HexConversionNeedsExactLength) {
    std::vector<unsigned char> two(2);
    // Four hex digits in mixed case fill exactly two bytes; the same text is refused below for a
    // vector of three.
    EXPECT_TRUE(StringUtil::convertHexToByteArray("aB0f", &two));
    EXPECT_EQ(0xab, two[0]);
    EXPECT_EQ(0x0f, two[1]);
    std::vector<unsigned char> three(3);
    EXPECT_FALSE(StringUtil::convertHexToByteArray("aB0f", &three));
}

TEST(StringUtilTest, ConversionsAndSplits) {
    // A leading blank is skipped and trailing letters are ignored, while text without a number, or
    // a number too large for int, gives the fallback -1.
    EXPECT_EQ(8192, StringUtil::convertString<int>(" 8192", -1));
    EXPECT_EQ(12, StringUtil::convertString<int>("12abc", -1));
    EXPECT_EQ(-1, StringUtil::convertString<int>("x", -1));
    EXPECT_EQ(-1, StringUtil::convertString<int>("99999999999", -1));
    // A field that is not a number still takes its place, as 0, so later fields would keep their
    // index.
    EXPECT_EQ((std::vector<int>{2019, 7, 0}), StringUtil::splitToInteger("2019-07-x", '-'));
    // The empty field between two commas is kept, but the last comma does not start another one.
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), StringUtil::splitToString("a,,b,", ','));
    EXPECT_TRUE(StringUtil::splitToString("", ',').empty());
    const char bytes[] = {'a', 0x01, 'b', 'c'};
    // The limit of 2 counts characters kept, not bytes read: 0x01 is dropped without using it up,
    // so "b" still fits and "c" does not.
    EXPECT_EQ("ab", StringUtil::toPrintableString(bytes, 4, 2));
    EXPECT_EQ("-5", StringUtil::toString(-5));
    EXPECT_TRUE(StringUtil::ignoreCaseCompare("AbC", "aBc"));
    EXPECT_FALSE(StringUtil::ignoreCaseCompare("AbC", "aBcd"));
    EXPECT_TRUE(StringUtil::startswith("abc", ""));
    EXPECT_FALSE(StringUtil::startswith("ab", "abc"));
    EXPECT_TRUE(StringUtil::isPrintableText("a b\r\n"));
    EXPECT_FALSE(StringUtil::isPrintableText(std::string("a\x01", 2)));
}

TEST(UtilTest, MasksAddressesAndReadsDurations) {
    EXPECT_EQ("connect to xxx port 80", Util::ipAddressFilter("connect to 10.0.0.1 port 80"));
    // The mask goes by the shape of the digits, as 999 is out of range for an address part.
    EXPECT_EQ("xxx", Util::ipAddressFilter("999.1.2.3"));
    // 3600000 for the hour, 120000 for the minutes and 3250 for the seconds add up to 3723250.
    EXPECT_EQ(3723250, Util::convertToMilliSecFromString("PT1H2M3.250S"));
    EXPECT_EQ(30000, Util::convertToMilliSecFromString("PT30.000S"));
    EXPECT_EQ(60005, Util::convertToMilliSecFromString("PT1M0.5S"));
    EXPECT_EQ(3630500, Util::convertToMilliSecFromString("PT1H30.500S"));
    Media::Testing::LogRecorder recorder;
    EXPECT_EQ(0, Util::convertToMilliSecFromString("PT30S"));
    EXPECT_TRUE(recorder.has("Util:convertToMilliSecFromString", "Incorrect duration format=PT30S"));
}

TEST(URIUtilTest, EndLocation) {
    // The result is the index of the last character before the query, fragment or trailing blanks:
    // here "?" is at 6, giving 5. With nothing before the query it is -1.
    EXPECT_EQ(5, URIUtil::findEndLocation("http:/?q"));
    EXPECT_EQ(2, URIUtil::findEndLocation("abc#f"));
    EXPECT_EQ(2, URIUtil::findEndLocation("abc  "));
    EXPECT_EQ(-1, URIUtil::findEndLocation("?x"));
    EXPECT_EQ(0, URIUtil::findEndLocation(""));
}

TEST(URIUtilTest, ResolvesRelativeRootedAndAbsolutePaths) {
    Media::Testing::LogRecorder recorder;
    // The query holds a slash on purpose: a search for the last slash over the whole text would
    // cut there and not after "/a/".
    const std::string base = "http://h.example/a/b.m3u8?x=1/2";
    std::string out;
    ASSERT_TRUE(URIUtil::getAbsoluteUrl(base, "c.ts", out));
    EXPECT_EQ("http://h.example/a/c.ts", out);
    ASSERT_TRUE(URIUtil::getAbsoluteUrl(base, "/c.ts", out));
    EXPECT_EQ("http://h.example/c.ts", out);
    ASSERT_TRUE(URIUtil::getAbsoluteUrl(base, "https://o/x", out));
    EXPECT_EQ("https://o/x", out);
    out = "untouched";
    EXPECT_FALSE(URIUtil::getAbsoluteUrl("http://h.example", "c.ts", out));
    EXPECT_TRUE(recorder.has("URIUtil:getAbsoluteUrl", "reason=lastSlashAfterSchemeNotFound"));
    EXPECT_FALSE(URIUtil::getAbsoluteUrl("http://h.example", "/c.ts", out));
    EXPECT_TRUE(recorder.has("URIUtil:getAbsoluteUrl", "reason=firstSlashAfterSchemeNotFound"));
    // The base is checked even when the second argument is a complete URL, so a base without a
    // scheme fails.
    EXPECT_FALSE(URIUtil::getAbsoluteUrl("h.example/a", "https://o/x", out));
    EXPECT_TRUE(recorder.has("URIUtil:getAbsoluteUrl", "reason=schemeNotFound"));
    // None of the three failures above may write to the output.
    EXPECT_EQ("untouched", out);
}

TEST(URIUtilTest, AppendsQueries) {
    EXPECT_EQ("http://h/p?a=1", URIUtil::appendQueryString("http://h/p", "?a=1"));
    // The joining "&" is added only where the URL does not already end in one, and a fragment
    // stays behind the new query.
    EXPECT_EQ("http://h/p?x=1&a=1", URIUtil::appendQueryString("http://h/p?x=1", "a=1"));
    EXPECT_EQ("http://h/p?x=1&a=1", URIUtil::appendQueryString("http://h/p?x=1&", "a=1"));
    EXPECT_EQ("http://h/p?a=1#frag", URIUtil::appendQueryString("http://h/p#frag", "a=1"));
    EXPECT_EQ("http://h/p?a=1", URIUtil::appendQueryString("http://h/p?", "a=1"));
    EXPECT_EQ("http://h/p", URIUtil::appendQueryString("http://h/p", ""));
    Media::Testing::LogRecorder recorder;
    // A URL that cannot be parsed comes back unchanged, with the reason logged.
    EXPECT_EQ("http://h/ p", URIUtil::appendQueryString("http://h/ p", "a=1"));
    EXPECT_TRUE(recorder.has("URIUtil:appendQueryString", "reason=unableToParseURLandAppendQuery"));
}
