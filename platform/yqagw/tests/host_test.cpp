// yqagw_host with the real libujo_yqagw: an accessory on a loopback link
// goes through its set-up exchange, and the device table outlives the host.
#include "link_accessory.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

constexpr std::array<uint8_t, 6> kAddress = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

int connectTo(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root.at("/dev/socket"));
        script = root.writeFile("/script",
                                "# one accessory on BLE\nadapter 0 1\noffer 0 02:00:00:00:00:01\nconnect 1\n");
    }
    std::unique_ptr<port::testing::Process> startHost() {
        return std::make_unique<port::testing::Process>(
            std::vector<std::string>{YQAGW_HOST, "--library", YQAGW_LIBRARY, "--script", script});
    }

    port::testing::TempRoot root{"yqahost"};
    std::string script;
};

TEST_F(HostTest, AccessoryOnALoopbackLinkBecomesAvailableAndIsKept) {
    auto host = startHost();
    EXPECT_EQ(host->waitLine("ready"), "ready devices=1");  // offered by the script
    const int fd = connectTo(root.at("/dev/socket/yqagw_links"));
    ASSERT_GE(fd, 0);
    {
        yqagw::LinkAccessory::Settings settings;
        settings.address = kAddress;
        yqagw::LinkAccessory accessory(fd, settings);
        accessory.start();
        EXPECT_EQ(host->waitLine("state"), "state 1 4 0");  // connected for the host's client
        EXPECT_EQ(accessory.commands(), (std::vector<uint32_t>{20, 21, 28}));
    }
    EXPECT_EQ(host->waitLine("state"), "state 1 2 0");  // the accessory left
    host->kill(SIGTERM);

    // A restarted host still knows the accessory (its handle and name).
    root.writeFile("/script", "adapter 0 1\n");
    auto again = startHost();
    EXPECT_EQ(again->waitLine("ready"), "ready devices=1");
}

TEST_F(HostTest, ScriptedAdvertisementReachesTheScanningClient) {
    // Service data of 0xFE2D for product 0x1234, product type 2.
    root.writeFile("/script",
                   "adapter 0 1\nscan\nadvert 0 02:00:00:00:00:09 -40 02010603032dfe0e162dfe3412000200000000000000\n");
    auto host = startHost();
    // Printed by the dispatcher thread, before or after the ready line.
    EXPECT_EQ(host->waitLine("discovered"), "discovered 02000000000934120200000001");
}

TEST_F(HostTest, RefusesBadScriptLines) {
    for (const char *line : {"adapter 7 1\n", "offer 0 02:00:00\n", "advert 0 02:00:00:00:00:09 -40 0g\n",
                             "connect 300\n", "launch 1\n"}) {
        SCOPED_TRACE(line);
        root.writeFile("/script", line);
        auto host = startHost();
        const int status = host->wait(std::chrono::milliseconds(5000));
        ASSERT_NE(status, port::testing::Process::kNotEnded);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

}  // namespace
