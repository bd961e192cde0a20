// The throttle on held clocks: the test moves the boot-time and common
// clocks, so every release happens when the clocks say and never by the
// machine's speed. A track's start leaves at twice real time, later chunks
// a lead time before they play, paused ones trickle every 20 s.
#include <functional>
#include <utility>

#include "../../codecs/tests/CodecTestSupport.h"
#include "oxad/ThrottleDataSink.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int64_t kRate = 48000;
constexpr int64_t kNsPerSecond = 1000000000;

class ThrottleTest : public ::testing::Test {
protected:
    void start(bool localSource = false) {
        fixture = std::make_unique<PipelineFixture>(TestPipeline::Settings(), true);
        os().holdClocks();
        head = std::make_shared<qzf::Sender<Chunk>>();
        throttle = qzf::connect(head, std::make_shared<ThrottleDataSink>(fixture->fork, seconds(5), localSource));
        out = qzf::connect(throttle, std::make_shared<ArmingsRecorder>(throttle.get()));
    }
    void TearDown() override {
        if (fixture) os().releaseClocks();
    }
    TestOSInterface &os() { return fixture->os(); }
    void push(int64_t timestamp, uint32_t rate = kRate, bool withFormat = true) {
        Chunk c = bytesChunk(64, timestamp);
        c.hasFormat = withFormat;
        c.format.sampleRate = rate;
        head->push(c);
    }
    size_t released() const { return dataChunks(*out).size(); }
    // Waits for the count the held clocks allow; no more can come until the
    // clocks move again. A release that leaves chunks queued re-arms the
    // timer after it: that is waited for too, or a move of the clocks could
    // come between the two clocks' readings of the re-arm.
    bool releasedBecomes(size_t n) {
        const bool counted = port::testing::eventually([&] { return released() >= n; }) && released() == n;
        if (counted && n > 0 && throttle->queued() > 0) {
            const uint64_t atRelease = out->armingsAt(n - 1);
            port::testing::eventually([&] { return throttle->timerArmings() > atRelease; });
        }
        return counted;
    }
    void move(milliseconds by) { os().moveClocks(by); }
    // Sets the play-at time so that timestamp `ts` plays `inMs` from now.
    void playsIn(int64_t ts, int64_t inMs) {
        const int64_t playAt = os().currentCommonTimeNs() + inMs * 1000000 - ts * kNsPerSecond / kRate;
        throttle->lastPlayAtTimeWithOffset(std::chrono::nanoseconds(playAt), milliseconds(0));
    }
    std::unique_ptr<PipelineFixture> fixture;
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<ThrottleDataSink> throttle;
    std::shared_ptr<ArmingsRecorder> out;
};

TEST_F(ThrottleTest, TheFirstTwoLeadTimesLeaveAtTwiceRealTime) {
    start();
    for (int i = 0; i < 4; ++i) push(960 * (i + 1));
    ASSERT_TRUE(releasedBecomes(1)) << "the first at once";
    for (size_t n = 2; n <= 4; ++n) {
        move(milliseconds(9));
        EXPECT_TRUE(releasedBecomes(n - 1)) << "20 ms of audio leave 10 ms apart";
        move(milliseconds(1));
        EXPECT_TRUE(releasedBecomes(n));
    }
    EXPECT_TRUE(throttle->trackBeginningThreshold(480000));
    EXPECT_FALSE(throttle->trackBeginningThreshold(480001));
    EXPECT_FALSE(throttle->trackBeginningThreshold(ThrottleBase::kNoTimestamp));
}

// The waiting chunk's timer armed again before it is due (a new play-at
// time, a resume, a push racing its release) keeps the chunk's deadline:
// counted from the chunk itself, the gap would be none and it would leave
// at once.
TEST_F(ThrottleTest, ATrackStartsChunkArmedAgainKeepsItsDeadline) {
    const std::pair<const char *, std::function<void(ThrottleDataSink &)>> rearms[] = {
        {"a new play-at time", [](ThrottleDataSink &t) { t.lastPlayAtTimeWithOffset(seconds(1), milliseconds(0)); }},
        {"a resume", [](ThrottleDataSink &t) { t.resume(milliseconds(0)); }},
        {"a direct re-arm", [](ThrottleDataSink &t) { t.resetTimer(); }},
    };
    for (const auto &rearm : rearms) {
        SCOPED_TRACE(rearm.first);
        start();
        const BootTimeClock::time_point started = BootTimeClock::now();
        push(960);
        push(1920);
        ASSERT_TRUE(releasedBecomes(1));
        ASSERT_EQ(throttle->releaseDeadline(), started + milliseconds(10));
        move(milliseconds(4));
        rearm.second(*throttle);
        rearm.second(*throttle);
        EXPECT_EQ(throttle->releaseDeadline(), started + milliseconds(10));
        move(milliseconds(5));
        EXPECT_TRUE(releasedBecomes(1)) << "due 10 ms after the first, not at the re-arm";
        move(milliseconds(1));
        EXPECT_TRUE(releasedBecomes(2));
        os().releaseClocks();
        out.reset();
        throttle.reset();
        head.reset();
        fixture.reset();
    }
}

TEST_F(ThrottleTest, RatesOfTheOldestChunk) {
    start();
    push(960);
    ASSERT_TRUE(releasedBecomes(1));
    push(1920, 96000);  // 960 samples at 96 kHz: 5 ms at twice speed
    move(milliseconds(4));
    EXPECT_TRUE(releasedBecomes(1));
    move(milliseconds(1));
    EXPECT_TRUE(releasedBecomes(2));
    push(2880, 0, false);  // no format: 48 kHz
    move(milliseconds(9));
    EXPECT_TRUE(releasedBecomes(2));
    move(milliseconds(1));
    EXPECT_TRUE(releasedBecomes(3));
    EXPECT_EQ(throttle->sampleRateFrontEnqueuedChunk(), 48000u);
}

TEST_F(ThrottleTest, LaterChunksWaitForThePlayAtTimeAndLeaveTheLeadTimeAhead) {
    start();
    const int64_t ts = 20 * kRate;
    push(ts);
    push(ts + kRate);
    EXPECT_TRUE(os().waitForLog("mLastPlayAtTime not set, so not resetting timer"));
    move(milliseconds(60000));
    EXPECT_TRUE(releasedBecomes(0)) << "held until a play-at time is known";
    playsIn(ts, 7000);
    move(milliseconds(1999));
    EXPECT_TRUE(releasedBecomes(0));
    move(milliseconds(1));
    EXPECT_TRUE(releasedBecomes(1)) << "7 s before play, released 2 s from then";
    move(milliseconds(999));
    EXPECT_TRUE(releasedBecomes(1));
    move(milliseconds(1));
    EXPECT_TRUE(releasedBecomes(2)) << "the next one a second later";
    // One whose play time is only 4 s away leaves at once.
    push(ts + 10 * kRate);
    playsIn(ts + 10 * kRate, 4000);
    EXPECT_TRUE(releasedBecomes(3));
}

TEST_F(ThrottleTest, PausedTricklesEveryTwentySecondsAndResumes) {
    start();
    const int64_t ts = 20 * kRate;
    for (int i = 0; i < 5; ++i) push(ts + i * kRate);
    playsIn(ts, 3600 * 1000);  // an hour away: nothing due
    throttle->pause(true);
    EXPECT_EQ(throttle->timerState(), ThrottleBase::Trickling);
    EXPECT_TRUE(os().logged("ThrottleBase:pause:trickle=1", 3));
    for (size_t n = 1; n <= 2; ++n) {
        move(milliseconds(19999));
        EXPECT_TRUE(releasedBecomes(n - 1));
        move(milliseconds(1));
        EXPECT_TRUE(releasedBecomes(n)) << "one chunk per 20 s";
    }
    throttle->pause(true);
    EXPECT_TRUE(os().logged("Already trickling", 3));
    move(milliseconds(20000));
    EXPECT_TRUE(releasedBecomes(3)) << "the pace is kept";
    throttle->resume(milliseconds(0));
    EXPECT_EQ(throttle->timerState(), ThrottleBase::Playing);
    move(milliseconds(20000));
    EXPECT_TRUE(releasedBecomes(3)) << "playing again: paced by the far play-at time";
}

TEST_F(ThrottleTest, AStoppedThrottleIgnoresItsTimer) {
    start();
    throttle->pause(false);
    EXPECT_EQ(throttle->timerState(), ThrottleBase::Stopped);
    push(960);  // a track's start arms the timer even so
    EXPECT_TRUE(os().waitForLog("ThrottleBase:timerCallback:tag=ThrottleDataSink,id=1,fork=0,timer stopped"));
    EXPECT_TRUE(releasedBecomes(0));
    throttle->pause(true);
    EXPECT_EQ(throttle->timerState(), ThrottleBase::Stopped) << "a pause leaves a stopped throttle stopped";
    throttle->resume(milliseconds(0));
    EXPECT_TRUE(releasedBecomes(1));
}

TEST_F(ThrottleTest, TheEndDrainsTheQueueAndGoesDownstreamOnceAfterTheLast) {
    start();
    for (int i = 0; i < 3; ++i) push(960 * (i + 1));
    ASSERT_TRUE(releasedBecomes(1));
    head->pushEos();
    EXPECT_TRUE(releasedBecomes(2)) << "the end arms the timer at once";
    EXPECT_TRUE(out->timeline().back() != -2);
    move(milliseconds(10));
    EXPECT_TRUE(port::testing::eventually([&] { return endedOnce(*out); }));
    EXPECT_EQ(out->timeline(), (std::vector<int64_t>{960, 1920, 2880, -2}));
    // The timer stops once the end has gone downstream.
    EXPECT_TRUE(port::testing::eventually([&] { return throttle->timerState() == ThrottleBase::Stopped; }));
    EXPECT_EQ(os().countLogged("ThrottleDataSink:close:closing downstream"), 1u);
}

TEST_F(ThrottleTest, LeadTimesAreKeptOnlyForAnotherDevicesStream) {
    for (bool local : {false, true}) {
        start(local);
        const int64_t ts = 30 * kRate;
        playsIn(ts, 9000);
        push(ts);
        push(ts + kRate);
        move(milliseconds(4000));
        ASSERT_TRUE(releasedBecomes(1));
        head->pushEos();  // the rest drains at once
        EXPECT_TRUE(port::testing::eventually([&] { return endedOnce(*out); }));
        EXPECT_EQ(os().logged("lead time range = "), !local) << (local ? "local source" : "peer's stream");
        if (!local) {
            EXPECT_EQ(throttle->minLeadTimeMs(), 9000);
            EXPECT_EQ(throttle->maxLeadTimeMs(), 10000);
        }
        throttle.reset();
        out.reset();
        head.reset();
        os().releaseClocks();
        out.reset();
        throttle.reset();
        head.reset();
        fixture.reset();
    }
}

}  // namespace
}  // namespace test
}  // namespace Oxad
