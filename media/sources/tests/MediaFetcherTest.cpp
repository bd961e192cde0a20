// The fetcher end to end over a loopback server: bytes and frames out of a
// URL, back-pressure between two fetchers sharing the segment pool, byte
// seeks, ICY streams and failures.
extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <random>
#include <thread>

#include "media/sources/MediaFetcher.h"
#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/LogRecorder.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using namespace Media::Sourcer;
using Media::Testing::FixtureKind;
using std::chrono::milliseconds;

namespace {
// Keeps what the end, metadata and playlist type callbacks report, under one lock, because they
// can arrive on another thread than the test's. The questions a fetcher asks get neutral answers:
// empty codec and sampling rate sets, and no to both ABR questions. Fetchers are given it by
// reference, so it has to be declared before them and outlive them.
struct RecordingDelegate : MediaFetcherDelegate {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<MediaFetchResult> results;
    std::vector<std::map<std::string, std::string>> metadata;
    std::vector<PlaylistType> types;

    void onFetchStart(PlaylistType) override {}
    void onFetchEnd(PlaylistType, MediaFetchResult result, MediaError) override {
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(result);
        ended.notify_all();
    }
    void onABREnabled(const VariantInfo &) override {}
    void onNewBitrateAdded(const VariantInfo &, const VariantInfo &, float, unsigned) override {}
    void onDiscontinuity(unsigned) override {}
    std::set<std::string> getNonAllowedCodecs() override { return {}; }
    std::set<long> getAllowedSamplingRates() override { return {}; }
    bool isMidStreamABRSupported(const VariantInfo &) override { return false; }
    bool shouldLimitABRToSameFormat(const VariantInfo &) override { return false; }
    void onMediaSourceSeek(long long, bool) override {}
    void onMediaSourcePlayDuration(unsigned) override {}
    void onMetadata(const std::map<std::string, std::string> &m) override {
        std::lock_guard<std::mutex> lock(mutex);
        metadata.push_back(m);
    }
    void onPlaylistTypeUpdated(PlaylistType type, const std::string &) override {
        std::lock_guard<std::mutex> lock(mutex);
        types.push_back(type);
    }
    // Waits for a number of results, not for the notification itself, so an end reported before
    // the call is seen at once and a spurious wake-up is ignored. Gives false after 20 s. The
    // count covers the delegate's whole life: two fetchers sharing one delegate both add to it.
    bool waitEnd(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return ended.wait_for(lock, std::chrono::seconds(20), [&] { return results.size() >= count; });
    }
};

// Reads a fetcher's bytes to the end, optionally slowly.
std::string readAll(MediaFetcherInterface &fetcher, milliseconds pause = milliseconds(0), size_t step = 65536) {
    std::string out;
    std::vector<unsigned char> buffer(step);
    for (;;) {
        // A read may deliver less than the buffer holds, so n and not the step size decides how
        // much is kept.
        const int n = fetcher.readData(buffer.data(), static_cast<int>(buffer.size()));
        if (n == 0 || n == AVERROR_EOF) break;
        // An error ends the loop just as the end of the stream does, and the bytes so far are
        // returned. A caller learns of a failure from the delegate's result, not from this
        // function.
        if (n < 0) break;
        out.append(reinterpret_cast<char *>(buffer.data()), static_cast<size_t>(n));
        // With 5 ms and steps of 16384, 1,200,000 bytes need at least 74 reads and so at least 370
        // ms.
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return out;
}

// A seed gives the same bytes on every run, since the standard fixes the output of mt19937.
// Irregular content lets a plain comparison catch a block that was lost, doubled or moved, which a
// repeated fill byte would hide.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (auto &c : s) c = static_cast<char>(random());
    return s;
}

class MediaFetcherTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a server.
    void SetUp() override { ASSERT_TRUE(server.running()); }
    // Creates the fetcher without starting it, so a test can first check the type taken from the
    // URL alone.
    std::shared_ptr<MediaFetcherInterface> fetcher(const std::string &path, Media::Common::MediaConfig &cfg,
                                                   RecordingDelegate &d) {
        return MediaFetcherInterface::create(cfg, server.url(path), milliseconds(0), milliseconds(0), nullptr, d,
                                             nullptr, {});
    }
    // The server's initialiser reads root, so root has to be declared before it; destruction runs
    // the other way round and takes the server down first.
    port::testing::TempRoot root{"fetch"};
    Media::Testing::HttpTestServer server{root.path()};
    Media::Common::MediaConfig config = Media::Common::MediaConfigBuilder("1", "music").build();
    RecordingDelegate delegate;
    Media::Testing::LogRecorder recorder;
};
}  // namespace

TEST_F(MediaFetcherTest, FramesOfAnHttpFileMatchFfprobe) {
    const std::string path = Media::Testing::makeFixture(root.path(), "song.mp3", FixtureKind::Mp3, 4.0);
    auto f = fetcher("/files/song.mp3", config, delegate);
    EXPECT_EQ(INVALID, f->getPlaylistType());
    f->start();
    auto frames = f->getDemuxedFrameSource();
    EXPECT_EQ(frames, f->getDemuxedFrameSource());
    Media::Demuxer::DemuxerInterface::DemuxerDataChunkPtr chunk;
    std::vector<long long> pts;
    // Anything but a frame ends the loop, an error included; the packet count below then shows
    // whether the stream was cut short.
    while (frames->getNextFrame(chunk, nullptr) == Media::Demuxer::DemuxedFrameSourceInterface::kFrame)
        pts.push_back(chunk->getPts());
    const auto probed = Media::Testing::probePackets(path);
    ASSERT_EQ(probed.size(), pts.size());
    // The frame times are not counted from pts[0]: at i = 0 the left side is 0, so the first frame
    // itself has to lie within 1000 ns of 0.
    for (size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(probed[i].ptsNs - probed[0].ptsNs, pts[i], 1000) << i;
    // Fatal on purpose: without a recorded end, results[0] would index an empty vector.
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(0, delegate.results[0].status);
    EXPECT_TRUE(f->isFetchComplete() || port::testing::eventually([&] { return f->isFetchComplete(); }));
}

TEST_F(MediaFetcherTest, TwoFetchersShareThePoolAndTheSlowOneIsHeldBack) {
    // The seeds differ, so bytes that strayed into the other fetcher's stream through the shared
    // pool would show in the comparison.
    const std::string fast = randomBytes(3000000, 1);
    const std::string slow = randomBytes(1200000, 2);
    Media::Testing::writeFile(root.path() + "/fast.bin", fast);
    Media::Testing::writeFile(root.path() + "/slow.bin", slow);
    auto fastConfig = Media::Common::MediaConfigBuilder("fast", "a").build();
    auto slowConfig = Media::Common::MediaConfigBuilder("slow", "b").build();
    RecordingDelegate other;
    auto a = fetcher("/files/fast.bin", fastConfig, delegate);
    auto b = fetcher("/files/slow.bin", slowConfig, other);
    a->start();
    b->start();
    // The slow side runs on its own thread so that the fast one can be drained while the slow one
    // is held back. The outcome of the wait is not used: without a halt, reading starts after 10 s
    // anyway, and the log check below fails instead of the test hanging.
    auto readSlow = std::async(std::launch::async, [&] {
        // Holds back until the buffer is full and the download paused.
        port::testing::eventually([&] { return recorder.has("LyrantMediaSink:rateMode", "id=slow,oldRateMode=Trickle,requestedRateMode=Halt"); },
                                  milliseconds(10000));
        return readAll(*b, milliseconds(5), 16384);
    });
    const std::string gotFast = readAll(*a);
    // Joins the slow reader, so its rate mode changes are in the log before the log is searched.
    const std::string gotSlow = readSlow.get();
    EXPECT_EQ(fast.size(), gotFast.size());
    // Compared as a bool, so that a mismatch does not print megabytes of random bytes.
    EXPECT_TRUE(fast == gotFast);
    EXPECT_EQ(slow.size(), gotSlow.size());
    EXPECT_TRUE(slow == gotSlow);
    EXPECT_TRUE(recorder.has("LyrantMediaSink:rateMode", "id=slow,oldRateMode=Trickle,requestedRateMode=Halt,grantedRateMode=Halt"));
    // A change out of Halt shows that draining the buffer set the download going again.
    EXPECT_TRUE(recorder.has("LyrantMediaSink:rateMode", "id=slow,oldRateMode=Halt"));
    EXPECT_GT(recorder.count("DownloadManager:download", "reason=end"), 1u);
    ASSERT_TRUE(delegate.waitEnd(1));
    ASSERT_TRUE(other.waitEnd(1));
    EXPECT_EQ(0, other.results[0].status);
}

TEST_F(MediaFetcherTest, ByteSeekRestartsWithARange) {
    const std::string data = randomBytes(400000, 3);
    Media::Testing::writeFile(root.path() + "/seek.bin", data);
    auto f = fetcher("/files/seek.bin", config, delegate);
    f->start();
    std::vector<unsigned char> first(1000);
    // The read may return fewer than 1000 bytes, so its result, not 1000, is the reader's position
    // below.
    const int read = f->readData(first.data(), 1000);
    ASSERT_GT(read, 0);
    // AVSEEK_SIZE asks for the total size and does not move the reader; it is polled until the
    // fetcher can tell.
    ASSERT_TRUE(port::testing::eventually([&] { return f->seekTo(0, AVSEEK_SIZE) == 400000; }));
    // Where the reader stands already: answered without a new request.
    EXPECT_EQ(read, f->seekTo(read, SEEK_SET));
    EXPECT_EQ(1u, server.gets("/files/seek.bin"));
    // This position lies away from the reader; 400000 - 300000 leaves the 100000 bytes expected
    // from the rest.
    EXPECT_EQ(300000, f->seekTo(300000, SEEK_SET));
    const std::string rest = readAll(*f);
    EXPECT_EQ(100000u, rest.size());
    EXPECT_TRUE(data.substr(300000) == rest);
    // A relative seek is refused, and so is a position beyond the 400000 bytes.
    EXPECT_EQ(-1, f->seekTo(5, SEEK_CUR));
    EXPECT_EQ(-1, f->seekTo(2000000000LL, SEEK_SET));
    // One of the five kinds of call above counts as a seek, the move to 300000. The size query,
    // the seek to the current position and the two refusals add nothing.
    EXPECT_EQ(1u, recorder.metricCount("Fetcher.seekTime_music_Http"));
}

// A server that announces more than it sends and answers every ranged
// retry with the whole body again: the retries that deliver nothing new use
// up the budget, and the fetch ends as a failure after a bounded number of
// requests, every byte delivered once.
TEST_F(MediaFetcherTest, LyingLengthWithRangesIgnoredEndsAsAFailure) {
    const std::string data = randomBytes(60000, 5);
    Media::Testing::writeFile(root.path() + "/lie.bin", data);
    auto f = fetcher("/lie/lie.bin?norange=1&extra=5000", config, delegate);
    f->start();
    const std::string got = readAll(*f);
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(2, delegate.results[0].status);
    EXPECT_EQ("curlRequestAbortedAfterMultipleRetries", delegate.results[0].reason);
    // The retries send the body from its start again, so equality here means that the repeated
    // bytes were dropped before they reached the reader.
    EXPECT_TRUE(data == got) << got.size();
    // The first request and, for each of the 5 attempts, a ranged one and a
    // whole one.
    EXPECT_LE(server.gets("/lie/lie.bin?norange=1&extra=5000"), 11u);
    EXPECT_GE(recorder.count("DownloadManager:download", "reason=consecutiveFailure"), 4u);
}

TEST_F(MediaFetcherTest, IcyStreamDeliversAudioAndMetadata) {
    const std::string data = randomBytes(100000, 4);
    Media::Testing::writeFile(root.path() + "/radio.bin", data);
    auto f = fetcher("/icy/radio.bin?metaint=4000&title=Live", config, delegate);
    f->start();
    const std::string got = readAll(*f);
    // With a metaint of 4000 the audio spans 25 intervals; a metadata block left in the stream
    // would break the equality.
    EXPECT_TRUE(data == got) << got.size();
    EXPECT_FALSE(f->isSeekable());
    EXPECT_FALSE(f->isSeekableMidPlayback());
    std::lock_guard<std::mutex> lock(delegate.mutex);
    bool sawHeaders = false, sawTitle = false;
    // The headers and the title may come in separate maps, so both flags gather over the whole
    // list. The count check comes first because at() throws on a missing key.
    for (const auto &m : delegate.metadata) {
        sawHeaders |= m.count("icy-name") > 0;
        sawTitle |= m.count("StreamTitle") > 0 && m.at("StreamTitle") == "Live 0";
    }
    EXPECT_TRUE(sawHeaders);
    EXPECT_TRUE(sawTitle);
}

TEST_F(MediaFetcherTest, FailuresEndTheFetch) {
    auto missing = fetcher("/status/404", config, delegate);
    missing->start();
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(2, delegate.results[0].status);
    EXPECT_EQ("curlRequestAbortedAfterMultipleRetries", delegate.results[0].reason);
    std::vector<unsigned char> buffer(100);
    // Reading after a failed fetch returns 0 at once instead of waiting for data.
    EXPECT_EQ(0, missing->readData(buffer.data(), 100));
    RecordingDelegate other;
    // The cast is unchecked and relies on create() returning a MediaFetcherImpl. No list.mpd is
    // written in this test, so the manifest cannot be fetched, while the type is already known
    // from the URL.
    auto playlist = std::static_pointer_cast<MediaFetcherImpl>(fetcher("/files/list.mpd", config, other));
    EXPECT_EQ(DASH, playlist->getPlaylistType());
    playlist->start();
    ASSERT_TRUE(other.waitEnd(1));
    // A DASH manifest that cannot be had ends the fetch as a failed start.
    EXPECT_EQ(0u, other.results[0].reason.find("startFailed,reason=")) << other.results[0].reason;
    // The source reports the end before its download thread winds down.
    EXPECT_TRUE(port::testing::eventually([&] { return playlist->isFetchComplete(); }));
    playlist->onNewBandwidthEstimate(100000);
    playlist->onNewBandwidthEstimate(300000);
    playlist->stop();
    playlist->stop();  // reported once
    EXPECT_EQ(1u, recorder.metricCount("TrackTypePlayed_DASH_music"));
    EXPECT_EQ(1u, recorder.metricCount("AverageBandwidthAcrossTheTrack_DASH_music"));
    // No seek was made, so no seek metric is expected, unlike the two above.
    EXPECT_EQ(0u, recorder.metricCount("TrackSeek_DASH_music"));
    missing->stop();
    // A fetch whose type stayed INVALID reports no track type, even once stopped.
    EXPECT_EQ(0u, recorder.metricCount("TrackTypePlayed_INVALID_music"));
}

TEST_F(MediaFetcherTest, PlaylistBehindAMediaUrlIsDetected) {
    Media::Testing::writeFile(root.path() + "/hidden", "#EXTM3U\n#EXTINF:1,\nsong.mp3\n#EXT-X-ENDLIST\n");
    // Not real MP3 data: the test reads no frames, so the entry only has to download.
    Media::Testing::writeFile(root.path() + "/song.mp3", std::string(5000, 's'));
    auto f = MediaFetcherInterface::create(config, server.url("/files/hidden?ctype=application/vnd.apple.mpegurl"),
                                           milliseconds(0), milliseconds(0), nullptr, delegate, nullptr, {});
    // The URL names no playlist; the content type does.
    EXPECT_EQ(INVALID, f->getPlaylistType());
    f->start();
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(HLS, f->getPlaylistType());
    // The fetch restarts as HLS and plays the playlist's one entry.
    EXPECT_EQ(0, delegate.results[0].status);
    EXPECT_EQ("", delegate.results[0].reason);
    EXPECT_EQ(1u, recorder.metricCount("PlaylistParser.ContentTypeMismatch_music"));
}

namespace {
// Stops the fetch when the fetcher hands a one-file playlist back to a
// plain download, in between the two sources.
struct StopAtHandBack : RecordingDelegate {
    // Not owned, and dereferenced in the seek callback, so it has to be set before the fetch
    // starts.
    MediaFetcherInterface *fetcher = nullptr;
    std::atomic<bool> stopped{false};
    std::atomic<int> startsAfterStop{0};
    void onFetchStart(PlaylistType) override {
        // The playlist's own start comes before the stop and is rightly left out.
        if (stopped) ++startsAfterStop;
    }
    void onMediaSourceSeek(long long, bool) override {
        // Set before stop() is called, so a start arriving while stop() is still running is
        // counted too.
        stopped = true;
        fetcher->stop();
    }
};
}  // namespace

// A playlist of one whole file asked from 1 s on is handed back to a plain
// download of that file; a stop coming in between is the fetch's end: no
// download starts after it.
TEST_F(MediaFetcherTest, AStopWhileAPlaylistIsHandedBackEndsTheFetch) {
    Media::Testing::writeFile(root.path() + "/one.m3u8", "#EXTM3U\n#EXTINF:3,\nsong.mp3\n#EXT-X-ENDLIST\n");
    Media::Testing::makeFixture(root.path(), "song.mp3", FixtureKind::Mp3, 3.0);
    StopAtHandBack stopping;
    auto f = MediaFetcherInterface::create(config, server.url("/files/one.m3u8"), milliseconds(1000), milliseconds(0),
                                           nullptr, stopping, nullptr, {});
    stopping.fetcher = f.get();
    ASSERT_EQ(HLS, f->getPlaylistType());
    f->start();
    // The first condition proves that the hand-back was reached; completion alone could also come
    // from a fetch that failed earlier.
    ASSERT_TRUE(port::testing::eventually([&] { return stopping.stopped.load() && f->isFetchComplete(); }));
    f.reset();  // every download thread ends with the fetcher
    // An empty list is read as HLS, which fails the comparison, where back() on it would be
    // undefined.
    EXPECT_EQ(INVALID, stopping.types.empty() ? HLS : stopping.types.back()) << "handed back to a plain download";
    EXPECT_EQ(0, stopping.startsAfterStop.load());
}
