// DASH streams fetched end to end from the loopback server: segments made
// by ffmpeg's DASH muxer at test time, on-demand manifests (ffmpeg's own and
// written here), a start offset, live manifests that grow, roll and turn
// static, refresh failures, a reader waiting at the live edge, and a
// bandwidth step made by the server's throttle.
#include "media/playlists/DASHMediaSource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>
#include <thread>

#include "media/testing/BackgroundReader.h"
#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/LogRecorder.h"
#include "media/testing/ManualWallClock.h"
#include "media/testing/StubFetcherDelegate.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using namespace Media;
using namespace Media::Sourcer;
using std::chrono::milliseconds;

namespace {
const char *const kInit = "init-stream0.m4s";
const char *const kLiveProfile = "urn:mpeg:dash:profile:isoff-live:2011";

std::string chunkName(int number) {
    char name[64];
    snprintf(name, sizeof(name), "chunk-stream0-%05d.m4s", number);
    return name;
}

std::string utcText(std::time_t t) {
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return text;
}

// Records what the source tells the fetcher's owner about seeks and
// bitrate switches.
class RecordingDelegate : public Testing::StubFetcherDelegate {
public:
    void onMediaSourceSeek(long long offset, bool) override {
        std::lock_guard<std::mutex> lock(mMutex);
        seeks.push_back(offset);
    }
    void onSeekComplete(const milliseconds &start) override {
        std::lock_guard<std::mutex> lock(mMutex);
        seekCompletes.push_back(start.count());
    }
    void onNewBitrateAdded(const VariantInfo &from, const VariantInfo &to, float, unsigned) override {
        std::lock_guard<std::mutex> lock(mMutex);
        switches.emplace_back(from.bitrate, to.bitrate);
    }
    std::vector<std::pair<long, long>> switchesSeen() {
        std::lock_guard<std::mutex> lock(mMutex);
        return switches;
    }

    std::mutex mMutex;
    std::vector<long long> seeks;
    std::vector<long long> seekCompletes;
    std::vector<std::pair<long, long>> switches;
};

class DASHMediaSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.makeDir("tmp");
        ASSERT_EQ(0, mkdir(dir().c_str(), 0755));
        ASSERT_TRUE(server.running());
    }
    std::string dir() const { return root.path() + "/dash"; }

    // One-second segments by ffmpeg's DASH muxer: init-stream0.m4s,
    // chunk-stream0-00001.m4s ... and its manifest vod.mpd.
    void makeSegments(double seconds, const std::string &bitrate = "64k", const std::string &folder = "") {
        const std::string out = folder.empty() ? dir() : dir() + "/" + folder;
        if (!folder.empty()) {
            ASSERT_EQ(0, mkdir(out.c_str(), 0755));
        }
        std::ostringstream source;
        source << "sine=frequency=440:sample_rate=44100:duration=" << seconds;
        const auto result = port::testing::runProgram(
            "/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source.str(), "-c:a",
                                "aac", "-b:a", bitrate, "-seg_duration", "1", "-f", "dash", out + "/vod.mpd"},
            "", true);
        ASSERT_EQ(0, result.code) << result.output;
    }
    std::string concat(int first, int last) {
        std::string all = Testing::readFile(dir() + "/" + kInit);
        for (int n = first; n <= last; ++n) all += Testing::readFile(dir() + "/" + chunkName(n));
        return all;
    }
    int chunkCount() {
        int n = 0;
        struct stat st;
        while (stat((dir() + "/" + chunkName(n + 1)).c_str(), &st) == 0) ++n;
        return n;
    }
    // A manifest of one audio representation whose one-second segments are
    // listed by a timeline (numbers from `first`, `count` of them).
    static std::string timelineManifest(const std::string &type, int count, const std::string &extra = "",
                                        int first = 1) {
        std::ostringstream out;
        out << "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" profiles=\"" << kLiveProfile << "\" type=\"" << type
            << "\" " << extra
            << "><Period><AdaptationSet contentType=\"audio\">"
            << "<Representation id=\"0\" bandwidth=\"64000\" codecs=\"mp4a.40.2\" audioSamplingRate=\"44100\">"
            << "<SegmentTemplate timescale=\"1000\" startNumber=\"" << first << "\" initialization=\"init-stream$RepresentationID$.m4s\""
            << " media=\"chunk-stream$RepresentationID$-$Number%05d$.m4s\"><SegmentTimeline><S t=\"0\" d=\"1000\" r=\""
            << count - 1 << "\"/></SegmentTimeline></SegmentTemplate></Representation></AdaptationSet></Period></MPD>\n";
        return out.str();
    }
    void writeManifest(const std::string &name, const std::string &xml) {
        // Replaced in one step, so the server never serves half a manifest.
        Testing::writeFile(dir() + "/" + name + ".tmp", xml);
        ASSERT_EQ(0, rename((dir() + "/" + name + ".tmp").c_str(), (dir() + "/" + name).c_str()));
    }
    std::shared_ptr<MediaFetcherInterface> fetch(const std::string &path, milliseconds startOffset = milliseconds(0),
                                                 milliseconds duration = milliseconds(0),
                                                 std::shared_ptr<Network::ClockInterface> clock =
                                                     Network::ClockInterface::defaultClock()) {
        auto fetcher = MediaFetcherInterface::create(config, server.url(path), startOffset, duration, nullptr, delegate,
                                                     nullptr, {}, std::move(clock));
        fetcher->start();
        return fetcher;
    }
    // A fetch of a live manifest on the test's calendar.
    std::shared_ptr<MediaFetcherInterface> fetchLive(const std::string &path) {
        return fetch(path, milliseconds(0), milliseconds(0), wallClock);
    }
    // Waits until the refresh thread's first wait is set: from then on each
    // move of the calendar by the refresh delay brings one refresh.
    ::testing::AssertionResult liveStarted() {
        if (port::testing::eventually([&] { return recorder.has("DASHMediaSource:start", "DASH live stream detected!"); },
                                      std::chrono::seconds(10))) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << recorder.dump();
    }
    // Lets one refresh delay pass, then waits for the report of the refresh
    // it brought (the `n`th of those that `reports` counts); the next wait
    // is set by then.
    template <typename Reports>
    ::testing::AssertionResult refreshed(size_t n, Reports reports) {
        wallClock->advance(std::chrono::seconds(1));
        if (port::testing::eventually([&] { return reports() >= n; }, std::chrono::seconds(10))) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << recorder.dump();
    }
    ::testing::AssertionResult refreshed(size_t n) {
        return refreshed(n, [this] { return refreshes(); });
    }
    size_t waitsForAvailability() const {
        return recorder.count("DASHMediaSource:waitUntilAvailable", "reason=segmentNotYetAvailable");
    }
    // Waits until the refreshes and the waits for a segment's availability
    // have reached the counts given: both then wait on the calendar again.
    ::testing::AssertionResult settled(size_t appendedOne, size_t availabilityWaits) {
        const bool done = port::testing::eventually(
            [&] {
                return recorder.count("DASHMediaSource:liveRefreshPlaylist", "numAppended=1") >= appendedOne &&
                       waitsForAvailability() >= availabilityWaits;
            },
            std::chrono::seconds(10));
        if (done) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << recorder.dump();
    }
    size_t refreshes() const { return recorder.count("DASHMediaSource:liveRefreshPlaylist", "appendedURL"); }

    port::testing::TempRoot root{"dashs"};
    Testing::HttpTestServer server{root.path()};
    Common::MediaConfig config = Common::MediaConfigBuilder("9", "dash").setTempDir(root.path() + "/tmp").build();
    RecordingDelegate delegate;
    Testing::LogRecorder recorder;
    // A whole second, so that the manifest's whole-second times line up.
    const std::time_t wallStart = 1767225600;  // 2026-01-01T00:00:00Z
    std::shared_ptr<Testing::ManualWallClock> wallClock =
        std::make_shared<Testing::ManualWallClock>(std::chrono::system_clock::from_time_t(wallStart));
};
}  // namespace

// ffmpeg's own manifest: the initialization segment, then every chunk in
// order; ffprobe reads the joined bytes as the whole tone.
TEST_F(DASHMediaSourceTest, VodManifestIsPlayedInOrder) {
    makeSegments(3.0);
    const int chunks = chunkCount();
    ASSERT_GE(chunks, 3);
    auto fetcher = fetch("/files/dash/vod.mpd");
    EXPECT_EQ(DASH, fetcher->getPlaylistType());
    const std::string bytes = Testing::BackgroundReader::readAll(*fetcher);
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_TRUE(bytes == concat(1, chunks)) << bytes.size();
    EXPECT_EQ(0, delegate.results()[0].status);
    EXPECT_EQ("", delegate.results()[0].reason);
    EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_NONE, delegate.errors()[0]);
    EXPECT_FALSE(fetcher->isLiveStream());
    EXPECT_TRUE(recorder.has("DASHMediaSource:start", "reason=emptyURL"));
    fetcher->stop();
    EXPECT_TRUE(recorder.has("DASHMediaSource:stopAndJoinLiveRefreshThread", "LiveRefreshThreadNotJoinable!"));
    Testing::writeFile(root.path() + "/joined.mp4", bytes);
    const auto probe = port::testing::runProgram(
        "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", root.path() + "/joined.mp4"});
    ASSERT_EQ(0, probe.code);
    EXPECT_NEAR(3.0, std::stod(probe.output), 0.1);
}

TEST_F(DASHMediaSourceTest, FailuresEndTheFetchWithOneReport) {
    makeSegments(2.0);
    Testing::writeFile(dir() + "/garbage.mpd", "<MPD><Period><unclosed");
    writeManifest("missing.mpd", timelineManifest("static", 5));  // chunks 3 to 5 do not exist
    const struct {
        const char *path;
        int status;
        const char *reasonPrefix;
        MediaError error;
        bool someBytes;
    } cases[] = {
        {"/files/dash/none.mpd", 2, "startFailed,reason=", lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_UNUSABLE, false},
        {"/files/dash/garbage.mpd", 2, "startFailed,reason=", lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_UNUSABLE, false},
        {"/files/dash/missing.mpd", 2, "downloadFailed", lyrant::utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        RecordingDelegate local;
        auto fetcher = MediaFetcherInterface::create(config, server.url(c.path), milliseconds(0), milliseconds(0),
                                                     nullptr, local, nullptr, {});
        fetcher->start();
        const std::string bytes = Testing::BackgroundReader::readAll(*fetcher);
        ASSERT_TRUE(local.waitEnd(1));
        EXPECT_EQ(c.someBytes, !bytes.empty());
        if (c.someBytes) {
            EXPECT_TRUE(bytes == concat(1, 2));
        }
        EXPECT_EQ(c.status, local.results()[0].status);
        EXPECT_EQ(0u, local.results()[0].reason.find(c.reasonPrefix)) << local.results()[0].reason;
        EXPECT_EQ(c.error, local.errors()[0]);
        fetcher->stop();
        EXPECT_EQ(1u, local.results().size());
    }
    EXPECT_FALSE(recorder.has("DASHMediaSource:liveRefreshPlaylist"));
}

// Start offset 2.3 s with one-second segments: the whole segments before
// 2 s are skipped, the segment at 2 s completes the seek and the 0.3 s left
// are for the demuxer to skip.
TEST_F(DASHMediaSourceTest, StartOffsetSkipsWholeSegments) {
    makeSegments(5.0);
    ASSERT_GE(chunkCount(), 5);
    writeManifest("five.mpd", timelineManifest("static", 5));
    auto fetcher = fetch("/files/dash/five.mpd", milliseconds(2300), milliseconds(4000));
    const std::string bytes = Testing::BackgroundReader::readAll(*fetcher);
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_TRUE(bytes == concat(3, 5)) << bytes.size();
    EXPECT_EQ(0, delegate.results()[0].status);
    EXPECT_EQ(milliseconds(2000), fetcher->getStartOffset());
    EXPECT_EQ((std::vector<long long>{0, 300}), delegate.seeks);
    EXPECT_TRUE(recorder.has("DASHMediaSource:start", "actualOffset=2000"));
    EXPECT_TRUE(recorder.has("DASHMediaSource:start", "mediaSourceDuration=2000"));
    fetcher->stop();
}

// A dynamic manifest whose timeline grows between refreshes, then turns
// static: every segment is played once, in order, and the fetch ends well.
// The refreshes come on the test's calendar, each after the manifest was
// rewritten for it.
TEST_F(DASHMediaSourceTest, GrowingLiveManifestIsFollowedUntilItTurnsStatic) {
    makeSegments(5.0);
    ASSERT_GE(chunkCount(), 5);
    const std::string live = "minimumUpdatePeriod=\"PT1S\" availabilityStartTime=\"2020-01-01T00:00:00Z\"";
    writeManifest("live.mpd", timelineManifest("dynamic", 2, live));
    auto fetcher = fetchLive("/files/dash/live.mpd");
    std::string bytes;
    Testing::BackgroundReader reader(fetcher, bytes);
    ASSERT_TRUE(liveStarted());
    ASSERT_TRUE(refreshed(1));
    EXPECT_TRUE(recorder.has("DASHMediaSource:liveRefreshPlaylist", "numAppended=0"));
    EXPECT_TRUE(fetcher->isLiveStream());
    writeManifest("live.mpd", timelineManifest("dynamic", 4, live));
    ASSERT_TRUE(refreshed(2));
    EXPECT_TRUE(recorder.has("DASHMediaSource:liveRefreshPlaylist", "numAppended=2"));
    writeManifest("live.mpd", timelineManifest("static", 5, "mediaPresentationDuration=\"PT5S\""));
    ASSERT_TRUE(refreshed(3));
    ASSERT_TRUE(delegate.waitEnd(1));
    reader.join();
    EXPECT_TRUE(bytes == concat(1, 5)) << bytes.size();
    EXPECT_EQ(0, delegate.results()[0].status);
    EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_NONE, delegate.errors()[0]);
    EXPECT_TRUE(recorder.has("DASHMediaSource:liveRefreshPlaylist", "isLive=0"));
    EXPECT_TRUE(recorder.has("DASHMediaSource:getRefreshDelay", "refresh delay=1"));
}

// A refreshed window that shares no segment with the played one follows it
// whole, its initialization segment included; the same window again adds
// nothing.
TEST_F(DASHMediaSourceTest, DisjointLiveWindowIsAppendedWhole) {
    makeSegments(5.0);
    ASSERT_GE(chunkCount(), 5);
    const std::string live = "minimumUpdatePeriod=\"PT1S\"";
    writeManifest("live.mpd", timelineManifest("dynamic", 2, live));
    auto fetcher = fetchLive("/files/dash/live.mpd");
    std::string bytes;
    Testing::BackgroundReader reader(fetcher, bytes);
    ASSERT_TRUE(liveStarted());
    ASSERT_TRUE(refreshed(1));
    writeManifest("live.mpd", timelineManifest("dynamic", 2, live, 4));
    ASSERT_TRUE(refreshed(2));
    EXPECT_TRUE(recorder.has("DASHMediaSource:liveRefreshPlaylist", "numAppended=3"));
    ASSERT_TRUE(refreshed(3));
    EXPECT_EQ(2u, recorder.count("DASHMediaSource:liveRefreshPlaylist", "numAppended=0"));
    writeManifest("live.mpd", timelineManifest("static", 2, "", 4));
    ASSERT_TRUE(refreshed(4));
    ASSERT_TRUE(delegate.waitEnd(1));
    reader.join();
    EXPECT_TRUE(bytes == concat(1, 2) + concat(4, 5)) << bytes.size();
    EXPECT_EQ(0, delegate.results()[0].status);
}

// A live manifest of two variants: each refresh is read in the variant
// being played and lined up with it; the owner's adaptive-bitrate state is
// set up once, not again on every refresh.
TEST_F(DASHMediaSourceTest, LiveRefreshKeepsThePlayedVariant) {
    makeSegments(4.0, "64k", "low");
    makeSegments(4.0, "128k", "high");
    const auto manifest = [](const std::string &type, int count) {
        std::ostringstream out;
        out << "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" profiles=\"" << kLiveProfile
            << "\" type=\"" << type << "\" minimumUpdatePeriod=\"PT1S\"><Period><AdaptationSet contentType=\"audio\">"
            << "<SegmentTemplate timescale=\"1000\" startNumber=\"1\" initialization=\"init-stream0.m4s\""
            << " media=\"chunk-stream0-$Number%05d$.m4s\"><SegmentTimeline><S t=\"0\" d=\"1000\" r=\"" << count - 1
            << "\"/></SegmentTimeline></SegmentTemplate>"
            // Both fit any measured bandwidth: the higher one is played throughout.
            << "<Representation id=\"low\" bandwidth=\"1000\"><BaseURL>low/</BaseURL></Representation>"
            << "<Representation id=\"high\" bandwidth=\"2000\"><BaseURL>high/</BaseURL></Representation>"
            << "</AdaptationSet></Period></MPD>\n";
        return out.str();
    };
    writeManifest("two.mpd", manifest("dynamic", 2));
    auto fetcher = fetchLive("/files/dash/two.mpd");
    std::string bytes;
    Testing::BackgroundReader reader(fetcher, bytes);
    ASSERT_TRUE(liveStarted());
    ASSERT_TRUE(refreshed(1));
    writeManifest("two.mpd", manifest("dynamic", 3));
    ASSERT_TRUE(refreshed(2));
    EXPECT_TRUE(recorder.has("DASHMediaSource:liveRefreshPlaylist", "numAppended=1"));
    writeManifest("two.mpd", manifest("static", 4));
    ASSERT_TRUE(refreshed(3));
    ASSERT_TRUE(delegate.waitEnd(1));
    reader.join();
    std::string expected = Testing::readFile(dir() + "/high/" + kInit);
    for (int n = 1; n <= 4; ++n) expected += Testing::readFile(dir() + "/high/" + chunkName(n));
    EXPECT_TRUE(bytes == expected) << bytes.size() << " vs " << expected.size();
    EXPECT_EQ(0, delegate.results()[0].status);
    EXPECT_EQ(1u, recorder.count("ABRHistory:enableABR"));
    EXPECT_TRUE(delegate.switchesSeen().empty());
}

// A numbered live template over a one-second time-shift window, its
// availability start three seconds before the test's calendar: the window
// moves with the calendar, old segments leave it, and segments listed ahead
// of their availability time are fetched once available.
TEST_F(DASHMediaSourceTest, RollingLiveWindowPlaysEachSegmentOnce) {
    makeSegments(7.0);
    ASSERT_GE(chunkCount(), 7);
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" profiles=\"" << kLiveProfile << "\""
        << " minimumUpdatePeriod=\"PT2S\" timeShiftBufferDepth=\"PT1S\" availabilityStartTime=\"" << utcText(wallStart - 3)
        << "\"><Period><AdaptationSet contentType=\"audio\"><Representation id=\"0\" bandwidth=\"64000\">"
        << "<SegmentTemplate timescale=\"1\" duration=\"1\" startNumber=\"1\" initialization=\"init-stream0.m4s\""
        << " media=\"chunk-stream0-$Number%05d$.m4s\"/></Representation></AdaptationSet></Period></MPD>\n";
    writeManifest("roll.mpd", xml.str());
    auto fetcher = fetchLive("/files/dash/roll.mpd");
    std::string bytes;
    Testing::BackgroundReader reader(fetcher, bytes);
    // Read at +3 s, the window is segment 2 (available, it ended at +3 s)
    // and the two of the update period ahead: 3 is waited for until +4 s.
    ASSERT_TRUE(settled(0, 1));
    EXPECT_TRUE(recorder.has("DASHMediaSource:waitUntilAvailable", "seconds=1"));
    EXPECT_EQ(0u, refreshes());
    // Each second brings the refresh (a delay of half the update period),
    // which adds exactly the one segment the window gained, lined up with
    // the played list; and one more segment becomes available.
    wallClock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(settled(1, 2));
    wallClock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(settled(2, 3));
    EXPECT_EQ(2u, refreshes());
    EXPECT_EQ(2u, recorder.count("DASHMediaSource:liveRefreshPlaylist", "numAppended=1"));
    fetcher->stop();
    reader.join();
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(0, delegate.results()[0].status);
    // Segments 2, 3 and 4 once each, in order; 5 was not yet available.
    EXPECT_TRUE(bytes == concat(2, 4)) << bytes.size() << " vs " << concat(2, 4).size();
}

// A segment listed an hour ahead of its availability is waited for, also
// while the calendar moves short of that time, but stop() ends that wait
// at once: a manifest cannot hold the fetcher's thread for as long as it
// likes.
TEST_F(DASHMediaSourceTest, StopEndsTheWaitForAFutureSegment) {
    makeSegments(1.0);
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" profiles=\""
        << kLiveProfile << "\" minimumUpdatePeriod=\"PT2S\" availabilityStartTime=\"" << utcText(wallStart + 3600)
        << "\"><Period><AdaptationSet contentType=\"audio\"><Representation id=\"0\" bandwidth=\"64000\">"
        << "<SegmentTemplate timescale=\"1\" duration=\"1\" startNumber=\"1\" initialization=\"init-stream0.m4s\""
        << " media=\"chunk-stream0-$Number%05d$.m4s\"/></Representation></AdaptationSet></Period></MPD>\n";
    writeManifest("future.mpd", xml.str());
    auto fetcher = fetchLive("/files/dash/future.mpd");
    std::string bytes;
    Testing::BackgroundReader reader(fetcher, bytes);
    // The initialization segment has no availability time and comes first;
    // then the fetch waits for segment 1, which ends 3602 s from now.
    ASSERT_TRUE(settled(0, 1));
    EXPECT_TRUE(recorder.has("DASHMediaSource:waitUntilAvailable", "seconds=3602"));
    EXPECT_TRUE(recorder.has("DASHMediaSource:start", "segment download duration"));
    // A refresh later the segment is still ahead: the wait goes on, and the
    // refreshed window (the same segments) adds nothing.
    wallClock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(port::testing::eventually(
        [&] { return recorder.has("DASHMediaSource:liveRefreshPlaylist", "numAppended=0"); }, std::chrono::seconds(10)));
    EXPECT_EQ(1u, waitsForAvailability());
    EXPECT_EQ(0u, delegate.results().size());
    fetcher->stop();
    ASSERT_TRUE(delegate.waitEnd(1, std::chrono::seconds(5)));
    reader.join();
    EXPECT_TRUE(bytes == Testing::readFile(dir() + "/" + kInit)) << bytes.size();
    EXPECT_EQ(0, delegate.results()[0].status);
}

TEST_F(DASHMediaSourceTest, LiveRefreshGivesUpAfterThreeFailuresInARow) {
    makeSegments(2.0);
    const std::string live = "minimumUpdatePeriod=\"PT1S\" availabilityStartTime=\"2020-01-01T00:00:00Z\"";
    writeManifest("live.mpd", timelineManifest("dynamic", 2, live));
    auto fetcher = fetchLive("/files/dash/live.mpd");
    std::string bytes;
    Testing::BackgroundReader reader(fetcher, bytes);
    ASSERT_TRUE(liveStarted());
    ASSERT_TRUE(refreshed(1));
    ASSERT_TRUE(refreshed(2));
    ASSERT_EQ(0, unlink((dir() + "/live.mpd").c_str()));
    // Three failed refreshes, one a refresh delay after the other; the
    // reader at the live edge (its waits far longer) learns of the end.
    const auto failures = [this] { return recorder.metricCount("LivePlaylist.RefreshFailed"); };
    ASSERT_TRUE(refreshed(1, failures));
    ASSERT_TRUE(refreshed(2, failures));
    EXPECT_EQ(0u, delegate.results().size());
    ASSERT_TRUE(refreshed(3, failures));
    ASSERT_TRUE(delegate.waitEnd(1, std::chrono::seconds(15)));
    reader.join();
    EXPECT_TRUE(bytes == concat(1, 2));
    EXPECT_EQ(2, delegate.results()[0].status);
    EXPECT_EQ("liveStreamingDownloadFailed", delegate.results()[0].reason);
    EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_DOWNLOAD_FAILED, delegate.errors()[0]);
    EXPECT_EQ(3u, recorder.metricCount("LivePlaylist.RefreshFailed"));
    EXPECT_TRUE(recorder.has("DASHMediaSource:liveRefreshPlaylist", "consecutiveFailures=0"));
    EXPECT_TRUE(recorder.has("DASHMediaSource:liveRefreshPlaylist", "consecutiveFailures=1"));
    EXPECT_EQ(1u, recorder.count("DASHMediaSource:liveRefreshPlaylist", "maxConsecutiveParseFailureReached"));
    // Successes are reported once, in front of the first failure.
    size_t successReports = 0;
    for (const auto &m : recorder.metrics()) {
        if (m.name == "LivePlaylist.RefreshSuccess") {
            ++successReports;
            EXPECT_GE(m.value, 2);
        }
        if (m.name == "LivePlaylist.RefreshFailed") {
            EXPECT_EQ("PARSER_EXIT_DOWNLOAD_FAILED", m.dimensions.at("error"));
        }
    }
    EXPECT_EQ(1u, successReports);
    fetcher->stop();
}

// A live manifest that stops growing leaves the reader waiting at the live
// edge; stop() wakes it at once and the fetch ends without error.
TEST_F(DASHMediaSourceTest, StopWakesAReaderWaitingAtTheLiveEdge) {
    makeSegments(1.0);
    writeManifest("live.mpd", timelineManifest("dynamic", 1, "minimumUpdatePeriod=\"PT1S\""));
    auto fetcher = fetch("/files/dash/live.mpd");
    std::string bytes;
    Testing::BackgroundReader reader(fetcher, bytes);
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            return recorder.count("DASHMediaSource:getNextMediaInfo", "nextURLIsEmptyOnLiveStream") >= 1 &&
                   recorder.has("DASHMediaSource:liveRefreshPlaylist", "numAppended=0");
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(0u, delegate.results().size());
    fetcher->stop();
    ASSERT_TRUE(delegate.waitEnd(1, std::chrono::seconds(5)));
    reader.join();
    EXPECT_TRUE(bytes == concat(1, 1));
    EXPECT_EQ(0, delegate.results()[0].status);
    EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_NONE, delegate.errors()[0]);
}

// A live manifest that stops growing: after the configured waits (here one,
// of the refresh delay alone) the fetch ends as a failure, not as a
// finished stream, having played what there was.
TEST_F(DASHMediaSourceTest, FrozenLiveManifestEndsAsAFailure) {
    makeSegments(1.0);
    writeManifest("live.mpd", timelineManifest("dynamic", 1, "minimumUpdatePeriod=\"PT1S\""));
    config.liveEdgeWaits = 1;
    config.liveEdgeWaitSlack = std::chrono::seconds(0);
    auto fetcher = fetch("/files/dash/live.mpd");
    std::string bytes;
    Testing::BackgroundReader reader(fetcher, bytes);
    ASSERT_TRUE(delegate.waitEnd(1, std::chrono::seconds(30)));
    reader.join();
    EXPECT_TRUE(bytes == concat(1, 1));
    EXPECT_EQ(2, delegate.results()[0].status);
    EXPECT_EQ("livePlaylistNotGrowing", delegate.results()[0].reason);
    EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_TIMED_OUT, delegate.errors()[0]);
    EXPECT_EQ(1u, recorder.count("DASHMediaSource:getNextMediaInfo", "nextURLIsEmptyOnLiveStream"));
    fetcher->stop();
}

namespace {
// Reads a fetcher to the end of its fetch, going on past the ends of data
// at which the reader stops on each change of variant.
std::string readAcrossSwitches(MediaFetcherInterface &fetcher, Testing::StubFetcherDelegate &delegate) {
    std::string out;
    std::vector<unsigned char> buffer(65536);
    int emptyAfterEnd = 0;
    while (emptyAfterEnd < 4) {
        const int n = fetcher.readData(buffer.data(), static_cast<int>(buffer.size()));
        if (n > 0) {
            out.append(reinterpret_cast<char *>(buffer.data()), static_cast<size_t>(n));
            emptyAfterEnd = 0;
        } else if (!delegate.results().empty()) {
            ++emptyAfterEnd;
        }
    }
    return out;
}
}  // namespace

// Two variants; the server sends a stretch of ten requests at 100 kB/s
// (800 kbit/s, too slow for the 1 Mbit/s variant) and the rest at full
// speed. The selector moves down once the bandwidth estimate (the mean of
// the last five downloads) has only slow downloads in it, and back up after
// the first fast one; the switch reports and the playback-share metrics
// show both variants.
TEST_F(DASHMediaSourceTest, BandwidthStepSwitchesDownAndBackUp) {
    makeSegments(20.0, "64k", "low");
    makeSegments(20.0, "128k", "high");
    const std::string throttle = server.url("/throttle/100000/7-16/dash/");
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\""
        << " mediaPresentationDuration=\"PT20S\"><Period><AdaptationSet contentType=\"audio\">"
        << "<SegmentTemplate timescale=\"1000\" startNumber=\"1\" initialization=\"init-stream0.m4s\""
        << " media=\"chunk-stream0-$Number%05d$.m4s\"><SegmentTimeline><S t=\"0\" d=\"1000\" r=\"18\"/>"
        << "</SegmentTimeline></SegmentTemplate>"
        << "<Representation id=\"low\" bandwidth=\"32000\"><BaseURL>" << throttle << "low/</BaseURL></Representation>"
        << "<Representation id=\"high\" bandwidth=\"1000000\"><BaseURL>" << throttle << "high/</BaseURL></Representation>"
        << "</AdaptationSet></Period></MPD>\n";
    writeManifest("abr.mpd", xml.str());
    auto fetcher = fetch("/files/dash/abr.mpd");
    readAcrossSwitches(*fetcher, delegate);
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(0, delegate.results()[0].status);
    const auto switches = delegate.switchesSeen();
    const auto down = std::find(switches.begin(), switches.end(), std::make_pair(1000000L, 32000L));
    ASSERT_NE(switches.end(), down) << switches.size();
    EXPECT_NE(switches.end(), std::find(down, switches.end(), std::make_pair(32000L, 1000000L)));
    // The reader crossed every seam: the reports list the variants in the
    // order they were played, ending on the fast one.
    std::vector<long> played;
    for (const auto &report : fetcher->getLatestBitrateSwitchReports(milliseconds(20000))) {
        if (played.empty() || played.back() != report.variantInfo.bitrate) played.push_back(report.variantInfo.bitrate);
    }
    ASSERT_GE(played.size(), 3u);
    EXPECT_EQ(1000000, played.back());
    EXPECT_EQ(32000, played[played.size() - 2]);
    // The host has played the whole track when it stops the fetcher.
    fetcher->updatePlaybackOffset(milliseconds(19000));
    fetcher->stop();
    std::map<std::string, long long> abr;
    for (const auto &m : recorder.metrics()) abr[m.name] = m.value;
    const long long lowest = abr["ABR_LowestBitratePlaybackPercentage_DASH_dash"];
    const long long highest = abr["ABR_HighestBitratePlaybackPercentage_DASH_dash"];
    EXPECT_GT(lowest, 0);
    EXPECT_GT(highest, 0);
    EXPECT_NEAR(100, lowest + highest, 1);  // whole percentages, rounded down
    EXPECT_GE(abr["ABR_FormatChangesPerTrack.bitrate.lower_DASH_dash"], 1);
    EXPECT_GE(abr["ABR_FormatChangesPerTrack.bitrate.higher_DASH_dash"], 1);
}
