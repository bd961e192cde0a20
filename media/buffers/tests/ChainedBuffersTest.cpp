/*
 * Checks two byte stores, a chain of pool segments and a fixed ring, by pushing known patterns and
 * comparing what comes back. The chain tests pin down when a segment is taken from the pool, when
 * it returns, and that a refused write stores nothing. Where a refusal is wanted, the pool's limit
 * is small and a segment held aside uses up part of it. The two-phase calls run in the order
 * begin, copy, commit and are held against plain pushes and pops.
 */
#include "media/buffers/ChainedBuffers.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace Media::FetcherQueue;

namespace {
constexpr unsigned S = 65536;

// 31 is odd, so 256 neighbouring bytes are all different and a byte out of place shows up. The
// seed shifts the values, so that tests can tell one run of data from another.
std::vector<unsigned char> pattern(size_t n, unsigned seed = 0) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 31 + seed) & 0xff);
    return v;
}
}  // namespace

TEST(DynamicChainedBufferTest, FillingTheLastByteTakesTheNextSegment) {
    auto pool = std::make_shared<SharedBufferSegmentPool>(S, 15, 500);
    DynamicChainedBuffer store(pool);
    ASSERT_TRUE(store.resetAndSize(3 * S));
    auto data = pattern(3 * S);
    int error = -1;
    EXPECT_EQ(3 * S, store.push(data.data(), 3 * S, error));
    EXPECT_EQ(kBufferOk, error);
    // Three segments hold the data and the fourth is empty: it was taken when the third became
    // full.
    EXPECT_EQ(4u, store.segmentCount());
    EXPECT_EQ(0u, store.availableSpace());
    EXPECT_EQ(3 * S, store.unReadSize());
    EXPECT_EQ(0u, store.push(data.data(), 1, error));  // no room: nothing stored, no error
    EXPECT_EQ(kBufferOk, error);
    std::vector<unsigned char> out(3 * S);
    EXPECT_EQ(S, store.pop(out.data(), S, error));
    EXPECT_EQ(3u, store.segmentCount());  // a drained segment returns to the pool
    // Asks for more than is left. Only 2 * S bytes are stored, which is also all the room that out
    // has from this offset.
    EXPECT_EQ(2 * S, store.pop(out.data() + S, 3 * S, error));
    EXPECT_EQ(data, out);
    EXPECT_EQ(1u, store.segmentCount());  // the empty front segment stays
}

TEST(DynamicChainedBufferTest, FailedPushStoresNothing) {
    // One segment in the store; the pool can give one more, not two.
    auto pool = std::make_shared<SharedBufferSegmentPool>(S, 1, 3);
    DynamicChainedBuffer store(pool);
    // Four segments are beyond the pool's maximum of three, so the resize is refused; three are
    // accepted.
    EXPECT_FALSE(store.resizeBuffer(4 * S));
    ASSERT_TRUE(store.resizeBuffer(3 * S));
    // Has to stay alive during the push below, since destroying it would hand its segment back to
    // the pool.
    BufferSegment elsewhere = pool->obtain();
    auto data = pattern(140000);
    int error = 0;
    // 140000 bytes are within the size of 196608, so it is the pool that refuses: the data spans
    // three segments, the store has one, and one more is to be had.
    EXPECT_EQ(0u, store.push(data.data(), 140000, error));
    EXPECT_EQ(kBufferNoSpace, error);
    EXPECT_EQ(0u, store.unReadSize());
    EXPECT_EQ(1u, store.segmentCount());
    // Fits into the segment the store already has, which shows that the failed push left it
    // usable.
    EXPECT_EQ(1000u, store.push(data.data(), 1000, error));
    EXPECT_EQ(kBufferOk, error);
    std::vector<unsigned char> out(1000);
    EXPECT_EQ(1000u, store.pop(out.data(), 1000, error));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
}

// The pool's single segment is already in the store. A push of 65536 bytes would fill it and call
// for a second, so it is refused whole, while 65535 bytes leave one byte free and succeed.
TEST(DynamicChainedBufferTest, FillingASegmentNeedsTheNextOne) {
    auto pool = std::make_shared<SharedBufferSegmentPool>(S, 1, 1);
    DynamicChainedBuffer store(pool);
    auto data = pattern(S);
    int error = 0;
    EXPECT_EQ(0u, store.push(data.data(), S, error));
    EXPECT_EQ(kBufferNoSpace, error);
    EXPECT_EQ(S - 1, store.push(data.data(), S - 1, error));
}

TEST(DynamicChainedBufferTest, SizingRoundsUpAndResizeKeepsTheBytes) {
    auto pool = std::make_shared<SharedBufferSegmentPool>(S, 15, 500);
    DynamicChainedBuffer store(pool);
    ASSERT_TRUE(store.resetAndSize(1));
    EXPECT_EQ(S, store.getSize());
    ASSERT_TRUE(store.resetAndSize(S + 1));
    EXPECT_EQ(2 * S, store.getSize());
    ASSERT_TRUE(store.resizeBuffer(3 * S));
    auto data = pattern(150000, 7);
    int error = 0;
    ASSERT_EQ(150000u, store.push(data.data(), 150000, error));
    // Shrinks below the 150000 bytes stored. They are all kept, and the room has to read as 0, not
    // as a negative difference wrapped to a huge unsigned number.
    ASSERT_TRUE(store.resizeBuffer(S));
    EXPECT_EQ(0u, store.availableSpace());
    std::vector<unsigned char> out(150000);
    // Takes 84464 bytes and leaves exactly S, so a store of size S is still full. Room appears
    // only with the last pop.
    ASSERT_EQ(150000u - S, store.pop(out.data(), 150000 - S, error));
    EXPECT_EQ(0u, store.availableSpace());
    ASSERT_EQ(S, store.pop(out.data() + 150000 - S, S, error));
    EXPECT_EQ(data, out);
    EXPECT_EQ(S, store.availableSpace());
}

TEST(SimpleRingBufferTest, WrapsAroundAndKeepsOrder) {
    SimpleRingBuffer ring(10);
    auto data = pattern(10);
    // All ten slots are usable, so a full ring has to be told apart from an empty one.
    EXPECT_EQ(10u, ring.push(data.data(), 10));
    EXPECT_EQ(10u, ring.unReadSize());
    EXPECT_EQ(0u, ring.push(data.data(), 1));
    std::vector<unsigned char> out(10);
    EXPECT_EQ(10u, ring.pop(out.data(), 10));
    EXPECT_EQ(data, out);
    // Eight bytes in and out bring both positions to 8, which makes the next push of five wrap.
    EXPECT_EQ(8u, ring.push(data.data(), 8));
    EXPECT_EQ(8u, ring.pop(out.data(), 8));
    auto five = pattern(5, 3);
    EXPECT_EQ(5u, ring.push(five.data(), 5));  // 2 at the end, 3 at the start
    std::vector<unsigned char> got(5);
    EXPECT_EQ(5u, ring.pop(got.data(), 5));
    EXPECT_EQ(five, got);
    // Zero lengths and an empty ring give 0 without waiting.
    EXPECT_EQ(0u, ring.push(data.data(), 0));
    EXPECT_EQ(0u, ring.pop(got.data(), 0));
    EXPECT_EQ(0u, ring.pop(got.data(), 5));
}

// The two-phase writes and reads leave the store as push and pop do, for
// writes that end inside a segment, on its end and several segments on, and
// reads across segments.
TEST(DynamicChainedBufferTest, TwoPhaseWritesAndReadsAreThePushesAndPops) {
    auto pool = std::make_shared<SharedBufferSegmentPool>(S, 15, 500);
    // Both stores draw on the same pool, which is large enough not to interfere with the
    // comparison.
    DynamicChainedBuffer phased(pool), plain(pool);
    ASSERT_TRUE(phased.resetAndSize(8 * S));
    ASSERT_TRUE(plain.resetAndSize(8 * S));
    const auto data = pattern(8 * S, 5);
    size_t written = 0, read = 0;
    std::vector<unsigned char> phasedOut(8 * S), plainOut(8 * S);
    // The running totals are 1000, S, 4S, 4.5S, 4.5S + 1, 5S and 6S + 7, so writes end inside a
    // segment, on its end and after a jump over several. The sum stays under 8S, and no write is
    // refused for lack of room.
    for (unsigned length : {1000u, S - 1000, 3 * S, S / 2, 1u, S / 2 - 1, S + 7}) {
        int error = -1;
        ASSERT_TRUE(phased.beginWrite(length, error)) << length;
        EXPECT_EQ(kBufferOk, error);
        phased.copyIn(data.data() + written);
        phased.commitWrite();
        ASSERT_EQ(length, plain.push(data.data() + written, length, error));
        written += length;
        EXPECT_EQ(plain.unReadSize(), phased.unReadSize()) << length;
        EXPECT_EQ(plain.segmentCount(), phased.segmentCount()) << length;
        // Reads of other sizes in between.
        const unsigned wanted = length / 3 + 1;
        const unsigned got = phased.beginRead(wanted);
        phased.copyOut(phasedOut.data() + read);
        phased.commitRead();
        ASSERT_EQ(got, plain.pop(plainOut.data() + read, wanted, error));
        read += got;
        EXPECT_EQ(plain.segmentCount(), phased.segmentCount()) << length;
    }
    // The reads above took 2S + 7 of the 6S + 7 bytes, which leaves 4S for this one. Asking for 8S
    // drains the store.
    const unsigned rest = phased.beginRead(8 * S);
    phased.copyOut(phasedOut.data() + read);
    phased.commitRead();
    EXPECT_EQ(written, read + rest);
    EXPECT_TRUE(std::equal(phasedOut.begin(), phasedOut.begin() + written, data.begin()));
    EXPECT_EQ(0u, phased.unReadSize());
    EXPECT_EQ(1u, phased.segmentCount());
}

TEST(DynamicChainedBufferTest, TwoPhaseWriteRefusedLeavesTheStoreAlone) {
    auto pool = std::make_shared<SharedBufferSegmentPool>(S, 1, 3);
    DynamicChainedBuffer store(pool);
    ASSERT_TRUE(store.resizeBuffer(3 * S));
    int error = -1;
    EXPECT_FALSE(store.beginWrite(4 * S, error));  // more than the room: no error
    EXPECT_EQ(kBufferOk, error);
    BufferSegment elsewhere = pool->obtain();
    // Two full segments call for a third one to follow. The store has one and the pool can add
    // one, so the write fails half way and must give back what it took. No commit follows a
    // refused begin.
    EXPECT_FALSE(store.beginWrite(2 * S, error));  // the pool has one segment, two are needed
    EXPECT_EQ(kBufferNoSpace, error);
    EXPECT_EQ(0u, store.unReadSize());
    EXPECT_EQ(1u, store.segmentCount());
    EXPECT_EQ(1u, pool->freeSegments());  // the one taken went back
}
