// Aligned buffers, and the process end when storage cannot be had.
#include <gtest/gtest.h>

#include <string>

#include "ujo_log.h"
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

// The library starts a worker thread when it loads, so each case runs in a
// freshly executed copy of this program (a fork could inherit a lock the
// worker held).
TEST(AlignedBuffer, ImpossibleSizesEndTheProcessWithCode1) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    ujoLog_setLevel(UJO_LOG_INFO);  // the message is an information line
    const auto endsWith1 = ::testing::ExitedWithCode(1);
    EXPECT_EXIT({ AlignedBuffer b; b.resize(1 << 30, 16); }, endsWith1,
                "VIZIVORA: Fatal : couldn't allocate 4294967296 bytes");
    EXPECT_EXIT({ AlignedBuffer b; b.resize(-1, 16); }, endsWith1, "VIZIVORA: Fatal : couldn't allocate -4 bytes");
    EXPECT_EXIT(afeAlignedAlloc(int64_t(1) << 40, 16), endsWith1,
                "VIZIVORA: Fatal : couldn't allocate 1099511627776 bytes");
    EXPECT_EXIT({ AlignedBufferArray a; a.resize(1 << 30, 16); }, endsWith1, "VIZIVORA: Fatal : couldn't allocate");
    ujoLog_setLevel(-1);
}

}  // namespace
