// Aligned buffers, and the process end when storage cannot be had.
#include <gtest/gtest.h>
#include <ujo_log.h>
#include <unistd.h>

#include <string>

#include "port/testing/child.h"
#include "voxdsp/aligned_buffer.h"

using namespace voxdsp;
using port::testing::Child;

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

// Writes the child's log lines to `fd`, so the parent can read them.
void sinkToFd(int level, const char *tag, const char *text, void *context) {
    std::string line = std::string(tag) + ": " + text;
    ssize_t written = write(*static_cast<int *>(context), line.data(), line.size());
    (void)written;
}

std::string runChild(const std::function<void()> &body, int *exitCode) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    Child child([&] {
        close(fds[0]);
        ujoLog_setLevel(0);
        ujoLog_setSink(sinkToFd, &fds[1]);
        body();
        return 99;
    });
    close(fds[1]);
    *exitCode = child.wait();
    std::string output;
    char chunk[512];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    return output;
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
        int code = 0;
        std::string output = runChild(c.body, &code);
        EXPECT_EQ(code, 1) << output;
        EXPECT_NE(output.find(std::string("VIZIVORA: ") + c.message), std::string::npos) << output;
    }
}

}  // namespace
