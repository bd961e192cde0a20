/*
 * Checks, mostly through exact results, how header lines, content types and ICY metadata are
 * split: which blanks are trimmed, where letter case counts, and what a malformed piece does to
 * the rest.
 */
#include "media/network/HttpHeaderUtil.h"

#include <gtest/gtest.h>

#include "media/testing/LogRecorder.h"

using namespace Media::Network::HttpHeaderUtil;

TEST(HttpHeaderUtilTest, ParsesHeaderLines) {
    // The first colon splits the line. Blanks before the value and the line ending go, while
    // blanks in the name or after the value stay: " a : b:c" gives " a " and "b:c".
    struct Case {
        std::string line;
        bool ok;
        std::string name, value;
        HeaderType type;
    } cases[] = {
        {"Content-Type:   audio/mpeg\r\n", true, "Content-Type", "audio/mpeg", HEADER_CONTENT_TYPE},
        {"CONTENT-TYPE: a/b", true, "CONTENT-TYPE", "a/b", HEADER_CONTENT_TYPE},
        {"X-Foo:bar", true, "X-Foo", "bar", HEADER_OTHER},
        {"X-Empty:", true, "X-Empty", "", HEADER_OTHER},
        {"X-Blank: \t \r\n", true, "X-Blank", "", HEADER_OTHER},
        {"X-Trail: v  \n", true, "X-Trail", "v  ", HEADER_OTHER},
        {"ICY 200 OK", false, "", "", HEADER_OTHER},
        {" a : b:c", true, " a ", "b:c", HEADER_OTHER},
    };
    for (const auto &c : cases) {
        // Stale contents show that a line without a colon also resets the header to empty and
        // HEADER_OTHER.
        GenericHeader header{"stale", "stale", HEADER_CONTENT_TYPE};
        EXPECT_EQ(c.ok, parseHeader(c.line, header)) << c.line;
        EXPECT_EQ(c.name, header.name) << c.line;
        EXPECT_EQ(c.value, header.value) << c.line;
        EXPECT_EQ(c.type, header.type) << c.line;
    }
}

TEST(HttpHeaderUtilTest, ParsesContentTypes) {
    Media::Testing::LogRecorder recorder;
    // Blanks after the subtype and before a parameter are trimmed and empty parameters dropped,
    // but "a=1 " keeps its trailing blank. Without a slash the whole value becomes the subtype and
    // type keeps its old text.
    struct Case {
        std::string value;
        std::string type, subtype;
        std::vector<std::string> parameters;
    } cases[] = {
        {"audio/mpeg; charset=utf-8; codecs=mp3", "audio", "mpeg", {"charset=utf-8", "codecs=mp3"}},
        {"audio/mpeg", "audio", "mpeg", {}},
        {"audio/mpeg ;;  a=1", "audio", "mpeg", {"a=1"}},
        {"audio/mpeg;a=1 ;b", "audio", "mpeg", {"a=1 ", "b"}},
        {"mpegurl", "old", "mpegurl", {}},
        {"x", "old", "x", {}},
        {"/", "", "", {}},
    };
    for (const auto &c : cases) {
        GenericHeader header{"Content-Type", c.value, HEADER_CONTENT_TYPE};
        ContentTypeHeader result;
        result.type = "old";
        EXPECT_TRUE(parseContentType(header, result)) << c.value;
        EXPECT_EQ(c.type, result.type) << c.value;
        EXPECT_EQ(c.subtype, result.subtype) << c.value;
        EXPECT_EQ(c.parameters, result.parameters) << c.value;
    }
    EXPECT_TRUE(recorder.has("HttpHeaderUtil:parseContentType", "ContentTypeHasNoType,contentType=mpegurl"));
    ContentTypeHeader untouched;
    EXPECT_FALSE(parseContentType(GenericHeader{"X", "a/b", HEADER_OTHER}, untouched));
    EXPECT_TRUE(untouched.subtype.empty());
}

TEST(HttpHeaderUtilTest, ValidHeadersAndRequestLines) {
    // The longest value accepted; one more character is refused below.
    const std::string longValue(4096, 'v');
    EXPECT_TRUE(isValidHeader({"x-a", longValue, HEADER_OTHER}));
    EXPECT_FALSE(isValidHeader({"x-", "v", HEADER_OTHER}));
    // The name limit counts the prefix: 2 + 255 = 257 is refused, 2 + 254 = 256 passes.
    EXPECT_FALSE(isValidHeader({"x-" + std::string(255, 'n'), "v", HEADER_OTHER}));
    EXPECT_TRUE(isValidHeader({"x-" + std::string(254, 'n'), "v", HEADER_OTHER}));
    EXPECT_TRUE(isValidHeader({"AUTHORIZATION", "t", HEADER_OTHER}));
    EXPECT_FALSE(isValidHeader({"Authorization", "t", HEADER_OTHER}));
    EXPECT_FALSE(isValidHeader({"X-a", "t", HEADER_OTHER}));
    EXPECT_FALSE(isValidHeader({"AUTHORIZATION", longValue + "v", HEADER_OTHER}));
    // The result is in name order, not in the order given.
    EXPECT_EQ((std::vector<std::string>{"A: 1", "B: 2"}), getHeadersFromConfig({{"B", "2"}, {"A", "1"}}));
    EXPECT_TRUE(hasRangeRequestHeader({"X: y", "Range: bytes=100-"}));
    EXPECT_FALSE(hasRangeRequestHeader({"range: bytes=100-"}));
    EXPECT_FALSE(hasRangeRequestHeader({}));
    EXPECT_TRUE(isIcyHeader("ICY-Name"));
    EXPECT_TRUE(isIcyMetaIntHeader("Icy-MetaInt"));
    EXPECT_FALSE(isIcyMetaIntHeader("icy-metaint2"));
}

TEST(HttpHeaderUtilTest, SplitsAroundEscapes) {
    // With a limit of 2 the rest stays whole in the last piece.
    EXPECT_EQ((std::vector<std::string>{"a", "b=c"}), splitByNonEscapedDelimiter("a=b=c", '=', 2));
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), splitByNonEscapedDelimiter("x;y;", ';', 0));
    // The text is a, two backslashes, ;b: the backslash right before the delimiter escapes it even
    // though another precedes it, and both stay in the output.
    EXPECT_EQ((std::vector<std::string>{"a\\\\;b"}), splitByNonEscapedDelimiter("a\\\\;b", ';', 0));
}

TEST(HttpHeaderUtilTest, ParsesIcyMetadata) {
    Media::Testing::LogRecorder recorder;
    std::string block = "StreamTitle='Artist - Song';StreamUrl='';";
    // ICY blocks are padded with zero bytes, which must not end up in the map.
    block.append(10, '\0');
    const auto parsed = parseIcyMetadata(block);
    EXPECT_EQ((IcyMetadata{{"StreamTitle", "Artist - Song"}, {"StreamUrl", ""}, {"title", "Artist - Song"}}), parsed);
    EXPECT_EQ((IcyMetadata{{"StreamUrl", "a=b"}}), parseIcyMetadata("StreamUrl='a=b';"));
    // Cut at the delimiters, A's value is a lone quote, too short for a quoted text, so that pair
    // is skipped and B still counts.
    EXPECT_EQ((IcyMetadata{{"B", "x"}}), parseIcyMetadata("A=';B='x';"));
    EXPECT_TRUE(recorder.has("HttpHeaderUtil:parseIcyMetadata", "reason=unexpectedValueLength"));
    // A piece without an equals sign is treated more strictly: it discards the valid StreamTitle
    // too.
    EXPECT_TRUE(parseIcyMetadata("StreamTitle='a';garbage;").empty());
    EXPECT_TRUE(recorder.has("HttpHeaderUtil:parseIcyMetadata", "reason=unexpectedSplitSize,size=1,unsplitPair=garbage"));
    IcyMetadata later{{"StreamTitle", "S"}, {"title", "old"}};
    duplicateStreamTitleToTitle(later);
    EXPECT_EQ("S", later["title"]);
}
