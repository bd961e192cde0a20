/*
 * Checks the ring buffer behind the samplers' histories: which values survive when more are put
 * than fit, what reading and resetting leave behind, how the content is printed whole or in
 * pieces, and how it behaves while another thread writes. Most tests put the numbers 1, 2, 3 and
 * so on, so the expected content follows directly from capacity and count.
 */
#include "loadhealerd/circular_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

namespace loadhealerd {
namespace {

using Ring = CircularBuffer<int64_t>;

// A ring of `capacity` after putting 1..count.
std::unique_ptr<Ring> filled(size_t capacity, int64_t count) {
    auto ring = std::make_unique<Ring>(capacity);
    for (int64_t v = 1; v <= count; ++v) ring->put(v);
    return ring;
}

// One row of the table below. After puts of 1 to n into a full ring, the oldest value left is n -
// capacity + 1: 9 puts into 4 places leave 6 at the front.
struct RingCase {
    size_t capacity;
    int64_t puts;
    bool full;
    size_t size;
    int64_t front;
    const char *text;
};

TEST(CircularBufferTest, KeepsTheNewestValuesUpToItsCapacity) {
    const RingCase cases[] = {
        {3, 4, true, 3, 2, "{2, 3, 4}"},
        {3, 3, true, 3, 1, "{1, 2, 3}"},
        {3, 2, false, 2, 1, "{1, 2}"},
        {1, 5, true, 1, 5, "{5}"},
        {4, 9, true, 4, 6, "{6, 7, 8, 9}"},
    };
    for (const RingCase &c : cases) {
        // Names the failing row by its expected text, since all rows share the same checks.
        SCOPED_TRACE(c.text);
        Ring ring(c.capacity);
        for (int64_t v = 1; v <= c.puts; ++v) ring.put(v);
        EXPECT_EQ(c.full, ring.full());
        EXPECT_EQ(c.size, ring.size());
        int64_t front = 0;
        ASSERT_TRUE(ring.front(front));
        EXPECT_EQ(c.front, front);
        EXPECT_EQ(c.text, ring.toString());
    }
}

TEST(CircularBufferTest, GetRemovesTheOldestAndEmptyRingsGiveNothing) {
    auto ringOwner = filled(3, 2);
    Ring &ring = *ringOwner;
    int64_t out = 0;
    ASSERT_TRUE(ring.get(out));
    EXPECT_EQ(1, out);
    EXPECT_EQ(1u, ring.size());
    ASSERT_TRUE(ring.get(out));
    EXPECT_EQ(2, out);
    EXPECT_TRUE(ring.empty());
    EXPECT_FALSE(ring.get(out));
    EXPECT_FALSE(ring.front(out));
    EXPECT_FALSE(ring.back(out));
    EXPECT_EQ("{}", ring.toString());
}

TEST(CircularBufferTest, GetFromAFullRingMakesRoomWithoutLosingOrder) {
    auto ringOwner = filled(3, 5);
    Ring &ring = *ringOwner;  // holds 3, 4, 5
    int64_t out = 0;
    ASSERT_TRUE(ring.get(out));
    EXPECT_EQ(3, out);
    EXPECT_FALSE(ring.full());
    // The get freed one place, so 6 fits without pushing out 4.
    ring.put(6);
    EXPECT_EQ("{4, 5, 6}", ring.toString());
}

TEST(CircularBufferTest, ResetEmptiesAFullRing) {
    auto ringOwner = filled(3, 3);
    Ring &ring = *ringOwner;
    ring.reset();
    EXPECT_EQ(0u, ring.size());
    EXPECT_TRUE(ring.empty());
    EXPECT_FALSE(ring.full());
    EXPECT_EQ("{}", ring.toString());
    // A put after the reset shows that none of the old values come back into view.
    ring.put(7);
    EXPECT_EQ("{7}", ring.toString());
}

// toString converts signed values to unsigned 64-bit ones, so -1 prints as 2^64 - 1.
TEST(CircularBufferTest, ValuesPrintAsUnsignedNumbers) {
    Ring ring(2);
    ring.put(-1);
    EXPECT_EQ("{18446744073709551615}", ring.toString());
}

TEST(CircularBufferTest, ZeroCapacityKeepsNothing) {
    Ring ring(0);
    ring.put(1);
    int64_t out = 0;
    EXPECT_FALSE(ring.get(out));
    EXPECT_EQ(0u, ring.size());
    EXPECT_EQ("{}", ring.toString());
}

// Leaves a separator after the last number too, as a piece cut in mid-list does: joined(1, 3) is
// "1, 2, 3, ".
std::string joined(size_t from, size_t to) {
    std::string text;
    for (size_t v = from; v <= to; ++v) text += std::to_string(v) + ", ";
    return text;
}

TEST(CircularBufferTest, ChunksCutAfterEveryGroupOfValues) {
    auto ringOwner = filled(200, 120);
    Ring &ring = *ringOwner;
    std::vector<std::string> pieces;
    ring.toStringChunks(pieces, 60);
    ASSERT_EQ(3u, pieces.size());
    EXPECT_EQ("{" + joined(1, 60), pieces[0]);
    EXPECT_EQ(joined(61, 119) + "120", pieces[1]);
    // The cut after value 120 comes before the closing brace, so a count that is an exact multiple
    // of 60 leaves the brace in a piece of its own. With 61 values the brace shares the last
    // piece.
    EXPECT_EQ("}", pieces[2]);

    auto partialOwner = filled(200, 61);
    Ring &partial = *partialOwner;
    pieces.clear();
    partial.toStringChunks(pieces, 60);
    ASSERT_EQ(2u, pieces.size());
    EXPECT_EQ("61}", pieces[1]);

    Ring empty(5);
    pieces.clear();
    empty.toStringChunks(pieces, 60);
    EXPECT_EQ(std::vector<std::string>{"{}"}, pieces);
}

TEST(CircularBufferTest, WritersAndReadersOnOtherThreadsKeepItConsistent) {
    Ring ring(16);
    std::thread writer([&] {
        for (int64_t v = 0; v < 20000; ++v) ring.put(v);
    });
    for (int i = 0; i < 2000; ++i) {
        // Each text must be complete with both braces, whatever the writer is doing at that
        // moment.
        std::string text = ring.toString();
        ASSERT_EQ('{', text.front());
        ASSERT_EQ('}', text.back());
    }
    // Joining first makes the final content definite: the values 0 to 19999 were put, so the last
    // 16 begin at 19984.
    writer.join();
    EXPECT_EQ(16u, ring.size());
    int64_t front = 0;
    ASSERT_TRUE(ring.front(front));
    EXPECT_EQ(20000 - 16, front);
}

}  // namespace
}  // namespace loadhealerd
