/*
 * Drives the command port over real loopback connections. A CommandPort serves its sockets on a
 * thread of its own and puts what they send into a message queue, which the tests read in place of
 * the program. Answers go the other way through broadcast, which sends each served connection a
 * block of kMessageSize bytes. The fixture creates the queue before the port and deletes it after
 * the port.
 */
#include "command_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "port/testing/eventually.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace yqakittest {
namespace {

// Storage handed to the queue by the caller; it must outlive the queue.
constexpr size_t kQueueRoom = 5120;
constexpr uint32_t kWaitMs = 5000;

// Returns a connected socket that the caller closes, or -1 when the connection is refused, which
// one test uses to show that the server has gone.
int connectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void sendText(int fd, const std::string &text) { ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size()); }

// A broadcast arrives as a whole block padded after its text, so this collects kMessageSize bytes
// before cutting at the first NUL.
std::string readBlock(int fd) {
    char block[kMessageSize];
    size_t got = 0;
    // TCP may deliver a block in pieces, so one read is not enough.
    while (got < sizeof block) {
        const ssize_t n = read(fd, block + got, sizeof block - got);
        if (n <= 0) return "<closed>";
        got += static_cast<size_t>(n);
    }
    return std::string(block, strnlen(block, sizeof block));
}

class CommandPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ujoMq_create(room, sizeof room, kMessageSize, &queue), 0);
        port = std::make_unique<CommandPort>(queue);
        ASSERT_TRUE(port->start(0));
        // Port 0 lets the system choose a free one. It becomes known some time after start
        // returns, so connecting has to wait for it.
        ASSERT_TRUE(port::testing::eventually([&] { return port->boundPort() != 0; }, std::chrono::seconds(5)));
    }
    void TearDown() override {
        // The port goes first, because its thread uses the queue.
        port.reset();
        ujoMq_delete(queue);
    }
    // The next queued message, "" when none came.
    std::string next() {
        // Cut with strnlen, since a full message may have no terminator.
        char message[kMessageSize] = {};
        if (ujoMq_getTimeout(queue, message, kWaitMs) != 0) return "";
        return std::string(message, strnlen(message, sizeof message));
    }

    char room[kQueueRoom];
    ujoMq_t queue = nullptr;
    std::unique_ptr<CommandPort> port;
};

TEST_F(CommandPortTest, QueuesWhatEachConnectionSendsAndBroadcastsBlocks) {
    const int a = connectTo(port->boundPort());
    const int b = connectTo(port->boundPort());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    sendText(a, "help\n");
    // Waiting for each message before the next is sent fixes the order between the two
    // connections.
    EXPECT_EQ(next(), "help\n");
    sendText(b, "get\n");
    EXPECT_EQ(next(), "get\n");
    port->broadcast("count of peers=0");
    EXPECT_EQ(readBlock(a), "count of peers=0");
    EXPECT_EQ(readBlock(b), "count of peers=0");

    // An over-long line arrives in several messages; nothing of it is lost.
    const std::string longLine = std::string(1500, 'x') + "\n";
    sendText(a, longLine);
    std::string joined;
    // The bound on rounds ends the loop when pieces stop coming; otherwise an empty result from
    // next() would repeat without end.
    for (int i = 0; i < 10 && joined.size() < longLine.size(); ++i) {
        const std::string piece = next();
        EXPECT_LT(piece.size(), kMessageSize);
        joined += piece;
    }
    EXPECT_EQ(joined, longLine);
    close(a);
    close(b);
}

// All four connects succeed, as the system completes them even for a connection the server doesn't
// serve.
TEST_F(CommandPortTest, AFourthConnectionIsHeldButNotServed) {
    int fds[4];
    for (int &fd : fds) {
        fd = connectTo(port->boundPort());
        ASSERT_GE(fd, 0);
    }
    // The first three are served in turn; the fourth waits unread.
    for (int i = 0; i < 3; ++i) {
        sendText(fds[i], "c" + std::to_string(i));
        EXPECT_EQ(next(), "c" + std::to_string(i));
    }
    sendText(fds[3], "never");
    sendText(fds[0], "after");
    // The text "never" was sent first, so getting "after" here shows that the fourth connection
    // was not read.
    EXPECT_EQ(next(), "after");
    for (int fd : fds) close(fd);
}

TEST_F(CommandPortTest, ExitFromAnyConnectionEndsTheServer) {
    const int a = connectTo(port->boundPort());
    const int b = connectTo(port->boundPort());
    sendText(b, "exit\n");
    EXPECT_EQ(next(), "exit\n");
    // Returns once the server thread has ended, so the refused connection below doesn't race with
    // the shutdown.
    port->join();  // the thread ended
    EXPECT_LT(connectTo(port->boundPort()), 0);
    close(a);
    close(b);
}

// A failed bind shows up on the queue, as start itself still returns true. Whoever reads the queue
// then sees an ordinary "exit" and ends.
TEST(CommandPortFailure, APortThatCannotBeServedQueuesExit) {
    char room[kQueueRoom];
    ujoMq_t queue = nullptr;
    ASSERT_EQ(ujoMq_create(room, sizeof room, kMessageSize, &queue), 0);
    CommandPort first(queue);
    ASSERT_TRUE(first.start(0));
    ASSERT_TRUE(port::testing::eventually([&] { return first.boundPort() != 0; }, std::chrono::seconds(5)));
    // A second listener on the same port cannot bind it.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(first.boundPort());
    // Confirms first that the port really is taken, so the failure of the second server below has
    // a known cause.
    ASSERT_NE(bind(holder, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(holder);
    {
        CommandPort second(queue);
        ASSERT_TRUE(second.start(first.boundPort()));
        // After this join the second thread has ended, so its message must already be queued.
        second.join();
    }
    char message[kMessageSize] = {};
    ASSERT_EQ(ujoMq_getTimeout(queue, message, kWaitMs), 0);
    EXPECT_STREQ(message, "exit");
    // The first server still runs and must be told to exit, or the join below would not return.
    const int fd = connectTo(first.boundPort());
    sendText(fd, "exit");
    ASSERT_EQ(ujoMq_getTimeout(queue, message, kWaitMs), 0);
    first.join();
    close(fd);
    ujoMq_delete(queue);
}

}  // namespace
}  // namespace yqakittest
