// The byte fetcher of a URL against the loopback server: the bytes read are
// the file's, a seek past what is buffered asks for a range, error answers
// are reported once with their error, clones and restarts read the source
// again, and the FFmpeg track plays what it reads as ffmpeg does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

extern "C" {
#include <libavformat/avio.h>
}

#include "lyrant/FetcherResource.h"
#include "lyrant/audioFetchers/HttpAudioFetcher.h"
#include "lyrant/testing/FetcherSupport.h"
#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TrackSupport.h"
#include "media/common/Logger.h"
#include "media/testing/HttpTestServer.h"
#include "port/testing/temp_root.h"

using namespace lyrant;
using lyrant::audioFetchers::HttpAudioFetcher;
namespace lt = lyrant::testing;
using Kind = lt::RecordingFetcherObserver::Kind;

namespace {

// 60 dB means that the difference has at most a millionth of the signal's power, a thousandth of
// its amplitude.
constexpr double kSnrFloorDb = 60.0;

// Each test gets its own directory, server and observer. Media files lie directly in the served
// root, so root/tone.mp3 is fetched as /files/tone.mp3.
class HttpFetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, mkdir((root.path() + "/tmp").c_str(), 0755));
        ASSERT_TRUE(server.running());
        // Runs before each test, so in one process the bridge is installed many times over; the
        // log test below depends on that doing no harm.
        HttpAudioFetcher::initializeLogging();
    }
    std::shared_ptr<HttpAudioFetcher> fetcher(const std::string &urlPath, int64_t startMs = 0) {
        return std::make_shared<HttpAudioFetcher>(
            server.url(urlPath), false, "src-1", "music", observer, Media::Sourcer::PlaybackContextHeaders{},
            std::make_shared<lt::TempDirConfig>(root.path() + "/tmp"), startMs, 0);
    }
    // Makes a stereo test file in the served directory. The check is an EXPECT because
    // googletest's ASSERT macros need a function returning void; on failure the empty path goes
    // back to the caller.
    std::string signal(const std::string &name, double seconds, std::vector<std::string> codec, int rate = 44100) {
        const std::string path = lt::makeSignal(root.path(), name, seconds, rate, 2, std::move(codec));
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }
    std::string mp3(double seconds = 3.0) {
        return signal("tone.mp3", seconds, {"-c:a", "libmp3lame", "-b:a", "128k"});
    }

    // Declared before the server, which is built from its path and, as members are destroyed in
    // reverse, is gone before the directory is removed.
    port::testing::TempRoot root{"netfetch"};
    Media::Testing::HttpTestServer server{root.path()};
    std::shared_ptr<lt::RecordingFetcherObserver> observer = std::make_shared<lt::RecordingFetcherObserver>();
};

TEST_F(HttpFetcherTest, ReadsTheFileStartedAndCompleteOnce) {
    // mp3() creates the file, so this line must come before the fetch; its bytes are then the
    // reference.
    const std::string file = lt::readFile(mp3());
    auto f = fetcher("/files/tone.mp3");
    EXPECT_TRUE(f->prepareFetch());
    EXPECT_FALSE(f->isElementaryStreamFetcher());
    EXPECT_LE(f->getSampleRateHz(), 0);
    f->startFetch();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary files.
    EXPECT_TRUE(lt::readToEnd(*f) == file);
    ASSERT_TRUE(observer->waitFor(Kind::Complete));
    EXPECT_EQ(1u, observer->count(Kind::Started));
    EXPECT_EQ(1u, observer->count(Kind::Complete));
    EXPECT_EQ(0u, observer->count(Kind::Error));
    EXPECT_TRUE(f->isSeekable());
    EXPECT_FALSE(f->isLiveStream());
    // One GET for the whole file: reading from start to end needs no second request.
    EXPECT_EQ(1u, server.gets("/files/tone.mp3"));
}

// The media library's log lines and metrics reach the engine's log and
// metrics, once each however often the bridge is installed.
TEST_F(HttpFetcherTest, TheMediaLibrarysLogLinesAndMetricsReachTheEngineOnce) {
    lt::LogRecorder recorder;
    lt::RecordingMetricsDelegate metrics;
    // The recorder is handed over as a plain pointer to a local object, so it has to be taken out
    // again before this test returns.
    MetricsRecorder::setMetricsDelegate(&metrics);
    // A second installation on top of the one in SetUp: were the bridges to add up, the line and
    // the metric would arrive twice.
    HttpAudioFetcher::initializeLogging();
    Media::Common::log(Media::Common::LOG_WARN, Media::Common::LogEntry("Probe", "bridgedEvent").add("key", 7));
    Media::Common::counter("BridgedCount", 3, {{"kind", "probe"}});
    MetricsRecorder::setMetricsDelegate(nullptr);
    std::vector<lt::LoggedLine> found;
    for (const auto &line : recorder.lines()) {
        // Other log lines may be recorded meanwhile, so only those whose tag has this event's name
        // are counted.
        if (line.tag.find("bridgedEvent") != std::string::npos) found.push_back(line);
    }
    ASSERT_EQ(1u, found.size()) << recorder.dump().substr(0, 4000);
    // rfind with position 0 looks only at the beginning, so 0 means the tag starts with this
    // prefix.
    EXPECT_EQ(0u, found[0].tag.rfind("Lyrant:Media:", 0)) << found[0].tag;
    EXPECT_EQ(LogLevel::WARNING, found[0].level);
    EXPECT_NE(std::string::npos, found[0].message.find("key=7")) << found[0].message;
    size_t counted = 0;
    for (const auto &m : metrics.metrics()) {
        if (m.kind != lt::RecordedMetric::COUNT || m.name != "BridgedCount") continue;
        ++counted;
        EXPECT_EQ(3, m.value);
    }
    EXPECT_EQ(1u, counted);
}

// FFmpeg's seek callback: the size, and a seek far past what was buffered
// of a file sent slowly, which the server is asked for as a range.
TEST_F(HttpFetcherTest, ASeekPastTheBufferedBytesAsksForARange) {
    // 20 s of 44100 Hz stereo in 16-bit samples are 3528000 bytes plus the header, long enough for
    // the target to lie far from the first bytes read.
    const std::string file = lt::readFile(signal("long.wav", 20.0, {"-c:a", "pcm_s16le"}));
    auto f = fetcher("/slow/long.wav?rate=200000");
    f->startFetch();
    std::vector<uint8_t> head(1000);
    // Reading a little first makes sure the response is under way before the size is asked for.
    ASSERT_EQ(1000, f->readData(head.data(), 1000));
    // With AVSEEK_SIZE the callback answers the total size and does not move, so the offset of 0
    // has no meaning.
    EXPECT_EQ(static_cast<int64_t>(file.size()), f->seekTo(0, AVSEEK_SIZE));
    const int64_t target = static_cast<int64_t>(file.size()) - 100000;
    // A successful seek answers the new position. It must hold before the rest is compared with
    // the file's tail.
    ASSERT_EQ(target, f->seekTo(target, SEEK_SET));
    EXPECT_TRUE(lt::readToEnd(*f) == file.substr(static_cast<size_t>(target)));
    bool ranged = false;
    for (const auto &line : server.requestsWithRanges()) {
        // The range has no end: the server is asked for everything from the target on. One such
        // request among those recorded is enough.
        ranged = ranged || line == "GET /slow/long.wav?rate=200000\tbytes=" + std::to_string(target) + "-";
    }
    EXPECT_TRUE(ranged) << ::testing::PrintToString(server.requestsWithRanges());
}

struct StatusCase {
    int status;
    utils::LyrantError::MediaError error;
};

// Shows the status in the messages for a failed case, where googletest would otherwise print the
// struct's bytes.
void PrintTo(const StatusCase &c, std::ostream *out) { *out << "status " << c.status; }

class ErrorAnswers : public HttpFetcherTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ErrorAnswers, AreReportedOnceWithTheirError) {
    const StatusCase c = GetParam();
    auto f = fetcher("/status/" + std::to_string(c.status));
    f->startFetch();
    // The buffer is a temporary that lives until the end of this statement; its content is not
    // needed, only that the read gives no bytes. Both 0 and a negative answer pass.
    EXPECT_LE(f->readData(std::vector<uint8_t>(4096).data(), 4096), 0);
    ASSERT_TRUE(observer->waitFor(Kind::Error));
    const auto errors = observer->events(Kind::Error);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(c.error, errors[0].value);
    EXPECT_NE(std::string::npos, errors[0].message.find("httpStatus=" + std::to_string(c.status))) << errors[0].message;
    // An error answer never counts as a start, so a listener sees the error alone.
    EXPECT_EQ(0u, observer->count(Kind::Started));
    EXPECT_EQ(0u, observer->count(Kind::Complete));
}

INSTANTIATE_TEST_SUITE_P(Statuses, ErrorAnswers,
                         ::testing::Values(StatusCase{404, utils::LyrantError::MEDIA_ERROR_HTTP_CLIENT},
                                           StatusCase{500, utils::LyrantError::MEDIA_ERROR_HTTP_SERVER}),
                         [](const ::testing::TestParamInfo<StatusCase> &info) {
                             // Gives names such as Status404; googletest allows no spaces or
                             // punctuation there.
                             return "Status" + std::to_string(info.param.status);
                         });

// A clone reads the source again from its start, as a repeat needs; a
// restart at an offset reads a plain file again and has its track seek there.
TEST_F(HttpFetcherTest, CloneAndRestartReadTheSourceAgain) {
    const std::string file = lt::readFile(mp3());
    auto f = fetcher("/files/tone.mp3");
    f->startFetch();
    EXPECT_TRUE(lt::readToEnd(*f) == file);
    auto copy = f->clone();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), f.get());
    copy->startFetch();
    EXPECT_TRUE(lt::readToEnd(*copy) == file);

    f->stopFetch();
    // The offset is set between the stop and the next start, and takes effect with that start.
    EXPECT_TRUE(f->setFetchOffset(1500));
    f->startFetch();
    // All bytes come again from the first one although the offset is 1500 ms; the offset reaches
    // the track only as the Seek event checked below.
    EXPECT_TRUE(lt::readToEnd(*f) == file);
    ASSERT_TRUE(observer->waitFor(Kind::Seek));
    const auto seeks = observer->events(Kind::Seek);
    ASSERT_EQ(1u, seeks.size());
    EXPECT_EQ(1500, seeks[0].value);
    // The track seeks within the file: its positions are the file's times.
    EXPECT_EQ(0, f->getStartOffsetInMs());
    // One GET each for the first read, the clone and the restart.
    EXPECT_EQ(3u, server.gets("/files/tone.mp3"));
}

// An HLS stream restarted at an offset downloads from the segment holding
// it, whose start is the start offset; the track is asked to skip the rest.
TEST_F(HttpFetcherTest, ARestartedStreamOfSegmentsStartsAtTheOffsetsSegment) {
    ASSERT_EQ(0, mkdir((root.path() + "/hls").c_str(), 0755));
    ASSERT_TRUE(lt::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4", "-c:a", "aac",
                               "-b:a", "64k", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                               "-hls_segment_filename", root.path() + "/hls/seg%d.ts", root.path() + "/hls/vod.m3u8"}));
    // The segments' starts, from the playlist's durations.
    std::vector<std::pair<double, std::string>> segments;
    std::istringstream playlist(lt::readFile(root.path() + "/hls/vod.m3u8"));
    double at = 0;
    double duration = 0;
    for (std::string line; std::getline(playlist, line);) {
        // Skips the eight characters of "#EXTINF:"; stod stops at the comma, so "#EXTINF:1.02,"
        // gives 1.02.
        if (line.rfind("#EXTINF:", 0) == 0) duration = std::stod(line.substr(8));
        if (!line.empty() && line[0] != '#') {
            // The start is stored before the duration is added: durations of 1.02 and 1.0 give
            // starts of 0, 1.02 and 2.02.
            segments.emplace_back(at, line);
            at += duration;
        }
    }
    constexpr int64_t kOffsetMs = 2000;
    // Ends at the last segment that starts at or before the offset. With starts of 0, 1.02 and
    // 2.04 s, an offset of 2000 ms is held by segment 1, as 2040 is already past it.
    size_t holding = 0;
    while (holding + 1 < segments.size() && segments[holding + 1].first * 1000 <= kOffsetMs) ++holding;
    std::string expected;
    for (size_t i = holding; i < segments.size(); ++i)
        expected += lt::readFile(root.path() + "/hls/" + segments[i].second);

    auto f = fetcher("/files/hls/vod.m3u8");
    f->startFetch();
    // A full first run, so that the restart below acts on a stream whose playlist is known.
    EXPECT_FALSE(lt::readToEnd(*f).empty());
    EXPECT_EQ("HLS", f->getPlaylistType());
    f->stopFetch();
    f->setFetchOffset(kOffsetMs);
    f->startFetch();
    const std::string rest = lt::readToEnd(*f);
    // The sizes are checked apart from the bytes because they print readable numbers when segments
    // are missing or too many.
    EXPECT_EQ(expected.size(), rest.size()) << ::testing::PrintToString(server.requests());
    EXPECT_TRUE(expected == rest);
    const int64_t start = f->getStartOffsetInMs();
    EXPECT_NEAR(segments[holding].first * 1000, static_cast<double>(start), 1);
    ASSERT_TRUE(observer->waitFor(Kind::Seek));
    const auto seeks = observer->events(Kind::Seek);
    ASSERT_EQ(1u, seeks.size());
    // The start offset and the seek add up to the offset asked for: with a segment starting at
    // 1020 ms the track skips 980. The 1 ms allows for rounding seconds to milliseconds.
    EXPECT_NEAR(static_cast<double>(kOffsetMs - start), static_cast<double>(seeks[0].value), 1);
}

// A master playlist's variant is the stream's playback attributes.
TEST_F(HttpFetcherTest, TheVariantPlayedIsThePlaybackAttributes) {
    ASSERT_EQ(0, mkdir((root.path() + "/abr").c_str(), 0755));
    ASSERT_TRUE(lt::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "aac",
                               "-b:a", "64k", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                               "-hls_segment_filename", root.path() + "/abr/seg%d.ts", root.path() + "/abr/low.m3u8"}));
    // The stated bandwidth differs from the 64k the audio is encoded at, so an answer of 96000 can
    // only come from this playlist. The variant's relative name is resolved beside the master.
    lt::writeFile(root.path() + "/abr/master.m3u8",
                  "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=96000,CODECS=\"mp4a.40.2\"\nlow.m3u8\n");
    auto f = fetcher("/files/abr/master.m3u8");
    f->startFetch();
    // The stream is read first, so the variant has been chosen by the time the attributes are
    // asked for.
    EXPECT_FALSE(lt::readToEnd(*f).empty());
    PlaybackAttributes attributes;
    ASSERT_TRUE(f->getPlaybackAttributes(attributes));
    EXPECT_EQ(96000, attributes.dataRateBps);
    EXPECT_EQ("mp4a.40.2", attributes.codec);
}

// The FFmpeg track reading through the fetcher plays what ffmpeg makes of
// the file: FLAC sample for sample, MP3 (resampled) by SNR.
TEST_F(HttpFetcherTest, TheTrackPlaysTheFetchedFileAsFfmpegDoes) {
    // FLAC is lossless, so its samples can be demanded exactly; the resampled MP3 may differ
    // slightly and is held to the SNR floor instead.
    const struct {
        const char *name;
        std::vector<std::string> codec;
        int rate;
        bool exact;
    } cases[] = {{"tone.flac", {"-c:a", "flac", "-sample_fmt", "s16"}, 48000, true},
                 {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 44100, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = signal(c.name, 3.0, c.codec, c.rate);
        auto f = fetcher(std::string("/files/") + c.name);
        f->startFetch();
        std::string failure;
        const std::string got =
            lt::playedPcm(std::make_shared<FetcherResource>(f), AudioTrack::RESOURCE_TYPE_DEMUXED, 0, failure);
        ASSERT_TRUE(failure.empty()) << failure;
        // The reference is decoded by ffmpeg from the same file on disk, without the server or the
        // fetcher between.
        const std::string expected = lt::ffmpegPcm(path);
        if (c.exact) {
            EXPECT_EQ(expected.size(), got.size());
            EXPECT_TRUE(expected == got);
        } else {
            const auto comparison = lt::comparePcm(expected, got);
            // The SNR is looked at only after the comparison reports that it worked.
            ASSERT_TRUE(comparison.ok);
            EXPECT_GE(comparison.snrDb, kSnrFloorDb);
        }
    }
}

}  // namespace
