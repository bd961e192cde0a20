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
#include <atomic>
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

// A peer record of handle 1 with a transaction limit of 8000, features
// 0x21, the attributes word 5 and a first feature property pair (6, 0x2a).
std::string peerRecord() {
    std::vector<uint8_t> record(168, 0);
    record[0] = 1;
    record[72] = 0x21;
    record[76] = 5;
    record[80] = 6;
    record[84] = 0x2a;
    record[154] = 8000 & 0xFF;
    record[155] = 8000 >> 8;
    return port::yqakit::toHex(record.data(), record.size());
}

class FakeHost {
public:
    explicit FakeHost(const std::string &path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(listener_, kClients) != 0) {
            ADD_FAILURE() << "cannot listen at " << path;
            return;
        }
        accepter_ = std::thread([this] { accept(); });
    }
    ~FakeHost() {
        shutdown(listener_, SHUT_RDWR);
        if (accepter_.joinable()) accepter_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : clients_)
                if (fd >= 0) shutdown(fd, SHUT_RDWR);
        }
        for (std::thread &t : servers_) t.join();
        close(listener_);
    }
    // A line to the first client, or to the client that connected `which`th.
    void send(const std::string &line, size_t which = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (which < clients_.size()) port::yqakit::writeLine(clients_[which], line);
    }
    // Whether a call with these first words came.
    bool called(const std::string &start) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(calls_.begin(), calls_.end(), [&](const std::string &c) { return c.rfind(start, 0) == 0; });
    }

private:
    static constexpr int kClients = 2;

    void accept() {
        for (int i = 0; i < kClients; ++i) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard<std::mutex> lock(mutex_);
            clients_.push_back(fd);
            port::yqakit::writeLine(fd, "! registered " + std::to_string(i + 1));
            servers_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        port::yqakit::LineReader reader(fd);
        for (std::string request; reader.next(request);) {
            const std::vector<std::string> w = port::yqakit::words(request);
            if (w.size() < 2) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(request.substr(request.find(' ') + 1));
            // One peer is known; every other call succeeds.
            port::yqakit::writeLine(fd, "= " + w[0] + (w[1] == "peers" ? " 1 " + peerRecord() : " 0"));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        auto self = std::find(clients_.begin(), clients_.end(), fd);
        *self = -1;
        close(fd);
    }

    int listener_ = -1;
    std::thread accepter_;
    std::mutex mutex_;  // below, and each client's writes
    std::vector<int> clients_;  // -1 once gone
    std::vector<std::thread> servers_;
    std::vector<std::string> calls_;
};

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
    void state(int value, size_t client = 0) {
        host->send("! state " + std::to_string(value) + " 0 " + peerRecord(), client);
    }
    size_t count(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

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

// The description line reads each of the peer's fields from its record.
TEST_F(KitPeerStateTest, ThePeersDescriptionShowsItsRecord) {
    commands->run({"get"});
    EXPECT_TRUE(printedStart("PeerIdx=0, Peer=0x"));
    std::lock_guard<std::mutex> lock(mutex);
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string &l) { return l.rfind("PeerIdx=0, ", 0) == 0; });
    ASSERT_NE(line, lines.end());
    EXPECT_NE(line->find(", State=2, Name=, Serial Number=, Device Type=, Product=0, Attributes=0x05, Features=0x21, "
                         "Feature Properties=0x2a, Transaction Limit=8000, Needs assistand override=0, Needs setup=0"),
              std::string::npos)
        << *line;
}

// The first client's callbacks call the current client (the second) for
// each peer that connects, while the second is deregistered: the freeing
// waits for the call under way, and later callbacks find no client to call.
TEST_F(KitPeerStateTest, DeregisteringAClientOtherCallbacksCallIsSafe) {
    commands->run({"reg"});
    ASSERT_TRUE(printedStart("Registered: Client[1]="));
    std::atomic<bool> freed{false};
    std::thread events([&] {
        // Events keep coming until the client is freed, so that callbacks run throughout.
        constexpr int kMostEvents = 20000;
        for (int i = 0; i < kMostEvents && !freed; ++i) state(YQAKIT_PEER_CONNECTED, 0);
    });
    ASSERT_TRUE(
        port::testing::eventually([&] { return count("PeerStateChanged: new state=CONNECTED, PeerIdx=0") > 2; }));
    commands->run({"dereg"});
    freed = true;
    events.join();
    EXPECT_TRUE(saw("Deregistered"));
    EXPECT_TRUE(saw("dereg success"));
    commands->run({"getclient"});
    EXPECT_TRUE(saw("Client 1 Unregistered"));
}

}  // namespace
}  // namespace yqakittest
