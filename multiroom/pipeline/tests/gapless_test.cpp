// The gapless multiplexer: the data sink's audio time, the paths consecutive
// pipelines of the manager are played under (one stream for a queued track,
// a new one when the next track replaces the previous, after local failures
// or when forced), the offsets posted as tracks end, and the player's stream
// ended when the pipeline is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/GaplessMux.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestClusters.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"
#include "media/testing/HttpTestServer.h"
#include "port/testing/child.h"
#include "oxad/testing/RecordingLocalSink.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Keeps the multiplexer's posts.
class GaplessDistribution : public AudioDistributionManager {
public:
    // Leaves out the URL and keeps the content id and the offset in milliseconds, so a track
    // ending at three minutes reads "track one 180000".
    void postGaplessMuxEndOfTrack(const std::string &url, const std::string &contentId,
                                  milliseconds offset) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back("track " + contentId + " " + std::to_string(offset.count()));
    }
    void postGaplessMuxEndOfStream(const std::string &url, milliseconds offset) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back("stream " + std::to_string(offset.count()));
    }
    // Hands out a copy made under the lock, so a test can look through it while the multiplexer is
    // still posting from another thread.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mEvents;
};

// The bytes are filler; what counts is their number and whether a format comes with them. Without
// one, hasFormat is false and the sink has to fall back on its defaults. With one, a second takes
// 44100 * 2 channels * 4 bytes = 352,800 bytes.
Chunk bytes(size_t n, bool withFormat = false) {
    std::vector<uint8_t> b(n, 1);
    Chunk c(Chunk::copyOf(b.data(), uint32_t(n)), Chunk::kNoTimestamp, withFormat, OutputAudioFormat(), false, nullptr);
    if (withFormat) {
        c.format.sampleRate = 44100;
        c.format.channelLayout = 0x3;
        c.format.sampleFormat = kSampleFormatS32;
    }
    return c;
}

class GaplessTest : public ::testing::Test {
protected:
    // The members are already built when this body runs, so it only has to register them. This
    // must happen before a test creates its first pipeline, which looks up these managers.
    GaplessTest() : runtime(false) {
        clusters->local = std::make_shared<LocalDevice>("speaker");
        clusters->local->address(0x7F000001);
        Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
        Vp::set<AudioDistributionManager>(Vp::madm, distribution);
        Vp::set<AudioPipelineManager>(Vp::mapm, manager);
    }
    // Pipelines are deleted while all three managers are still registered, since taking one down
    // may still call on them. The registrations are then cleared in reverse order, leaving nothing
    // behind for the next test.
    ~GaplessTest() override {
        manager->forceDeleteAllAudioPipelines();
        Vp::set<AudioPipelineManager>(Vp::mapm, nullptr);
        Vp::set<AudioDistributionManager>(Vp::madm, nullptr);
        Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
    }
    // A received Opus track played by this speaker alone, gapless.
    std::shared_ptr<AudioPipeline> track(const std::string &contentId, PlayBehavior behavior) {
        AudioPipeline::Identity id;
        id.clientId = ClientId::AudioPlayer;
        id.localDeviceSource = false;
        id.audioSourceId = "elsewhere";
        id.contentId = contentId;
        id.playBehavior = behavior;
        id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, DeviceSet{clusters->local},
                                                     DeviceSet{clusters->local});
        AudioPipeline::SetUp setUp;
        setUp.devices = {clusters->local};
        setUp.gapless = Tristate::Yes;
        // The stream id depends on the length of the content id: "one" and "two" both give 0x1237,
        // "three" gives 0x1239. Tracks are told apart by content id, not by this number.
        AudioSource opus = AudioSource::udp(0x1234 + unsigned(contentId.size()));
        opus.inputFormat.encoding = Input::Opus;
        return manager->newAudioPipeline(opus, id, TestPipeline::key(1, 0), TestPipeline::key(2, 1), setUp);
    }

    // Declared first, so it is built before the members below and destroyed after them: the
    // manager goes first, then the distribution and the clusters.
    EngineRuntime runtime;
    std::shared_ptr<TestClusters> clusters = std::make_shared<TestClusters>();
    std::shared_ptr<GaplessDistribution> distribution = std::make_shared<GaplessDistribution>();
    std::shared_ptr<AudioPipelineManager> manager = std::make_shared<AudioPipelineManager>(1024, 0);
};

TEST_F(GaplessTest, TheDataSinkCountsTheAudioTimeItForwards) {
    auto mux = std::make_shared<GaplessMux>();
    auto head = std::make_shared<Recorder>();
    auto sink = std::make_shared<GaplessMuxDataSink>(4242, head, nullptr, mux);
    qzf::connect(sink, head);
    // One second by the default format: 48000 * 2 channels * 2 bytes = 192,000 bytes.
    sink->onData(bytes(192000));  // no format: 48 kHz, 2 channels, 16 bits
    EXPECT_EQ(sink->forwardedNs(), 1000000000u);
    // The total grows by each chunk's own duration, worked out from its own format. More bytes
    // than before, 352,800, thus add the same one second, and the sum is 2 s.
    sink->onData(bytes(352800, true));  // 44.1 kHz stereo 32-bit: one second
    EXPECT_EQ(sink->forwardedNs(), 2000000000u);
    EXPECT_TRUE(runtime.os().logged("Output format not found for chunk. Using default values.", 14));
    // A pipeline the manager does not know: the player's stream ends at once.
    sink->onEos();
    // Three events are the two data chunks and the end, which must come last.
    EXPECT_TRUE(head->waitFor(3));
    EXPECT_EQ(head->events().back().kind, Recorder::Event::Eos);
    EXPECT_TRUE(runtime.os().logged("GaplessMux:onCloseLocalSink:Current pipeline in queue already destructed.", 1));
    // With no pipeline behind the id there is no track to name, so neither a track end nor a
    // stream end is posted.
    EXPECT_TRUE(distribution->events().empty());
}

// Whether a track joins the stream before it is settled when its pipeline is created, and shows in
// its local URL path: the same path means the same stream. No audio flows in this test.
TEST_F(GaplessTest, AQueuedTrackContinuesTheStreamOfThePreviousOne) {
    const std::shared_ptr<AudioPipeline> first = track("one", PlayBehavior::ReplacePrevious);
    ASSERT_TRUE(first && first->isGaplessEnabled()) << runtime.os().dumpLogs();
    const std::shared_ptr<AudioPipeline> second = track("two", PlayBehavior::WaitForPreviousToComplete);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->localUrlPath(), first->localUrlPath()) << "one stream";
    const std::shared_ptr<AudioPipeline> replacing = track("three", PlayBehavior::ReplacePrevious);
    ASSERT_TRUE(replacing);
    EXPECT_NE(replacing->localUrlPath(), second->localUrlPath()) << "a replacing track starts a stream";

    std::shared_ptr<GaplessMux> mux = manager->gaplessMux();
    ASSERT_TRUE(mux);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    std::chrono::nanoseconds offset{-1};
    ASSERT_TRUE(mux->streamOffset(replacing->localUrlPath(), &offset));
    EXPECT_EQ(offset.count(), 0);
    // Forced, the same pipeline's path starts afresh.
    EXPECT_EQ(mux->localUrlPath(second, "/forced", true), "/forced");
    ASSERT_TRUE(mux->streamOffset("/forced", &offset));
    EXPECT_EQ(offset.count(), 0);
}

TEST_F(GaplessTest, TracksEndingOnOneStreamPostTheirCumulativeOffsets) {
    const std::shared_ptr<AudioPipeline> first = track("one", PlayBehavior::ReplacePrevious);
    ASSERT_TRUE(first);
    std::shared_ptr<GaplessMux> mux = manager->gaplessMux();
    first->lastPlayAtTime(std::chrono::nanoseconds(runtime.os().currentCommonTimeNs()));
    // No pipeline after it: the stream ends and the player's receiver gets
    // the end.
    auto head = std::make_shared<Recorder>();
    mux->onCloseLocalSink(first->id(), std::chrono::minutes(3), head, nullptr);
    // The track's end is posted before onCloseLocalSink returns. The end of the stream belongs to
    // the transition that runs afterwards, so the full list is compared only after waiting for it.
    EXPECT_EQ(distribution->events().front(), "track one 180000");
    mux->waitForPendingTransitions();
    EXPECT_EQ(distribution->events(), (std::vector<std::string>{"track one 180000", "stream 180000"}));
    EXPECT_TRUE(runtime.os().logged("No next pipeline to activate: nextPipeline invalid", 3));
    // The null pointer says that the offset is not wanted; the return value alone tells whether
    // the stream exists.
    EXPECT_FALSE(mux->streamOffset(first->localUrlPath(), nullptr)) << "the stream is closed";
    ASSERT_FALSE(head->events().empty());
    EXPECT_EQ(head->events().back().kind, Recorder::Event::Eos);

    // A track that ends on a stream already closed opens it with its length.
    mux->onCloseLocalSink(first->id(), std::chrono::minutes(3), nullptr, nullptr);
    EXPECT_TRUE(runtime.os().logged("finished playing on a stream that should be inactive", 2));
    // Lets the transition finish before the fixture deletes the pipelines and unregisters the
    // managers it works with.
    mux->waitForPendingTransitions();
}

TEST_F(GaplessTest, TheNextQueuedTrackTakesThePlayersReceiversAndTheStreamGoesOn) {
    const std::shared_ptr<AudioPipeline> first = track("one", PlayBehavior::ReplacePrevious);
    const std::shared_ptr<AudioPipeline> second = track("two", PlayBehavior::WaitForPreviousToComplete);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(second->localUrlPath(), first->localUrlPath());
    std::shared_ptr<GaplessMux> mux = manager->gaplessMux();
    const auto now = std::chrono::nanoseconds(runtime.os().currentCommonTimeNs());
    // The second track is due three minutes after the first, exactly when the first one ends,
    // which puts the two in playing order.
    first->lastPlayAtTime(now);
    second->lastPlayAtTime(now + std::chrono::minutes(3));
    auto head = std::make_shared<Recorder>();
    auto terminal = std::make_shared<Recorder>();
    // Because a track is queued behind this one, the transition hands the two receivers to that
    // track instead of ending them.
    mux->onCloseLocalSink(first->id(), std::chrono::minutes(3), head, terminal);
    mux->waitForPendingTransitions();
    EXPECT_TRUE(runtime.os().logged("Transitioning from pipeline " + std::to_string(first->id()) + " to " +
                                    std::to_string(second->id())))
        << runtime.os().dumpLogs();
    // The player's receivers moved on, behind the next pipeline's entry.
    auto entry = std::dynamic_pointer_cast<GaplessMuxDataSink>(second->receiver(clusters->localReceiverKey()));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->terminal(), terminal);
    EXPECT_TRUE(head->events().empty()) << "the player's stream stays open";
    // Offsets are positions in the stream, not track lengths: the first track ends at 180,000 ms
    // and the second at 180,000 + 180,000 = 360,000. The stream's end is posted once, after the
    // last track, and only then does the player get its end.
    mux->onCloseLocalSink(second->id(), std::chrono::minutes(3), head, terminal);
    mux->waitForPendingTransitions();
    EXPECT_EQ(distribution->events(),
              (std::vector<std::string>{"track one 180000", "track two 360000", "stream 360000"}));
    ASSERT_FALSE(head->events().empty());
    EXPECT_EQ(head->events().back().kind, Recorder::Event::Eos);
}

TEST_F(GaplessTest, APreviousTrackWithLocalFailuresIsNeverContinued) {
    const std::shared_ptr<AudioPipeline> first = track("one", PlayBehavior::ReplacePrevious);
    ASSERT_TRUE(first);
    // Reported before the second track is created, because creation is where the path is chosen; a
    // failure after that could not change it.
    first->reportTrackLocalFailures(0, "DecoderError", "1");
    ASSERT_FALSE(first->getLocalFailures().empty());
    const std::shared_ptr<AudioPipeline> second = track("two", PlayBehavior::WaitForPreviousToComplete);
    ASSERT_TRUE(second);
    EXPECT_NE(second->localUrlPath(), first->localUrlPath());
    // The conditions hold together or not at all: the rest are 1, and the single 0 for errors in
    // the first track is enough to make canBeCombined 0. The comparison is literal, including the
    // space before that 0.
    EXPECT_TRUE(runtime.os().logged("canBeCombined=0, gaplessEnabled=1, tracksInSameQueue=1, neitherTrackIsZombie=1, "
                                    "neitherTrackIsStopping=1, firstHasAnActiveStream=1, firstHasNoErrors= 0"));
}

// The zero crossings of the left channel per second in `pcm` (stereo
// 16-bit at 48 kHz) between two byte offsets: twice the tone's frequency.
double crossingsPerSecond(const std::vector<uint8_t> &pcm, size_t from, size_t to) {
    // Both offsets must be multiples of 4, or the bytes read would not be left samples, and the
    // range must hold at least one frame, since its frame count is the divisor.
    int crossings = 0;
    int16_t last = 0;
    for (size_t at = from; at + 4 <= to; at += 4) {
        const int16_t v = int16_t(uint16_t(pcm[at]) | uint16_t(pcm[at + 1]) << 8);
        // Zero counts as positive, so a wave that touches zero on its way through is counted once.
        // With 880 changes over 192,000 bytes, or 48,000 frames, the result is 880, the rate of a
        // 440 Hz tone.
        if ((last < 0) != (v < 0)) ++crossings;
        last = v;
    }
    return crossings * 48000.0 / double((to - from) / 4);
}

// Two MP3 tracks this speaker plays alone, the second queued behind the
// first while the first still downloads: the player gets one WAV stream,
// the first track's tone and then the second's, as long as the offsets
// posted at each track's end, and sounding throughout but where each
// track's own decode begins.
TEST_F(GaplessTest, TwoQueuedTracksReachThePlayerAsOneStreamWithoutAGap) {
    port::testing::TempRoot root{"gapless"};
    Media::Testing::HttpTestServer server{root.path()};
    ASSERT_TRUE(server.running());
    runtime.os().offerLocalSinks(true);
    runtime.os().setSupportedAudioEncodings({Output::Opaque});
    // These switches change how audio is prepared for this device; they are taken back at the end
    // of the test.
    clusters->local->bugfixes({"noWAVHeader", "transcoderFlush"});
    const char *tones[] = {"440", "880"};
    for (const char *frequency : tones) {
        // Each tone gets a directory named after its frequency, which becomes part of the URL the
        // track is fetched from. The same name serves as content id, so the posted events read
        // "track 440" and "track 880".
        ASSERT_EQ(system(("mkdir -p " + root.at(std::string("/") + frequency)).c_str()), 0);
        const auto made = port::testing::runProgram(
            "/usr/bin/ffmpeg",
            {"-v", "error", "-f", "lavfi", "-i", std::string("sine=frequency=") + frequency + ":duration=1:sample_rate=48000",
             "-ac", "2", "-b:a", "192k", root.at(std::string("/") + frequency + "/tone.mp3")},
            "", true);
        ASSERT_EQ(made.code, 0) << made.output;
    }
    auto cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, DeviceSet{clusters->local},
                                                   DeviceSet{clusters->local});
    const auto now = std::chrono::nanoseconds(runtime.os().currentCommonTimeNs());
    std::vector<std::shared_ptr<AudioPipeline>> tracks;
    for (size_t i = 0; i < 2; ++i) {
        AudioPipeline::Identity id;
        id.clientId = ClientId::AudioPlayer;
        id.localDeviceSource = true;
        id.audioSourceId = "speaker";
        id.contentId = tones[i];
        id.playBehavior = i == 0 ? PlayBehavior::ReplacePrevious : PlayBehavior::WaitForPreviousToComplete;
        id.cluster = cluster;
        AudioPipeline::SetUp setUp;
        setUp.devices = {clusters->local};
        setUp.gapless = Tristate::Yes;
        // The first track's download is held until the second is queued.
        const std::string url = i == 0 ? server.url("/hold/first/440/tone.mp3?after=4000")
                                       : server.url("/files/880/tone.mp3");
        tracks.push_back(manager->newAudioPipeline(AudioSource::fromUrl(url), id, TestPipeline::key(1, 0),
                                                   TestPipeline::key(2, 1), setUp));
        ASSERT_TRUE(tracks.back()) << runtime.os().dumpLogs();
        tracks.back()->lastPlayAtTime(now + std::chrono::seconds(i));
        tracks.back()->isPlaying(true);
        manager->maybeActivatePipeline(tracks.back(), false);
        tracks.back()->activate();
    }
    ASSERT_EQ(tracks[1]->localUrlPath(), tracks[0]->localUrlPath()) << "one stream";
    // The request must have reached the server before it is released. By now the second track is
    // queued too, so the first cannot run out before there is something to continue with.
    ASSERT_TRUE(port::testing::eventually([&] { return server.held("first"); }));
    server.release("first");

    const std::vector<std::shared_ptr<RecordingLocalSink>> sinks = runtime.os().localSinks();
    ASSERT_EQ(sinks.size(), 1u) << "the queued track has no player of its own";
    // The player closes once both tracks have gone through, so its samples and the posted events
    // are complete from here on.
    ASSERT_TRUE(sinks[0]->waitForClose(seconds(60))) << runtime.os().dumpLogs();
    const std::vector<uint8_t> pcm = sinks[0]->pcm();
    const std::vector<std::string> events = distribution->events();
    ASSERT_EQ(events.size(), 3u) << runtime.os().dumpLogs();
    long first = 0, both = 0, stream = 0;
    ASSERT_EQ(std::sscanf(events[0].c_str(), "track 440 %ld", &first), 1) << events[0];
    ASSERT_EQ(std::sscanf(events[1].c_str(), "track 880 %ld", &both), 1) << events[1];
    ASSERT_EQ(std::sscanf(events[2].c_str(), "stream %ld", &stream), 1) << events[2];
    EXPECT_EQ(stream, both);
    // Each track's whole second (and its decoder's padding, under 50 ms).
    for (long length : {first, both - first}) {
        EXPECT_GE(length, 1000);
        EXPECT_LT(length, 1050);
    }
    // 48 frames of 4 bytes per millisecond.
    constexpr size_t kBytesPerMs = 192;
    // Both sides are cut to whole milliseconds, so they may differ by one without any audio
    // missing.
    EXPECT_LE(std::labs(long(pcm.size() / kBytesPerMs) - both), 1L) << "the stream is as long as both tracks";
    // The first tone, then the second, in the stream.
    const size_t join = size_t(first) * kBytesPerMs;
    // Leaves out 100 ms on either side of the join and at both ends of the stream, where priming
    // and padding would spoil the count. A tone crosses zero twice per cycle, hence 880 for 440 Hz
    // and 1,760 for 880 Hz.
    EXPECT_NEAR(crossingsPerSecond(pcm, 100 * kBytesPerMs, join - 100 * kBytesPerMs), 880, 20);
    EXPECT_NEAR(crossingsPerSecond(pcm, join + 100 * kBytesPerMs, pcm.size() - 100 * kBytesPerMs), 1760, 20);
    // Sounding in every 10 ms window but the 50 ms where a track's decode
    // begins (the encoder's priming) and the last, cut short.
    constexpr size_t kWindow = 10 * kBytesPerMs, kPriming = 50 * kBytesPerMs;
    for (size_t at = 0; at + 2 * kWindow <= pcm.size(); at += kWindow) {
        // Skips the start of the stream and each window that overlaps the 50 ms after the join,
        // including one that begins just before it.
        if (at < kPriming || (at + kWindow > join && at < join + kPriming)) continue;
        int peak = 0;
        // Looks at both channels. A 10 ms window holds 4.4 cycles of the lower tone, so a quiet
        // peak means a gap and not an unlucky spot in the wave. Widening to int before abs keeps
        // -32768 from overflowing.
        for (size_t i = at; i + 1 < at + kWindow; i += 2) {
            peak = std::max(peak, std::abs(int(int16_t(uint16_t(pcm[i]) | uint16_t(pcm[i + 1]) << 8))));
        }
        EXPECT_GT(peak, 1000) << "silence at " << at / kBytesPerMs << " ms of " << pcm.size() / kBytesPerMs;
    }
    clusters->local->bugfixes({});
}

}  // namespace
}  // namespace test
}  // namespace Oxad
