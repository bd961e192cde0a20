// A client's handle against its freeing: a host at the kit socket that takes
// each call and never answers, so that a call stays under way as long as
// the test wants.
#include "ujo_yqakit.h"

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "port/yqakit/wire.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class SilentHost {
public:
    explicit SilentHost(const std::string &path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener_, 4) != 0) {
            ADD_FAILURE() << "cannot listen at " << path;
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentHost() {
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : connections_) shutdown(fd, SHUT_RDWR);
        }
        for (std::thread &t : servers_) t.join();
        for (int fd : connections_) close(fd);
        close(listener_);
    }
    size_t calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    void serve() {
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            port::yqakit::writeLine(fd, "! registered 1");
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(fd);
            servers_.emplace_back([this, fd] { take(fd); });
        }
    }
    void take(int fd) {
        port::yqakit::LineReader reader(fd);
        for (std::string request; reader.next(request);) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++calls_;
        }
    }

    int listener_ = -1;
    std::thread thread_;
    std::mutex mutex_;  // below
    std::vector<int> connections_;
    std::vector<std::thread> servers_;
    size_t calls_ = 0;
};

class KitClientLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root.at("/dev/socket"));
        host = std::make_unique<SilentHost>(root.at(port::yqakit::kDefaultSocket));
    }
    port::testing::TempRoot root{"yqakitlife"};
    std::unique_ptr<SilentHost> host;
};

// Every call with the handle of a freed client fails; none reads freed memory.
TEST_F(KitClientLifetimeTest, AFreedClientsHandleIsRefused) {
    ujoYqaKitClient_t *client = ujoYqaKit_client_init(nullptr, nullptr);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(ujoYqaKit_client_deinit(client), 0);

    int state = 0;
    uint16_t limit = 0;
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t data[1] = {7};
    ujoYqaKitPeer_t *peer = nullptr;
    EXPECT_EQ(ujoYqaKit_getPeerCount(client), -1);
    EXPECT_EQ(ujoYqaKit_getPeerstate(client, nullptr, &state), -1);
    EXPECT_EQ(ujoYqaKit_getPeerTransactionLimit(client, nullptr, &limit), -1);
    EXPECT_EQ(ujoYqaKit_peerAvailable(client, 0, address, 0, nullptr), -1);
    EXPECT_EQ(ujoYqaKit_connect(client, nullptr), -1);
    EXPECT_EQ(ujoYqaKit_sendData(client, nullptr, 1, data, 1, nullptr), -1);
    EXPECT_EQ(ujoYqaKit_getDiscoveredPeer(client, "00000000000000000000000000", &peer), -1);
    EXPECT_EQ(ujoYqaKit_getNumberOfClients(client), -1);
    EXPECT_EQ(ujoYqaKit_client_deinit(client), -1);  // freed once only
    EXPECT_EQ(host->calls(), 0u);
}

// The clients alive are counted until they are freed.
TEST_F(KitClientLifetimeTest, ClientsAreCountedWhileAlive) {
    ujoYqaKitClient_t *first = ujoYqaKit_client_init(nullptr, nullptr);
    ujoYqaKitClient_t *second = ujoYqaKit_client_init(nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ujoYqaKit_getNumberOfClients(first), 2);
    ASSERT_EQ(ujoYqaKit_client_deinit(second), 0);
    EXPECT_EQ(ujoYqaKit_getNumberOfClients(first), 1);
    EXPECT_EQ(ujoYqaKit_getNumberOfClients(second), -1);
    ASSERT_EQ(ujoYqaKit_client_deinit(first), 0);
}

// A call under way on another thread ends when the client is freed, and the
// freeing waits for it: the calling thread never touches the freed client.
TEST_F(KitClientLifetimeTest, FreeingWaitsForTheCallsUnderWay) {
    constexpr int kCallers = 3;
    ujoYqaKitClient_t *client = ujoYqaKit_client_init(nullptr, nullptr);
    ASSERT_NE(client, nullptr);
    std::atomic<int> results[kCallers];
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        results[i] = 0;
        callers.emplace_back([&, i] { results[i] = ujoYqaKit_getPeerCount(client); });
    }
    ASSERT_TRUE(port::testing::eventually([&] { return host->calls() == static_cast<size_t>(kCallers); }));
    EXPECT_EQ(ujoYqaKit_client_deinit(client), 0);
    for (std::thread &t : callers) t.join();
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(results[i], -1) << "caller " << i;
}

}  // namespace
