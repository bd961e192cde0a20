// The pipeline over the engine's real pieces: both tracks and renderers
// into a recording PCM output, the stream fetcher over files and the URL
// fetchers (bytes and frames) over the loopback server. The owner records
// every callback with its thread and offset; stop's wait and the deferred
// shutdown's run on a clock the test moves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "lyrant/AudioPipeline.h"
#include "lyrant/MetricNames.h"
#include "lyrant/audioFetchers/DemuxAudioFetcher.h"
#include "lyrant/audioFetchers/HttpAudioFetcher.h"
#include "lyrant/audioFetchers/IStreamAudioFetcher.h"
#include "lyrant/testing/FetcherSupport.h"
#include "lyrant/testing/ManualEngineClock.h"
#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/PipelineSupport.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TrackSupport.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/VariantSwitch.h"
#include "port/testing/eventually.h"
#include "port/testing/quiet.h"
#include "port/testing/temp_root.h"

using namespace lyrant;
using lyrant::audioFetchers::DemuxAudioFetcher;
using lyrant::audioFetchers::HttpAudioFetcher;
using lyrant::audioFetchers::IStreamAudioFetcher;
namespace lt = lyrant::testing;
using Kind = lt::RecordingPipelineOwner::Kind;
using State = AudioTrack::State;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr int kRate = 48000;
constexpr size_t kBytesPerFrame = 4;  // 48 kHz stereo s16
const char *const kRefusal = "state changing call is not allowed in callback thread";
constexpr milliseconds kLongerThanAReportedWait{2};

// The stream fetcher over a file that also records its foreground switches
// and, for a repeating item, makes its clones (or fails to).
class ObservedStreamFetcher : public IStreamAudioFetcher {
public:
    struct Shared {
        std::mutex mutex;
        std::vector<bool> foregrounds;
        int clones = 0;
        bool cloneFails = false;
    };
    ObservedStreamFetcher(const std::string &path, bool repeat, std::weak_ptr<AudioFetcherObserver> observer,
                          std::shared_ptr<MetricsDelegate> metrics, std::shared_ptr<Shared> shared)
        : IStreamAudioFetcher(std::make_shared<std::ifstream>(path, std::ios::binary), repeat, "src", "music",
                              observer, metrics),
          mPath(path),
          mRepeat(repeat),
          mObserver(std::move(observer)),
          mMetrics(std::move(metrics)),
          mShared(std::move(shared)) {}

    bool shouldRepeat() override { return mRepeat; }
    RepeatStrategy getRepeatStrategy() override { return mRepeat ? REPEAT_STRATEGY_SEAMLESS : REPEAT_STRATEGY_DEFAULT; }
    std::shared_ptr<AudioFetcher> clone() override {
        std::lock_guard<std::mutex> guard(mShared->mutex);
        ++mShared->clones;
        if (mShared->cloneFails) return nullptr;
        return std::make_shared<ObservedStreamFetcher>(mPath, mRepeat, mObserver, mMetrics, mShared);
    }
    void setForeground(bool foreground) override {
        {
            std::lock_guard<std::mutex> guard(mShared->mutex);
            mShared->foregrounds.push_back(foreground);
        }
        IStreamAudioFetcher::setForeground(foreground);
    }

private:
    std::string mPath;
    bool mRepeat;
    std::weak_ptr<AudioFetcherObserver> mObserver;
    std::shared_ptr<MetricsDelegate> mMetrics;
    std::shared_ptr<Shared> mShared;
};

// An item played through: playing first, finished last, every underrun
// recovered (an output that takes PCM at once may outrun the decoder).
void expectPlayedThrough(const std::vector<State> &entered) {
    ASSERT_GE(entered.size(), 2u);
    EXPECT_EQ(AudioTrack::STATE_PLAYING, entered.front());
    EXPECT_EQ(AudioTrack::STATE_FINISHED, entered.back());
    for (size_t i = 0; i + 1 < entered.size(); ++i) {
        EXPECT_TRUE(entered[i] == AudioTrack::STATE_PLAYING || entered[i] == AudioTrack::STATE_UNDERRUN) << i;
        if (entered[i] == AudioTrack::STATE_UNDERRUN) {
            EXPECT_TRUE(entered[i + 1] == AudioTrack::STATE_PLAYING || entered[i + 1] == AudioTrack::STATE_FINISHED);
        }
    }
}

// The fetcher's foreground switches the forwarded changes ask for: into
// playing from another state, foreground; out of playing into anything but
// buffering or underrun, background.
std::string describeStates(const std::vector<lt::RecordingPipelineOwner::Call> &states) {
    std::string text = "states:";
    for (const auto &c : states) text += " " + std::to_string(c.from) + "->" + std::to_string(c.to);
    return text;
}

std::vector<bool> foregroundsFor(const std::vector<lt::RecordingPipelineOwner::Call> &states) {
    std::vector<bool> switches;
    for (const auto &c : states) {
        if (c.from != AudioTrack::STATE_PLAYING && c.to == AudioTrack::STATE_PLAYING) switches.push_back(true);
        if (c.from == AudioTrack::STATE_PLAYING && c.to != AudioTrack::STATE_PLAYING &&
            c.to != AudioTrack::STATE_BUFFERING && c.to != AudioTrack::STATE_UNDERRUN) {
            switches.push_back(false);
        }
    }
    return switches;
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        output->knowFirstRenderedAtWrite(1);
        ASSERT_EQ(0, mkdir((root.path() + "/tmp").c_str(), 0755));
        ASSERT_EQ(0, mkdir((root.path() + "/media").c_str(), 0755));
    }
    void TearDown() override { pipeline.reset(); }

    void makePipeline(std::shared_ptr<AudioTrackFactory> factory = nullptr) {
        pipeline = std::make_shared<AudioPipeline>("music", *metrics, output, time, nullptr, owner, config, nullptr,
                                                   std::move(factory), nullptr);
    }
    std::string media(const std::string &name) const { return root.path() + "/media/" + name; }
    std::string signal(const std::string &name, const std::vector<std::string> &codec, double seconds = 2.0) {
        const std::string path = lt::makeSignal(root.path() + "/media", name, seconds, kRate, 2, codec);
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }
    std::string flac(const std::string &name = "a.flac", double seconds = 2.0) {
        return signal(name, {"-c:a", "flac", "-sample_fmt", "s16"}, seconds);
    }
    std::shared_ptr<IStreamAudioFetcher> streamFetcher(const std::string &path) {
        return std::make_shared<IStreamAudioFetcher>(std::make_shared<std::ifstream>(path, std::ios::binary), false,
                                                     "src", "music", pipeline->getExecutedAudioFetcherObserver(),
                                                     metrics);
    }
    std::shared_ptr<ObservedStreamFetcher> observedFetcher(const std::string &path, bool repeat = false) {
        return std::make_shared<ObservedStreamFetcher>(path, repeat, pipeline->getExecutedAudioFetcherObserver(),
                                                       metrics, fetcherRecord);
    }
    std::shared_ptr<lt::TextToken> token(const std::string &text = "req-1") {
        return std::make_shared<lt::TextToken>(text);
    }
    size_t counted(const std::string &name) const {
        size_t n = 0;
        for (const auto &m : metrics->metrics()) n += m.kind == lt::RecordedMetric::COUNT && m.name == name ? 1 : 0;
        return n;
    }
    std::vector<int64_t> countValues(const std::string &name) const {
        std::vector<int64_t> values;
        for (const auto &m : metrics->metrics()) {
            if (m.kind == lt::RecordedMetric::COUNT && m.name == name) values.push_back(m.value);
        }
        return values;
    }
    std::vector<bool> foregrounds() const {
        std::lock_guard<std::mutex> guard(fetcherRecord->mutex);
        return fetcherRecord->foregrounds;
    }
    // Loads, plays and waits for the end; the PCM written.
    std::string playToEnd(std::shared_ptr<AudioFetcher> fetcher) {
        EXPECT_TRUE(pipeline->setAudioFetcher(std::move(fetcher), token()));
        EXPECT_TRUE(pipeline->play());
        EXPECT_TRUE(owner.waitForState(AudioTrack::STATE_FINISHED)) << logs.dump();
        return output->pcm();
    }
    size_t logged(const std::string &event, const std::string &needle = "") const {
        return logs.count("Lyrant:AudioPipeline:" + event, needle);
    }

    port::testing::TempRoot root{"pipeline"};
    lt::LogRecorder logs;
    std::shared_ptr<lt::RecordingMetricsDelegate> metrics = std::make_shared<lt::RecordingMetricsDelegate>();
    lt::SteadyTimeDelegate time;
    std::shared_ptr<lt::RecordingPlaybackDelegate> output = std::make_shared<lt::RecordingPlaybackDelegate>();
    std::shared_ptr<lt::TempDirConfig> config = std::make_shared<lt::TempDirConfig>(root.path() + "/tmp");
    std::shared_ptr<ObservedStreamFetcher::Shared> fetcherRecord = std::make_shared<ObservedStreamFetcher::Shared>();
    lt::RecordingPipelineOwner owner;
    std::shared_ptr<AudioPipeline> pipeline;
};

// The URL fetchers against the loopback server.
class NetPipelineTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        ASSERT_TRUE(server.running());
    }
    std::shared_ptr<HttpAudioFetcher> httpFetcher(const std::string &urlPath, int64_t startMs = 0) {
        return std::make_shared<HttpAudioFetcher>(server.url(urlPath), false, "src-1", "music",
                                                  pipeline->getExecutedAudioFetcherObserver(),
                                                  Media::Sourcer::PlaybackContextHeaders{}, config, startMs, 0);
    }
    std::shared_ptr<DemuxAudioFetcher> demuxFetcher(const std::string &urlPath, int64_t startMs = 0) {
        return std::make_shared<DemuxAudioFetcher>(server.url(urlPath), false, "src-2", "music",
                                                   pipeline->getExecutedAudioFetcherObserver(),
                                                   Media::Sourcer::PlaybackContextHeaders{}, config, startMs, 0);
    }
    std::string url(const std::string &name) const { return "/files/media/" + name; }

    Media::Testing::HttpTestServer server{root.path()};
};

// ---- both paths end to end ----

struct PathCase {
    const char *name;
    const char *file;
    std::vector<std::string> codec;
    enum Path { STREAM, HTTP, FRAMES } path;
};
void PrintTo(const PathCase &c, std::ostream *out) { *out << c.name; }

class PlaysAsFfmpeg : public NetPipelineTest, public ::testing::WithParamInterface<PathCase> {};

// Bytes give ffmpeg's PCM; frames carry no decoder-delay side data, so they
// give what ffmpeg decodes with it kept. The owner hears buffering, playing
// and finished, the first byte, the first audio and the whole item fetched,
// all on the pipeline's one thread.
TEST_P(PlaysAsFfmpeg, EndToEnd) {
    const PathCase &c = GetParam();
    const std::string path = signal(c.file, c.codec);
    makePipeline();
    std::shared_ptr<AudioFetcher> fetcher;
    switch (c.path) {
    case PathCase::STREAM: fetcher = streamFetcher(path); break;
    case PathCase::HTTP: fetcher = httpFetcher(url(c.file)); break;
    case PathCase::FRAMES: fetcher = demuxFetcher(url(c.file)); break;
    }
    const std::string played = playToEnd(fetcher);
    const std::string reference = c.path == PathCase::FRAMES ? lt::ffmpegPcm(path, {"-flags2", "+skip_manual"})
                                                             : lt::ffmpegPcm(path);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(reference.size(), played.size()) << logs.dump();
    EXPECT_TRUE(reference == played);

    expectPlayedThrough(owner.entered());
    EXPECT_TRUE(owner.waitForKind(Kind::BufferingComplete));
    const auto all = owner.calls();
    std::set<std::thread::id> threads;
    for (const auto &call : all) threads.insert(call.thread);
    EXPECT_EQ(1u, threads.size());
    EXPECT_EQ(0u, threads.count(std::this_thread::get_id()));
    EXPECT_EQ(1u, owner.calls(Kind::FirstByte).size());
    EXPECT_EQ(1u, owner.calls(Kind::FirstAudio).size());
    EXPECT_TRUE(owner.calls(Kind::Error).empty());
    const auto finished = owner.calls(Kind::State).back();
    EXPECT_NEAR(2000, static_cast<double>(finished.offsetMs), 100);
    EXPECT_EQ("req-1", pipeline->getTrackId(finished.track));
    EXPECT_EQ(1u, counted("TrackPlayedCount_music"));
    const std::string type = fetcher->getPlaylistType();
    EXPECT_EQ(1u, counted("PlayerPrimedWhenPlayCalled" + (type.empty() ? "" : "_" + type) + "_music"));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, PlaysAsFfmpeg,
    ::testing::Values(PathCase{"mp3_stream", "a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, PathCase::STREAM},
                      PathCase{"aac_stream", "a.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, PathCase::STREAM},
                      PathCase{"flac_stream", "a.flac", {"-c:a", "flac", "-sample_fmt", "s16"}, PathCase::STREAM},
                      PathCase{"mp3_http", "a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, PathCase::HTTP},
                      PathCase{"aac_http", "a.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, PathCase::HTTP},
                      PathCase{"flac_http", "a.flac", {"-c:a", "flac", "-sample_fmt", "s16"}, PathCase::HTTP},
                      PathCase{"mp3_frames", "a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, PathCase::FRAMES},
                      PathCase{"aac_frames", "a.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, PathCase::FRAMES},
                      PathCase{"flac_frames", "a.flac", {"-c:a", "flac", "-sample_fmt", "s16"}, PathCase::FRAMES}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

struct SeekCase {
    const char *name;
    enum Path { STREAM, HTTP, FRAMES } path;
    bool hard;
};
void PrintTo(const SeekCase &c, std::ostream *out) { *out << c.name; }

class SeeksAsFfmpeg : public NetPipelineTest, public ::testing::WithParamInterface<SeekCase> {};

// A seek before play, inside the track or by a new track of the same
// fetcher, plays from where "ffmpeg -ss" starts, within one packet; the
// old track of a hard seek reads nothing more of the fetcher they share.
TEST_P(SeeksAsFfmpeg, LandWhereFfmpegDoes) {
    const SeekCase &c = GetParam();
    const std::string path = flac("a.flac", 5.0);
    makePipeline();
    std::shared_ptr<AudioFetcher> fetcher;
    switch (c.path) {
    case SeekCase::STREAM: fetcher = streamFetcher(path); break;
    case SeekCase::HTTP: fetcher = httpFetcher(url("a.flac")); break;
    case SeekCase::FRAMES: fetcher = demuxFetcher(url("a.flac")); break;
    }
    const bool frames = c.path == SeekCase::FRAMES;
    ASSERT_TRUE(pipeline->setAudioFetcher(fetcher, token()));
    if (c.hard) {
        ASSERT_TRUE(pipeline->hardSeek(milliseconds(2500), token("req-2")));
    } else {
        ASSERT_TRUE(pipeline->seek(milliseconds(2500)));
    }
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_FINISHED)) << logs.dump();
    const auto comparison =
        lt::comparePcm(lt::ffmpegPcm(path, frames ? std::vector<std::string>{"-flags2", "+skip_manual", "-ss", "2.5"}
                                                    : std::vector<std::string>{"-ss", "2.5"}),
                       output->pcm());
    ASSERT_TRUE(comparison.ok);
    EXPECT_GE(comparison.snrDb, 90.0);
    EXPECT_LT(std::abs(comparison.lagFrames), 4608);  // a FLAC packet
    EXPECT_GT(comparison.overlapFrames, kRate * 2);
    if (c.hard) EXPECT_EQ("req-2", pipeline->getTrackId(owner.calls(Kind::State).back().track));
}

INSTANTIATE_TEST_SUITE_P(Paths, SeeksAsFfmpeg,
                         ::testing::Values(SeekCase{"bytes_soft", SeekCase::HTTP, false},
                                           SeekCase{"stream_hard", SeekCase::STREAM, true},
                                           SeekCase{"frames_soft", SeekCase::FRAMES, false},
                                           SeekCase{"bytes_hard", SeekCase::HTTP, true},
                                           SeekCase{"frames_hard", SeekCase::FRAMES, true}),
                         [](const ::testing::TestParamInfo<SeekCase> &info) { return std::string(info.param.name); });

struct JoinCase {
    const char *name;
    const char *secondCodec;
};
void PrintTo(const JoinCase &c, std::ostream *out) { *out << c.name; }

class HlsFramesJoined : public NetPipelineTest, public ::testing::WithParamInterface<JoinCase> {};

// An HLS item of two parts joined by a discontinuity, as frames, the second
// of the same codec or another (a new decoder, on the one timeline): the
// PCM is each part's as ffmpeg decodes it, one after the other, nothing
// lost or played twice.
TEST_P(HlsFramesJoined, AcrossADiscontinuityLoseAndRepeatNothing) {
    for (const char *part : {"a", "b"}) {
        const std::string tone = std::string("sine=frequency=") + (part[0] == 'a' ? "440" : "660") +
                                 ":sample_rate=48000:duration=3";
        const std::string codec = part[0] == 'a' ? "aac" : GetParam().secondCodec;
        ASSERT_TRUE(lt::runFfmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", codec, "-b:a", "128k", "-f", "hls",
                                   "-hls_time", "1", "-hls_playlist_type", "vod", "-hls_segment_filename",
                                   media(std::string(part) + "%d.ts"), media(std::string(part) + ".m3u8")}));
    }
    // One playlist: a's segments, the discontinuity, b's.
    std::string joined;
    for (const char *part : {"a", "b"}) {
        std::istringstream in(lt::readFile(media(std::string(part) + ".m3u8")));
        std::string line;
        while (std::getline(in, line)) {
            const bool header = line.rfind("#EXTM3U", 0) == 0 || line.rfind("#EXT-X-VERSION", 0) == 0 ||
                                line.rfind("#EXT-X-TARGETDURATION", 0) == 0 ||
                                line.rfind("#EXT-X-MEDIA-SEQUENCE", 0) == 0 ||
                                line.rfind("#EXT-X-PLAYLIST-TYPE", 0) == 0;
            if (line == "#EXT-X-ENDLIST") continue;
            if (header && part[0] == 'b') continue;
            joined += line + "\n";
        }
        if (part[0] == 'a') joined += "#EXT-X-DISCONTINUITY\n";
    }
    joined += "#EXT-X-ENDLIST\n";
    lt::writeFile(media("joined.m3u8"), joined);
    const std::string reference = lt::ffmpegPcm(media("a.m3u8")) + lt::ffmpegPcm(media("b.m3u8"));
    ASSERT_FALSE(reference.empty());
    makePipeline();
    const std::string played = playToEnd(demuxFetcher(url("joined.m3u8")));
    EXPECT_EQ(reference.size(), played.size());
    EXPECT_TRUE(reference == played);
    expectPlayedThrough(owner.entered());
    EXPECT_TRUE(owner.calls(Kind::Error).empty());
}

INSTANTIATE_TEST_SUITE_P(Codecs, HlsFramesJoined,
                         ::testing::Values(JoinCase{"same_codec", "aac"}, JoinCase{"codec_change", "libmp3lame"}),
                         [](const ::testing::TestParamInfo<JoinCase> &info) { return std::string(info.param.name); });

// A master playlist of two variants of one tone; the first segment of the
// higher one comes slowly (the server throttles it), so the media library
// switches down, and up again once a segment came fast. Which segment came
// from which variant is read from the server's log: the PCM is each run of
// one variant's segments as ffmpeg decodes it, one run after the other,
// nothing lost or played twice at a switch.
TEST_F(NetPipelineTest, HlsFramesAcrossAForcedVariantSwitchLoseAndRepeatNothing) {
    // A fresh bandwidth estimate picks the higher variant first.
    Media::Testing::FreshBandwidthEstimate fresh;
    std::vector<std::string> segments;
    for (const std::string variant : {"hi", "lo"}) {
        ASSERT_EQ(0, mkdir(media(variant).c_str(), 0755));
        ASSERT_TRUE(lt::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-ac", "2",
                                   "-c:a", "aac", "-b:a", variant == "hi" ? "128k" : "32k", "-f", "hls", "-hls_time",
                                   "1", "-hls_playlist_type", "vod", "-hls_segment_filename",
                                   media(variant + "/seg%d.ts"), media(variant + "/vod.m3u8")}));
        std::vector<std::string> names;
        std::istringstream in(lt::readFile(media(variant + "/vod.m3u8")));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != '#') names.push_back(line);
        }
        if (variant == "lo") ASSERT_EQ(segments, names);
        segments = names;
    }
    ASSERT_GE(segments.size(), 4u);
    Media::Testing::writeSwitchingVariants(server, root.path() + "/media", "media", segments);
    makePipeline();
    const std::string played = playToEnd(demuxFetcher(url("master.m3u8")));
    const auto runs = Media::Testing::variantRuns(server, "media");
    ASSERT_GE(runs.size(), 2u) << ::testing::PrintToString(server.requests());
    EXPECT_EQ("hi/", runs[0][0].substr(0, 3));
    std::string reference;
    size_t fetched = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        std::string joined;
        for (const auto &file : runs[r]) joined += lt::readFile(media(file));
        const std::string name = media("run" + std::to_string(r) + ".ts");
        lt::writeFile(name, joined);
        reference += lt::ffmpegPcm(name);
        fetched += runs[r].size();
    }
    EXPECT_EQ(segments.size(), fetched) << ::testing::PrintToString(server.requests());
    EXPECT_EQ(reference.size(), played.size()) << logs.dump();
    EXPECT_TRUE(reference == played);
    expectPlayedThrough(owner.entered());
    EXPECT_TRUE(owner.calls(Kind::Error).empty());
}

// ---- calls from inside a callback ----

TEST_F(PipelineTest, StateChangingCallsFromACallbackAreRefusedAndGettersAnswered) {
    makePipeline();
    std::promise<void> done;
    std::vector<bool> results;
    int64_t offset = -2;
    std::string type = "unset";
    bool asked = false;
    owner.setHook([&](const lt::RecordingPipelineOwner::Call &call) {
        if (asked || call.kind != Kind::State || call.to != AudioTrack::STATE_PLAYING) return;
        asked = true;
        results = {pipeline->play(),
                   pipeline->pause(),
                   pipeline->resume(milliseconds(100)),
                   pipeline->seek(milliseconds(100)),
                   pipeline->hardSeek(milliseconds(100), token("x")),
                   pipeline->setAudioFetcher(streamFetcher(media("a.flac")), token("x")),
                   pipeline->setRepeatAudioFetcher(streamFetcher(media("a.flac")))};
        offset = pipeline->getOffsetInMs().count();
        type = pipeline->getPlaylistType();
        done.set_value();
    });
    playToEnd(streamFetcher(flac()));
    done.get_future().wait();
    owner.setHook(nullptr);
    EXPECT_EQ(std::vector<bool>(7, false), results);
    EXPECT_GE(offset, 0);
    EXPECT_EQ("", type);
    for (const char *event : {"play", "pause", "resume", "seekFailed", "hardSeekFailed", "setAudioFetcher",
                              "setRepeatAudioFetcher"}) {
        EXPECT_EQ(1u, logged(event, kRefusal)) << event;
    }
    // Nothing was posted: the item played on to its end once.
    expectPlayedThrough(owner.entered());
}

// ---- stop, resume and the deferred shutdown ----

TEST_F(PipelineTest, ResumeWithinASecondOfTheStopOffsetKeepsTheItem) {
    makePipeline();
    ASSERT_TRUE(pipeline->setAudioFetcher(streamFetcher(flac("a.flac", 5.0)), token()));
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(output->waitForBytes(kRate * kBytesPerFrame / 2));
    ASSERT_TRUE(pipeline->stop(seconds(10)));
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_STOPPED));
    EXPECT_EQ(1u, lt::threadsNamed("PipelineShutD"));
    const milliseconds at = pipeline->getOffsetInMs();
    ASSERT_GT(at.count(), 0);

    EXPECT_FALSE(pipeline->resume(milliseconds(0)));
    EXPECT_EQ(1u, logged("notResuming", "reason=offsetIsZero"));
    EXPECT_TRUE(pipeline->resume(at + milliseconds(999)));
    EXPECT_TRUE(pipeline->resume(at - milliseconds(999)));
    EXPECT_FALSE(pipeline->resume(at + milliseconds(1000)));
    EXPECT_FALSE(pipeline->resume(at - milliseconds(1000)));
    EXPECT_TRUE(AudioPipeline::differenceWithinThreshold(milliseconds(5000), milliseconds(4001)));
    EXPECT_FALSE(AudioPipeline::differenceWithinThreshold(milliseconds(5000), milliseconds(4000)));

    // The resumed item plays on from where it stopped, to its end.
    pipeline->setToken(token("req-2"));
    EXPECT_EQ("req-2", pipeline->getTrackId());
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_FINISHED));
    EXPECT_EQ("req-2", pipeline->getTrackId(owner.calls(Kind::State).back().track));
    EXPECT_TRUE(port::testing::eventually([] { return lt::threadsNamed("PipelineShutD") == 0; }));
}

TEST_F(PipelineTest, StopZeroReleasesTheTrackAtOnceAndTheShutDownPipelineAnswers) {
    makePipeline();
    EXPECT_FALSE(pipeline->stop(seconds(0)));
    EXPECT_EQ(1u, logged("stopIgnored", "reason=mAudioTrackIsNULL"));
    pipeline->setToken(token());
    EXPECT_EQ(1u, logged("setTokenFailed", "reason=mAudioTrackIsNULL"));
    EXPECT_EQ("NONE", pipeline->getTrackId());

    ASSERT_TRUE(pipeline->setAudioFetcher(observedFetcher(flac("a.flac", 5.0)), token()));
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(output->waitForBytes(kRate * kBytesPerFrame / 4));
    ASSERT_TRUE(pipeline->stop(seconds(0)));
    // Released at once, yet its stop still reaches the owner, with the track.
    EXPECT_EQ("NONE", pipeline->getTrackId());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_STOPPED));
    EXPECT_EQ("req-1", pipeline->getTrackId(owner.calls(Kind::State).back().track));
    EXPECT_EQ(0u, lt::threadsNamed("PipelineShutD"));

    EXPECT_FALSE(pipeline->play());
    EXPECT_FALSE(pipeline->pause());
    EXPECT_FALSE(pipeline->seek(milliseconds(10)));
    EXPECT_FALSE(pipeline->setDurationToPlay(10));
    EXPECT_FALSE(pipeline->resume(milliseconds(10)));
    EXPECT_FALSE(pipeline->hardSeek(milliseconds(10), token()));
    EXPECT_FALSE(pipeline->stop(seconds(1)));
    for (const auto &[event, reason] : std::vector<std::pair<const char *, const char *>>{
             {"playFailed", "mAudioTrackIsNULL"},
             {"pauseFailed", "mAudioTrackIsNULL"},
             {"seekFailed", "mAudioTrackIsNULL"},
             {"durationToPlayFailed", "mAudioTrackIsNULL"},
             {"resumeFailed", "mAudioTrackORmAudioFetcherIsNULL"},
             {"hardSeekFailed", "mAudioTrackOrAudioFetcherIsNULL"},
             {"stopIgnored", "mAudioTrackIsNULL"}}) {
        EXPECT_LE(1u, logged(event, std::string("reason=") + reason)) << event;
    }
    EXPECT_EQ(-1, pipeline->getOffsetInMs().count());
    EXPECT_EQ(0, pipeline->getDurationInMs().count());
    EXPECT_EQ(0u, pipeline->getNumBytesBuffered());
    // The fetcher is kept, stopped: it still answers.
    EXPECT_TRUE(pipeline->isSeekable());
    EXPECT_EQ("", pipeline->getPlaylistType());
    EXPECT_TRUE(pipeline->getPlaybackReports().empty());
    PlaybackAttributes attributes;
    EXPECT_FALSE(pipeline->getPlaybackAttributes(attributes));

    // A new item loads and plays as ever.
    EXPECT_TRUE(pipeline->setAudioFetcher(streamFetcher(flac("b.flac", 1.0)), token("req-3")));
    EXPECT_TRUE(pipeline->play());
    EXPECT_TRUE(owner.waitForState(AudioTrack::STATE_FINISHED));
    EXPECT_EQ(2u, counted("TrackPlayedCount_music"));
}

class ClockedPipelineTest : public PipelineTest {
protected:
    // Moves the engine clock until `future` is ready (bounded).
    template <typename T>
    bool advanceUntilReady(std::future<T> &future, milliseconds step) {
        return port::testing::eventually(
            [&] {
                clock->advance(step);
                return future.wait_for(milliseconds(1)) == std::future_status::ready;
            },
            milliseconds(20000));
    }
    // Blocks the pipeline's thread inside the next first-byte report.
    void holdNextFirstByte() {
        owner.setHook([this](const lt::RecordingPipelineOwner::Call &call) {
            if (call.kind != Kind::FirstByte) return;
            std::unique_lock<std::mutex> lock(gateMutex);
            held = true;
            gateChanged.notify_all();
            gateChanged.wait(lock, [this] { return released; });
        });
    }
    void release() {
        std::lock_guard<std::mutex> guard(gateMutex);
        released = true;
        gateChanged.notify_all();
    }
    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(gateMutex);
        return gateChanged.wait_for(lock, port::testing::scaled(milliseconds(20000)), [this] { return held; });
    }
    void TearDown() override {
        release();
        // A track's stop waits for its renderer on the engine clock.
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            while (!done.load()) {
                clock->advance(milliseconds(10));
                std::this_thread::sleep_for(milliseconds(1));
            }
        });
        PipelineTest::TearDown();
        done = true;
        ticker.join();
    }

    lt::ScopedManualClock clock;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool held = false;
    bool released = false;
};

// A stop whose task waits behind a busy thread gives up after 520 ms of
// the engine clock, and is carried out once the thread is free.
TEST_F(ClockedPipelineTest, AStopTimesOutAt520MsAndIsDoneLater) {
    makePipeline();
    holdNextFirstByte();
    ASSERT_TRUE(pipeline->setAudioFetcher(streamFetcher(flac()), token()));
    ASSERT_TRUE(waitUntilHeld());
    auto stopped = std::async(std::launch::async, [this] { return pipeline->stop(seconds(0)); });
    ASSERT_TRUE(advanceUntilReady(stopped, milliseconds(10)));
    EXPECT_FALSE(stopped.get());
    EXPECT_EQ(1u, logged("stopFailed", "reason=timed out"));
    release();
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_STOPPED));
    EXPECT_TRUE(port::testing::eventually([this] { return pipeline->getTrackId() == "NONE"; }));
}

struct DeferredCase {
    const char *name;
    enum Then { NOTHING, PLAY, PAUSE, DESTROY } then;
};
void PrintTo(const DeferredCase &c, std::ostream *out) { *out << c.name; }

class DeferredShutdown : public ClockedPipelineTest, public ::testing::WithParamInterface<DeferredCase> {};

// stop(5 s) keeps the item on a thread of its own: left alone it releases
// the stopped track after 5 s of the engine clock; a play or pause within
// them cancels it; a pipeline destroyed meanwhile ends the wait.
TEST_P(DeferredShutdown, KeepsTheItemUntilItsTimeOrACall) {
    const DeferredCase &c = GetParam();
    makePipeline();
    ASSERT_TRUE(pipeline->setAudioFetcher(streamFetcher(flac()), token()));
    // A track stopped before its decoder opened reports buffering once it
    // opens: the stop comes after that.
    ASSERT_TRUE(port::testing::eventually([this] {
        PlaybackAttributes attributes;
        return pipeline->getPlaybackAttributes(attributes) && !attributes.codec.empty();
    }));
    ASSERT_TRUE(pipeline->stop(seconds(5)));
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_STOPPED));
    EXPECT_EQ(1u, lt::threadsNamed("PipelineShutD"));
    switch (c.then) {
    case DeferredCase::NOTHING: {
        clock->advance(milliseconds(4999));
        EXPECT_EQ("req-1", pipeline->getTrackId());
        clock->advance(milliseconds(1));
        ASSERT_TRUE(logs.waitFor("Lyrant:AudioPipeline:waitAndShutdown", "shutdownCalled"));
        EXPECT_EQ("NONE", pipeline->getTrackId()) << logs.dump();
        EXPECT_EQ(1u, logged("executeShutdown", "fetcher stopped"));
        break;
    }
    case DeferredCase::PLAY:
    case DeferredCase::PAUSE: {
        EXPECT_TRUE(c.then == DeferredCase::PLAY ? pipeline->play() : pipeline->pause());
        ASSERT_TRUE(port::testing::eventually([] { return lt::threadsNamed("PipelineShutD") == 0; }));
        clock->advance(seconds(10));
        EXPECT_EQ("req-1", pipeline->getTrackId());
        EXPECT_EQ(0u, logged("waitAndShutdown", "shutdownCalled"));
        break;
    }
    case DeferredCase::DESTROY: pipeline.reset(); break;
    }
    EXPECT_TRUE(port::testing::eventually([] { return lt::threadsNamed("PipelineShutD") == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Then, DeferredShutdown,
                         ::testing::Values(DeferredCase{"nothing", DeferredCase::NOTHING},
                                           DeferredCase{"play", DeferredCase::PLAY},
                                           DeferredCase{"pause", DeferredCase::PAUSE},
                                           DeferredCase{"destroy", DeferredCase::DESTROY}),
                         [](const ::testing::TestParamInfo<DeferredCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- offsets, durations, buffered bytes, attributes, download speed ----

// An HLS item started at 3 s: the fetcher starts at the segment, and every
// offset is its start plus the track's position; the duration is the track's.
TEST_F(NetPipelineTest, OffsetsAreTheStartOffsetPlusThePosition) {
    ASSERT_TRUE(lt::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-ac", "2",
                               "-c:a", "aac", "-b:a", "128k", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
                               "vod", "-hls_segment_filename", media("seg%d.ts"), media("vod.m3u8")}));
    makePipeline();
    EXPECT_EQ(-1, pipeline->getOffsetInMs().count());
    EXPECT_EQ(1u, logged("getOffsetInMsFailed", "reason=mAudioTrackORmAudioFetcherIsNULL"));
    EXPECT_EQ(0u, pipeline->getNumBytesBuffered());
    EXPECT_EQ(0, pipeline->getDurationInMs().count());
    auto fetcher = httpFetcher(url("vod.m3u8"), 3000);
    ASSERT_TRUE(pipeline->setAudioFetcher(fetcher, token()));
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_FINISHED)) << logs.dump();
    const int64_t start = fetcher->getStartOffsetInMs();
    EXPECT_NEAR(3000, static_cast<double>(start), 1000);
    const auto states = owner.calls(Kind::State);
    ASSERT_GE(states.size(), 2u);
    // The track skips into the segment: playing starts at the offset asked for.
    EXPECT_NEAR(3000, static_cast<double>(states.front().offsetMs), 50);
    const int64_t offset = pipeline->getOffsetInMs().count();
    EXPECT_EQ(static_cast<int64_t>(states.back().offsetMs), offset);
    EXPECT_NEAR(6000, static_cast<double>(offset), 150);
    EXPECT_EQ("HLS", pipeline->getPlaylistType());
    EXPECT_EQ(1u, counted("PlayerPrimedWhenPlayCalled_HLS_music"));
}

TEST_F(PipelineTest, AttributesComeFromTheFetcherOrElseTheTrack) {
    makePipeline();
    PlaybackAttributes attributes;
    attributes.name = "untouched";
    EXPECT_FALSE(pipeline->getPlaybackAttributes(attributes));
    EXPECT_EQ("untouched", attributes.name);
    playToEnd(streamFetcher(flac()));
    ASSERT_TRUE(pipeline->getPlaybackAttributes(attributes));
    EXPECT_EQ("STREAM_NAME_ABSENT", attributes.name);
    EXPECT_EQ("flac", attributes.codec);
    EXPECT_EQ(kRate, attributes.samplingRateHz);
    EXPECT_NEAR(2000, static_cast<double>(pipeline->getDurationInMs().count()), 50);
}

TEST_F(NetPipelineTest, BufferedBytesAreTheFetchersAndTheTracks) {
    flac("a.flac", 5.0);
    makePipeline();
    auto fetcher = httpFetcher(url("a.flac"));
    ASSERT_TRUE(pipeline->setAudioFetcher(fetcher, token()));
    // Not playing: the track fills its queue and stops reading.
    ASSERT_TRUE(port::testing::eventually([&] { return pipeline->getNumBytesBuffered() > fetcher->getNumBytesBuffered(); }));
    PlaybackAttributes attributes;
    ASSERT_TRUE(pipeline->getPlaybackAttributes(attributes));
    EXPECT_EQ(fetcher->getPlaylistType(), pipeline->getPlaylistType());
}

TEST_F(PipelineTest, MaxDownloadSpeedRefusesANegativeLimit) {
    makePipeline();
    pipeline->setMaxDownloadSpeed(-1);
    EXPECT_EQ(1u, logged("setMaxDownloadSpeed", "reason=maxSpeedNotAllowed,maxSpeed=-1"));
    pipeline->setMaxDownloadSpeed(0);
    pipeline->setMaxDownloadSpeed(64000);
    EXPECT_EQ(1u, logged("setMaxDownloadSpeed"));
    // The stream fetcher applies no limit: nothing logged as set.
    ASSERT_TRUE(pipeline->setAudioFetcher(streamFetcher(flac()), token()));
    EXPECT_EQ(0u, logged("createTrackAndStart", "reason=setMaxDownloadSpeed"));
}

// ---- foreground, background, buffering complete ----

// The output holds the first write until the pause is asked for, so the
// pause meets the track playing whatever the machine's speed.
TEST_F(PipelineTest, ForegroundAndBackgroundFollowTheTransitions) {
    makePipeline();
    ASSERT_TRUE(pipeline->setAudioFetcher(observedFetcher(flac("a.flac", 3.0)), token()));
    output->holdWrites(true);
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(output->waitForHeldWrite());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_PLAYING));
    ASSERT_TRUE(pipeline->pause());
    output->holdWrites(false);
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_PAUSED));
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_PLAYING, 2));
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_FINISHED)) << describeStates(owner.calls(Kind::State));
    const auto states = owner.calls(Kind::State);
    EXPECT_EQ(foregroundsFor(states), foregrounds());
    // Playing brought it to the foreground and the pause sent it to the
    // background; the end does too, unless the track underran just before
    // it (a loaded machine): finishing from an underrun switches nothing.
    const auto switches = foregrounds();
    ASSERT_GE(switches.size(), 2u);
    EXPECT_TRUE(switches[0]);
    EXPECT_FALSE(switches[1]);
}

TEST_F(PipelineTest, FetchedBeforePlayingTheItemIsCompleteOnEachEntryIntoPlaying) {
    makePipeline();
    ASSERT_TRUE(pipeline->setAudioFetcher(streamFetcher(flac("a.flac", 3.0)), token()));
    // Read to its end while buffering (the queue holds more than the item).
    ASSERT_TRUE(logs.waitFor("Lyrant:AudioPipeline:signalBufferingCompleteWhenPossible", "settingCompleteFlag"));
    EXPECT_TRUE(owner.calls(Kind::BufferingComplete).empty());
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(owner.waitForKind(Kind::BufferingComplete));
    ASSERT_TRUE(pipeline->pause());
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(owner.waitForKind(Kind::BufferingComplete, 2));
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_FINISHED));
    // Right after each entry into playing from paused or buffering.
    const auto all = owner.calls();
    size_t reported = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].kind != Kind::BufferingComplete) continue;
        ++reported;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(Kind::State, all[i - 1].kind);
        EXPECT_EQ(AudioTrack::STATE_PLAYING, all[i - 1].to);
    }
    // An underrun's recovery is an entry into playing too.
    size_t entries = 0;
    for (const auto &c : owner.calls(Kind::State)) entries += c.to == AudioTrack::STATE_PLAYING ? 1 : 0;
    EXPECT_EQ(entries, reported);
}

// The server holds the second half of the item and the output its first
// write until the track plays, so the rest arrives while it plays whatever
// the machine's speed: reported at once, while playing, and again only
// right after a later entry into playing (an underrun's recovery, which an
// output taking PCM at once may meet).
TEST_F(NetPipelineTest, FetchedWhilePlayingTheItemIsCompleteOnce) {
    const size_t size = lt::readFile(flac("a.flac", 4.0)).size();
    // Playing from half a second on, whichever profile the item takes; the
    // queue bounds nothing, so the held output stops no read.
    config->tracks.first = config->tracks.second = {500, 500, 60000};
    makePipeline();
    output->holdWrites(true);
    ASSERT_TRUE(pipeline->setAudioFetcher(
        httpFetcher("/hold/rest/media/a.flac?after=" + std::to_string(size / 2)), token()));
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(output->waitForHeldWrite());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_PLAYING)) << logs.dump();
    ASSERT_TRUE(port::testing::eventually([this] { return server.held("rest"); }));
    EXPECT_TRUE(owner.calls(Kind::BufferingComplete).empty());
    server.release("rest");
    ASSERT_TRUE(owner.waitForKind(Kind::BufferingComplete)) << logs.dump();
    // The write still held: the track never left playing.
    const auto whilePlaying = owner.calls();
    ASSERT_EQ(Kind::BufferingComplete, whilePlaying.back().kind);
    ASSERT_GE(whilePlaying.size(), 2u);
    const auto before = std::find_if(whilePlaying.rbegin() + 1, whilePlaying.rend(),
                                     [](const auto &c) { return c.kind == Kind::State; });
    ASSERT_NE(whilePlaying.rend(), before);
    EXPECT_EQ(AudioTrack::STATE_PLAYING, before->to);
    EXPECT_EQ(1u, logged("signalBufferingCompleteWhenPossible", "callingBufferComplete"));
    output->holdWrites(false);
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_FINISHED)) << logs.dump();
    const auto all = owner.calls();
    size_t later = 0;
    size_t reentries = 0;
    for (size_t i = whilePlaying.size(); i < all.size(); ++i) {
        reentries += all[i].kind == Kind::State && all[i].to == AudioTrack::STATE_PLAYING ? 1 : 0;
        if (all[i].kind != Kind::BufferingComplete) continue;
        ++later;
        EXPECT_EQ(Kind::State, all[i - 1].kind) << i;
        EXPECT_EQ(AudioTrack::STATE_PLAYING, all[i - 1].to) << i;
    }
    EXPECT_EQ(reentries, later);
    EXPECT_TRUE(owner.calls(Kind::Error).empty());
    EXPECT_TRUE(lt::ffmpegPcm(media("a.flac")) == output->pcm());
}

// ---- errors ----

// A 500 gives a fetch error and a track that cannot open: whichever comes
// first reaches the owner, the other is dropped; a new item reports again.
TEST_F(NetPipelineTest, OnlyTheFirstErrorOfAnItemReachesTheOwner) {
    makePipeline();
    ASSERT_TRUE(pipeline->setAudioFetcher(httpFetcher("/status/500"), token()));
    ASSERT_TRUE(owner.waitForKind(Kind::Error));
    ASSERT_TRUE(port::testing::eventually([this] { return counted("FAILURE_WHILE_FETCHING_music") == 1; }));
    ASSERT_TRUE(logs.waitFor("Lyrant:AudioPipeline:onTrackErrorRejected"));
    const auto first = owner.calls(Kind::Error);
    ASSERT_EQ(1u, first.size());
    if (first[0].message.find("onFetchError: ") == 0) {
        EXPECT_EQ(50, first[0].error);
    } else {
        EXPECT_EQ(3, first[0].error) << first[0].message;
    }

    ASSERT_TRUE(pipeline->setAudioFetcher(httpFetcher("/status/404"), token("req-2")));
    ASSERT_TRUE(owner.waitForKind(Kind::Error, 2));
    ASSERT_TRUE(logs.waitFor("Lyrant:AudioPipeline:onTrackErrorRejected", "", 2));
    const auto second = owner.calls(Kind::Error)[1];
    EXPECT_TRUE(second.error == 40 || second.error == 3) << second.error;
    EXPECT_EQ("req-2", pipeline->getTrackId(second.track));
    EXPECT_EQ(2u, owner.calls(Kind::Error).size());
}

TEST_F(NetPipelineTest, ALinkThatDropsEndsTheItemWithOneErrorAndTheFetcherStopped) {
    const size_t size = lt::readFile(flac("a.flac", 3.0)).size();
    makePipeline();
    // Broken off after a third; asked again, the server answers 500.
    ASSERT_TRUE(pipeline->setAudioFetcher(
        httpFetcher("/dropthen/media/a.flac?after=" + std::to_string(size / 3)), token()));
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(owner.waitForKind(Kind::Error)) << logs.dump();
    ASSERT_TRUE(port::testing::eventually([this] { return counted("FAILURE_WHILE_FETCHING_music") >= 1; }));
    EXPECT_EQ(1u, owner.calls(Kind::Error).size());
    EXPECT_EQ(0u, owner.calls(Kind::Error)[0].message.find("onFetchError: ")) << owner.calls(Kind::Error)[0].message;
}

TEST_F(NetPipelineTest, ALinkThatStallsThenResumesGivesOneUnderrunAndRecovers) {
    // PCM, so that nothing but the header is probed before playing.
    const size_t size = lt::readFile(signal("a.wav", {"-c:a", "pcm_s16le"}, 6.0)).size();
    makePipeline();
    // Stalls for 3 s after three quarters of the file: past the priming
    // amount, so the item plays and then runs dry.
    ASSERT_TRUE(pipeline->setAudioFetcher(
        httpFetcher("/stall/media/a.wav?secs=3&after=" + std::to_string(size * 3 / 4)), token()));
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_FINISHED, 1, seconds(60))) << logs.dump();
    // At most the one underrun of the stall: whether the output, which takes
    // PCM at once, runs dry before the transfer goes on is the machine's.
    const auto entered = owner.entered();
    EXPECT_GE(1, std::count(entered.begin(), entered.end(), AudioTrack::STATE_UNDERRUN));
    expectPlayedThrough(entered);
    EXPECT_TRUE(owner.calls(Kind::Error).empty());
    const std::string reference = lt::ffmpegPcm(media("a.wav"));
    EXPECT_TRUE(reference == output->pcm());
}

// ---- repeat, replacement, hard seek ----

// What a fetcher reports goes through the pipeline's executed observer,
// which passes a blocked read on to no one; this one gives the blocked
// reads to the pipeline itself, on the fetcher's reading thread, as a
// fetcher observed by the pipeline directly does.
class BlockedReadsToPipeline : public AudioFetcher::AudioFetcherObserver {
public:
    BlockedReadsToPipeline(std::weak_ptr<AudioFetcherObserver> executed, std::weak_ptr<AudioPipeline> pipeline)
        : mExecuted(std::move(executed)), mPipeline(std::move(pipeline)) {}
    void onFetchStarted() override { each([](AudioFetcherObserver &o) { o.onFetchStarted(); }); }
    void onFetchComplete() override { each([](AudioFetcherObserver &o) { o.onFetchComplete(); }); }
    void onFetchError(const std::string &message, utils::LyrantError::MediaError error) override {
        each([&](AudioFetcherObserver &o) { o.onFetchError(message, error); });
    }
    void onNewBitrateAdded() override { each([](AudioFetcherObserver &o) { o.onNewBitrateAdded(); }); }
    void onDiscontinuity() override { each([](AudioFetcherObserver &o) { o.onDiscontinuity(); }); }
    void onFetcherSeek(uint32_t offsetMs, bool flag) override {
        each([&](AudioFetcherObserver &o) { o.onFetcherSeek(offsetMs, flag); });
    }
    void onFetcherPlayDuration(uint32_t durationMs) override {
        each([&](AudioFetcherObserver &o) { o.onFetcherPlayDuration(durationMs); });
    }
    void onFetcherRateChange(FetcherRateMode previous, FetcherRateMode current) override {
        each([&](AudioFetcherObserver &o) { o.onFetcherRateChange(previous, current); });
    }
    void onFetcherBlocked(int64_t blockedMs) override {
        if (auto pipeline = mPipeline.lock()) pipeline->onFetcherBlocked(blockedMs);
    }
    void onMetadata(const std::map<std::string, std::string> &metadata) override {
        each([&](AudioFetcherObserver &o) { o.onMetadata(metadata); });
    }

private:
    template <typename Call>
    void each(const Call &call) {
        if (auto executed = mExecuted.lock()) call(*executed);
    }
    std::weak_ptr<AudioFetcherObserver> mExecuted;
    std::weak_ptr<AudioPipeline> mPipeline;
};

struct BlockedCase {
    const char *name;
    bool hls;
    const char *suffix;
};
void PrintTo(const BlockedCase &c, std::ostream *out) { *out << c.name; }

class BlockedBeforePlayback : public NetPipelineTest, public ::testing::WithParamInterface<BlockedCase> {};

// The server holds the item after its first bytes until the test lets it
// go: the track cannot open the item meanwhile, so the blocked read is one
// before playback began, counted with its time under the playlist-type and
// name suffixes; the item then plays through.
TEST_P(BlockedBeforePlayback, IsCountedWithItsTime) {
    const BlockedCase &c = GetParam();
    std::string path;
    if (c.hls) {
        ASSERT_EQ(0, mkdir(media("hls").c_str(), 0755));
        ASSERT_TRUE(lt::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-ac", "2",
                                   "-c:a", "aac", "-b:a", "128k", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
                                   "vod", "-hls_segment_filename", media("hls/seg%d.ts"), media("hls/vod.m3u8")}));
        // The first segment from the holding route, the others as they are.
        std::string list = lt::readFile(media("hls/vod.m3u8"));
        const size_t at = list.find("seg0.ts");
        ASSERT_NE(std::string::npos, at);
        list.replace(at, 7, server.url("/hold/first/media/hls/seg0.ts?after=1000"));
        lt::writeFile(media("hls/held.m3u8"), list);
        path = "/files/media/hls/held.m3u8";
    } else {
        flac("a.flac", 3.0);
        path = "/hold/first/media/a.flac?after=1000";
    }
    makePipeline();
    auto observer = std::make_shared<BlockedReadsToPipeline>(pipeline->getExecutedAudioFetcherObserver(), pipeline);
    auto fetcher = std::make_shared<HttpAudioFetcher>(server.url(path), false, "src-1", "music", observer,
                                                      Media::Sourcer::PlaybackContextHeaders{}, config, 0, 0);
    ASSERT_TRUE(pipeline->setAudioFetcher(fetcher, token()));
    ASSERT_TRUE(pipeline->play());
    // The pipeline is not playing yet: the track cannot even open the item.
    ASSERT_TRUE(port::testing::eventually([&] { return server.held("first"); }));
    // Every thread of the test asleep: the reader used up what came and
    // waits for the rest, however slow the machine. A wait is reported
    // from a millisecond on (on the machine's clock), so the rest is let
    // go a little after that.
    ASSERT_TRUE(port::testing::waitQuiet({getpid()}));
    std::this_thread::sleep_for(kLongerThanAReportedWait);
    EXPECT_TRUE(owner.calls(Kind::State).empty());
    server.release("first");
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_FINISHED)) << logs.dump();
    // A plain file's playlist type is what the media library calls it.
    const std::string type = fetcher->getPlaylistType();
    const std::string suffix = c.suffix ? c.suffix : (type.empty() ? "" : "_" + type);
    const std::string name = "bufferUnderrun.before.playbackBegins" + suffix + "_music";
    const auto counts = countValues(name);
    ASSERT_GE(counts.size(), 1u) << logs.dump();
    for (const auto value : counts) EXPECT_EQ(1, value);
    std::vector<int64_t> times;
    for (const auto &m : metrics->metrics()) {
        if (m.kind == lt::RecordedMetric::TIME &&
            m.name == "bufferUnderrun.before.playbackBegins.duration" + suffix + "_music") {
            times.push_back(m.value);
        }
    }
    ASSERT_EQ(counts.size(), times.size());
    for (const auto ms : times) EXPECT_GE(ms, 1);
    EXPECT_TRUE(owner.calls(Kind::Error).empty());
}

INSTANTIATE_TEST_SUITE_P(Items, BlockedBeforePlayback,
                         ::testing::Values(BlockedCase{"file", false, nullptr}, BlockedCase{"hls", true, "_HLS"}),
                         [](const ::testing::TestParamInfo<BlockedCase> &info) { return std::string(info.param.name); });

TEST_F(PipelineTest, ARepeatingItemPlaysAgainWithoutFinishing) {
    makePipeline();
    auto first = token();
    ASSERT_TRUE(pipeline->setAudioFetcher(observedFetcher(flac("a.flac", 0.5), true), first));
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(port::testing::eventually(
        [this] {
            std::lock_guard<std::mutex> guard(fetcherRecord->mutex);
            return fetcherRecord->clones >= 2;
        },
        milliseconds(20000)));
    ASSERT_TRUE(pipeline->pause());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_PAUSED));
    // Never finished; the only stops are the ended iterations' teardown (a
    // pause that met an iteration's end is torn down with it).
    const auto states = owner.calls(Kind::State);
    EXPECT_EQ(AudioTrack::STATE_PLAYING, states.front().to);
    for (const auto &c : states) {
        EXPECT_NE(AudioTrack::STATE_FINISHED, c.to);
        EXPECT_NE(AudioTrack::STATE_BUFFERING, c.to);
        if (c.to == AudioTrack::STATE_STOPPED) {
            EXPECT_TRUE(c.from == AudioTrack::STATE_FINISHED || c.from == AudioTrack::STATE_PAUSED) << c.from;
        }
    }
    const auto pausedAt = std::find_if(states.begin(), states.end(),
                                       [](const auto &c) { return c.to == AudioTrack::STATE_PAUSED; });
    ASSERT_NE(states.end(), pausedAt);
    const auto paused = *pausedAt;
    EXPECT_NE(first, paused.track->getToken());  // a clone of the owner's token
    EXPECT_EQ("req-1", pipeline->getTrackId(paused.track));
    EXPECT_LE(3u, counted("TrackPlayedCount_music"));
    EXPECT_TRUE(owner.calls(Kind::Error).empty());
}

TEST_F(PipelineTest, ARepeatThatCannotPlayEndsTheItemWithError5) {
    makePipeline();
    fetcherRecord->cloneFails = true;
    ASSERT_TRUE(pipeline->setAudioFetcher(observedFetcher(flac("a.flac", 0.5), true), token()));
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(owner.waitForKind(Kind::Error));
    const auto error = owner.calls(Kind::Error)[0];
    EXPECT_EQ(5, error.error);
    EXPECT_EQ("failedPlayingRepeatTrack", error.message);
    EXPECT_EQ(1u, logged("repeatAudioFetcherFailed", "reason=playRepeatFailed"));
    EXPECT_EQ(AudioTrack::STATE_PLAYING, owner.entered().front());
    for (const auto &c : owner.calls(Kind::State)) EXPECT_NE(AudioTrack::STATE_FINISHED, c.to);
    EXPECT_FALSE(pipeline->setRepeatAudioFetcher(nullptr));
}

TEST_F(PipelineTest, RepeatWithoutALoadedItemIsRefused) {
    makePipeline();
    EXPECT_FALSE(pipeline->setRepeatAudioFetcher(streamFetcher(flac())));
}

// The old track stops from inside the installing task, before the new
// one is current: its stop reaches the owner afterwards, with the old track,
// and sends the new fetcher to the background until its track plays.
TEST_F(PipelineTest, AnItemReplacedWhilePlayingReportsTheOldTracksStop) {
    makePipeline();
    ASSERT_TRUE(pipeline->setAudioFetcher(observedFetcher(flac("a.flac", 5.0)), token("old")));
    output->holdWrites(true);  // the old item stays in the middle of playing
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(output->waitForHeldWrite());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_PLAYING));
    ASSERT_TRUE(pipeline->setAudioFetcher(observedFetcher(flac("b.flac", 1.0)), token("new")));
    output->holdWrites(false);
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_STOPPED));
    const auto stopped = owner.calls(Kind::State).back();
    EXPECT_EQ("old", pipeline->getTrackId(stopped.track));
    EXPECT_EQ(AudioTrack::STATE_PLAYING, stopped.from);
    EXPECT_EQ("new", pipeline->getTrackId());
    EXPECT_EQ((std::vector<bool>{true, false}), foregrounds());
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_FINISHED));
    EXPECT_EQ("new", pipeline->getTrackId(owner.calls(Kind::State).back().track));
    EXPECT_EQ(foregroundsFor(owner.calls(Kind::State)), foregrounds());
    EXPECT_EQ(2u, counted("TrackPlayedCount_music"));
}

// The old track's stop is reported, but the fetcher stays in the
// foreground: the hard seek's new track is about to play from it.
TEST_F(PipelineTest, AHardSeekWhilePlayingKeepsTheFetcherInTheForeground) {
    makePipeline();
    ASSERT_TRUE(pipeline->setAudioFetcher(observedFetcher(flac("a.flac", 4.0)), token()));
    output->holdWrites(true);
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(output->waitForHeldWrite());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_PLAYING));
    const size_t before = foregrounds().size();
    ASSERT_TRUE(pipeline->hardSeek(milliseconds(3000), token("req-2")));
    output->holdWrites(false);
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_STOPPED));
    const auto stopped = owner.calls(Kind::State).back();
    EXPECT_EQ("req-1", pipeline->getTrackId(stopped.track));
    EXPECT_EQ(AudioTrack::STATE_PLAYING, stopped.from);
    ASSERT_TRUE(pipeline->play());
    ASSERT_TRUE(owner.waitForState(AudioTrack::STATE_FINISHED));
    EXPECT_EQ("req-2", pipeline->getTrackId(owner.calls(Kind::State).back().track));
    const auto switches = foregrounds();
    ASSERT_GT(switches.size(), before);
    EXPECT_TRUE(switches[before]);  // the new track playing; no background before it
    // After the seek, exactly the switches the new track's own states call
    // for: on a loaded machine it may underrun and finish from there, which
    // leaves the fetcher where it was.
    std::vector<lt::RecordingPipelineOwner::Call> newTrack;
    for (const auto &c : owner.calls(Kind::State)) {
        if (pipeline->getTrackId(c.track) == "req-2") newTrack.push_back(c);
    }
    EXPECT_EQ(foregroundsFor(newTrack), std::vector<bool>(switches.begin() + static_cast<long>(before), switches.end()));
}

// ---- teardown ----

// Pipelines destroyed mid-play, mid-seek, with a deferred shutdown waiting
// and with tasks queued, many at once on several threads.
TEST_F(PipelineTest, PipelinesDestroyedAtAnyPointLetGoCleanly) {
    const std::string path = flac("a.flac", 3.0);
    constexpr int kThreads = 4;
    constexpr int kRounds = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                lt::RecordingPipelineOwner quiet;
                auto out = std::make_shared<lt::RecordingPlaybackDelegate>();
                auto p = std::make_shared<AudioPipeline>("p" + std::to_string(t), *metrics, out, time, nullptr, quiet,
                                                         config, nullptr, nullptr, nullptr);
                auto f = std::make_shared<IStreamAudioFetcher>(std::make_shared<std::ifstream>(path, std::ios::binary),
                                                               false, "src", "p", p->getExecutedAudioFetcherObserver(),
                                                               metrics);
                p->setAudioFetcher(f, token());
                switch ((t + round) % 4) {
                case 0: p->play(); break;
                case 1:
                    p->play();
                    p->seek(milliseconds(1500));
                    break;
                case 2: p->stop(seconds(30)); break;
                case 3: {
                    // Queued behind one another, then the pipeline goes.
                    auto pending = std::async(std::launch::async, [p] { return p->play(); });
                    p->getOffsetInMs();
                    pending.wait();
                    break;
                }
                }
                p.reset();
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_TRUE(port::testing::eventually([] { return lt::threadsNamed("PipelineShutD") == 0; }));
    EXPECT_TRUE(port::testing::eventually([] { return lt::threadsNamed("LyrantExeT") == 0; }));
}

}  // namespace
