/*
 * Exercises a bounded byte queue from both ends: its creation checks, the rate modes it signals as
 * the fill level moves, and a reader that sleeps until bytes or the end of data arrive. Tests feed
 * a queue of 100 bytes with marks at 25, 50 and 95, while small recorders capture the callbacks
 * for comparison afterwards. Most steps run on the test's own thread; the blocking test adds a
 * second thread and has to know that it sleeps before it writes.
 */
#include "media/buffers/FetcherQueue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <stdexcept>

#include "media/testing/LogRecorder.h"
#include "port/testing/quiet.h"

using namespace Media::FetcherQueue;
using Mode = FetcherQueueInterface::FetcherRateMode;

namespace {
// The lambda keeps a bare pointer to this object, so a ModeLog must stay in place for as long as
// the queue may call back.
struct ModeLog {
    std::vector<std::pair<Mode, std::string>> calls;
    FetcherQueueInterface::FetcherModeCallback callback() {
        return [this](Mode m, const std::string &r) { calls.emplace_back(m, r); };
    }
};

struct BlockedObserver : FetcherQueueInterface::Observer {
    // Starts at -1, a value no wait would give, so the later check for at least 20 also fails when
    // nothing was reported.
    std::atomic<int64_t> blocked{-1};
    void onReadBlocked(int64_t ms) override { blocked = ms; }
    void onRateModeChange(Mode, Mode) override {}
};
}  // namespace

TEST(FetcherQueueTest, ConstructionChecksWatermarks) {
    struct Case {
        uint32_t low, medium, high, size;
        const char *message;
    } cases[] = {{0, 0, 0, 0, "Size is zero"},
                 {30, 20, 60, 100, "Low watermark is too high"},
                 {20, 70, 60, 100, "Medium watermark is too high"},
                 {20, 40, 120, 100, "High watermark is too high"}};
    for (const auto &c : cases) {
        try {
            FetcherQueueInterface::create(c.low, c.medium, c.high, c.size);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(c.message, e.what());
        }
    }
    // Equal marks are legal: a case above fails only because one value exceeds the next, as 30
    // over 20 does.
    EXPECT_NO_THROW(FetcherQueueInterface::create(100, 100, 100, 100));
    EXPECT_STREQ("Unknown", FetcherQueueInterface::fetcherRateToString(static_cast<Mode>(9)));
}

TEST(FetcherQueueTest, WatermarksDriveTheRateMode) {
    auto queue = FetcherQueueInterface::create(25, 50, 95, 100);
    ModeLog modes;
    queue->setFetcherModeCallback(modes.callback());
    unsigned char data[100] = {};
    // A fill of 30 is over the low mark but under the medium one, and rising past the low mark
    // reports nothing.
    EXPECT_EQ(30u, queue->write(data, 30));
    EXPECT_TRUE(modes.calls.empty());
    // The fill goes 30, 55, 95, then down to 50 and 25. Reaching a mark exactly counts as passing
    // it: 95 gives Halt, 50 gives Trickle and 25 gives Full.
    queue->write(data, 25);
    queue->write(data, 40);
    queue->read(data, 45);
    queue->read(data, 25);
    using P = std::pair<Mode, std::string>;
    EXPECT_EQ((std::vector<P>{{FetcherQueueInterface::Trickle, "passedAboveMediumWatermark"},
                              {FetcherQueueInterface::Halt, "passedAboveHighWatermark"},
                              {FetcherQueueInterface::Trickle, "passedBelowMediumWatermark"},
                              {FetcherQueueInterface::Full, "passedBelowLowWatermark"}}),
              modes.calls);
    modes.calls.clear();
    // With 25 bytes held, 75 are free. A write of 76 is refused whole rather than cut to fit, and
    // a write of zero bytes gets the same answer and the same Halt report.
    EXPECT_EQ(0u, queue->write(data, 76));  // more than is free
    EXPECT_EQ(0u, queue->write(data, 0));
    EXPECT_EQ((std::vector<P>{{FetcherQueueInterface::Halt, "FetcherQueue is full"},
                              {FetcherQueueInterface::Halt, "FetcherQueue is full"}}),
              modes.calls);
}

TEST(FetcherQueueTest, OneBigWriteReportsHaltOnly) {
    auto queue = FetcherQueueInterface::create(25, 50, 95, 100);
    ModeLog modes;
    queue->setFetcherModeCallback(modes.callback());
    unsigned char data[100] = {};
    // Going from 0 to 96 crosses 50 and 95 in one step; just the final mode is reported, with no
    // Trickle before it.
    queue->write(data, 96);
    ASSERT_EQ(1u, modes.calls.size());
    EXPECT_EQ(FetcherQueueInterface::Halt, modes.calls[0].first);
}

TEST(FetcherQueueTest, ReaderBlocksUntilDataOrEndAndReportsTheWait) {
    auto queue = FetcherQueueInterface::create(25, 50, 95, 100);
    auto observer = std::make_shared<BlockedObserver>();
    queue->setFetcherObserver(observer);
    unsigned char out[10] = {};
    // Asking for zero bytes returns at once even though the queue is empty and still open for
    // writing.
    EXPECT_EQ(0u, queue->read(out, 0));
    auto reader = std::async(std::launch::async, [&] { return queue->read(out, 10); });
    // The reader asleep in its wait (its only one) before the 30 ms begin:
    // a reader that came late found the data and reported no wait at all.
    ASSERT_TRUE(port::testing::waitQuiet({getpid()}));
    EXPECT_EQ(std::future_status::timeout, reader.wait_for(std::chrono::milliseconds(30)));
    const unsigned char in[3] = {1, 2, 3};
    queue->write(in, 3);
    // The reader asked for 10 bytes and gets the 3 that are there; it does not wait for a full
    // buffer.
    EXPECT_EQ(3u, reader.get());
    // The wait lasted about 30 ms or more; the bound of 20 leaves room for coarse timing.
    EXPECT_GE(observer->blocked.load(), 20);
    queue->write(in, 3);
    // Ending the writing does not discard what is queued: the 3 bytes are still read first, and
    // just then does a read return 0.
    queue->doneWriting();
    EXPECT_EQ(3u, queue->read(out, 10));
    EXPECT_EQ(0u, queue->read(out, 10));  // end of data, no wait
    Media::Testing::LogRecorder recorder;
    EXPECT_EQ(0u, queue->write(in, 3));
    EXPECT_TRUE(recorder.has("FetcherQueue:writeFailed", "reason=doneWritingWasSet"));
    // The reset also clears the end-of-writing state, so the same write that was refused is
    // accepted again.
    queue->reset();
    EXPECT_EQ(3u, queue->write(in, 3));
}
