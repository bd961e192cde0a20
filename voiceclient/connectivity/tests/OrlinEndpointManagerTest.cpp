// "QVXEndpoint" as other processes meet it: busctl on a private D-Bus and
// a peer on the socket IPC; the connection reaction on a recording power
// resource and gateway.
#include <gtest/gtest.h>

#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "vantor/connectivity/OrlinEndpointManager.h"
#include "vantorapp/DeviceProp.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace corvane {
namespace vantorApp {
namespace {

using Status = OrlinEndpointManager::Status;
using Reason = OrlinEndpointManager::ChangedReason;
constexpr const char* kService = "com.corvane.vantor";

class Gateway : public OrlinEndpointManager::GatewayManager {
public:
    bool setQVXGatewayAssigner(std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::QVXGatewayAssignerInterface>) override {
        return true;
    }
    std::string getGatewayURL() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++reads;
        return url;
    }
    bool setGatewayURL(const std::string& value) override {
        std::lock_guard<std::mutex> lock(mutex);
        url = value;
        sets.push_back(value);
        return true;
    }
    void addObserver(std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::QVXGatewayObserverInterface>) override {}
    void removeObserver(std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::QVXGatewayObserverInterface>) override {}
    std::mutex mutex;
    std::string url = "orlin.example:443";
    std::vector<std::string> sets;
    int reads = 0;
};

class Power : public util::PowerResourceWrapper {
public:
    void acquirePowerResource() override { acquired = true, ++acquires; }
    void acquirePowerResource(std::chrono::milliseconds) override { acquirePowerResource(); }
    void releasePowerResource() override { acquired = false, ++releases; }
    bool isPowerResourceAcquired() override { return acquired; }
    bool getIsRefCounted() override { return false; }
    uint64_t timeSinceLastResumeMS() override { return 0; }
    int64_t timeSinceLastPartialMS(unsigned*, unsigned) override { return 0; }
    bool acquired = false;
    int acquires = 0, releases = 0;
};

std::string busctl(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--system", "call", kService, "/default", kService};
    all.insert(all.end(), args.begin(), args.end());
    return port::testing::runProgram("/usr/bin/busctl", all, "", true).output;
}

class OrlinEndpointManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.makeDir("/dev/vipc");
        vipc = util::VipcWrapper::getInstance(kService);
        ASSERT_TRUE(vipc && vipc->initServer(10));
        mipc = util::MipcWrapper::create(kService);
        ASSERT_TRUE(mipc);
        manager = OrlinEndpointManager::create(vipc, mipc, gateway, power);
        ASSERT_TRUE(manager);
    }
    std::string ask(port::testing::Process& peer, const std::string& line) {
        std::string answer;
        if (!peer.writeLine(line) || !peer.readLine(answer)) return "no answer";
        return answer;
    }

    port::testing::TempRoot root{"oem"};
    std::shared_ptr<util::VipcWrapper> vipc;
    std::shared_ptr<util::MipcWrapper> mipc;
    std::shared_ptr<Gateway> gateway = std::make_shared<Gateway>();
    std::shared_ptr<Power> power = std::make_shared<Power>();
    std::shared_ptr<OrlinEndpointManager> manager;
};

TEST_F(OrlinEndpointManagerTest, OtherProcessesReadAndSetTheEndpointAsHttps) {
    // Taken from the gateway at start, made https.
    EXPECT_EQ(gateway->sets, std::vector<std::string>{"https://orlin.example:443"});
    EXPECT_EQ(QVXEndpoint::s_currentQVXEndpoint, "https://orlin.example:443");
    EXPECT_EQ(busctl({"getQVXEndpointStr"}), "us 0 \"https://orlin.example:443\"\n");

    const struct {
        const char* written;
        const char* endpoint;
    } cases[] = {{"eu.orlin.example", "https://eu.orlin.example"},
                 {"https://na.orlin.example", "https://na.orlin.example"},
                 {"http://fe.orlin.example", "https://http://fe.orlin.example"},
                 {"fe.example/?u=https://x", "https://fe.example/?u=https://x"}};
    for (const auto& c : cases) {
        EXPECT_EQ(busctl({"setQVXEndpointStr", "s", c.written}), "u 0\n") << c.written;
        EXPECT_EQ(gateway->url, c.endpoint);
        EXPECT_EQ(QVXEndpoint::s_currentQVXEndpoint, c.endpoint);
    }
    // An empty value is refused and changes nothing.
    EXPECT_NE(busctl({"setQVXEndpointStr", "s", ""}), "u 0\n");
    EXPECT_EQ(gateway->url, "https://fe.example/?u=https://x");

    port::testing::Process peer({VC_VIPC_PEER});
    std::string ready;
    ASSERT_TRUE(peer.readLine(ready));
    ASSERT_EQ(ready, "READY");
    EXPECT_EQ(ask(peer, "setstr QVXEndpoint as.orlin.example"), "ok");
    EXPECT_EQ(gateway->url, "https://as.orlin.example");
    EXPECT_EQ(ask(peer, "getstr QVXEndpoint"), "value https://as.orlin.example");
    EXPECT_EQ(busctl({"getQVXEndpointStr"}), "us 0 \"https://as.orlin.example\"\n");
    // Longer than the first buffer the bus library hands the getter: the
    // getter answers 10 with the length it needs, and the library asks again
    // with that much room.
    const std::string longUrl = "https://" + std::string(300, 'a') + ".example";
    gateway->url = longUrl;
    EXPECT_EQ(busctl({"getQVXEndpointStr"}), "us 0 \"" + longUrl + "\"\n");
    EXPECT_EQ(ask(peer, "getstr QVXEndpoint"), "value " + longUrl);
    // The getters answer what the gateway holds now; without one they fail.
    gateway->url = "";
    EXPECT_EQ(ask(peer, "getstr QVXEndpoint"), "fail");
    EXPECT_NE(busctl({"getQVXEndpointStr"}).rfind("us 0", 0), 0u);
}

TEST_F(OrlinEndpointManagerTest, AnEndpointChangeKeepsTheDeviceAwakeUntilConnectedAndTakesTheNewGateway) {
    const int readsAtStart = gateway->reads;
    manager->onConnectionStatusChanged(Status::CONNECTED, Reason::SUCCESS);  // no change pending
    EXPECT_EQ(gateway->reads, readsAtStart);
    EXPECT_EQ(power->acquires, 1);
    EXPECT_EQ(power->releases, 1);

    manager->onConnectionStatusChanged(Status::DISCONNECTED, Reason::SERVER_ENDPOINT_CHANGED);
    gateway->url = "https://moved.orlin.example";  // the service moved it
    manager->onConnectionStatusChanged(Status::PENDING, Reason::NONE);
    EXPECT_TRUE(power->acquired);
    EXPECT_EQ(power->acquires, 2);  // once for the whole reconnection
    manager->onConnectionStatusChanged(Status::CONNECTED, Reason::SUCCESS);
    EXPECT_EQ(gateway->reads, readsAtStart + 1);
    EXPECT_EQ(QVXEndpoint::s_currentQVXEndpoint, "https://moved.orlin.example");
    EXPECT_FALSE(power->acquired);
    EXPECT_EQ(power->releases, 2);

    // One counter per change, named after its reason (written by the
    // metrics queue in its own time).
    const std::map<std::string, int64_t> expected{{"SERVER_ENDPOINT_CHANGED", 1}, {"SUCCESS", 2}, {"NONE", 1}};
    std::map<std::string, int64_t> sums;
    EXPECT_TRUE(port::testing::eventually([&] {
        sums.clear();
        for (const auto& event : port::metrics::readQmetEvents())
            if (event.source == "OrlinEndpointManager")
                for (const auto& c : event.counters) sums[c.first] += c.second;
        return sums == expected;
    }));
    EXPECT_EQ(sums, expected);
    EXPECT_EQ(OrlinEndpointManager::reasonName(static_cast<Reason>(17)), "");
}

TEST(OrlinEndpointManagerCreation, RefusesMissingCollaboratorsAndBuildsCapabilitiesOnce) {
    port::testing::LogCapture log;
    port::testing::TempRoot root{"oec"};
    auto gateway = std::make_shared<Gateway>();
    EXPECT_FALSE(OrlinEndpointManager::create(nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.containsAll({"createFailed", "qvxGatewayManager null"}));
    EXPECT_FALSE(OrlinEndpointManager::create(nullptr, nullptr, gateway));
    EXPECT_TRUE(log.containsAll({"createFailed", "vipc wrapper null"}));

    EmptyEndpointCapabilitiesBuilder builder;
    auto first = builder.buildCapabilities();
    EXPECT_TRUE(first.first.empty() && first.second.empty());
    EXPECT_FALSE(log.contains("Capabilities already built!"));
    auto second = builder.buildCapabilities();
    EXPECT_TRUE(second.first.empty() && second.second.empty());
    EXPECT_TRUE(log.containsAll({"buildCapabilities", "Capabilities already built!"}));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
