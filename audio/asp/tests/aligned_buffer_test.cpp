// Aligned buffers, and the process end when storage cannot be had.
#include <gtest/gtest.h>

#include <string>

#include "port/testing/child.h"
#include "voxdsp/aligned_buffer.h"

using namespace voxdsp;

namespace {

TEST(AlignedBuffer, ResizeGivesZeroedAlignedStorageAndDropsTheOld) {
    AlignedBuffer buffer;
    EXPECT_TRUE(buffer.owns);
    buffer.resize(5, 16);
    EXPECT_EQ(buffer.count, 5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data) % 16, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(buffer[i], 0.0f);
    buffer[4] = 3.0f;
    buffer.resize(6, 8);
    EXPECT_EQ(buffer[4], 0.0f);
    buffer.resize(0, 8);
    EXPECT_EQ(buffer.count, 0);

    AlignedByteBuffer bytes;
    bytes.resize(3, 8);
    EXPECT_EQ(bytes[2], 0);

    AlignedBufferArray list;
    list.resize(3, 16);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.elementSize, 12);
    list[1].resize(4, 16);
    EXPECT_TRUE(list[0].owns);
    EXPECT_EQ(list[0].count, 0);
    list.resize(1, 16);
    EXPECT_EQ(list[0].count, 0);
}

TEST(AlignedBuffer, MovingHandsOverTheStorage) {
    AlignedBuffer a;
    a.resize(2, 16);
    a[1] = 5.0f;
    AlignedBuffer b(std::move(a));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(b[1], 5.0f);
    AlignedBuffer c;
    c = std::move(b);
    EXPECT_EQ(c.count, 2);
}

TEST(AlignedBuffer, ImpossibleSizesEndTheProcessWithCode1) {
    struct Case {
        std::function<void()> body;
        const char *message;
    } cases[] = {
        {[] { AlignedBuffer b; b.resize(1 << 30, 16); }, "Fatal : couldn't allocate 4294967296 bytes"},
        {[] { AlignedBuffer b; b.resize(-1, 16); }, "Fatal : couldn't allocate -4 bytes"},
        {[] { afeAlignedAlloc(int64_t(1) << 40, 16); }, "Fatal : couldn't allocate 1099511627776 bytes"},
        {[] { AlignedBufferArray a; a.resize(1 << 30, 16); }, "Fatal : couldn't allocate"},
    };
    for (const Case &c : cases) {
        port::testing::ChildLog child = port::testing::runChildWithLog(c.body);
        EXPECT_EQ(child.code, 1) << child.dump();
        EXPECT_TRUE(child.contains(std::string("VIZIVORA: ") + c.message)) << child.dump();
    }
}

}  // namespace
