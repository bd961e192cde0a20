// Nested playlists fetched from the loopback server: type detection by
// suffix and by content, PLS reading, loop and depth guards, failures.
#include "media/playlists/PlaylistParser.h"

#include <gtest/gtest.h>

#include "media/common/FileDateUtil.h"
#include "media/network/PlaylistDownloader.h"
#include "media/playlists/PLSParser.h"
#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/LogRecorder.h"
#include "media/testing/StubFetcherDelegate.h"
#include "port/testing/temp_root.h"

using namespace Media;
using namespace Media::Sourcer;

namespace {
// Each test gets its own directory, a server that publishes it, and a parser working on real
// downloads. Files are written with write() and fetched through url(), while tempFiles() shows
// whether the parser cleaned up after itself.
class PlaylistParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The config already names this directory, so it has to exist before a test body starts a
        // download.
        root.makeDir("tmp");
        ASSERT_TRUE(server.running());
    }
    void write(const std::string &name, const std::string &text) { Testing::writeFile(root.path() + "/" + name, text); }
    std::string url(const std::string &name) { return server.url("/files/" + name); }
    std::vector<std::string> urls(Playlist &playlist) {
        std::vector<std::string> out;
        for (const auto &e : playlist.getPlaylistEntries()) out.push_back(e.url);
        return out;
    }
    // Zero after a parse means that no downloaded playlist file was left behind.
    size_t tempFiles() {
        std::vector<std::string> names;
        Common::FileUtil::list(config.tempDir, &names);
        return names.size();
    }

    // Must stay the first member: the server and the config take its path while they are
    // constructed, and members are destroyed in reverse order, so the directory outlives both.
    port::testing::TempRoot root{"plp"};
    Testing::HttpTestServer server{root.path()};
    Common::MediaConfig config = Common::MediaConfigBuilder("5", "radio").setTempDir(root.path() + "/tmp").build();
    Network::PlaybackContextHeaderMap headers;
    Testing::StubFetcherDelegate delegate;
    // Needs config, headers and delegate, so it has to be declared after them.
    PlaylistParser parser{config, std::make_shared<Network::PlaylistDownloader>(config, headers, nullptr), delegate};
    Testing::LogRecorder recorder;
};
}  // namespace

TEST_F(PlaylistParserTest, PlsEntriesResolvedWithQueryAndDiscontinuities) {
    // Mixes line endings, a lower-case key and blanks around the equals sign and after the URL;
    // the reader has to cope with all of these.
    write("radio.pls", "[playlist]\nFile1=a.mp3\r\nTitle1=First\nLength1=-1\nfile2 = http://other/b.aac \nNumberOfEntries=2\nVersion=2\n");
    Playlist playlist(config);
    ASSERT_TRUE(parser.parsePlaylist(playlist, url("radio.pls"), Playlist::PARSE_BY_EXTENSION, PLS, "k=v", {}));
    // The relative name is resolved against the playlist's URL. The query is appended to both
    // entries, even to the absolute URL on another host.
    EXPECT_EQ((std::vector<std::string>{url("a.mp3") + "?k=v", "http://other/b.aac?k=v"}), urls(playlist));
    EXPECT_FALSE(playlist.getPlaylistEntry(0).discontinuity);
    // The second file is a separate stream from the first, so a discontinuity is set between them,
    // but not before the first.
    EXPECT_TRUE(playlist.getPlaylistEntry(1).discontinuity);
    EXPECT_EQ(Playlist::SEQUENTIAL, playlist.strategy());
    // A new Playlist starts out live, so reading the PLS must have switched that off.
    EXPECT_FALSE(playlist.isLive());
    EXPECT_FALSE(playlist.hasError());
    EXPECT_EQ(0u, tempFiles());
}

TEST_F(PlaylistParserTest, NestedPlsAddsDummyDiscontinuityAtDepthTwo) {
    // The file deep.mp3 is reached through two nested lists and is the only entry of low.pls. A
    // list's first entry normally carries no discontinuity, so the break after first.mp3 would be
    // lost without the dummy one.
    write("top.pls", "[playlist]\nFile1=first.mp3\nFile2=mid.pls\n");
    write("mid.pls", "[playlist]\nFile1=low.pls\n");
    write("low.pls", "[playlist]\nFile1=deep.mp3\n");
    Playlist playlist(config);
    ASSERT_TRUE(parser.parsePlaylist(playlist, url("top.pls"), Playlist::PARSE_BY_EXTENSION, PLS, "", {}));
    EXPECT_EQ((std::vector<std::string>{url("first.mp3"), url("deep.mp3")}), urls(playlist));
    EXPECT_TRUE(playlist.getPlaylistEntry(1).discontinuity);
    EXPECT_TRUE(recorder.has("PLSParser:parse", "reason=addDummyDiscontinuity"));
}

TEST_F(PlaylistParserTest, LoopsAndDepthAreBounded) {
    // The list names itself first. That entry is skipped as already visited, and parsing goes on
    // to a.mp3 and still succeeds.
    write("self.pls", "[playlist]\nFile1=self.pls\nFile2=a.mp3\n");
    Playlist playlist(config);
    ASSERT_TRUE(parser.parsePlaylist(playlist, url("self.pls"), Playlist::PARSE_BY_EXTENSION, PLS, "", {}));
    EXPECT_TRUE(recorder.has("PlaylistParser:shouldContinueParsing", "reason=urlAlreadyAddedOrParsed"));
    EXPECT_EQ(std::vector<std::string>{url("a.mp3")}, urls(playlist));

    // Writes n0 to n21, each naming only the next. The chain is longer than the depth limit of 20,
    // so the guard must stop it before the unwritten n22 is reached.
    for (int i = 0; i < 22; ++i) write("n" + std::to_string(i) + ".m3u", "n" + std::to_string(i + 1) + ".m3u\n");
    Playlist deep(config);
    parser.parsePlaylist(deep, url("n0.m3u"), Playlist::PARSE_BY_EXTENSION, UNKNOWN, "", {});
    EXPECT_TRUE(recorder.has("PlaylistParser:shouldContinueParsing", "depth=20"));
    EXPECT_TRUE(deep.hasError());
    // Temporary files have to go even when the parse is cut short.
    EXPECT_EQ(0u, tempFiles());
}

TEST_F(PlaylistParserTest, ContentSniffing) {
    // All names end in .txt, so the suffix gives no hint and only the content can decide.
    write("pls.txt", "[playlist]\nNumberOfEntries=1\nFile1=a.mp3\n");
    write("mpd.txt", "<?xml version=\"1.0\"?>\n<MPD/>\n");
    write("m3u.txt", "b.mp3\n");
    // Three control bytes and a line feed: not readable as a list of any kind, hence INVALID_URL.
    write("bin.txt", std::string("\x01\x02\x03\n", 4));
    struct Case {
        const char *name;
        PlaylistType type;
    } cases[] = {{"pls.txt", PLS}, {"mpd.txt", DASH}, {"m3u.txt", HLS}, {"bin.txt", INVALID_URL}};
    for (const auto &c : cases) {
        std::string path;
        PlaylistParseResult result;
        EXPECT_EQ(c.type, parser.checkPlaylistContent(url(c.name), path, result)) << c.name;
        // The check leaves the downloaded file at path for the caller. Without this call the files
        // would remain and the count at the end of the test would not be zero.
        PlaylistParser::cleanOrSave(path);
    }
    Playlist playlist(config);
    // Detection and reading in one call, with no type given by the caller.
    ASSERT_TRUE(parser.parsePlaylist(playlist, url("m3u.txt"), Playlist::PARSE_BY_CONTENT, UNKNOWN, "", {}));
    EXPECT_EQ(std::vector<std::string>{url("b.mp3")}, urls(playlist));
    EXPECT_EQ(0u, tempFiles());
}

TEST_F(PlaylistParserTest, FailuresAreRecordedInThePlaylist) {
    // A title without any File line gives nothing to play, which counts as a format error.
    write("titles.pls", "[playlist]\nTitle1=x\n");
    struct Case {
        std::string url;
        PlaylistType type;
        ParserExitReason reason;
        const char *message;
    } cases[] = {
        {url("titles.pls"), PLS, PARSER_EXIT_INVALID_FORMAT, "Invalid PLS Playlist Format"},
        {url("missing.m3u8"), UNKNOWN, PARSER_EXIT_DOWNLOAD_FAILED, nullptr},
    };
    for (const auto &c : cases) {
        // Both cases share the recorder, so it is cleared to make the metric count below belong to
        // this case alone.
        recorder.clear();
        Playlist playlist(config);
        EXPECT_FALSE(parser.parsePlaylist(playlist, c.url, Playlist::PARSE_BY_EXTENSION, c.type, "", {}));
        EXPECT_EQ(c.reason, playlist.result().exitReason) << c.url << " " << playlist.result().errorMessage;
        // A null message means that the text is not compared; comparing a std::string with a null
        // pointer would be undefined.
        if (c.message) {
            EXPECT_EQ(c.message, playlist.result().errorMessage);
        }
        // A failed parse must not settle on a strategy.
        EXPECT_EQ(Playlist::UNDECIDED, playlist.strategy());
        EXPECT_EQ(1u, recorder.metricCount("PlaylistParsingFailure"));
    }
    Playlist blank(config);
    EXPECT_FALSE(parser.parsePlaylist(blank, "   ", Playlist::PARSE_BY_EXTENSION, UNKNOWN, "", {}));
    EXPECT_EQ("Playlist Parsing Failed", blank.result().errorMessage);
    EXPECT_EQ(MEDIA_PLAYLIST_ERROR, blank.result().errorType);
}

TEST_F(PlaylistParserTest, MediaUrlIsAddedWithoutDownload) {
    Playlist playlist(config);
    // Nothing is expected to listen on port 1, so success shows that a media URL is added as it
    // stands, without being fetched.
    ASSERT_TRUE(parser.parsePlaylist(playlist, "http://127.0.0.1:1/song.mp3", Playlist::PARSE_BY_EXTENSION, UNRESOLVED,
                                     "", {}));
    EXPECT_EQ(1u, playlist.playlistEntriesCount());
    EXPECT_EQ(Playlist::SEQUENTIAL, playlist.strategy());
}
