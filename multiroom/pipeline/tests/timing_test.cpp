// Playback timing on the test clocks: player offset, estimated position,
// expiry and the pacing of the demuxed source.
#include <gtest/gtest.h>

#include <future>

#include <limits>
#include <memory>

#include "oxad/AudioPipelineManager.h"
#include "oxad/CacheEntry.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"

namespace Oxad {
namespace {

using test::TestPipeline;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

class PipelineTimingTest : public ::testing::Test {
protected:
    PipelineTimingTest() : runtime(false) {
        runtime.os().holdClocks();
        Vp::set<AudioPipelineManager>(Vp::mapm, manager);
    }
    ~PipelineTimingTest() override { Vp::set<AudioPipelineManager>(Vp::mapm, nullptr); }
    std::shared_ptr<AudioPipeline> create() {
        AudioPipeline::Identity id;
        id.clientId = ClientId::AudioPlayer;
        id.contentId = "track";
        auto p = manager->newAudioPipeline(AudioSource::fromUrl("file:///a.flac"), id, TestPipeline::key(1, 0),
                                           TestPipeline::key(2, 1));
        // The play-latency sample names the stream's type, waited for as
        // playing starts.
        p->onOutputMimeType(0, "audio/flac");
        return p;
    }
    int64_t now() { return runtime.os().currentCommonTimeNs(); }
    void move(nanoseconds by) { runtime.os().moveClocks(by); }

    test::EngineRuntime runtime;
    std::shared_ptr<AudioPipelineManager> manager = std::make_shared<AudioPipelineManager>(1024, 0);
};

TEST_F(PipelineTimingTest, PlayerOffsetRunsOnWhilePlaying) {
    auto p = create();
    p->lastPlayAtTime(nanoseconds(now()));
    p->playerOffset(10000);
    move(milliseconds(1500));
    EXPECT_EQ(p->playerOffset(), 10000);  // not playing: as reported
    p->playerState(PlayerState::Playing);
    EXPECT_EQ(p->playerOffset(), 11500);
    p->playerState(PlayerState::Paused);
    EXPECT_EQ(p->playerOffset(), 10000);
}

// Whoever waits for the play-at time is released by the first one; a
// second before playing is logged, one after playing is the usual resume.
TEST_F(PipelineTimingTest, WaitersForThePlayAtTimeAreReleasedByTheFirst) {
    auto p = create();
    EXPECT_FALSE(p->waitForPlayAtTime(seconds(0)));
    EXPECT_TRUE(runtime.os().logged("AudioPipeline:waitForPlayAtTime:id=" + std::to_string(p->id()) + ", timeout", 2));
    auto waiting = std::async(std::launch::async, [&] { return p->waitForPlayAtTime(seconds(600)); });
    p->lastPlayAtTime(nanoseconds(now()));
    ASSERT_EQ(waiting.wait_for(seconds(30)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    EXPECT_TRUE(p->waitForPlayAtTime(seconds(0)));
    p->lastPlayAtTime(nanoseconds(now()));
    EXPECT_TRUE(runtime.os().logged("exception while setting playAt promise", 1));
    runtime.os().clearLogs();
    p->isPlaying(true);
    p->lastPlayAtTime(nanoseconds(now()));
    EXPECT_FALSE(runtime.os().logged("exception while setting playAt promise"));
}

TEST_F(PipelineTimingTest, EstimatedPositionFromPlayAtOffsetsAndTheStop) {
    auto p = create();
    p->logicalOffset(3000);
    EXPECT_EQ(p->getEstimatedPosition(), 3000000);
    p->playerOffset(10000);
    EXPECT_EQ(p->getEstimatedPosition(), 10000000);

    // Playing for 3.5 s from a logical offset of 10 s, the player playing.
    p->logicalOffset(10000);
    p->lastPlayAtTime(nanoseconds(now()));
    p->isPlaying(true);
    p->playerState(PlayerState::Playing);
    move(milliseconds(3500));
    EXPECT_EQ(p->getEstimatedPosition(), 13500000);
    p->isPlaying(false);
    p->logicalOffset(0);
    move(seconds(4));
    EXPECT_EQ(p->getEstimatedPosition(), 13500000);  // where it stopped
    p->playerOffset(20000);
    EXPECT_EQ(p->getEstimatedPosition(), 20000000);
}

TEST_F(PipelineTimingTest, TimeToExpiryFollowsThePlayAtTimeAndTheOffsets) {
    auto p = create();
    p->sampleRateHz(0, 48000);
    EXPECT_EQ(p->timeToExpiry(0, 0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(p->timeToExpiry(48000, 0), 5000000000LL);  // nothing plays yet
    const int64_t playAt = now() + 2000000000LL;
    p->lastPlayAtTime(nanoseconds(playAt));
    p->isPlaying(true);
    EXPECT_EQ(p->timeToExpiry(48000, 0), 3000000000LL);
    p->logicalOffset(500);  // the track starts 500 ms in
    EXPECT_EQ(p->timeToExpiry(48000, 0), 2500000000LL);
    move(seconds(1));
    EXPECT_EQ(p->fork(0)->timeToExpiry(48000), 1500000000LL);
}

TEST_F(PipelineTimingTest, TheDemuxedSourceRunsAtMostFiveSecondsAhead) {
    auto p = create();
    // Not the active pipeline: paced, the estimated position at 0.
    EXPECT_EQ(p->throttleDemuxedDataSource(microseconds(5000000)), microseconds(0));
    EXPECT_EQ(p->throttleDemuxedDataSource(microseconds(7000000)), microseconds(2000000));
    EXPECT_EQ(p->throttleDemuxedDataSource(microseconds(3000000)), microseconds(-2000000));
    // Past the trickle deadline one chunk goes at once, then 20 s again.
    move(nanoseconds(1));
    EXPECT_EQ(p->throttleDemuxedDataSource(microseconds(7000000)), microseconds(0));
    EXPECT_TRUE(runtime.os().logged("lettingAChunkThrough,id=" + std::to_string(p->id()), 3));
    move(seconds(20));
    EXPECT_EQ(p->throttleDemuxedDataSource(microseconds(7000000)), microseconds(2000000));
    move(nanoseconds(1));
    EXPECT_EQ(p->throttleDemuxedDataSource(microseconds(7000000)), microseconds(0));
    // The fetched data starts 1 s into the track.
    p->offsetAdjustmentByTransmitter(-1000);
    EXPECT_EQ(p->throttleDemuxedDataSource(microseconds(6000000)), microseconds(2000000));
}

TEST_F(PipelineTimingTest, TheActivePipelineAboutToPlayFillsItsBuffersUnpaced) {
    auto p = create();
    manager->maybeActivatePipeline(p, true);
    auto entry = std::make_shared<CacheEntry>(p->fork(0), std::list<std::string>{"local"}, ClientId::AudioPlayer);
    p->cacheEntry(0, entry);
    EXPECT_FALSE(p->isReadyToPlay());
    EXPECT_EQ(p->throttleDemuxedDataSource(microseconds(9000000)), microseconds(0));
    // Once the fork holds enough, it is paced like any other.
    p->onDataThresholdReached(0);
    EXPECT_TRUE(p->isReadyToPlay());
    EXPECT_EQ(p->throttleDemuxedDataSource(microseconds(9000000)), microseconds(4000000));

    // Behind a pipeline that still plays, a newer active one is paced.
    auto next = create();
    next->cacheEntry(0, std::make_shared<CacheEntry>(next->fork(0), std::list<std::string>{"local"},
                                                     ClientId::AudioPlayer));
    manager->maybeActivatePipeline(next, true);
    p->lastPlayAtTime(nanoseconds(now()));
    p->isPlaying(true);
    EXPECT_EQ(next->throttleDemuxedDataSource(microseconds(9000000)), microseconds(4000000));
    p->playerState(PlayerState::Paused);  // stops at once, no debounce
    p->isPlaying(false);
    EXPECT_EQ(next->throttleDemuxedDataSource(microseconds(9000000)), microseconds(0));
}

// A "not playing" report within 3 s of the start is the player's glitch
// unless it paused; a second "playing" keeps the start.
TEST_F(PipelineTimingTest, NotPlayingWithinThreeSecondsIsDebouncedUnlessPaused) {
    auto p = create();
    p->isPlaying(true);
    p->playerState(PlayerState::Playing);
    move(seconds(1));
    p->isPlaying(true);
    EXPECT_FLOAT_EQ(p->playingFor(), 1.0f) << "the second report keeps the start";
    move(seconds(2));
    p->isPlaying(false);
    EXPECT_TRUE(p->isPlaying());
    EXPECT_TRUE(runtime.os().logged("AudioPipeline:isPlaying:Debouncing not playing event", 3));
    move(nanoseconds(1));
    p->isPlaying(false);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_TRUE(runtime.os().logged("AudioPipeline:pausing pipeline:id=" + std::to_string(p->id()), 3));

    p->isPlaying(true);
    runtime.os().clearLogs();
    p->playerState(PlayerState::Paused);
    p->isPlaying(false);
    EXPECT_FALSE(p->isPlaying()) << "a paused player stops the pipeline at once";
    EXPECT_FALSE(runtime.os().logged("Debouncing"));
    EXPECT_TRUE(runtime.os().logged("AudioPipeline:playerState:id=" + std::to_string(p->id()) +
                                        ", PLAYER_STATE_PLAYING -> PLAYER_STATE_PAUSED",
                                    5));
}

// The play request of an AudioPlayer stream gives one latency sample, from
// the request to the first playing.
TEST_F(PipelineTimingTest, OnePlayLatencySamplePerPlayRequest) {
    auto p = create();
    move(milliseconds(1234));
    p->isPlaying(true);
    auto samples = runtime.os().metricsNamed("AudioPlayerPlayLatency");
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].program, "oxad");
    EXPECT_EQ(samples[0].source, "PlayLatency");
    EXPECT_EQ(samples[0].value, 1234);
    EXPECT_EQ(samples[0].dimensions,
              (std::map<std::string, std::string>{{"MimeType", "audio/flac"}, {"IsOXASP", "0"}, {"ClientId", "0"}}));
    p->playerState(PlayerState::Paused);
    p->isPlaying(false);
    p->isPlaying(true);
    EXPECT_EQ(runtime.os().metricsNamed("AudioPlayerPlayLatency").size(), 1u);

    // A queued track was not asked for by a play request.
    AudioPipeline::Identity id;
    id.clientId = ClientId::AudioPlayer;
    id.playBehavior = PlayBehavior::WaitForPreviousToComplete;
    auto queued = manager->newAudioPipeline(AudioSource::fromUrl("file:///b.flac"), id, TestPipeline::key(1, 0),
                                            TestPipeline::key(2, 1));
    queued->isPlaying(true);
    EXPECT_EQ(runtime.os().metricsNamed("AudioPlayerPlayLatency").size(), 1u);
}

TEST_F(PipelineTimingTest, DistributionHasStartedWithoutPeersAtOnce) {
    auto p = create();
    EXPECT_TRUE(p->hasDistributionStarted(nanoseconds(0)));
}

// On a receiver the track position adds the transmitter's adjustment to
// the logical offset; the seek offset alone moves nothing.
TEST_F(PipelineTimingTest, AReceiversTrackPositionFollowsTheTransmittersAdjustment) {
    auto p = create();
    p->seekOffset(4000);
    EXPECT_EQ(p->offsetAdjustment(), 0);
    EXPECT_EQ(p->offsetFromStartOfTrack(), 0);
    p->offsetAdjustmentByTransmitter(-250);
    p->logicalOffset(4000);
    EXPECT_EQ(p->offsetFromStartOfTrack(), 3750);
}

}  // namespace
}  // namespace Oxad
