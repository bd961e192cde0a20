/*
 * Drives a sink directly, with no download behind it, through its rate modes, its skipping of
 * bytes before a seek position, and stop and reset. Time comes from a manual clock shared with the
 * sink, so the 20 s windows are stepped over and not waited for. Asking isReadyToWrite can itself
 * move the sink's deadline or spend a delay, so the order of the calls in a test is part of what
 * it checks. Where the return value does not tell why a chunk was let through, the recorded log
 * does.
 */
#include "media/sources/MediaSink.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "media/testing/LogRecorder.h"
#include "media/testing/ManualClock.h"
#include "port/testing/eventually.h"

using namespace Media;
using Media::FetcherQueue::FetcherQueueInterface;
using Media::Sourcer::LyrantMediaSink;

namespace {
// Keeps each change as a pair of old and new mode, in order, so a test can compare the whole
// history at once.
struct ModeObserver : FetcherQueueInterface::Observer {
    std::vector<std::pair<int, int>> changes;
    void onReadBlocked(int64_t) override {}
    void onRateModeChange(FetcherQueueInterface::FetcherRateMode a, FetcherQueueInterface::FetcherRateMode b) override {
        changes.emplace_back(a, b);
    }
};

class MediaSinkTest : public ::testing::Test {
protected:
    Common::MediaConfig config = Common::MediaConfigBuilder("9", "music").build();
    std::shared_ptr<Testing::ManualClock> clock =
        std::make_shared<Testing::ManualClock>(std::chrono::steady_clock::time_point(std::chrono::seconds(5000)));
    // Built from config and clock, which therefore have to be declared before it.
    std::unique_ptr<LyrantMediaSink> sink{new LyrantMediaSink(config, clock, nullptr)};
    Testing::LogRecorder recorder;
    std::vector<char> chunk = std::vector<char>(1000, 'x');
};
}  // namespace

TEST_F(MediaSinkTest, FullModeAcceptsEveryChunk) {
    EXPECT_EQ(FetcherQueueInterface::Full, sink->currentRateMode());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(sink->isReadyToWrite(false));
        EXPECT_TRUE(sink->writeChunk(chunk));
    }
    unsigned char out[4000];
    // Asks for 4000 and gets the 3000 written: a read returns what is there without waiting for
    // the rest, though the writing was not declared complete.
    EXPECT_EQ(3000, sink->read(out, sizeof out));
}

TEST_F(MediaSinkTest, TrickleLetsOneChunkThroughPerWindow) {
    auto observer = std::make_shared<ModeObserver>();
    sink->setObserver(observer);
    EXPECT_TRUE(sink->isReadyToWrite(false));  // deadline now + 20 s
    // Another stream is foreground at full rate, so no soft delay applies.
    struct Other : FetcherQueue::RateModeMonitor::RateModeObserver {
        void onPriorityChange(FetcherQueue::RateModeMonitor::Priority, FetcherQueueInterface::FetcherRateMode) override {}
    };
    auto other = std::make_shared<Other>();
    auto monitor = FetcherQueue::RateModeMonitor::getInstance();
    // The monitor is shared by the whole process, so what is set here would reach later tests; the
    // last line of the test takes this observer offline again.
    monitor->setObserverPriority(FetcherQueue::RateModeMonitor::Foreground, other);
    monitor->requestRateModeChange(other, FetcherQueueInterface::Full);
    sink->rateMode(FetcherQueueInterface::Trickle, "test");
    ASSERT_EQ(FetcherQueueInterface::Trickle, sink->currentRateMode());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{FetcherQueueInterface::Full, FetcherQueueInterface::Trickle}}),
              observer->changes);
    // The deadline from the first call still stands, so Trickle refuses although no chunk has
    // passed in this mode yet.
    EXPECT_FALSE(sink->isReadyToWrite(false));
    EXPECT_FALSE(sink->shouldUnpauseWrite());
    // One millisecond past the 20 s window.
    clock->advance(std::chrono::milliseconds(20001));
    // Only asks, and leaves the window unused: the next call still gets its chunk through, and the
    // one after that is refused because the deadline has moved on.
    EXPECT_TRUE(sink->shouldUnpauseWrite());
    EXPECT_TRUE(sink->isReadyToWrite(false));
    EXPECT_TRUE(recorder.has("LyrantMediaSink:isReadyToWrite", "reason=pausedButLettingAChunkThrough,rateModeReason=test"));
    EXPECT_FALSE(sink->isReadyToWrite(false));
    monitor->setObserverPriority(FetcherQueue::RateModeMonitor::Offline, other);
}

TEST_F(MediaSinkTest, HaltStopsAllButPausedDownloads) {
    sink->rateMode(FetcherQueueInterface::Halt, "full");
    // Three times the trickle window, so the refusals below come from Halt and not from a
    // deadline.
    clock->advance(std::chrono::seconds(60));
    EXPECT_FALSE(sink->isReadyToWrite(false));
    EXPECT_FALSE(sink->shouldUnpauseWrite());
    EXPECT_TRUE(sink->isReadyToWrite(true));
    // Removes the record of the first Halt, which would otherwise satisfy the search below.
    recorder.clear();
    sink->rateMode(FetcherQueueInterface::Halt, "again");  // granted as the current mode: nothing happens
    EXPECT_FALSE(recorder.has("LyrantMediaSink:rateMode"));
}

TEST_F(MediaSinkTest, SoftDelaysWhenFullRateMayCome) {
    sink->rateMode(FetcherQueueInterface::Trickle, "medium");
    for (int i = 1; i <= 4; ++i) {
        const auto start = clock->now();
        EXPECT_TRUE(sink->isReadyToWrite(false));
        // The test does not advance the clock here: the sink spends the delay on the clock it was
        // given, exactly one kSoftDelay per call.
        EXPECT_EQ(clock->now() - start, LyrantMediaSink::kSoftDelay) << i;
        EXPECT_TRUE(recorder.has("LyrantMediaSink:isReadyToWrite", "SoftDelayCount=" + std::to_string(i)));
    }
    EXPECT_FALSE(sink->isReadyToWrite(false));  // the trickle rule again: the deadline is 100 ms ahead
    EXPECT_TRUE(recorder.has("LyrantMediaSink:isReadyToWrite", "SoftDelayCountExceeded=5"));
}

TEST_F(MediaSinkTest, SkipsBytesUpToASeekPosition) {
    // A negative position skips nothing, so both bytes are kept.
    sink->writeFrom(-5);
    EXPECT_TRUE(sink->writeChunk({'a', 'b'}));
    // The skip runs across chunks: 4 + 4 bytes go whole, then 2 of the third, which leaves "cd". A
    // chunk dropped whole still counts as written.
    sink->writeFrom(10);
    EXPECT_TRUE(sink->writeChunk({'0', '1', '2', '3'}));
    EXPECT_TRUE(sink->writeChunk({'4', '5', '6', '7'}));
    EXPECT_TRUE(sink->writeChunk({'8', '9', 'c', 'd'}));
    // Counts afresh from here: "xy" uses up the 2 bytes exactly and "e" passes untouched.
    sink->writeFrom(2);
    EXPECT_TRUE(sink->writeChunk({'x', 'y'}));
    EXPECT_TRUE(sink->writeChunk({'e'}));
    sink->onWriteComplete();
    unsigned char out[16] = {};
    const int n = sink->read(out, sizeof out);
    EXPECT_EQ("abcde", std::string(reinterpret_cast<char *>(out), n));
    EXPECT_EQ(0, sink->read(out, sizeof out));
}

TEST_F(MediaSinkTest, StopReleasesWaitersAndResetRestoresWriting) {
    sink->rateMode(FetcherQueueInterface::Halt, "full");
    EXPECT_TRUE(sink->isReadyToWrite(true));  // moves the deadline 20 s ahead
    // The waiter reads the clock under the sink's lock and keeps the lock
    // until it waits; stop, taking that lock, comes after it whenever the
    // waiter gets there. Its pause has 20 s to run: well past the bound.
    const int reads = clock->readCount();
    auto waiter = std::async(std::launch::async, [&] { sink->waitIfPaused(); });
    ASSERT_TRUE(port::testing::eventually([&] { return clock->readCount() > reads; }, std::chrono::seconds(10)));
    sink->stop();
    // This bound is real time; the manual clock stands still, so the pause cannot simply run out.
    EXPECT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(10)));
    EXPECT_FALSE(sink->writeChunk(chunk));  // the buffer is done
    sink->resetSink();
    // The Halt set before the stop does not outlast the reset.
    EXPECT_EQ(FetcherQueueInterface::Full, sink->currentRateMode());
    EXPECT_TRUE(sink->writeChunk(chunk));
    EXPECT_TRUE(sink->requestSinkCapacity(30, 320000));
    // 30 s at 320000 bits per second are 1,200,000 bytes, or 18.3 segments of 65536, rounded up to
    // 19.
    EXPECT_EQ(19u * 65536, sink->buffer()->getSize());
}
