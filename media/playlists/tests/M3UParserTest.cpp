// M3U/HLS text read from local files; every media URI goes through the
// parser's recursive step, which adds it (no downloader is needed).
#include "media/playlists/M3UParser.h"

#include <gtest/gtest.h>

#include <sstream>

#include "media/common/StringUtil.h"
#include "media/playlists/PlaylistTypes.h"
#include "media/testing/Fixtures.h"
#include "media/testing/LogRecorder.h"
#include "media/testing/StubFetcherDelegate.h"
#include "port/testing/temp_root.h"

using namespace Media;
using namespace Media::Sourcer;

namespace {
const std::string kBase = "http://h/x/list.m3u8";

// Each test gets a fresh fixture, so playlist, visited and result start out unused. Within one
// test they carry over from one parse to the next, which is why some tests build a second Playlist
// or reset result. Members are initialised in declaration order: config and delegate must stay
// above parser, and config above playlist, because the initialisers use them.
class M3UParserTest : public ::testing::Test {
protected:
    // Writes the text under root and parses it from there. The return value is only the parser's
    // bool; entries land in playlist, and the exit reason, response code and message in result.
    bool parse(const std::string &text, const std::string &query = "") {
        const std::string path = root.path() + "/list.m3u8";
        Testing::writeFile(path, text);
        return M3UParser::parse(playlist, path.c_str(), kBase, visited, 0, result, query, parser);
    }
    PlaylistEntry at(unsigned i) { return playlist.getPlaylistEntry(i); }

    port::testing::TempRoot root{"m3u"};
    Common::MediaConfig config = Common::MediaConfigBuilder("5", "").build();
    Testing::StubFetcherDelegate delegate;
    PlaylistParser parser{config, nullptr, delegate};
    Playlist playlist{config};
    std::set<std::string> visited;
    PlaylistParseResult result;
    Testing::LogRecorder recorder;
};

// Builds the expected IV with the same function that EncryptionInfo offers, so the key test checks
// which sequence number was used, not how the number is laid out in bytes.
std::vector<unsigned char> ivOf(uint64_t n) {
    std::vector<unsigned char> iv;
    EncryptionInfo::getIVFromSequenceId(n, &iv);
    return iv;
}
}  // namespace

TEST_F(M3UParserTest, MediaPlaylist) {
    // The second EXTINF line ends in \r\n and has a title after the comma, and its duration must
    // still read as 10. The query "t=1" must appear on the resolved entry URL.
    ASSERT_TRUE(parse("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:9.5,\na.ts\n"
                      "#EXTINF:10,title\r\nb.ts\n#EXT-X-ENDLIST\n",
                      "t=1"));
    EXPECT_EQ(Playlist::SEGMENTED, playlist.strategy());
    EXPECT_EQ(10, playlist.refreshDelay());
    EXPECT_EQ(7u, playlist.baseSequenceNumber());
    // The EXT-X-ENDLIST line makes the difference here: the next test has neither that tag nor a
    // playlist type in its first text, and there the playlist counts as live.
    EXPECT_FALSE(playlist.isLive());
    ASSERT_EQ(2u, playlist.playlistEntriesCount());
    EXPECT_EQ("http://h/x/a.ts?t=1", at(0).url);
    EXPECT_EQ(9.5, at(0).duration);
    EXPECT_EQ(10.0, at(1).duration);
    EXPECT_EQ(PARSER_EXIT_SUCCESS, result.exitReason);
}

TEST_F(M3UParserTest, SequenceTagsDecideTheStrategy) {
    parse("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\na.ts\n");
    EXPECT_EQ(Playlist::UNDECIDED, playlist.strategy());
    EXPECT_TRUE(playlist.isLive());
    // The fixture's playlist already holds the state of the first parse, so the second text needs
    // an object of its own for its strategy and live flag to mean anything.
    Playlist second(config);
    const std::string path = root.path() + "/b.m3u8";
    Testing::writeFile(path, "#EXT-X-MEDIA-SEQUENCE:abc\n#EXT-X-TARGETDURATION:x\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1,\na.ts\n");
    M3UParser::parse(second, path.c_str(), kBase, visited, 0, result, "", parser);
    // Neither "abc" nor "x" converts to a number, so the base sequence number ends at 1 and the
    // refresh delay at -1. The parse carries on past both lines.
    EXPECT_EQ(1u, second.baseSequenceNumber());
    EXPECT_EQ(-1, second.refreshDelay());
    EXPECT_EQ(Playlist::SEGMENTED, second.strategy());
    EXPECT_FALSE(second.isLive());
    EXPECT_TRUE(recorder.has("M3UParser:parseHLSTagIntegerValue", "reason=failedConversion"));
}

TEST_F(M3UParserTest, MasterPlaylistVariants) {
    // Three variants, each testing one thing: a plain one, one with both bandwidth attributes and
    // an escaped ampersand in its URI, and one whose CODECS value has no closing quote.
    ASSERT_TRUE(parse("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nlo/index.m3u8\n"
                      "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=50000,BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nhi.m3u8?a=1&#38;b=2\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"mp4a\n/abs.m3u8\n"));
    EXPECT_EQ(0u, playlist.playlistEntriesCount());
    const auto infos = playlist.getVariantManager().getAvailableBitrates();
    ASSERT_EQ(3u, infos.size());
    EXPECT_EQ(0u, infos[0].index);
    EXPECT_EQ(64000, infos[0].bitrate);
    EXPECT_EQ("mp4a.40.2", infos[0].codecs);
    EXPECT_EQ("STREAM_NAME_ABSENT", infos[0].streamName);
    // AVERAGE-BANDWIDTH=50000 takes precedence over BANDWIDTH=64000 on the same line.
    EXPECT_EQ(50000, infos[1].bitrate);
    // The unclosed quote costs the variant its codecs string only; the variant itself is kept and
    // can still be looked up.
    EXPECT_EQ("", infos[2].codecs);
    std::string url;
    // Lookup goes by the stored bitrate, so the average value 50000 is the key for this variant.
    // The three bitrates differ, which keeps each lookup unambiguous.
    ASSERT_TRUE(playlist.getVariantURLFromBitrate(50000, url));
    EXPECT_EQ("http://h/x/hi.m3u8?a=1&b=2", url);
    ASSERT_TRUE(playlist.getVariantURLFromBitrate(1, url));
    EXPECT_EQ("http://h/abs.m3u8", url);
}

TEST_F(M3UParserTest, AudioRenditionStopsTheMasterPlaylist) {
    ASSERT_TRUE(parse("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio.aac\"\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=64000\nlo.m3u8\n"));
    // The audio rendition becomes an ordinary entry, and the stream line after it adds no variant.
    EXPECT_EQ(1u, playlist.playlistEntriesCount());
    EXPECT_EQ("http://h/x/audio.aac", at(0).url);
    EXPECT_TRUE(playlist.getVariantManager().isEmpty());
    // The parse returned true, yet the exit reason is not success, so a caller has to look at
    // both.
    EXPECT_EQ(PARSER_EXIT_INVALID_FORMAT, result.exitReason);

    Playlist other(config);
    const std::string path = root.path() + "/r.m3u8";
    // TYPE=AUDIO is the last attribute here, with no comma after it to close the value; in the
    // first text a comma follows.
    Testing::writeFile(path, "#EXT-X-MEDIA:GROUP-ID=\"a\",URI=\"audio.aac\",TYPE=AUDIO\n");
    EXPECT_FALSE(M3UParser::parse(other, path.c_str(), kBase, visited, 0, result, "", parser));
    EXPECT_TRUE(recorder.has("M3UParser:parseMediaTag", "reason=noMediaType closing delimitter"));
}

TEST_F(M3UParserTest, ByteRangesMapsAndDiscontinuities) {
    // The six entries come out in text order: init.mp4, seg.ts twice, other.ts, neg.ts, init2.mp4.
    // The repeated seg.ts is kept as a separate entry.
    ASSERT_TRUE(parse("#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n#EXT-X-BYTERANGE:500@0\n#EXTINF:2,\nseg.ts\n"
                      "#EXT-X-DISCONTINUITY-SEQUENCE:4\n#EXTINF:2,\nseg.ts\n#EXT-X-BYTERANGE:500\n#EXTINF:2,\nother.ts\n"
                      "#EXT-X-BYTERANGE:-5@10\n#EXTINF:2,\nneg.ts\n#EXT-X-MAP:URI=\"init2.mp4\"\n"));
    ASSERT_EQ(6u, playlist.playlistEntriesCount());
    EXPECT_TRUE(at(0).isMediaInitSection);
    // The tag gives length@offset, while the header needs the first and last byte: 720@0 ends at 0
    // + 720 - 1 = 719.
    EXPECT_EQ(std::vector<std::string>{"Range: bytes=0-719"}, at(0).headers);
    EXPECT_EQ(720, at(0).initSegmentSize);
    EXPECT_EQ(std::vector<std::string>{"Range: bytes=0-499"}, at(1).headers);
    EXPECT_FALSE(at(1).discontinuity);
    // No byte range precedes this segment, so the header list is empty; the 500@0 of the entry
    // before does not carry over.
    EXPECT_TRUE(at(2).headers.empty());
    EXPECT_TRUE(at(2).discontinuity);
    // A range without "@" or with a negative length yields a list holding one empty string, not an
    // empty list. The map without BYTERANGE at the end gives the same.
    EXPECT_EQ(std::vector<std::string>{""}, at(3).headers);
    EXPECT_EQ(std::vector<std::string>{""}, at(4).headers);
    EXPECT_EQ("http://h/x/init2.mp4", at(5).url);
    EXPECT_EQ(std::vector<std::string>{""}, at(5).headers);
    EXPECT_TRUE(recorder.has("M3UParser:parseByteRangeHelper", "reason=no@Seen"));
}

TEST_F(M3UParserTest, KeysAndDerivedIvs) {
    ASSERT_TRUE(parse("#EXT-X-MEDIA-SEQUENCE:5\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXT-X-MAP:URI=\"init.mp4\"\n"
                      "#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n"
                      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys/k2\",IV=0x000102030405060708090a0b0c0d0e0f\n"
                      "#EXTINF:1,\nc.ts\n#EXTINF:1,\nd.ts\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\ne.ts\n"));
    ASSERT_EQ(6u, playlist.playlistEntriesCount());
    EXPECT_FALSE(at(0).isEncrypted());  // the map came after the key line but before any derived copy
    EXPECT_EQ("http://h/x/k.key", at(0).encryptionInfo->url);
    // With a base of 5, the IVs 6 and 7 equal the base plus the entry's position in the list,
    // where the map holds position 0.
    EXPECT_EQ(ivOf(6), at(1).encryptionInfo->iv);
    EXPECT_EQ(ivOf(7), at(2).encryptionInfo->iv);
    EXPECT_TRUE(at(2).isEncrypted());
    // An explicit IV is used as given, so both segments under this key have equal encryption info,
    // unlike the two above, whose IVs differ.
    EXPECT_EQ(at(3).encryptionInfo, at(4).encryptionInfo);
    EXPECT_EQ("https://keys/k2", at(3).encryptionInfo->url);
    // The hex text is decoded in pairs after 0x, so the second pair, 01, is byte 1.
    EXPECT_EQ(1, at(3).encryptionInfo->iv[1]);
    EXPECT_EQ(EncryptionInfo::NONE, at(5).encryptionInfo->type);
    EXPECT_FALSE(at(5).isEncrypted());
}

TEST_F(M3UParserTest, KeyMethods) {
    struct Case {
        const char *line;
        EncryptionInfo::Type type;
        // A null reason means that no log record is checked for the case.
        const char *reason;
    } cases[] = {
        {"#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k\"", EncryptionInfo::SAMPLE_AES, nullptr},
        {"#EXT-X-KEY:METHOD=AES-256,URI=\"k\"", EncryptionInfo::NONE, "reason=unsupportedEncryption"},
        {"#EXT-X-KEY:URI=\"k\"", EncryptionInfo::NONE, "reason=noMethod"},
        {"#EXT-X-KEY:METHOD=AES-128", EncryptionInfo::NONE, "reason=noEncryptedURI"},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k", EncryptionInfo::NONE, "reason=closingQuotesNotFound"},
    };
    // The reasons in the table all differ, so a record left by an earlier case cannot satisfy a
    // later one.
    for (const auto &c : cases) {
        bool derive = false;
        auto info = M3UParser::parseHLSEncryptionLine(c.line, kBase, derive);
        // A rejected line still gives an object, with type NONE, rather than null; the assertion
        // guards the dereference below.
        ASSERT_TRUE(info);
        EXPECT_EQ(c.type, info->type) << c.line;
        if (c.reason) {
            EXPECT_TRUE(recorder.has("M3UParser:parseHLSEncryptionLine", c.reason)) << c.line;
        }
    }
}

TEST_F(M3UParserTest, ProgramDateTime) {
    // toEpochTime counts seconds, while parseProgramDateTime returns milliseconds, hence the
    // factor of 1000.
    const double base = PlaylistParseUtil::toEpochTime("2020-01-01T00:00:10") * 1000.0;
    EXPECT_EQ(base + 250, M3UParser::parseProgramDateTime("#EXT-X-PROGRAM-DATE-TIME:2020-01-01T00:00:10.250Z"));
    EXPECT_EQ(base + 5, M3UParser::parseProgramDateTime("#EXT-X-PROGRAM-DATE-TIME:2020-01-01T00:00:10.5+02:00"));
    EXPECT_EQ(base, M3UParser::parseProgramDateTime("#EXT-X-PROGRAM-DATE-TIME:2020-01-01T00:00:10Z"));
    EXPECT_EQ(0.0, M3UParser::parseProgramDateTime("#EXT-X-PROGRAM-DATE-TIME:yesterday"));
    EXPECT_EQ(0.0, M3UParser::parseProgramDateTime("#EXT-X-OTHER:2020"));
    parse("#EXT-X-PROGRAM-DATE-TIME:2020-01-01T00:00:10.250Z\n#EXTINF:1,\na.ts\n"
          "#EXT-X-PROGRAM-DATE-TIME:2021-01-01T00:00:10Z\n#EXTINF:1,\nb.ts\n");
    // The first date tag sets the absolute time; the 2021 tag before b.ts does not replace it.
    EXPECT_EQ(base + 250, playlist.getAbsoluteTime());
}

TEST_F(M3UParserTest, StatusLines) {
    EXPECT_FALSE(parse("#EXTM3U\n#STATUS: 404\n"));
    EXPECT_EQ(404, result.responseCode);
    EXPECT_EQ(PARSER_EXIT_INVALID_FORMAT, result.exitReason);
    EXPECT_EQ("Invalid M3U Playlist Format", result.errorMessage);
    // Cleared so that the 404 and the exit reason checked below can come only from the second
    // parse.
    result = PlaylistParseResult();
    parse("#STATUS:404\n#EXTINF:1,\na.mp3\n#STATUS:x\n");
    // With an entry present, the status line decides the exit reason and the message names the
    // code. The later "#STATUS:x" is logged but does not overwrite the 404.
    EXPECT_EQ(PARSER_EXIT_DOWNLOAD_FAILED, result.exitReason);
    EXPECT_EQ("HTTP Error In M3U Playlist: HTTP 404", result.errorMessage);
    EXPECT_TRUE(recorder.has("M3UParser:getHttpResponseCode", "reason=conversionFailed"));
}

TEST_F(M3UParserTest, OddLinesAndEmptyInput) {
    parse("   a.mp3  \n# a comment\n?x\n#EXTINF:abc,\nb.mp3\n\n \t\n");
    ASSERT_EQ(2u, playlist.playlistEntriesCount());
    EXPECT_EQ("http://h/x/a.mp3", at(0).url);
    EXPECT_EQ(0.0, at(1).duration);
    EXPECT_EQ(2u, recorder.count("M3UParser:parse", "reason=invalidLine"));
    EXPECT_TRUE(recorder.has("M3UParser:getDuration", "reason=conversionFailed"));
    for (const char *text : {"", "# only\n# comments\n"}) {
        result = PlaylistParseResult();
        // The fixture's playlist already has two entries, so each empty text gets a new Playlist,
        // and result is reset to keep an old exit reason from passing the check.
        Playlist empty(config);
        const std::string path = root.path() + "/e.m3u8";
        Testing::writeFile(path, text);
        EXPECT_FALSE(M3UParser::parse(empty, path.c_str(), kBase, visited, 0, result, "", parser));
        EXPECT_EQ(PARSER_EXIT_INVALID_FORMAT, result.exitReason);
    }
    EXPECT_FALSE(M3UParser::parse(playlist, "/nonexistent/x.m3u8", kBase, visited, 0, result, "", parser));
}

TEST(TextToNumberTest, ConvertString) {
    using Media::Common::StringUtil;
    // Leading spaces are skipped and reading stops at the first character that does not fit; the
    // default is returned only when no number could be read.
    EXPECT_EQ(12, StringUtil::convertString<int>(" 12abc", -1));
    EXPECT_EQ(12, StringUtil::convertString<int>("   12", -1));
    EXPECT_EQ(-1, StringUtil::convertString<int>("abc", -1));
    EXPECT_EQ(-1, StringUtil::convertString<int>("", -1));
    // These 25 digits exceed the range of long long, so the default comes back instead of a
    // clamped value.
    EXPECT_EQ(-1LL, StringUtil::convertString<long long>("1234567890123456789012345", -1LL));
    EXPECT_EQ(2.5e3, StringUtil::convertString<double>("2.5e3s", 0.0));
}

TEST(PlaylistParseUtilLineTest, GetALineAndEpochTime) {
    std::istringstream in("a\r\nb\n\r\nc\r\r\n");
    std::string line;
    std::vector<std::string> lines;
    while (PlaylistParseUtil::getALine(in, line)) lines.push_back(line);
    // Just one \r before the newline is removed, so "c\r\r\n" keeps the other. A blank line is
    // returned as an empty string and does not end the loop.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "", "c\r"}), lines);
    EXPECT_EQ(PlaylistParseUtil::toEpochTime("2020-05-01T10:00:00"),
              PlaylistParseUtil::toEpochTime("2020-05-01T10:00:00.123Z"));
    // A date without a time gives -1, whereas parseProgramDateTime reports unreadable text as 0.0.
    EXPECT_EQ(-1, PlaylistParseUtil::toEpochTime("2020-05-01"));
}
