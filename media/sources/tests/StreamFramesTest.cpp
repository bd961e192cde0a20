// Every kind of stream played as a player plays it: frames pulled through
// the fetcher's demuxed frame source, from streams that ffmpeg's HLS and
// DASH muxers made at test time and the loopback server serves, each
// compared with ffprobe's packets of the same media (count, sizes and
// times); what the server was asked for is read from its request log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "media/network/BandwidthMonitor.h"
#include "media/sources/MediaFetcher.h"
#include "media/testing/Fixtures.h"
#include "media/testing/FrameReader.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/LogRecorder.h"
#include "media/testing/StubFetcherDelegate.h"
#include "media/testing/VariantSwitch.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

using namespace Media;
using namespace Media::Sourcer;
using Media::Testing::DemuxedFrame;
using Media::Testing::ProbedPacket;
using std::chrono::milliseconds;

namespace {
const std::string kKeyHex = "00112233445566778899aabbccddeeff";
// ffprobe prints times to the microsecond.
constexpr int64_t kTimeTolerance = 1000;
constexpr int kEndOfStream = Demuxer::DemuxedFrameSourceInterface::kEndOfStream;

std::string keyBytes() {
    std::string key;
    for (size_t i = 0; i < kKeyHex.size(); i += 2)
        key.push_back(static_cast<char>(std::stoi(kKeyHex.substr(i, 2), nullptr, 16)));
    return key;
}

// The IV of a playlist's key line (ffmpeg writes one), as hex without "0x".
std::string ivOf(const std::string &playlist) {
    const size_t at = playlist.find("IV=0x");
    return at == std::string::npos ? "" : playlist.substr(at + 5, 32);
}

std::string sine(double seconds) {
    std::ostringstream source;
    source << "sine=frequency=440:sample_rate=44100:duration=" << seconds;
    return source.str();
}

// Where the frame source puts a frame of time `pts` on its timeline, which
// starts at its first frame (`first`); a time before 0 counts as 0.
int64_t onTimeline(int64_t pts, int64_t first) {
    return std::max<int64_t>(0, std::max<int64_t>(0, pts) - std::max<int64_t>(0, first));
}

// `got` holds the frames of `want` in order: the same count, every size
// equal, and every time, counted from the first frame, where ffprobe's time
// puts it on the timeline.
void expectSameFrames(const std::vector<DemuxedFrame> &got, const std::vector<ProbedPacket> &want) {
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(want[i].size, got[i].size);
        ASSERT_NEAR(onTimeline(want[i].ptsNs, want[0].ptsNs), got[i].ptsNs - got[0].ptsNs, kTimeTolerance);
    }
}

class StreamFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.makeDir("tmp");
        ASSERT_EQ(0, mkdir(dir().c_str(), 0755));
        ASSERT_TRUE(server.running());
    }
    std::string dir() const { return root.path() + "/media"; }
    std::string path(const std::string &name) const { return dir() + "/" + name; }

    void ffmpeg(const std::vector<std::string> &args) {
        std::vector<std::string> all{"-hide_banner", "-loglevel", "error", "-y"};
        all.insert(all.end(), args.begin(), args.end());
        const auto result = port::testing::runProgram("/usr/bin/ffmpeg", all, "", true);
        ASSERT_EQ(0, result.code) << result.output;
    }
    // One-second HLS segments of a sine tone in `folder`, with vod.m3u8.
    void makeHls(const std::string &folder, double seconds, const std::string &bitrate,
                 const std::vector<std::string> &extra = {}, const std::string &segment = "seg%d.ts") {
        if (!folder.empty()) {
            ASSERT_EQ(0, mkdir(path(folder).c_str(), 0755));
        }
        const std::string out = folder.empty() ? dir() : path(folder);
        std::vector<std::string> args{"-f",
                                      "lavfi",
                                      "-i",
                                      sine(seconds),
                                      "-c:a",
                                      "aac",
                                      "-b:a",
                                      bitrate,
                                      "-f",
                                      "hls",
                                      "-hls_time",
                                      "1",
                                      "-hls_playlist_type",
                                      "vod",
                                      "-hls_segment_filename",
                                      out + "/" + segment};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(out + "/vod.m3u8");
        ffmpeg(args);
    }
    // The media lines of a playlist, in order.
    std::vector<std::string> mediaLines(const std::string &playlist) {
        std::vector<std::string> names;
        std::istringstream in(Testing::readFile(path(playlist)));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != '#') names.push_back(line);
        }
        return names;
    }
    // ffprobe's packets of the named files joined into one.
    std::vector<ProbedPacket> probeJoined(const std::vector<std::string> &names, const std::string &as) {
        std::string all;
        for (const auto &n : names) all += Testing::readFile(path(n));
        Testing::writeFile(root.path() + "/" + as, all);
        return Testing::probeStreamPackets(root.path() + "/" + as);
    }
    std::shared_ptr<MediaFetcherInterface> fetch(const std::string &urlPath) {
        auto fetcher = MediaFetcherInterface::create(config, server.url(urlPath), milliseconds(0), milliseconds(0),
                                                     nullptr, delegate, nullptr, {});
        fetcher->start();
        return fetcher;
    }
    // The frames of a whole stream; the stream ends with end of stream.
    std::vector<DemuxedFrame> playToTheEnd(const std::shared_ptr<MediaFetcherInterface> &fetcher) {
        Testing::FrameReader reader(fetcher);
        EXPECT_TRUE(reader.wait());
        EXPECT_EQ(kEndOfStream, reader.endStatus());
        return reader.frames();
    }

    port::testing::TempRoot root{"frames"};
    Testing::HttpTestServer server{root.path()};
    Common::MediaConfig config = Common::MediaConfigBuilder("5", "frames").setTempDir(root.path() + "/tmp").build();
    Testing::StubFetcherDelegate delegate;
    Testing::LogRecorder recorder;
};
}  // namespace

// An HLS stream of MPEG-TS segments. Its start is fetched once: opening the
// demuxer does not restart the download (the server sees the playlist and
// every segment exactly once).
TEST_F(StreamFramesTest, HlsTransportStreamSegments) {
    makeHls("", 4.0, "64k");
    const auto segments = mediaLines("vod.m3u8");
    ASSERT_GE(segments.size(), 4u);
    auto fetcher = fetch("/files/media/vod.m3u8");
    expectSameFrames(playToTheEnd(fetcher), probeJoined(segments, "joined.ts"));
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(0, delegate.results()[0].status);
    EXPECT_EQ(1u, server.gets("/files/media/vod.m3u8")) << recorder.dump();
    for (const auto &segment : segments) EXPECT_EQ(1u, server.gets("/files/media/" + segment)) << segment;
}

TEST_F(StreamFramesTest, HlsAes128Segments) {
    Testing::writeFile(path("clip.key"), keyBytes());
    Testing::writeFile(root.path() + "/keyinfo", server.url("/files/media/clip.key") + "\n" + path("clip.key") + "\n");
    makeHls("", 3.0, "64k", {"-hls_key_info_file", root.path() + "/keyinfo"});
    const std::string iv = ivOf(Testing::readFile(path("vod.m3u8")));
    ASSERT_EQ(32u, iv.size());
    std::vector<std::string> clear;
    for (const auto &segment : mediaLines("vod.m3u8")) {
        const auto plain = port::testing::runProgram(
            "/usr/bin/openssl", {"aes-128-cbc", "-d", "-K", kKeyHex, "-iv", iv, "-in", path(segment)});
        ASSERT_EQ(0, plain.code);
        Testing::writeFile(path(segment + ".clear"), plain.output);
        clear.push_back(segment + ".clear");
    }
    auto fetcher = fetch("/files/media/vod.m3u8");
    expectSameFrames(playToTheEnd(fetcher), probeJoined(clear, "clear.ts"));
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(1, delegate.results()[0].status);
    EXPECT_EQ(0, delegate.results()[0].decryptionFailures);
}

TEST_F(StreamFramesTest, HlsFragmentedMp4Segments) {
    makeHls("", 3.0, "64k", {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"}, "seg%d.m4s");
    const auto parts = mediaLines("vod.m3u8");
    ASSERT_GE(parts.size(), 3u);
    std::vector<std::string> joined{"init.mp4"};
    joined.insert(joined.end(), parts.begin(), parts.end());
    auto fetcher = fetch("/files/media/vod.m3u8");
    expectSameFrames(playToTheEnd(fetcher), probeJoined(joined, "joined.mp4"));
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(0, delegate.results()[0].status);
}

// DASH by ffmpeg's muxer, its segments addressed by number and by timeline.
// Both manifests cover four one-second segments (ffmpeg may write a fifth,
// short one after them, which the numbered manifest does not list).
TEST_F(StreamFramesTest, DashTemplates) {
    constexpr int kChunks = 4;
    const struct {
        const char *name;
        const char *timeline;
    } cases[] = {{"numbered", "0"}, {"timeline", "1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Testing::StubFetcherDelegate local;
        const std::string folder = c.name;
        ASSERT_EQ(0, mkdir(path(folder).c_str(), 0755));
        ffmpeg({"-f", "lavfi", "-i", sine(4.0), "-c:a", "aac", "-b:a", "64k", "-seg_duration", "1", "-use_template",
                "1", "-use_timeline", c.timeline, "-f", "dash", path(folder) + "/vod.mpd"});
        const std::string manifest = Testing::readFile(path(folder) + "/vod.mpd");
        EXPECT_EQ(c.timeline[0] == '1', manifest.find("<SegmentTimeline") != std::string::npos) << manifest;
        std::vector<std::string> joined{folder + "/init-stream0.m4s"};
        char chunk[64];
        for (int n = 1; n <= kChunks + 1; ++n) {
            snprintf(chunk, sizeof chunk, "/chunk-stream0-%05d.m4s", n);
            if (n <= kChunks) joined.push_back(folder + chunk);
        }
        auto fetcher = MediaFetcherInterface::create(config, server.url("/files/media/" + folder + "/vod.mpd"),
                                                     milliseconds(0), milliseconds(0), nullptr, local, nullptr, {});
        fetcher->start();
        expectSameFrames(playToTheEnd(fetcher), probeJoined(joined, folder + ".mp4"));
        ASSERT_TRUE(local.waitEnd(1));
        EXPECT_EQ(0, local.results()[0].status);
        for (const auto &part : joined) EXPECT_EQ(1u, server.gets("/files/media/" + part)) << part;
        EXPECT_EQ(0u, server.gets("/files/media/" + folder + chunk));
    }
}

// A discontinuity, in a clear and in an AES-128 stream: the demuxer is
// replaced at the seam, no frame is lost or doubled on either side, and the
// real end of the stream is an end of stream, not an error.
TEST_F(StreamFramesTest, HlsDiscontinuity) {
    Testing::writeFile(path("clip.key"), keyBytes());
    Testing::writeFile(root.path() + "/keyinfo", server.url("/files/media/clip.key") + "\n" + path("clip.key") + "\n");
    makeHls("clear", 3.0, "64k");
    makeHls("aes", 3.0, "64k", {"-hls_key_info_file", root.path() + "/keyinfo"});
    for (const std::string folder : {"clear", "aes"}) {
        SCOPED_TRACE(folder);
        Testing::StubFetcherDelegate local;
        const std::string list = Testing::readFile(path(folder + "/vod.m3u8"));
        const auto segments = mediaLines(folder + "/vod.m3u8");
        ASSERT_GE(segments.size(), 3u);
        // The playlist as ffmpeg wrote it, a discontinuity after the first segment.
        const size_t second = list.find("#EXTINF", list.find(segments[0]));
        ASSERT_NE(std::string::npos, second);
        Testing::writeFile(path(folder + "/cut.m3u8"),
                           list.substr(0, second) + "#EXT-X-DISCONTINUITY\n" + list.substr(second));
        std::vector<std::string> clear;
        for (const auto &segment : segments) {
            clear.push_back(folder + "/" + segment);
            if (folder == "clear") continue;
            const auto plain = port::testing::runProgram(
                "/usr/bin/openssl", {"aes-128-cbc", "-d", "-K", kKeyHex, "-iv", ivOf(list), "-in", path(clear.back())});
            ASSERT_EQ(0, plain.code);
            clear.back() += ".clear";
            Testing::writeFile(path(clear.back()), plain.output);
        }
        auto expected = probeJoined({clear[0]}, folder + "-first.ts");
        const auto after = probeJoined(std::vector<std::string>(clear.begin() + 1, clear.end()), folder + "-after.ts");
        expected.insert(expected.end(), after.begin(), after.end());
        recorder.clear();
        auto fetcher = MediaFetcherInterface::create(config, server.url("/files/media/" + folder + "/cut.m3u8"),
                                                     milliseconds(0), milliseconds(0), nullptr, local, nullptr, {});
        fetcher->start();
        expectSameFrames(playToTheEnd(fetcher), expected);
        EXPECT_EQ(1u, recorder.count("DemuxedFrameSourceImpl:getNextFrame", "reason=switchingDemuxerToNewBitrate"));
        ASSERT_TRUE(local.waitEnd(1));
        EXPECT_EQ(folder == "aes" ? 1 : 0, local.results()[0].status);
    }
}

// A PLS playlist of an ICY radio stream (metadata blocks inside the body)
// and then a plain AAC file: each entry's frames are those of its file; the
// radio's metadata filter does not cut the file that follows.
TEST_F(StreamFramesTest, PlsOfAnIcyStreamThenAFile) {
    using Testing::FixtureKind;
    // Longer than the normaliser's gap: the second entry's times, which start
    // again from 0, continue the first's.
    const std::string radio = Testing::makeFixture(dir(), "radio.mp3", FixtureKind::Mp3, 6.0);
    const std::string song = Testing::makeFixture(dir(), "song.aac", FixtureKind::AacAdts, 2.0);
    ASSERT_FALSE(radio.empty());
    ASSERT_FALSE(song.empty());
    Testing::writeFile(path("list.pls"), "[playlist]\nFile1=" + server.url("/icy/media/radio.mp3?metaint=4096") +
                                             "\nFile2=" + server.url("/files/media/song.aac") +
                                             "\nNumberOfEntries=2\n");
    auto fetcher = fetch("/files/media/list.pls");
    const auto frames = playToTheEnd(fetcher);
    const auto first = Testing::probeStreamPackets(radio);
    const auto second = Testing::probeStreamPackets(song);
    ASSERT_EQ(first.size() + second.size(), frames.size());
    expectSameFrames(std::vector<DemuxedFrame>(frames.begin(), frames.begin() + static_cast<long>(first.size())), first);
    expectSameFrames(std::vector<DemuxedFrame>(frames.begin() + static_cast<long>(first.size()), frames.end()), second);
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(0, delegate.results()[0].status);
    EXPECT_TRUE(recorder.has("IcyMetadataFilterSink:writeChunk", "reason=foundMetadataSize"));
}

// Two variants of one tone; the first segment of the higher one comes slowly
// (the server throttles it), so the selector switches down, and up again
// once a segment came fast. Which segment came from which variant is read
// from the server's log: the frames are those of each run of segments in
// turn, none lost or doubled at a seam (a reader waiting inside a read when
// a switch is recorded gets no byte of the next variant), and their times
// run on across the seams.
TEST_F(StreamFramesTest, HlsVariantSwitch) {
    // A fresh bandwidth estimate picks the higher variant first.
    Testing::FreshBandwidthEstimate fresh;
    makeHls("hi", 4.0, "128k");
    makeHls("lo", 4.0, "32k");
    const auto segments = mediaLines("hi/vod.m3u8");
    ASSERT_EQ(segments, mediaLines("lo/vod.m3u8"));
    Testing::writeSwitchingVariants(server, dir(), "media", segments);
    auto fetcher = fetch("/files/media/master.m3u8");
    const auto frames = playToTheEnd(fetcher);
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(0, delegate.results()[0].status);
    const auto runs = Testing::variantRuns(server, "media");
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ("hi/", runs[0][0].substr(0, 3));
    std::vector<ProbedPacket> expected;
    size_t count = 0;
    for (const auto &run : runs) {
        count += run.size();
        const auto packets = probeJoined(run, "run" + std::to_string(expected.size()) + ".ts");
        expected.insert(expected.end(), packets.begin(), packets.end());
    }
    EXPECT_EQ(segments.size(), count);
    expectSameFrames(frames, expected);
    EXPECT_EQ(runs.size() - 1,
              recorder.count("DemuxedFrameSourceImpl:getNextFrame", "reason=switchingDemuxerToNewBitrate"));
}
