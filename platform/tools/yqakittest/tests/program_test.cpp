// The program as a daemon on its TCP port, with yqagw_host and the
// accessory simulator behind the kit.
#include "command_port.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using port::testing::Process;

// A port no one serves now (the kernel's choice).
uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size);
    close(fd);
    return ntohs(addr.sin_port);
}

int connectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // A bound on each read, so that a line that never comes fails the test.
    const timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    return -1;
}

// The next 1024-byte block's text, "<closed>" at the end of the connection.
std::string readBlock(int fd) {
    char block[yqakittest::kMessageSize];
    size_t got = 0;
    while (got < sizeof block) {
        const ssize_t n = read(fd, block + got, sizeof block - got);
        if (n <= 0) return "<closed>";
        got += static_cast<size_t>(n);
    }
    return std::string(block, strnlen(block, sizeof block));
}

// Blocks up to "Done"; the lines before it but the client-state callback's
// (which may come at any time after reg).
std::vector<std::string> untilDone(int fd) {
    std::vector<std::string> lines;
    for (std::string line; (line = readBlock(fd)) != "Done" && line != "<closed>";)
        if (line.rfind("ClientStateChanged:", 0) != 0) lines.push_back(line);
    return lines;
}

// Reads blocks until one holds `line`; false at the end of the connection
// or when nothing came for the read time-out.
bool readUntil(int fd, const std::string &line) {
    for (std::string got; (got = readBlock(fd)) != "<closed>";)
        if (got == line) return true;
    return false;
}

void say(int fd, const std::string &text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// More than one argument ends the program at once, before it forks.
TEST(KitTestProgram, TwoArgumentsEndWithOne) {
    Process program({YQAKITTEST, "12351", "extra"});
    const int status = program.wait(std::chrono::milliseconds(10000));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(KitTestProgram, DaemonServesTwoConnectionsAndEndsOnExit) {
    port::testing::TempRoot root{"yqakitprog"};
    std::filesystem::create_directories(root.at("/dev/socket"));
    const std::string script = root.writeFile("/script", "adapter 0 1\noffer 0 02:00:00:00:00:01\nconnect 1\n");
    Process host({YQAGW_HOST, "--library", YQAGW_LIBRARY, "--script", script});
    ASSERT_EQ(host.waitLine("ready"), "ready devices=1");
    Process sim({"/usr/bin/python3", YQASIM, "--once", "--echo", "--protoc", PROTOC});
    ASSERT_EQ(host.waitLine("state"), "state 1 4 0");

    const uint16_t port = freePort();
    // Ends the daemon even when a check fails on the way (it may still be
    // starting when the parent's check fails).
    struct Ender {
        uint16_t port;
        bool ended = false;  // the test ended it itself
        ~Ender() {
            if (ended) return;
            int fd = -1;
            port::testing::eventually([&] { return (fd = connectTo(port)) >= 0; }, std::chrono::seconds(2));
            if (fd < 0) return;
            if (write(fd, "exit", 4) < 0) {
            }
            close(fd);
        }
    } ender{port, false};
    Process starter({YQAKITTEST, std::to_string(port)});
    // The parent leaves once the daemon runs.
    const int status = starter.wait(std::chrono::milliseconds(10000));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int a = -1;
    ASSERT_TRUE(port::testing::eventually([&] { return (a = connectTo(port)) >= 0; }, std::chrono::seconds(5)));
    const int b = connectTo(port);
    ASSERT_GE(b, 0);

    say(a, "get_peer_count");
    // Without a registered client the kit call fails; both sockets get every block.
    EXPECT_EQ(untilDone(a), (std::vector<std::string>{"get_peer_count failure"}));
    EXPECT_EQ(untilDone(b), (std::vector<std::string>{"get_peer_count failure"}));
    say(b, "reg");
    // The client-state callback may print among these lines.
    const auto reg = untilDone(a);
    EXPECT_TRUE(std::any_of(reg.begin(), reg.end(),
                            [](const std::string &l) { return l.rfind("Registered: Client[0]=", 0) == 0; }));
    EXPECT_NE(std::find(reg.begin(), reg.end(), "reg success"), reg.end());
    untilDone(b);
    // 21 tokens are refused.
    say(a, "a b c d e f g h i j k l m n o p q r s t u");
    EXPECT_EQ(untilDone(a), (std::vector<std::string>{"Unknown command"}));
    // Through the kit and yqagw_host to the accessory, which echoes; both sockets get the callback's line.
    say(a, "connect");
    ASSERT_TRUE(readUntil(a, "PeerStateChanged: new state=CONNECTED, PeerIdx=0"));
    say(a, "send 1 hello");
    EXPECT_EQ(sim.waitLine("data", std::chrono::milliseconds(30000)), "data 1 5");
    const std::string echo = "DataReceived: Length=5, PeerIdx=0, Stream=1 Data=hello";
    EXPECT_TRUE(readUntil(a, echo));
    EXPECT_TRUE(readUntil(b, echo));
    say(b, "exit");
    ender.ended = true;
    for (std::string line; (line = readBlock(a)) != "<closed>";) {
    }
    close(a);
    close(b);
}

}  // namespace
