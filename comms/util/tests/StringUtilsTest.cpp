/*
 * Pins down the edge cases of the string helpers, the base64url decoder and the provider display
 * names by comparing results for literal inputs. Failures come back as ordinary values, an empty
 * string or "Unknown", so they can look like a valid result. For extract, a RecordedLog tells the
 * failures apart by their message.
 */
#include <gtest/gtest.h>

#include "RecordingLogger.h"
#include "talkutil/Platform.h"

namespace {

using commsPackage::Base64Decoder;
using commsPackage::StringUtils;
using talkutil_test::RecordedLog;

TEST(TalkStrings, TrimExtractSplit) {
    EXPECT_EQ(StringUtils::trim(" \t\r\n a b \v\f"), "a b");
    EXPECT_EQ(StringUtils::trim(" \t "), "");

    RecordedLog log;
    EXPECT_EQ(StringUtils::extract("sip:alice@host;tag", "sip:", "@"), "alice");
    // Not a failure: both patterns are found with nothing between them.
    EXPECT_EQ(StringUtils::extract("ab", "a", "b"), "");
    EXPECT_EQ(StringUtils::extract("abc", "", "b"), "a");
    // An empty end pattern matches right after the start, giving nothing instead of the rest of
    // the text.
    EXPECT_EQ(StringUtils::extract("abc", "a", ""), "");
    EXPECT_EQ(StringUtils::extract("a@b", "x", "@"), "");
    EXPECT_TRUE(log.has("extract:CannotFindStartPattern:x"));
    EXPECT_EQ(StringUtils::extract("@b sip:", "sip:", "@"), "");  // end only before start
    // The "@" at index 0 does not count, because the end is searched for only after the start
    // pattern.
    EXPECT_TRUE(log.has("extract:CannotFindEndPattern@"));

    using V = std::vector<std::string>;
    // Empty fields are dropped, at the ends as well as in the middle.
    EXPECT_EQ(StringUtils::split(",a,,b,", ","), (V{"a", "b"}));
    // The second argument is a set of single delimiter characters, not one string.
    EXPECT_EQ(StringUtils::split("a b;c", " ;"), (V{"a", "b", "c"}));
    EXPECT_EQ(StringUtils::split("", ","), V{});
    EXPECT_EQ(StringUtils::split("abc", ""), V{"abc"});
    EXPECT_EQ(StringUtils::split(",,,", ","), V{});
}

TEST(TalkStrings, PrefixJoinCaseAndReplace) {
    EXPECT_TRUE(StringUtils::startsWith("abc", ""));
    EXPECT_TRUE(StringUtils::startsWith("abc", "ab"));
    EXPECT_FALSE(StringUtils::startsWith("ab", "abc"));
    EXPECT_EQ(StringUtils::joinOn({"one"}, ","), "one");
    EXPECT_EQ(StringUtils::joinOn({}, ","), "");
    EXPECT_EQ(StringUtils::joinOn({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_TRUE(StringUtils::equalsIgnoreCase("SIP/2.0", "sip/2.0"));
    EXPECT_FALSE(StringUtils::equalsIgnoreCase("abc", "abcd"));

    std::string text = "a-b-c";
    // The replacement contains the pattern, so the search must go on after the inserted text or it
    // would never end.
    StringUtils::replaceSubString(text, "-", "--");
    EXPECT_EQ(text, "a--b--c");
    // An empty pattern would match at every position, so it leaves the text unchanged.
    StringUtils::replaceSubString(text, "", "x");
    EXPECT_EQ(text, "a--b--c");
    std::string overlapping = "aaaa";
    // Matches are taken from the left without overlap, so "aaaa" holds two and not three.
    StringUtils::replaceSubString(overlapping, "aa", "b");
    EXPECT_EQ(overlapping, "bb");
}

TEST(TalkStrings, Base64UrlAlphabetWithoutPadding) {
    struct Case {
        std::string input;
        std::string decoded;
    };
    // Two characters carry 12 bits, so "YQ" gives one byte and its last 4 bits are dropped. In
    // "_-8" the values 63, 62 and 60 give 18 bits, which make FF EF with 2 bits left over. Any
    // rejected character empties the whole result, with no partial output.
    Case cases[] = {
        {"", ""},
        {"aGVsbG8", "hello"},        // length 7: 3 modulo 4
        {"aGk", "hi"},               // length 3
        {"YQ", "a"},                 // length 2 modulo 4
        {"_-8", std::string("\xff\xef", 2)},  // the URL-safe characters
        {"aGk=", ""},                // padding rejects the whole input
        {"a+8", ""},                 // standard alphabet rejected
        {"a/8", ""},
        {"a 8", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Base64Decoder::base64UrlDecode(c.input), c.decoded) << c.input;
    }
}

TEST(TalkStrings, CallProviderDisplayNames) {
    using commsPackage::CallProviderType;
    EXPECT_EQ(CallProviderType::codeNameToDisplayName("ORLIN_CALLING"), "Orlin Call");
    EXPECT_EQ(CallProviderType::codeNameToDisplayName("Ostravox"), "Ostravox");
    EXPECT_EQ(CallProviderType::codeNameToDisplayName("ZPX_VOICE"), "ZPX");
    // The lookup is case-sensitive, and a name it does not know gives "Unknown" instead of being
    // echoed back.
    EXPECT_EQ(CallProviderType::codeNameToDisplayName("orlin_calling"), "Unknown");
    EXPECT_EQ(CallProviderType::codeNameToDisplayName(""), "Unknown");
}

}  // namespace
