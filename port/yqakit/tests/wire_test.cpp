#include "port/yqakit/wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

using port::yqakit::fromHex;
using port::yqakit::LineReader;

TEST(KitWire, HexBothWaysAndItsRefusals) {
    const std::vector<uint8_t> bytes = {0x00, 0x7f, 0x80, 0xff};
    std::vector<uint8_t> back;
    ASSERT_TRUE(fromHex(port::yqakit::toHex(bytes.data(), bytes.size()), back));
    EXPECT_EQ(back, bytes);
    EXPECT_TRUE(fromHex("AbCd", back));
    EXPECT_EQ(back, (std::vector<uint8_t>{0xab, 0xcd}));
    for (const char *bad : {"a", "0g", "+1", "1 "}) EXPECT_FALSE(fromHex(bad, back)) << bad;
}

TEST(KitWire, LinesAcrossReadsAndAnOverLongLine) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_TRUE(port::yqakit::writeLine(fds[0], "1 peers"));
    ASSERT_TRUE(port::yqakit::writeLine(fds[0], "2 connect 3"));
    LineReader reader(fds[1]);
    std::string line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "1 peers");
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(port::yqakit::words(line), (std::vector<std::string>{"2", "connect", "3"}));
    // A line longer than the longest message is refused, not buffered forever.
    std::thread writer([fd = fds[0]] { port::yqakit::writeLine(fd, std::string(port::yqakit::kMaxLine + 2, 'a')); });
    EXPECT_FALSE(reader.next(line));
    shutdown(fds[1], SHUT_RDWR);
    writer.join();
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
