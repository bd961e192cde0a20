// The frame fetcher of a URL against the loopback server: the frames of a
// file, of HLS (MPEG-TS and fragmented MP4 segments, AES-128) and of DASH
// are ffprobe's packets, each with its stream's codec parameters; seeks go
// through the media library; error answers and bytes that are no media end
// the frames with one error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "lyrant/audioFetchers/DemuxAudioFetcher.h"
#include "lyrant/testing/FetcherSupport.h"
#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/TrackSupport.h"
#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

using namespace lyrant;
using lyrant::audioFetchers::DemuxAudioFetcher;
namespace lt = lyrant::testing;
using Kind = lt::RecordingFetcherObserver::Kind;
using Media::Testing::ProbedPacket;

namespace {

// Used in two forms below: turned into 16 raw bytes for the key file the server hands out, and
// passed as hex to openssl. Both must come from this one string, or the reference would be
// decrypted with another key.
const std::string kKeyHex = "00112233445566778899aabbccddeeff";
// ffprobe prints times to the microsecond.
constexpr int64_t kTimeToleranceNs = 1000;
constexpr int64_t kNanosPerMs = 1000000;

// What one run of a frame source gave. After pullAll the status is non-zero, since only a non-zero
// answer leaves its loop.
struct Pulled {
    std::vector<MediaFramePtr> frames;
    int endStatus = 0;
};

// Every frame up to the end; a status of 0 without a frame goes on.
Pulled pullAll(ElementaryStreamFrameSource &source) {
    // There is no limit on the rounds: a source that answers 0 for ever hangs the test here.
    Pulled pulled;
    for (;;) {
        MediaFramePtr frame;
        const int status = source.getNextFrame(frame);
        if (status != 0) {
            pulled.endStatus = status;
            return pulled;
        }
        if (frame) pulled.frames.push_back(frame);
    }
}

// Clamps both times to zero before taking the difference, so packets before time zero fall
// together at 0. With a first packet at -23 ms, a packet at 0 ms stays at 0 and one at 23 ms at
// 23, not 46. The outer clamp holds a packet that is earlier than the first at 0.
int64_t onTimeline(int64_t pts, int64_t first) {
    return std::max<int64_t>(0, std::max<int64_t>(0, pts) - std::max<int64_t>(0, first));
}

// The same packets in order: sizes equal, times from the first where
// ffprobe puts them; and all of one stream carry one descriptor.
void expectSameFrames(const std::vector<MediaFramePtr> &got, const std::vector<ProbedPacket> &want) {
    // The two checks here guard the want[0] and got[0] reads in the loop. An ASSERT leaves only
    // this helper, so a caller goes on after a mismatch.
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // Only the sizes are compared, not the bytes of the frames.
        ASSERT_EQ(static_cast<size_t>(want[i].size), got[i]->getBuffer()->size());
        // Both sides are taken relative to their first frame, so a constant shift of all times
        // passes.
        ASSERT_NEAR(onTimeline(want[i].ptsNs, want[0].ptsNs), got[i]->getTimestampNs() - got[0]->getTimestampNs(),
                    kTimeToleranceNs);
        ASSERT_EQ(got[0]->getDescriptor(), got[i]->getDescriptor());
    }
}

// Each test gets its own directory, server and observer. The server's root is the temp directory,
// so a file at path("x") is fetched as /files/media/x.
class DemuxFetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, mkdir((root.path() + "/tmp").c_str(), 0755));
        ASSERT_EQ(0, mkdir((root.path() + "/media").c_str(), 0755));
        ASSERT_TRUE(server.running());
    }
    std::shared_ptr<DemuxAudioFetcher> fetcher(const std::string &urlPath, int64_t startMs = 0) {
        auto made = std::make_shared<DemuxAudioFetcher>(
            server.url(urlPath), false, "src-2", "music", observer, Media::Sourcer::PlaybackContextHeaders{},
            std::make_shared<lt::TempDirConfig>(root.path() + "/tmp"), startMs, 0);
        // Keeps the fetcher alive to the end of the test and lets a test reach the one play()
        // made, through fetchers.back().
        fetchers.push_back(made);
        return made;
    }
    std::string path(const std::string &name) const { return root.path() + "/media/" + name; }
    // Writes a finished playlist, vod.m3u8, and its segments of about one second into the media
    // directory. A failed ffmpeg run is a fatal failure but leaves only this helper, so the
    // calling test runs on.
    void hls(const std::vector<std::string> &extra, const std::string &segment = "seg%d.ts", double seconds = 3.0) {
        std::ostringstream sine;
        sine << "sine=frequency=440:sample_rate=44100:duration=" << seconds;
        std::vector<std::string> args{"-f",
                                      "lavfi",
                                      "-i",
                                      sine.str(),
                                      "-c:a",
                                      "aac",
                                      "-b:a",
                                      "64k",
                                      "-f",
                                      "hls",
                                      "-hls_time",
                                      "1",
                                      "-hls_playlist_type",
                                      "vod",
                                      "-hls_segment_filename",
                                      path(segment)};
        // ffmpeg applies options to the output named after them, so the extra ones must go in
        // before the playlist's path.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path("vod.m3u8"));
        ASSERT_TRUE(lt::runFfmpeg(args));
    }
    // In a playlist each line that is neither empty nor starts with '#' is a segment's address, so
    // the names come back in playing order. An fMP4 init file is named inside a tag and is
    // therefore not among them.
    std::vector<std::string> mediaLines(const std::string &playlist) const {
        std::vector<std::string> names;
        std::istringstream in(lt::readFile(path(playlist)));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != '#') names.push_back(line);
        }
        return names;
    }
    // ffprobe's packets of the files joined, read as a stream arrives.
    std::vector<ProbedPacket> probeJoined(const std::vector<std::string> &names, const std::string &as) const {
        std::string all;
        for (const auto &n : names) all += lt::readFile(path(n));
        lt::writeFile(path(as), all);
        return Media::Testing::probeStreamPackets(path(as));
    }
    // Runs a whole fetch and returns when the frames end, by completion or by error.
    Pulled play(const std::string &urlPath) {
        auto f = fetcher(urlPath);
        f->startFetch();
        return pullAll(*f->getFrameSource());
    }

    // The order of these members matters: the server is built from root's path, and destruction
    // runs backwards, so the fetchers held here are released first, then the server, and the
    // directory last.
    port::testing::TempRoot root{"demuxfetch"};
    Media::Testing::HttpTestServer server{root.path()};
    // Shared by the fetchers that fetcher() makes in a test, so its counts are sums over them.
    std::shared_ptr<lt::RecordingFetcherObserver> observer = std::make_shared<lt::RecordingFetcherObserver>();
    std::vector<std::shared_ptr<DemuxAudioFetcher>> fetchers;
};

TEST_F(DemuxFetcherTest, AFilesFramesAreFfprobesPacketsWithTheirCodecParameters) {
    const std::string file = lt::makeSignal(root.path() + "/media", "tone.m4a", 3.0, 44100, 2, {"-c:a", "aac"});
    ASSERT_FALSE(file.empty());
    auto f = fetcher("/files/media/tone.m4a");
    EXPECT_TRUE(f->isElementaryStreamFetcher());
    EXPECT_TRUE(f->prepareFetch());
    // A fetcher of frames gives no bytes: readData refuses, and the data comes through
    // getFrameSource instead.
    EXPECT_EQ(-1, f->readData(nullptr, 0));
    f->startFetch();
    const Pulled pulled = pullAll(*f->getFrameSource());
    EXPECT_EQ(1, pulled.endStatus);
    expectSameFrames(pulled.frames, Media::Testing::probePackets(file));
    // at() throws if there is no frame, which can be reached because a failed check in
    // expectSameFrames does not end this test.
    const AVCodecParameters *parameters = pulled.frames.at(0)->getDescriptor()->getCodecParameters();
    ASSERT_NE(nullptr, parameters);
    EXPECT_EQ(AV_CODEC_ID_AAC, parameters->codec_id);
    EXPECT_EQ(44100, parameters->sample_rate);
    EXPECT_EQ(2, parameters->ch_layout.nb_channels);
    // AAC in an MP4 file has no header on each frame; the decoder's configuration travels in the
    // extradata, so it must not be empty.
    EXPECT_GT(parameters->extradata_size, 0);
    // Waiting first makes sure the end has been recorded before the counts are read.
    ASSERT_TRUE(observer->waitFor(Kind::Complete));
    EXPECT_EQ(1u, observer->count(Kind::Started));
    EXPECT_EQ(0u, observer->count(Kind::Error));
}

TEST_F(DemuxFetcherTest, HlsOfTransportStreamSegments) {
    hls({});
    expectSameFrames(play("/files/media/vod.m3u8").frames, probeJoined(mediaLines("vod.m3u8"), "joined.ts"));
    EXPECT_EQ("HLS", fetchers.back()->getPlaylistType());
}

TEST_F(DemuxFetcherTest, HlsOfFragmentedMp4Segments) {
    hls({"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"}, "seg%d.m4s");
    // The init file goes first: it holds the track description without which the fragments after
    // it cannot be parsed.
    std::vector<std::string> joined{"init.mp4"};
    for (const auto &part : mediaLines("vod.m3u8")) joined.push_back(part);
    expectSameFrames(play("/files/media/vod.m3u8").frames, probeJoined(joined, "joined.mp4"));
}

TEST_F(DemuxFetcherTest, HlsOfAes128Segments) {
    std::string key;
    for (size_t i = 0; i < kKeyHex.size(); i += 2) {
        // Two hex digits make one byte: "ff" becomes 255 and is stored as one char. The 32 digits
        // give the 16 bytes of an AES-128 key.
        key.push_back(static_cast<char>(std::stoi(kKeyHex.substr(i, 2), nullptr, 16)));
    }
    lt::writeFile(path("clip.key"), key);
    // ffmpeg's key info file has the key's address on its first line, which goes into the playlist
    // for the fetcher to load, and on its second the local file ffmpeg encrypts with. Both must
    // exist before hls() runs.
    lt::writeFile(root.path() + "/keyinfo", server.url("/files/media/clip.key") + "\n" + path("clip.key") + "\n");
    hls({"-hls_key_info_file", root.path() + "/keyinfo"});
    const std::string playlist = lt::readFile(path("vod.m3u8"));
    const size_t at = playlist.find("IV=0x");
    ASSERT_NE(std::string::npos, at);
    // Skips the five characters of "IV=0x" and takes 32 hex digits, the 16 bytes of an AES block.
    // This first IV found is used for all segments below.
    const std::string iv = playlist.substr(at + 5, 32);
    std::vector<std::string> clear;
    for (const auto &segment : mediaLines("vod.m3u8")) {
        // Each segment is encrypted by itself, with its own start of the CBC chain and its own
        // padding, so they are decrypted one by one and joined only afterwards. Without an output
        // option openssl writes the clear bytes to its standard output.
        const auto plain = port::testing::runProgram(
            "/usr/bin/openssl", {"aes-128-cbc", "-d", "-K", kKeyHex, "-iv", iv, "-in", path(segment)});
        ASSERT_EQ(0, plain.code);
        lt::writeFile(path(segment + ".clear"), plain.output);
        clear.push_back(segment + ".clear");
    }
    expectSameFrames(play("/files/media/vod.m3u8").frames, probeJoined(clear, "clear.ts"));
}

TEST_F(DemuxFetcherTest, DashOfNumberedSegments) {
    ASSERT_TRUE(lt::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4", "-c:a", "aac",
                               "-b:a", "64k", "-seg_duration", "1", "-use_template", "1", "-use_timeline", "0", "-f",
                               "dash", path("vod.mpd")}));
    std::vector<std::string> joined{"init-stream0.m4s"};
    for (int n = 1; n <= 4; ++n) {
        char chunk[64];
        // Builds the names ffmpeg's DASH writer gives its chunks, padded to five digits: 1 becomes
        // chunk-stream0-00001.m4s. Four seconds in chunks of one second make the four numbers of
        // the loop.
        snprintf(chunk, sizeof chunk, "chunk-stream0-%05d.m4s", n);
        joined.push_back(chunk);
    }
    expectSameFrames(play("/files/media/vod.mpd").frames, probeJoined(joined, "joined-dash.mp4"));
    EXPECT_EQ("DASH", fetchers.back()->getPlaylistType());
}

// A seek through the frame source: the next frames count from its target,
// which becomes the start offset.
TEST_F(DemuxFetcherTest, ASeekOfTheFrameSourceLandsAtItsTarget) {
    const std::string file = lt::makeSignal(root.path() + "/media", "seek.m4a", 6.0, 44100, 2, {"-c:a", "aac"});
    ASSERT_FALSE(file.empty());
    auto f = fetcher("/files/media/seek.m4a");
    f->startFetch();
    auto source = f->getFrameSource();
    // One frame is pulled before the seek, so that the seek meets a stream that is already running
    // and not one still being opened.
    MediaFramePtr first;
    while (!first) ASSERT_EQ(0, source->getNextFrame(first));
    EXPECT_EQ(0, f->getStartOffsetInMs());
    EXPECT_FALSE(source->seek(-1));
    ASSERT_TRUE(source->seek(4000));
    const Pulled rest = pullAll(*source);
    ASSERT_FALSE(rest.frames.empty());
    // An AAC frame lasts 1024 / 44100 s, about 23 ms, so the 50 ms leave room for a landing some
    // two frames off the target.
    EXPECT_NEAR(4000, static_cast<double>(f->getStartOffsetInMs()), 50);
    // Times restart at the target: the first frame is near 0, not near 4000 ms.
    EXPECT_LE(rest.frames.front()->getTimestampNs() / kNanosPerMs, 50);
    // About two seconds are left after the target.
    EXPECT_NEAR(2.0 * 44100 / 1024, static_cast<double>(rest.frames.size()), 4);
}

// The name becomes the end of the test's name, so it may hold only letters and digits.
struct FailureCase {
    const char *name;
    const char *urlPath;
    utils::LyrantError::MediaError error;
};

// googletest finds this by the type's namespace, so it must stay beside FailureCase; without it
// the parameter is printed as raw bytes.
void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.urlPath; }

class FrameFailures : public DemuxFetcherTest, public ::testing::WithParamInterface<FailureCase> {};

// An error answer, or bytes that are no media: the frames end with one
// error of the fetch, nothing hangs.
TEST_P(FrameFailures, EndTheFramesWithOneError) {
    // Written for every case, though only the Garbage one asks for it. The file does exist on the
    // server, so that case fails at demuxing and not at the HTTP answer.
    lt::writeFile(path("garbage.mp3"), std::string(64 * 1024, '\x5a'));
    const FailureCase c = GetParam();
    const Pulled pulled = play(c.urlPath);
    EXPECT_NE(0, pulled.endStatus);
    EXPECT_TRUE(pulled.frames.empty());
    ASSERT_TRUE(observer->waitFor(Kind::Error));
    const auto errors = observer->events(Kind::Error);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(c.error, errors[0].value) << errors[0].message << ::testing::PrintToString(server.requestsWithRanges());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FrameFailures,
    ::testing::Values(FailureCase{"NotFound", "/status/404", utils::LyrantError::MEDIA_ERROR_HTTP_CLIENT},
                      FailureCase{"ServerError", "/status/500", utils::LyrantError::MEDIA_ERROR_HTTP_SERVER},
                      FailureCase{"Garbage", "/files/media/garbage.mp3", utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// A clone is a fresh fetch of the same URL; a restart at an offset goes on
// in the frame source already handed out.
TEST_F(DemuxFetcherTest, CloneAndRestart) {
    const std::string file = lt::makeSignal(root.path() + "/media", "again.m4a", 4.0, 44100, 2, {"-c:a", "aac"});
    ASSERT_FALSE(file.empty());
    const auto packets = Media::Testing::probePackets(file);
    auto f = fetcher("/files/media/again.m4a");
    f->startFetch();
    expectSameFrames(pullAll(*f->getFrameSource()).frames, packets);
    // clone() returns a more general type; the cast gives back the frame source and fails if the
    // copy is of another class.
    auto copy = std::dynamic_pointer_cast<DemuxAudioFetcher>(f->clone());
    ASSERT_TRUE(copy);
    copy->startFetch();
    expectSameFrames(pullAll(*copy->getFrameSource()).frames, packets);

    // This source has already reported its end above; after the restart the same object must give
    // frames again, so a reader holding it need not fetch a new one.
    auto source = f->getFrameSource();
    f->stopFetch();
    EXPECT_TRUE(f->setFetchOffset(3000));
    f->startFetch();
    EXPECT_EQ(source, f->getFrameSource());
    const Pulled rest = pullAll(*source);
    ASSERT_FALSE(rest.frames.empty());
    // One second is left of the four: 44100 / 1024 is about 43 frames, so 40 to 47 pass.
    EXPECT_NEAR(1.0 * 44100 / 1024, static_cast<double>(rest.frames.size()), 4);
}

}  // namespace
