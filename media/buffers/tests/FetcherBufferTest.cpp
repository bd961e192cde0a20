/*
 * Exercises a buffer between a fetching writer and a playing reader: its sizing, its rate reports,
 * its results on failure, waiting reads, reuse through a factory and a run on two threads. The
 * fixture gives each test its own segment pool, a recorder for log entries and metrics, and a list
 * collecting the mode callbacks in order. Tests with a second thread first wait for the log entry
 * of a blocked read, so that they act on a reader that is really waiting. Expected numbers follow
 * from a segment size of 65536 bytes.
 */
#include "media/buffers/FetcherBuffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "media/testing/LogRecorder.h"
#include "port/testing/eventually.h"
#include "port/testing/quiet.h"

using namespace Media::FetcherQueue;
using Mode = FetcherQueueInterface::FetcherRateMode;
using P = std::pair<Mode, std::string>;

namespace {
constexpr uint32_t S = 65536;

class FetcherBufferTest : public ::testing::Test {
protected:
    std::shared_ptr<SharedBufferSegmentPool> pool = std::make_shared<SharedBufferSegmentPool>(S, 15, 500);
    Media::Testing::LogRecorder recorder;
    // Filled by callback(), which captures the fixture. Buffers are local to a test body, so they
    // are gone before this list is.
    std::vector<P> modes;
    FetcherQueueInterface::FetcherModeCallback callback() {
        return [this](Mode m, const std::string &r) { modes.emplace_back(m, r); };
    }
};
}  // namespace

TEST_F(FetcherBufferTest, SizesAreClampedAndWatermarksLeaveRoomForAChunk) {
    FetcherBuffer small(pool, 100000);
    // The minimum is three segments, 3 * 65536 = 196608. Low and medium are a quarter and a half
    // of that, and high lies 16384 below the size.
    EXPECT_EQ(196608u, small.getSize());
    EXPECT_TRUE(recorder.has("FetcherBuffer:constrainSize", "requestedSize=100000,setToMinimum=196608"));
    EXPECT_EQ(49152u, small.lowWatermark());
    EXPECT_EQ(98304u, small.mediumWatermark());
    EXPECT_EQ(180224u, small.highWatermark());
    EXPECT_EQ(1u, recorder.metricCount("FetcherBuffer.48kbpsOrLess"));
    FetcherBuffer large(pool, 20000000);
    // The upper limit is also a whole number of segments: 229 * 65536 = 15007744.
    EXPECT_TRUE(recorder.has("FetcherBuffer:constrainSize", "requestedSize=20000000,limitingTo=15007744"));
    EXPECT_EQ(15007744u, large.getSize());
    FetcherBuffer mega(pool, 1048576);
    // Here 95 percent of the size, rounded down, already leaves 52429 bytes above the mark, so it
    // is used as it is. For the small buffer it would have left only 9831.
    EXPECT_EQ(996147u, mega.highWatermark());
    auto smallPool = std::make_shared<SharedBufferSegmentPool>(8192, 4, 100);
    FetcherBuffer tiny(smallPool, 32768);
    // Again 95 percent of 32768, rounded down. The gap is just 1639 bytes, and the log entry
    // records that the mark was not lowered.
    EXPECT_EQ(31129u, tiny.highWatermark());
    EXPECT_TRUE(recorder.has("FetcherBuffer:initWatermarks", "reason=highWMNotAdjusted"));
    EXPECT_THROW(FetcherBuffer(pool, 0), std::runtime_error);
}

TEST_F(FetcherBufferTest, SizeMetricBands) {
    struct Case {
        uint32_t size;
        const char *metric;
    } cases[] = {{196608, "FetcherBuffer.48kbpsOrLess"},
                 {196609, "FetcherBuffer.48kbps-300kbps"},
                 {1200000, "FetcherBuffer.300kbps-1mbps"},
                 {3801088, "FetcherBuffer.1mbpsOrMore"}};
    FetcherBuffer buffer(pool, 196608);
    buffer.setMetricsInfo("7", "radio");
    for (const auto &c : cases) {
        // Drops the entries of earlier rounds and of the constructor, so the count of 1 comes from
        // this reset alone.
        recorder.clear();
        buffer.reset(c.size);
        EXPECT_EQ(1u, recorder.metricCount(std::string(c.metric) + "_radio")) << c.size;
    }
}

TEST_F(FetcherBufferTest, FillingAndDrainingWithHysteresis) {
    FetcherBuffer buffer(pool, 196608);
    buffer.setFetcherModeCallback(callback());
    std::vector<unsigned char> chunk(4096, 1);
    int error = 0;
    while (buffer.bytesOnHand() < 180224) ASSERT_EQ(4096u, buffer.write(chunk.data(), 4096, error));
    // Trickle comes with the 24th write, at 98304 bytes, and Halt with the 44th, at 180224.
    // Passing the low mark at 49152 on the way up reports nothing.
    EXPECT_EQ((std::vector<P>{{FetcherQueueInterface::Trickle, "passedAboveWatermark"},
                              {FetcherQueueInterface::Halt, "passedAboveWatermark"}}),
              modes);
    modes.clear();
    while (buffer.bytesOnHand() > 98304) ASSERT_EQ(4096u, buffer.read(chunk.data(), 4096, error));
    // Reading starts exactly on the high mark, and leaving it is not reported. The one entry comes
    // after 20 reads, at 98304.
    EXPECT_EQ((std::vector<P>{{FetcherQueueInterface::Trickle, "passedBelowWatermark"}}), modes);
    while (buffer.bytesOnHand() > 49152) buffer.read(chunk.data(), 4096, error);
    // Twelve more reads reach the low mark, where the fetcher is let go at full rate.
    EXPECT_EQ(FetcherQueueInterface::Full, modes.back().first);
}

TEST_F(FetcherBufferTest, ErrnoStyleResults) {
    FetcherBuffer buffer(pool, 196608);
    buffer.setFetcherModeCallback(callback());
    // One byte more than the buffer's size, so the write cannot fit even when the buffer is empty.
    // The result is 0 with kBufferOk: a full buffer is not an error, and the Halt callback tells
    // the fetcher.
    std::vector<unsigned char> big(196609, 2);
    int error = -1;
    EXPECT_EQ(0u, buffer.write(big.data(), big.size(), error));
    EXPECT_EQ(kBufferOk, error);
    EXPECT_EQ(P(FetcherQueueInterface::Halt, "FetcherQueue is full"), modes.back());
    EXPECT_EQ(10u, buffer.write(big.data(), 10, error));
    EXPECT_EQ(0u, buffer.read(big.data(), 0, error));
    buffer.doneWriting();
    // After the end of writing a write is cancelled with an error, while reads go on to deliver
    // the ten bytes stored before and then return 0 without one.
    EXPECT_EQ(0u, buffer.write(big.data(), 10, error));
    EXPECT_EQ(kBufferCancelled, error);
    EXPECT_EQ(10u, buffer.read(big.data(), 100, error));
    EXPECT_EQ(0u, buffer.read(big.data(), 100, error));  // end of data
    EXPECT_EQ(kBufferOk, error);
    // A pool with no segment left for the next write gives ENOBUFS.
    auto onePool = std::make_shared<SharedBufferSegmentPool>(S, 1, 1);
    FetcherBuffer starved(onePool, 1);
    EXPECT_EQ(0u, starved.getSize());  // the pool could not hold three segments
    auto twoPool = std::make_shared<SharedBufferSegmentPool>(8192, 3, 3);
    FetcherBuffer tight(twoPool, 24576);
    // These two take up the rest of the pool of three. A write that fills a whole segment then
    // finds no next one, although the buffer's size would allow it.
    BufferSegment a = twoPool->obtain();
    BufferSegment b = twoPool->obtain();
    std::vector<unsigned char> seg(8192, 3);
    EXPECT_EQ(0u, tight.write(seg.data(), 8192, error));
    EXPECT_EQ(kBufferNoSpace, error);
}

TEST_F(FetcherBufferTest, UnderrunReportsFullAndWaitsForTheLowWatermark) {
    FetcherBuffer buffer(pool, 196608);
    buffer.setFetcherModeCallback(callback());
    std::vector<unsigned char> out(100000);
    int error = 0;
    auto reader = std::async(std::launch::async, [&] { return buffer.read(out.data(), 100000, error); });
    ASSERT_TRUE(port::testing::eventually(
        [&] { return recorder.has("FetcherBuffer:read", "waitReason=UnderrunningFetcherBuffer"); }));
    std::vector<unsigned char> chunk(1000, 4);
    // Kept apart from error, which the reader's thread may write at the same time.
    int werr = 0;
    buffer.write(chunk.data(), 1000, werr);
    // Below its target: the reader, asleep with the rest of the test, is
    // still waiting.
    ASSERT_TRUE(port::testing::waitQuiet({getpid()}));
    EXPECT_EQ(std::future_status::timeout, reader.wait_for(std::chrono::seconds(0)));
    // With these the level is 50152, past the low mark of 49152, and the read returns everything
    // at once. It asked for 100000 but does not wait for that many.
    std::vector<unsigned char> more(49152, 5);
    buffer.write(more.data(), more.size(), werr);
    EXPECT_EQ(50152u, reader.get());
    ASSERT_FALSE(modes.empty());
    // Looked at only after reader.get(), since the reader's own thread adds this entry.
    EXPECT_EQ(P(FetcherQueueInterface::Full, "underrunningFetcherBuffer"), modes.front());
}

// The end of writing ends a read waiting on an empty buffer, whether it
// still watches the count or sleeps by then.
TEST_F(FetcherBufferTest, TheEndOfWritingEndsAWaitingRead) {
    FetcherBuffer buffer(pool, 196608);
    std::vector<unsigned char> out(4096);
    int error = -1;
    auto reader = std::async(std::launch::async, [&] { return buffer.read(out.data(), 4096, error); });
    ASSERT_TRUE(port::testing::eventually(
        [&] { return recorder.has("FetcherBuffer:read", "waitReason=UnderrunningFetcherBuffer"); }));
    buffer.doneWriting();
    // 0 together with kBufferOk means the end of the data, not a failure.
    EXPECT_EQ(0u, reader.get());
    EXPECT_EQ(kBufferOk, error);
}

TEST_F(FetcherBufferTest, ResetAndCapacity) {
    FetcherBuffer buffer(pool, 196608);
    buffer.setFetcherModeCallback(callback());
    // A size of 0 keeps the present size here, whereas the constructor throws on it.
    buffer.reset(0);
    EXPECT_EQ(196608u, buffer.getSize());
    EXPECT_EQ(P(FetcherQueueInterface::Full, "reset"), modes.back());
    recorder.clear();
    // Seconds come first here, the bit rate first in bytesNeeded(). 320000 bits over 30 seconds
    // are 1200000 bytes, or 18.3 segments, rounded up to 19.
    EXPECT_TRUE(buffer.adjustCapacity(30, 320000));
    EXPECT_EQ(19u * S, buffer.getSize());
    EXPECT_EQ(1u, recorder.metricCount("FetcherBuffer.300kbps-1mbps"));
    modes.clear();
    // Foreground with Unchanged leads to Full, while an explicit mode such as Trickle is passed on
    // as given.
    buffer.onPriorityChange(RateModeMonitor::Foreground, FetcherQueueInterface::Unchanged);
    buffer.onPriorityChange(RateModeMonitor::Background, FetcherQueueInterface::Trickle);
    EXPECT_EQ((std::vector<P>{{FetcherQueueInterface::Full, "PriorityChange"},
                              {FetcherQueueInterface::Trickle, "PriorityChange"}}),
              modes);
}

TEST_F(FetcherBufferTest, FactoryReusesReleasedBuffers) {
    FetcherBufferFactory factory(pool);
    auto buffer = factory.obtain(48000, 30);
    EXPECT_TRUE(recorder.has("FetcherBufferFactory:obtain", "CreatingBuffer"));
    EXPECT_EQ(RateModeMonitor::Background, RateModeMonitor::getInstance()->getObserverPriority(buffer));
    // Kept only to compare addresses later; release() empties the shared pointer passed to it, and
    // the factory holds the buffer from then on.
    FetcherBuffer *raw = buffer.get();
    factory.release(buffer);
    EXPECT_FALSE(buffer);
    EXPECT_EQ(1u, factory.getPoolSize());
    EXPECT_EQ(RateModeMonitor::Offline, RateModeMonitor::getInstance()->getObserverPriority(
                                            std::shared_ptr<RateModeMonitor::RateModeObserver>()));
    // Needs far more bytes than the first request and still gets the same object back, so a
    // released buffer is not tied to its earlier size.
    auto again = factory.obtain(320000, 30);
    EXPECT_EQ(raw, again.get());
    EXPECT_TRUE(recorder.has("FetcherBufferFactory:obtain", "ReusingBuffer"));
    EXPECT_EQ(0u, factory.getPoolSize());
    EXPECT_EQ(1200000u, bytesNeeded(320000, 30));
    factory.release(again);
    factory.clear();
    EXPECT_EQ(0u, factory.getPoolSize());
}

// A writer and a reader on two threads copy their bytes with the lock
// released: every byte arrives once, in order.
TEST_F(FetcherBufferTest, AWriterAndAReaderOnTwoThreadsPassEveryByteInOrder) {
    auto pool = std::make_shared<SharedBufferSegmentPool>(65536, 15, 500);
    FetcherBuffer buffer(pool, 4 * 65536);
    constexpr size_t kTotal = 8u << 20;
    std::thread writer([&] {
        std::vector<unsigned char> chunk(70000);
        size_t done = 0;
        for (unsigned n = 0; done < kTotal; ++n) {
            // Lengths run from 1 to 70000, some longer than a segment, and the last is cut so that
            // the sum is exactly kTotal, 32 times the buffer's size.
            const uint32_t length = static_cast<uint32_t>(std::min<size_t>(1 + (n * 7919) % 70000, kTotal - done));
            for (uint32_t i = 0; i < length; ++i) chunk[i] = static_cast<unsigned char>((done + i) * 131 >> 3);
            int error = 0;
            // A write is taken whole or not at all, so a refused one is repeated unchanged until
            // the reader has made room.
            while (buffer.write(chunk.data(), length, error) != length) {
                ASSERT_EQ(kBufferOk, error);
                std::this_thread::yield();
            }
            done += length;
        }
        // Lets the reader's final read return 0, which is what ends its loop.
        buffer.doneWriting();
    });
    std::vector<unsigned char> got(100000);
    size_t read = 0, wrong = 0;
    for (unsigned n = 0;; ++n) {
        int error = 0;
        // The length is at least 1: a read of 0 bytes returns 0 and would look like the end of the
        // data.
        const uint32_t length = buffer.read(got.data(), 1 + (n * 104729) % 100000, error);
        if (length == 0) break;
        // The expected value depends only on the position in the stream, so lost, repeated or
        // swapped bytes show up however the chunks were cut. Mismatches are counted and checked
        // once at the end.
        for (uint32_t i = 0; i < length; ++i)
            if (got[i] != static_cast<unsigned char>((read + i) * 131 >> 3)) ++wrong;
        read += length;
    }
    writer.join();
    EXPECT_EQ(kTotal, read);
    EXPECT_EQ(0u, wrong);
}
