// HLS streams fetched end to end from the loopback server: segments made by
// ffmpeg's HLS muxer at test time, clear and AES-128 encrypted (checked
// against OpenSSL's command line), keys served over HTTP, and live
// playlists that the test advances, shrinks, freezes and removes; keys
// over HTTPS, trusted only through the test's own certificate authority.
#include "media/playlists/HLSMediaSource.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "media/network/TrustStore.h"
#include "media/testing/BackgroundReader.h"
#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/LogRecorder.h"
#include "media/testing/StubFetcherDelegate.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using namespace Media;
using namespace Media::Sourcer;
using std::chrono::milliseconds;

namespace {
const std::string kKeyHex = "00112233445566778899aabbccddeeff";

// The key file and the server's answer hold 16 raw bytes, while openssl's command line wants the
// same key as hex, so both forms come from one constant.
std::string keyBytes() {
    std::string key;
    for (size_t i = 0; i < kKeyHex.size(); i += 2) key.push_back(static_cast<char>(std::stoi(kKeyHex.substr(i, 2), nullptr, 16)));
    return key;
}

// The IV of a playlist's key line (ffmpeg writes one), as hex without "0x".
std::string keyLineIv(const std::string &playlist) {
    const size_t at = playlist.find("IV=0x");
    // Skips the five characters of "IV=0x" and takes 32 hex digits, which are 16 bytes. It finds
    // the first IV in the list alone, so it suits playlists with a single key line. Without one
    // the result is empty.
    return at == std::string::npos ? "" : playlist.substr(at + 5, 32);
}

class HLSMediaSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.makeDir("tmp");
        ASSERT_EQ(0, mkdir(dir().c_str(), 0755));
        ASSERT_TRUE(server.running());
    }
    std::string dir() const { return root.path() + "/hls"; }

    // Segments of one second each, seg0.ts ... by ffmpeg's HLS muxer.
    void makeSegments(double seconds, const std::vector<std::string> &extra = {}) {
        std::ostringstream source;
        source << "sine=frequency=440:sample_rate=44100:duration=" << seconds;
        std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source.str(),
                                      "-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "1",
                                      "-hls_playlist_type", "vod", "-hls_segment_filename", dir() + "/seg%d.ts"};
        // Options of ffmpeg apply to the output named after them, so the extra ones have to go in
        // before the playlist path.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(dir() + "/vod.m3u8");
        const auto result = port::testing::runProgram("/usr/bin/ffmpeg", args, "", true);
        ASSERT_EQ(0, result.code) << result.output;
    }
    // Names every segment in playing order: lines that are neither empty nor start with '#'.
    // ffmpeg decides where to cut, so tests ask for a least number of names and take the real ones
    // from here.
    std::vector<std::string> segmentsOf(const std::string &playlist) {
        std::vector<std::string> names;
        std::istringstream in(Testing::readFile(dir() + "/" + playlist));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != '#') names.push_back(line);
        }
        return names;
    }
    std::string concat(const std::vector<std::string> &names) {
        std::string all;
        for (const auto &n : names) all += Testing::readFile(dir() + "/" + n);
        return all;
    }
    // Writes a window of a live stream: seg<first> to seg<last>, with sequence as the number of
    // the first entry. writeLive(1, 1, 3, false) lists seg1 to seg3 starting at number 1. The
    // numbers must go on from the earlier window, since they tell a refresh which entries are new.
    // Without the end tag the list counts as live.
    void writeLive(int sequence, int first, int last, bool ended) {
        std::ostringstream out;
        out << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" << sequence << "\n";
        for (int i = first; i <= last; ++i) out << "#EXTINF:1.0,\nseg" << i << ".ts\n";
        if (ended) out << "#EXT-X-ENDLIST\n";
        // Replaced in one step, so the server never serves half a playlist.
        Testing::writeFile(dir() + "/live.tmp", out.str());
        ASSERT_EQ(0, rename((dir() + "/live.tmp").c_str(), (dir() + "/live.m3u8").c_str()));
    }
    // Returns a fetcher that is already running and reports its end to the fixture's delegate.
    // config is passed at creation, so a test that needs other settings has to change them before
    // this call. Tests with several fetches use a delegate of their own, because results()[0]
    // would otherwise be the first fetch's result.
    std::shared_ptr<MediaFetcherInterface> fetch(const std::string &name) {
        auto fetcher = MediaFetcherInterface::create(config, server.url("/files/hls/" + name), milliseconds(0),
                                                     milliseconds(0), nullptr, delegate, nullptr, {});
        fetcher->start();
        return fetcher;
    }
    static std::string readAll(MediaFetcherInterface &fetcher) { return Testing::BackgroundReader::readAll(fetcher); }
    // Counts the log lines of refreshes that went through. The live tests use it as their clock,
    // waiting for a number of refreshes instead of a fixed time.
    size_t refreshes() const { return recorder.count("HLSMediaSource:hlsLiveRefreshPlaylist", "appendedURL"); }

    // The server and config below take their paths from root, so it has to be constructed first;
    // being destroyed last, it also keeps the files in place while the server shuts down.
    port::testing::TempRoot root{"hlss"};
    Testing::HttpTestServer server{root.path()};
    Common::MediaConfig config = Common::MediaConfigBuilder("7", "hls").setTempDir(root.path() + "/tmp").build();
    Testing::StubFetcherDelegate delegate;
    Testing::LogRecorder recorder;
};
}  // namespace

TEST_F(HLSMediaSourceTest, VodSegmentsArePlayedInOrder) {
    makeSegments(3.0);
    const auto names = segmentsOf("vod.m3u8");
    ASSERT_GE(names.size(), 3u);
    auto fetcher = fetch("vod.m3u8");
    EXPECT_EQ(HLS, fetcher->getPlaylistType());
    const std::string bytes = readAll(*fetcher);
    // The end is reported apart from the reader's last byte, so the results may be read only after
    // this wait.
    ASSERT_TRUE(delegate.waitEnd(1));
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not the binary audio.
    EXPECT_TRUE(bytes == concat(names)) << bytes.size();
    EXPECT_EQ(0, delegate.results()[0].status);
    EXPECT_EQ("", delegate.results()[0].reason);
    EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_NONE, delegate.errors()[0]);
    EXPECT_FALSE(fetcher->isLiveStream());
    fetcher->stop();
}

TEST_F(HLSMediaSourceTest, Aes128SegmentsAreDecryptedWithTheServedKey) {
    Testing::writeFile(dir() + "/clip.key", keyBytes());
    // The first line is the key URL that ffmpeg writes into the playlist, and the second is the
    // local file it encrypts with. With no third line for an IV, the test has to read the IV back
    // from the playlist.
    Testing::writeFile(root.path() + "/keyinfo", server.url("/files/hls/clip.key") + "\n" + dir() + "/clip.key\n");
    makeSegments(3.0, {"-hls_key_info_file", root.path() + "/keyinfo"});
    const auto names = segmentsOf("vod.m3u8");
    ASSERT_GE(names.size(), 3u);
    const std::string iv = keyLineIv(Testing::readFile(dir() + "/vod.m3u8"));
    ASSERT_EQ(32u, iv.size());
    std::string expected;
    // The playlist names one IV, so decryption starts from it again for each segment, and openssl
    // removes each segment's padding. Decrypting the joined files in one go would give other
    // bytes.
    for (size_t i = 0; i < names.size(); ++i) {
        const auto clear = port::testing::runProgram(
            "/usr/bin/openssl", {"aes-128-cbc", "-d", "-K", kKeyHex, "-iv", iv, "-in", dir() + "/" + names[i]});
        ASSERT_EQ(0, clear.code);
        expected += clear.output;
    }
    // Shows that the files on disk really are encrypted, as the comparison below would prove
    // nothing about decryption otherwise.
    ASSERT_NE(expected, concat(names));
    auto fetcher = fetch("vod.m3u8");
    const std::string bytes = readAll(*fetcher);
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_TRUE(bytes == expected) << bytes.size() << " vs " << expected.size();
    const MediaFetchResult result = delegate.results()[0];
    // A finished encrypted stream ends with status 1, where a clear one ends with 0; the failing
    // fetches in these tests end with 2.
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(static_cast<int>(names.size()), result.segments);
    EXPECT_EQ(0, result.decryptionFailures);
    EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_NONE, delegate.errors()[0]);
    fetcher->stop();
}

// The key of an AES-128 stream served over HTTPS: refused while the
// server's certificate is not trusted (nothing is played then), fetched
// once the test's certificate is named as the trusted authority.
TEST_F(HLSMediaSourceTest, KeyOverHttpsNeedsATrustedCertificate) {
    const auto tls = Testing::makeCertificate(root.path(), "keys");
    Testing::HttpTestServer secure(root.path(), &tls);
    ASSERT_TRUE(secure.running());
    // The trusted bundle is a static setting that outlives the test. Resetting it in a destructor
    // also covers a failed ASSERT, which returns from the middle of the test.
    struct TrustReset {
        ~TrustReset() { Network::TrustStore::setCaBundle(""); }
    } reset;
    Testing::writeFile(dir() + "/clip.key", keyBytes());
    // Only the key's URL points to the HTTPS server. The playlist and the segments come over plain
    // HTTP, so a failed fetch can be put down to the key.
    Testing::writeFile(root.path() + "/keyinfo", secure.url("/files/hls/clip.key") + "\n" + dir() + "/clip.key\n");
    makeSegments(2.0, {"-hls_key_info_file", root.path() + "/keyinfo"});
    const auto names = segmentsOf("vod.m3u8");
    ASSERT_GE(names.size(), 2u);
    const std::string iv = keyLineIv(Testing::readFile(dir() + "/vod.m3u8"));
    std::string expected;
    for (const auto &name : names) {
        const auto clear = port::testing::runProgram("/usr/bin/openssl",
                                                     {"aes-128-cbc", "-d", "-K", kKeyHex, "-iv", iv, "-in", dir() + "/" + name});
        ASSERT_EQ(0, clear.code);
        expected += clear.output;
    }
    {
        // Has its own delegate, so that the fixture's sees just the second, trusted fetch and its
        // result is at index 0.
        Testing::StubFetcherDelegate untrusted;
        auto fetcher = MediaFetcherInterface::create(config, server.url("/files/hls/vod.m3u8"), milliseconds(0),
                                                     milliseconds(0), nullptr, untrusted, nullptr, {});
        fetcher->start();
        EXPECT_EQ("", readAll(*fetcher));
        ASSERT_TRUE(untrusted.waitEnd(1));
        EXPECT_EQ(2, untrusted.results()[0].status);
        // find() == 0 means that the reason starts with this text; details of the failure follow
        // it.
        EXPECT_EQ(0u, untrusted.results()[0].reason.find("startFailed,reason=encryptedKeyFailure"))
            << untrusted.results()[0].reason;
        EXPECT_TRUE(recorder.has("HLSMediaSource:start", "curlCode=60"));  // peer certificate not trusted
        fetcher->stop();
    }
    // The same playlist is fetched again with nothing but the trust changed, so this line alone
    // accounts for the different outcome.
    Network::TrustStore::setCaBundle(tls.cert);
    auto fetcher = fetch("vod.m3u8");
    const std::string bytes = readAll(*fetcher);
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_TRUE(bytes == expected) << bytes.size() << " vs " << expected.size();
    EXPECT_EQ(1, delegate.results()[0].status);
    EXPECT_EQ(static_cast<int>(names.size()), delegate.results()[0].segments);
    EXPECT_EQ(0, delegate.results()[0].decryptionFailures);
    fetcher->stop();
}

// A key of the right size that is not the stream's: no segment decrypts.
// The fetch fails (not a success with failure counts), after the
// configured number of failures in a row, or at the end of a stream
// shorter than that; a segment too large to hold for decryption ends it too.
TEST_F(HLSMediaSourceTest, WrongKeyOrOversizedSegmentEndsTheFetchAsAFailure) {
    Testing::writeFile(dir() + "/clip.key", keyBytes());
    // The playlist names wrong.key, while ffmpeg encrypts with clip.key.
    Testing::writeFile(root.path() + "/keyinfo", server.url("/files/hls/wrong.key") + "\n" + dir() + "/clip.key\n");
    std::string wrong = keyBytes();
    // Changes bits in one byte and leaves the length at 16, so the key passes the size check and
    // the fault first shows when a segment is decrypted.
    wrong[0] = static_cast<char>(wrong[0] ^ 0x5a);
    Testing::writeFile(dir() + "/wrong.key", wrong);
    makeSegments(6.0, {"-hls_key_info_file", root.path() + "/keyinfo"});
    const auto names = segmentsOf("vod.m3u8");
    ASSERT_GE(names.size(), 6u);
    const std::string list = Testing::readFile(dir() + "/vod.m3u8");
    // The first two segments alone: fewer than the failures in a row allowed.
    const size_t third = list.find("#EXTINF", list.find(names[1]));
    // The cut keeps the key line, which stands before the first segment, but drops the end tag
    // along with the later segments. It is put back so that the list is not taken for a live one.
    Testing::writeFile(dir() + "/short.m3u8", list.substr(0, third) + "#EXT-X-ENDLIST\n");
    // The full list has at least six segments but stops after the third failure in a row. The
    // short one runs out after two and must fail all the same. With a limit of 1000 bytes the
    // first segment is already too large, and the expected count of 1 shows that it is not
    // requested again.
    const struct {
        const char *playlist;
        uint32_t maxSegmentBytes;
        const char *reason;
        size_t segmentsFetched;
    } cases[] = {{"vod.m3u8", 16777216, "segmentDecryptionFailed", 3},
                 {"short.m3u8", 16777216, "segmentDecryptionFailed", 2},
                 {"vod.m3u8", 1000, "curlHlsRequestAbortedAfterMultipleRetries", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.playlist) + " " + c.reason);
        // Each case changes a copy, so the small limit does not carry over into the fixture's
        // config.
        auto limited = config;
        limited.maxEncryptedSegmentBytes = c.maxSegmentBytes;
        Testing::StubFetcherDelegate local;
        // The server's request log runs on across the cases, so this one's requests are those from
        // this index on.
        const size_t before = server.requests().size();
        auto fetcher = MediaFetcherInterface::create(limited, server.url("/files/hls/" + std::string(c.playlist)),
                                                     milliseconds(0), milliseconds(0), nullptr, local, nullptr, {});
        fetcher->start();
        EXPECT_EQ("", readAll(*fetcher));
        ASSERT_TRUE(local.waitEnd(1));
        EXPECT_EQ(2, local.results()[0].status);
        EXPECT_EQ(c.reason, local.results()[0].reason);
        EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX, local.errors()[0]);
        const auto requests = server.requests();
        size_t segments = 0;
        // Adds 1 for a request with ".ts" in it; the playlist and key names do not contain that.
        for (size_t i = before; i < requests.size(); ++i) segments += requests[i].find(".ts") != std::string::npos;
        EXPECT_EQ(c.segmentsFetched, segments);
        fetcher->stop();
    }
    EXPECT_TRUE(recorder.has("DecryptionManager:readChunkToVector", "reason=segmentTooLargeToDecrypt"));
}

TEST_F(HLSMediaSourceTest, UnusableKeyEndsTheFetchWithoutPlayingGarbage) {
    // Eight bytes arrive with a successful answer but are half a key, so this case tests the size
    // check and the 404 case the download.
    Testing::writeFile(dir() + "/short.key", "12345678");
    const struct {
        const char *keyPath;
        // For the short key just the field's presence is checked, without a number, since the
        // download itself did not fail.
        const char *responseCode;
    } cases[] = {{"/status/404", "responseCode=404"}, {"/files/hls/short.key", "responseCode="}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyPath);
        Testing::StubFetcherDelegate local;
        Testing::writeFile(dir() + "/enc.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=AES-128,URI=\"" +
                                                    server.url(c.keyPath) +
                                                    "\"\n#EXTINF:1.0,\nseg0.ts\n#EXT-X-ENDLIST\n");
        // The segment exists and could be downloaded, so an empty result shows that the fetch
        // stopped at the key and did not pass the bytes on undecrypted.
        Testing::writeFile(dir() + "/seg0.ts", std::string(4096, 'x'));
        auto fetcher = MediaFetcherInterface::create(config, server.url("/files/hls/enc.m3u8"), milliseconds(0),
                                                     milliseconds(0), nullptr, local, nullptr, {});
        fetcher->start();
        const std::string bytes = readAll(*fetcher);
        ASSERT_TRUE(local.waitEnd(1));
        EXPECT_EQ("", bytes);
        EXPECT_EQ(2, local.results()[0].status);
        EXPECT_EQ(0u, local.results()[0].reason.find("startFailed,reason=encryptedKeyFailure,errorMessage="))
            << local.results()[0].reason;
        EXPECT_NE(std::string::npos, local.results()[0].reason.find(c.responseCode));
        fetcher->stop();
        // Stopping a fetch that has already failed must not report a second end.
        EXPECT_EQ(1u, local.results().size());
    }
}

TEST_F(HLSMediaSourceTest, LivePlaylistIsFollowedAcrossRefreshesThatDropOldSegments) {
    makeSegments(6.0);
    ASSERT_GE(segmentsOf("vod.m3u8").size(), 6u);
    // Starts with seg0 and seg1 and no end tag, so the fetcher has to come back for more.
    writeLive(0, 0, 1, false);
    auto fetcher = fetch("live.m3u8");
    std::string bytes;
    // Reads on another thread, because the reader waits at the live edge while this thread changes
    // the playlist. bytes belongs to that thread until join(), so it is compared after that.
    Testing::BackgroundReader reader(fetcher, bytes);
    ASSERT_TRUE(port::testing::eventually([&] { return refreshes() >= 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(fetcher->isLiveStream());
    // seg0 leaves the window, seg2 and seg3 join it.
    const size_t seen = refreshes();
    writeLive(1, 1, 3, false);
    // One more refresh could still come from a download begun before the list was replaced. The
    // second one has seen the new window, so seg2 and seg3 are known before the window moves on.
    ASSERT_TRUE(port::testing::eventually([&] { return refreshes() >= seen + 2; }, std::chrono::seconds(10)));
    // The window moves past entries that were never listed together with
    // the first ones; the list then ends.
    writeLive(3, 3, 5, true);
    ASSERT_TRUE(delegate.waitEnd(1));
    reader.join();
    // The windows overlap at seg1 and seg3, and seg0 was dropped early. Each segment must still
    // come out once and in order, which fails if a refresh adds a known entry again or skips a new
    // one.
    EXPECT_TRUE(bytes == concat({"seg0.ts", "seg1.ts", "seg2.ts", "seg3.ts", "seg4.ts", "seg5.ts"})) << bytes.size();
    EXPECT_EQ(0, delegate.results()[0].status);
    fetcher->stop();
}

TEST_F(HLSMediaSourceTest, LiveRefreshGivesUpAfterThreeFailuresInARow) {
    makeSegments(2.0);
    writeLive(0, 0, 1, false);
    auto fetcher = fetch("live.m3u8");
    std::string bytes;
    Testing::BackgroundReader reader(fetcher, bytes);
    // Two refreshes must succeed first, as the success metric checked below has to carry a value
    // of at least 2.
    ASSERT_TRUE(port::testing::eventually([&] { return refreshes() >= 2; }, std::chrono::seconds(10)));
    // With the file gone, the refreshes that follow fail to download.
    ASSERT_EQ(0, unlink((dir() + "/live.m3u8").c_str()));
    ASSERT_TRUE(delegate.waitEnd(1, std::chrono::seconds(30)));
    reader.join();
    // Giving up on the playlist does not take back what was already fetched: both segments are
    // still played.
    EXPECT_TRUE(bytes == concat({"seg0.ts", "seg1.ts"}));
    EXPECT_EQ(2, delegate.results()[0].status);
    EXPECT_EQ("liveStreamingDownloadFailed", delegate.results()[0].reason);
    EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_DOWNLOAD_FAILED, delegate.errors()[0]);
    // One metric for each failed refresh, and below it a single log line for giving up at the
    // third.
    EXPECT_EQ(3u, recorder.metricCount("LivePlaylist.RefreshFailed"));
    EXPECT_EQ(1u, recorder.count("HLSMediaSource:hlsLiveRefreshPlaylist", "maxConsecutiveParseFailureReached"));
    // Successes are reported once, in front of the first failure.
    bool successReported = false;
    // The success metric carries the number of good refreshes as its value, so the loop checks the
    // value and does not count entries. Each failure must name the failed download as its cause.
    for (const auto &m : recorder.metrics()) {
        if (m.name == "LivePlaylist.RefreshSuccess") successReported = m.value >= 2;
        if (m.name == "LivePlaylist.RefreshFailed") {
            EXPECT_EQ("PARSER_EXIT_DOWNLOAD_FAILED", m.dimensions.at("error"));
        }
    }
    EXPECT_TRUE(successReported);
    fetcher->stop();
}

TEST_F(HLSMediaSourceTest, StopWakesAReaderWaitingOnAFrozenLivePlaylist) {
    makeSegments(1.0);
    writeLive(0, 0, 0, false);
    auto fetcher = fetch("live.m3u8");
    std::string bytes;
    Testing::BackgroundReader reader(fetcher, bytes);
    // The playlist never grows: the segment loop waits for new entries.
    ASSERT_TRUE(port::testing::eventually(
        [&] { return recorder.count("HLSMediaSource:hlsLiveGetNextMediaInfo", "nextURLIsEmptyOnLiveStream") >= 1 && refreshes() >= 2; },
        std::chrono::seconds(10)));
    // Waiting at the live edge is not an end, so nothing may have been reported before stop().
    EXPECT_EQ(0u, delegate.results().size());
    fetcher->stop();
    // The short limit is the point of the test: stop() has to wake the waiting segment loop and
    // the reader, or join() below would hang.
    ASSERT_TRUE(delegate.waitEnd(1, std::chrono::seconds(5)));
    reader.join();
    EXPECT_TRUE(bytes == concat({"seg0.ts"}));
    // Being stopped by the caller is not a failure, although the playlist never reached an end
    // tag.
    EXPECT_EQ(0, delegate.results()[0].status);
}

// A live playlist that stops growing: after the configured waits (here one,
// of the refresh delay alone) the fetch ends as a failure, not as a
// finished stream, having played what there was.
TEST_F(HLSMediaSourceTest, FrozenLivePlaylistEndsAsAFailure) {
    makeSegments(1.0);
    writeLive(0, 0, 0, false);
    // Set before fetch(), which hands config to the new fetcher. One wait without slack keeps the
    // test short.
    config.liveEdgeWaits = 1;
    config.liveEdgeWaitSlack = std::chrono::seconds(0);
    auto fetcher = fetch("live.m3u8");
    std::string bytes;
    Testing::BackgroundReader reader(fetcher, bytes);
    ASSERT_TRUE(delegate.waitEnd(1, std::chrono::seconds(30)));
    reader.join();
    EXPECT_TRUE(bytes == concat({"seg0.ts"}));
    // The bytes are the same as in the test that calls stop(), but the status differs: here the
    // stream itself dried up, and the caller must be able to tell that from a normal end.
    EXPECT_EQ(2, delegate.results()[0].status);
    EXPECT_EQ("livePlaylistNotGrowing", delegate.results()[0].reason);
    EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_TIMED_OUT, delegate.errors()[0]);
    // One allowed wait means that the empty edge is logged once before the fetch gives up.
    EXPECT_EQ(1u, recorder.count("HLSMediaSource:hlsLiveGetNextMediaInfo", "nextURLIsEmptyOnLiveStream"));
    fetcher->stop();
}

TEST_F(HLSMediaSourceTest, ReaderStopsAtADiscontinuityAndGoesOnAfterIt) {
    makeSegments(2.0);
    // Written by hand with the discontinuity tag between the two segments, so the seam lies right
    // after the last byte of seg0.
    Testing::writeFile(dir() + "/cut.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg0.ts\n"
                                            "#EXT-X-DISCONTINUITY\n#EXTINF:1.0,\nseg1.ts\n#EXT-X-ENDLIST\n");
    auto fetcher = fetch("cut.m3u8");
    // Up to the seam, one end of data, then the rest: also for a reader that
    // waits inside a read when the seam is reported.
    const std::string first = readAll(*fetcher);
    // The same fetcher is read again. The end of data at the seam closed one pass and not the
    // stream, so this call goes on with the first byte of seg1.
    const std::string second = readAll(*fetcher);
    EXPECT_TRUE(first == concat({"seg0.ts"})) << first.size();
    EXPECT_TRUE(second == concat({"seg1.ts"})) << second.size();
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(0, delegate.results()[0].status);
    fetcher->stop();
}

// The same in an AES-128 stream: the seam lies where the first segment's
// decrypted bytes end, not where its downloaded (padded) bytes would.
TEST_F(HLSMediaSourceTest, DiscontinuityOfAnEncryptedStreamLiesInTheDecryptedBytes) {
    Testing::writeFile(dir() + "/clip.key", keyBytes());
    Testing::writeFile(root.path() + "/keyinfo", server.url("/files/hls/clip.key") + "\n" + dir() + "/clip.key\n");
    makeSegments(2.0, {"-hls_key_info_file", root.path() + "/keyinfo"});
    const std::string list = Testing::readFile(dir() + "/vod.m3u8");
    const std::string iv = keyLineIv(list);
    // Finds the entry line that follows seg0.ts. Putting the tag in front of it marks seg1 as
    // discontinuous and leaves the key line above untouched, so both parts use the same key and
    // IV.
    const size_t second = list.find("#EXTINF", list.find("seg0.ts"));
    ASSERT_NE(std::string::npos, second);
    Testing::writeFile(dir() + "/cut.m3u8", list.substr(0, second) + "#EXT-X-DISCONTINUITY\n" + list.substr(second));
    std::vector<std::string> clear;
    for (const auto &name : segmentsOf("vod.m3u8")) {
        const auto plain = port::testing::runProgram(
            "/usr/bin/openssl", {"aes-128-cbc", "-d", "-K", kKeyHex, "-iv", iv, "-in", dir() + "/" + name});
        // openssl has already taken off the 1 to 16 padding bytes, so the size of each output is
        // the length that the reader sees.
        ASSERT_EQ(0, plain.code);
        clear.push_back(plain.output);
    }
    ASSERT_GE(clear.size(), 2u);
    auto fetcher = fetch("cut.m3u8");
    const std::string first = readAll(*fetcher);
    const std::string rest = readAll(*fetcher);
    // A seam placed by downloaded size would lie 1 to 16 bytes too far, and the first pass would
    // run into the second segment.
    EXPECT_TRUE(first == clear[0]) << first.size() << " vs " << clear[0].size();
    std::string after;
    // There is one seam, so the second pass returns all the later segments together, however many
    // ffmpeg made.
    for (size_t i = 1; i < clear.size(); ++i) after += clear[i];
    EXPECT_TRUE(rest == after) << rest.size() << " vs " << after.size();
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(1, delegate.results()[0].status);
    fetcher->stop();
}

// An M3U with no HLS tags at all is a plain list: it is played once, as an
// on-demand stream, without a refresh thread.
TEST_F(HLSMediaSourceTest, TaglessM3uPlaysOnceAsOnDemand) {
    makeSegments(2.0);
    // There is no end tag, which in an HLS list would mean live, but there is no target duration
    // or other HLS tag either.
    Testing::writeFile(dir() + "/plain.m3u8", "#EXTM3U\n#EXTINF:1.0,\nseg0.ts\n#EXTINF:1.0,\nseg1.ts\n");
    auto fetcher = fetch("plain.m3u8");
    const std::string bytes = readAll(*fetcher);
    // The end has to come within five seconds; a fetch that took the list for live would stay
    // waiting for new entries.
    ASSERT_TRUE(delegate.waitEnd(1, std::chrono::seconds(5)));
    EXPECT_TRUE(bytes == concat({"seg0.ts", "seg1.ts"})) << bytes.size();
    EXPECT_EQ(0, delegate.results()[0].status);
    EXPECT_FALSE(fetcher->isLiveStream());
    // Checks that no refresh left a log line, which the live flag alone would not show.
    EXPECT_FALSE(recorder.has("HLSMediaSource:hlsLiveRefreshPlaylist"));
    fetcher->stop();
}
