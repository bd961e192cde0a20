// Playlists fetched into temporary files over the loopback server.
#include "media/network/PlaylistDownloader.h"

#include <gtest/gtest.h>

#include "media/common/FileDateUtil.h"
#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/LogRecorder.h"
#include "port/testing/temp_root.h"

using namespace Media;
using Media::Network::PlaylistDownloader;
using Media::Sourcer::PlaylistParseResult;

namespace {
// Each test gets its own directory, served under /files, with the temporary files in its tmp
// subdirectory. Members initialize in declaration order, so the root comes before the server and
// config that use its path, and the headers before the downloader that works on them.
class PlaylistDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::writeFile(root.path() + "/list.m3u8", "#EXTM3U\n#EXTINF:10,\nsong.mp3\n");
        // 1,100,000 bytes, just over the default body limit of 1,024,000.
        Testing::writeFile(root.path() + "/big.m3u8", std::string(1100000, '#'));
        ASSERT_TRUE(server.running());
    }
    // Lists what is left in the configured temporary directory, so a test can show that failed
    // downloads clean up after themselves.
    std::vector<std::string> tempFiles() {
        std::vector<std::string> names;
        Common::FileUtil::list(config.tempDir, &names);
        return names;
    }
    port::testing::TempRoot root{"pld"};
    Testing::HttpTestServer server{root.path()};
    Common::MediaConfig config = Common::MediaConfigBuilder("5", "radio").setTempDir(root.path() + "/tmp").build();
    Network::PlaybackContextHeaderMap headers{{MANIFEST, {{"X-Client", "speaker"}}}};
    PlaylistDownloader downloader{config, headers, nullptr};
    PlaylistParseResult result;
    std::string finalUrl;
    Testing::LogRecorder recorder;
};
}  // namespace

TEST_F(PlaylistDownloaderTest, DownloadsIntoATemporaryFile) {
    // The URL redirects once, so the final URL checked below must be the target's and not the
    // requested one.
    const std::string path = downloader.downloadPlaylist(server.url("/redirect/1/list.m3u8"), result, finalUrl);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(0u, path.find(config.tempDir + "/PL."));
    EXPECT_EQ("#EXTM3U\n#EXTINF:10,\nsong.mp3\n", Testing::readFile(path));
    EXPECT_EQ(server.url("/files/list.m3u8"), finalUrl);
    EXPECT_EQ(Sourcer::PARSER_EXIT_SUCCESS, result.exitReason);
    EXPECT_EQ(0, result.responseCode);  // a successful download records no error status
    EXPECT_EQ(1u, recorder.metricCount("downloadPlaylistStart"));
    EXPECT_EQ(1u, recorder.metricCount("PlaylistParser.manifestSize_radio"));
    EXPECT_TRUE(recorder.has("PlaylistDownloader:downloadPlaylist", "reason=keyHeaderNotReplaced"));
    // A successful download leaves its file to the caller, so each path returned here is removed
    // by hand.
    std::remove(path.c_str());
    // The manifest headers went out with the request.
    const std::string echoed = downloader.downloadPlaylist(server.url("/headers"), result, finalUrl);
    ASSERT_FALSE(echoed.empty());
    // The server answers /headers with the request's headers, which makes the downloaded file a
    // record of what was sent.
    EXPECT_NE(std::string::npos, Testing::readFile(echoed).find("X-Client: speaker"));
    std::remove(echoed.c_str());
    // Audio where a playlist was expected still downloads; the parser decides.
    Testing::writeFile(root.path() + "/a.mp3", "ID3");
    const std::string audio = downloader.downloadPlaylist(server.url("/files/a.mp3"), result, finalUrl);
    EXPECT_FALSE(audio.empty());
    EXPECT_TRUE(recorder.has("PlaylistDownloader:headerCallback", "reason=invalidContentType"));
    EXPECT_EQ(1u, recorder.metricCount("PlaylistParser.ContentTypeInvalid"));
    std::remove(audio.c_str());
}

TEST_F(PlaylistDownloaderTest, FailuresLeaveNoFile) {
    EXPECT_EQ("", downloader.downloadPlaylist(server.url("/big.m3u8").replace(0, 0, ""), result, finalUrl));
    EXPECT_EQ(Sourcer::PARSER_EXIT_DOWNLOAD_FAILED, result.exitReason);  // 404: /big.m3u8 is not under /files
    EXPECT_EQ(404, result.responseCode);
    EXPECT_EQ(Media::MEDIA_ERROR_HTTP_NOT_FOUND, result.errorType);
    // A fresh result, so the status 404 and error type of the first failure cannot pass for values
    // set by this one.
    PlaylistParseResult tooLarge;
    EXPECT_EQ("", downloader.downloadPlaylist(server.url("/files/big.m3u8"), tooLarge, finalUrl));
    EXPECT_EQ(Sourcer::PARSER_EXIT_PLAYLIST_TOO_LARGE, tooLarge.exitReason);
    EXPECT_EQ("Playlist Parsing Failed: PARSER_EXIT_PLAYLIST_TOO_LARGE", tooLarge.errorMessage);
    EXPECT_EQ(Media::MEDIA_PLAYLIST_ERROR, tooLarge.errorType);
    // Checked after both kinds of failure: a refused status and a body that outgrew the limit.
    EXPECT_TRUE(tempFiles().empty());
    auto noDir = Common::MediaConfigBuilder("5", "").build();
    // Cleared after the build, so the directory is empty whatever the builder put there.
    noDir.tempDir.clear();
    PlaylistDownloader broken(noDir, headers, nullptr);
    PlaylistParseResult empty;
    EXPECT_EQ("", broken.downloadPlaylist(server.url("/files/list.m3u8"), empty, finalUrl));
    // The exit reason is the same as for the 404 above, so only the message tells a missing
    // directory from a failed request.
    EXPECT_EQ("tmpPlaylistDir is empty", empty.errorMessage);
    EXPECT_EQ(Sourcer::PARSER_EXIT_DOWNLOAD_FAILED, empty.exitReason);
}

// The body limit is the configuration's: 1,024,000 bytes unless set.
TEST_F(PlaylistDownloaderTest, TheBodyLimitIsASetting) {
    // 8 + 2000 = 2008 bytes: over the tight limit of 1000 and well under the default, so the same
    // URL must fail with one downloader and succeed with the other.
    Testing::writeFile(root.path() + "/medium.m3u8", "#EXTM3U\n" + std::string(2000, '#'));
    // A copy, so lowering the limit leaves the fixture's own configuration and downloader as they
    // were.
    auto tight = config;
    tight.maxPlaylistBytes = 1000;
    PlaylistDownloader limited(tight, headers, nullptr);
    PlaylistParseResult refused;
    EXPECT_EQ("", limited.downloadPlaylist(server.url("/files/medium.m3u8"), refused, finalUrl));
    EXPECT_EQ(Sourcer::PARSER_EXIT_PLAYLIST_TOO_LARGE, refused.exitReason);
    const std::string path = downloader.downloadPlaylist(server.url("/files/medium.m3u8"), result, finalUrl);
    EXPECT_FALSE(path.empty());
    std::remove(path.c_str());
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(PlaylistDownloaderTest, ResultMappingAndKeyHeaders) {
    Sourcer::AudioDownloaderError error;
    PlaylistParseResult timeout;
    // The return value tells whether the download succeeded; on a timeout it is false and the exit
    // reason is filled in.
    EXPECT_FALSE(PlaylistDownloader::fillParseResult(Sourcer::OVERALL_CONNECT_TIMEOUT_EXPIRED, error, timeout));
    EXPECT_EQ(Sourcer::PARSER_EXIT_TIMEOUT, timeout.exitReason);
    PlaylistParseResult ok;
    EXPECT_TRUE(PlaylistDownloader::fillParseResult(Sourcer::SUCCESS, error, ok));
    downloader.updateKeyHeaders({{"x-token", "abc"}});
    // Read from the fixture's own map: the downloader changes the map it was given, so that map
    // has to outlive it.
    EXPECT_EQ("abc", headers[KEY]["x-token"]);
    // An empty value removes the header instead of sending it blank.
    downloader.updateKeyHeaders({{"x-token", ""}});
    EXPECT_EQ(0u, headers[KEY].count("x-token"));
    // Two updates were made, but the metric is expected once.
    EXPECT_EQ(1u, recorder.metricCount("KeyHeadersReplaced"));
}
