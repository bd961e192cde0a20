// What the program does when the kit tells of a peer's state: a stand-in
// host at the kit socket answers every call with success, records the calls
// and sends the events a test gives it.
#include "commands.h"

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "port/yqakit/wire.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yqakittest {
namespace {

using Lines = std::vector<std::string>;

class FakeHost {
public:
    explicit FakeHost(const std::string &path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener_, 2) != 0) {
            ADD_FAILURE() << "cannot listen at " << path;
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeHost() {
        shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (client_ >= 0) shutdown(client_, SHUT_RDWR);
        }
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    void send(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex_);
        port::yqakit::writeLine(client_, line);
    }
    // Whether a call with these first words came.
    bool called(const std::string &start) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(calls_.begin(), calls_.end(), [&](const std::string &c) { return c.rfind(start, 0) == 0; });
    }

private:
    void serve() {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            client_ = fd;
            port::yqakit::writeLine(fd, "! registered 1");
        }
        port::yqakit::LineReader reader(fd);
        for (std::string request; reader.next(request);) {
            const std::vector<std::string> w = port::yqakit::words(request);
            if (w.size() < 2) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(request.substr(request.find(' ') + 1));
            port::yqakit::writeLine(fd, "= " + w[0] + " 0");
        }
        std::lock_guard<std::mutex> lock(mutex_);
        close(fd);
        client_ = -1;
    }

    int listener_ = -1;
    int client_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A peer record of handle 1 with a transaction limit of 8000.
std::string peerRecord() {
    std::vector<uint8_t> record(168, 0);
    record[0] = 1;
    record[154] = 8000 & 0xFF;
    record[155] = 8000 >> 8;
    return port::yqakit::toHex(record.data(), record.size());
}

class KitPeerStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root.at("/dev/socket"));
        host = std::make_unique<FakeHost>(root.at(port::yqakit::kDefaultSocket));
        commands = std::make_unique<KitCommands>([this](const std::string &line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        });
        commands->run({"reg"});
        ASSERT_TRUE(saw("reg success"));
    }
    // The client goes before its host.
    void TearDown() override { commands.reset(); }
    bool saw(const std::string &line) {
        return port::testing::eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    bool printedStart(const std::string &start) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(start, 0) == 0; });
    }
    void state(int value) { host->send("! state " + std::to_string(value) + " 0 " + peerRecord()); }

    port::testing::TempRoot root{"yqakitpeer"};
    std::unique_ptr<FakeHost> host;
    std::mutex mutex;
    Lines lines;
    std::unique_ptr<KitCommands> commands;
};

TEST_F(KitPeerStateTest, AConnectedPeerGetsTheFitnessClient) {
    state(YQAKIT_PEER_CONNECTED);
    ASSERT_TRUE(saw("PeerStateChanged: new state=CONNECTED, PeerIdx=0"));
    EXPECT_TRUE(port::testing::eventually([&] { return host->called("fitness 1 0 1"); }));
}

TEST_F(KitPeerStateTest, APeerThatLeavesTakesTheUpdateUnderWayWithIt) {
    state(YQAKIT_PEER_CONNECTED);
    ASSERT_TRUE(saw("PeerStateChanged: new state=CONNECTED, PeerIdx=0"));
    commands->run({"fw_update"});
    ASSERT_TRUE(saw("fw_update success"));
    state(YQAKIT_PEER_DISCONNECTED);
    ASSERT_TRUE(saw("PeerStateChanged: new state=DISCONNECTED, PeerIdx=0"));
    // The peer's answer to the update's first request comes too late: no update starts.
    host->send("! fwprefs 1 0 1 4d594657");  // one component, "MYFW"
    ASSERT_TRUE(saw("onFirmwareUpdatePreferences: peerIdx=0, unsupported=0 component_count=1"));
    EXPECT_TRUE(saw("onFirmwareUpdatePreferences: index=0, name=MYFW"));
    EXPECT_FALSE(printedStart("Start FW update"));

    // Without the peer leaving, the same answer starts it.
    commands->run({"fw_update"});
    host->send("! fwprefs 1 0 1 4d594657");  // one component, "MYFW"
    EXPECT_TRUE(port::testing::eventually([&] { return printedStart("Start FW update"); }));
}

}  // namespace
}  // namespace yqakittest
