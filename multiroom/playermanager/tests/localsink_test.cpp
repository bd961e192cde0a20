// The in-memory local sink: bytes read across buffer boundaries, each
// producer's completion once its bytes are consumed, and close and stop
// waking a reader that waits.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "oxad/InMemoryLocalSink.h"

namespace Oxad {
namespace {

const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

TEST(InMemoryLocalSinkTest, ReadsAcrossBuffersAndCompletesConsumedOnes) {
    InMemoryLocalSink sink("TranscoderLocalSink1");
    const std::string a = "abcde", b = "fgh", c = "ijklmnop";
    std::vector<std::string> done;
    sink.newData(bytes(a), int(a.size()), [&] { done.push_back("a"); });
    sink.newData(bytes(b), int(b.size()), [&] { done.push_back("b"); });
    sink.newData(bytes(c), int(c.size()), [&] { done.push_back("c"); });
    EXPECT_EQ(16u, sink.size());
    unsigned char out[16] = {0};
    ASSERT_EQ(7, sink.readData(out, 7));
    EXPECT_EQ("abcdefg", std::string(reinterpret_cast<char *>(out), 7));
    EXPECT_EQ(std::vector<std::string>({"a"}), done);
    ASSERT_EQ(9, sink.readData(out, 9));
    EXPECT_EQ("hijklmnop", std::string(reinterpret_cast<char *>(out), 9));
    EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), done);
    EXPECT_EQ(0u, sink.size());
}

// A reader blocked for more bytes than there are: close lets it return
// with what it has, then 0; stop returns at once and releases what is
// queued; nothing is queued afterwards, the completion running at once.
TEST(InMemoryLocalSinkTest, CloseAndStopWakeAWaitingReader) {
    InMemoryLocalSink closing("closing");
    const std::string head = "xyz";
    closing.newData(bytes(head), 3, [] {});
    auto reader = std::async(std::launch::async, [&] {
        unsigned char out[10];
        return closing.readData(out, 10);
    });
    closing.close();
    EXPECT_EQ(3, reader.get());
    unsigned char out[4];
    EXPECT_EQ(0, closing.readData(out, 4));

    InMemoryLocalSink stopping("stopping");
    std::atomic<int> released{0};
    stopping.newData(bytes(head), 3, [&] { ++released; });
    auto blocked = std::async(std::launch::async, [&] {
        unsigned char buffer[10];
        stopping.readData(buffer, 3);
        return stopping.readData(buffer, 10);
    });
    stopping.stop();
    EXPECT_EQ(0, blocked.get());
    EXPECT_EQ(1, released.load());
    EXPECT_EQ(0, stopping.newData(bytes(head), 3, [&] { ++released; }));
    EXPECT_EQ(2, released.load());
}

// Buffers still queued when the sink goes are released with it.
TEST(InMemoryLocalSinkTest, DestructionReleasesQueuedBuffers) {
    int released = 0;
    {
        InMemoryLocalSink sink("gone");
        const std::string s = "12345";
        sink.newData(bytes(s), 5, [&] { ++released; });
        unsigned char out[2];
        sink.readData(out, 2);
        EXPECT_EQ(0, released);
    }
    EXPECT_EQ(1, released);
}

}  // namespace
}  // namespace Oxad
