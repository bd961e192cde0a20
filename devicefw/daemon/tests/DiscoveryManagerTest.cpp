// The discovery manager with a scripted executor and monitor on a looper
// whose clock the test drives; and the connector implementations on it.
#include "DiscoveryManager.h"

#include <gtest/gtest.h>

#include "DiscoveryConnectors.h"
#include "port/testing/log_capture.h"

namespace devicefw {
namespace dreml {
namespace {

using ptypes::DREML_STATUS_OK;

using ManualClock = Looper::ManualClock;

// Shared state between a test and the two fakes below. The manager takes ownership of the executor
// and the monitor, so a test cannot reach them directly; it sets their answers here and reads back
// what they were asked to do. Requests enter through the manager's queue and are handled on the
// looper, so results are checked after settle. The fakes hold the script by reference, and it
// therefore has to outlive the manager.
struct Script {
    DremlStatus initAnswer = DREML_STATUS_OK;
    DremlStatus advertiseAnswer = DREML_STATUS_OK;
    std::vector<std::string> calls;
    int monitorInits = 0;
    int monitorFailures = 0;  // the first n inits fail
    bool connected = false;
    // Kept so that the test can play the network and report state changes itself.
    IPAddrMonitorCallback monitorCallback;
    std::vector<size_t> published;  // interface counts
};

// Records requests without ever calling their callbacks. Whatever lands in a test's answers was
// therefore sent by the manager.
class ScriptedExecutor : public IDiscoveryExecutor {
public:
    explicit ScriptedExecutor(Script& script) : mScript(script) {}
    // Calls back before it returns, and returns OK even when initAnswer is a failure: the outcome
    // travels through the callback alone.
    DremlStatus init(std::function<void(DremlStatus)> callback) override {
        callback(mScript.initAnswer);
        return DREML_STATUS_OK;
    }
    DremlStatus processPublishDeviceAddrRequest(std::shared_ptr<NetworkInterfaces> interfaces, bool) override {
        mScript.published.push_back(interfaces->size());
        return DREML_STATUS_OK;
    }
    DremlStatus processAdvertiseRequest(std::shared_ptr<AdvertiseRequest> request) override {
        mScript.calls.push_back("advertise " + request->serviceName);
        return mScript.advertiseAnswer;
    }
    DremlStatus processDiscoveryRequest(std::shared_ptr<DiscoveryRequest> request) override {
        mScript.calls.push_back("discover " + request->serviceName);
        return DREML_STATUS_OK;
    }
    DremlStatus processSubscribeRequest(std::shared_ptr<SubscriptionRequest> request) override {
        mScript.calls.push_back("subscribe " + request->clientName);
        return DREML_STATUS_OK;
    }
    DremlStatus processUnsubscribeRequest(std::shared_ptr<SubscriptionRequest> request) override {
        mScript.calls.push_back("unsubscribe " + request->clientName);
        return DREML_STATUS_OK;
    }

private:
    Script& mScript;
};

class ScriptedMonitor : public IpAddrMonitorImpl {
public:
    explicit ScriptedMonitor(Script& script) : mScript(script) {}
    // Counts the call first, then compares. With monitorFailures at 0 the first call gives 1 <= 0,
    // which is false, so it succeeds; with 1000 the first thousand calls return 6.
    int32_t init() override { return ++mScript.monitorInits <= mScript.monitorFailures ? 6 : 0; }
    int32_t start(IPAddrMonitorCallback callback) override {
        mScript.monitorCallback = callback;
        return 0;
    }
    int32_t stop() override { return 0; }
    // Reports an address even while disconnected, so a test that sees nothing published knows the
    // connection state decided it.
    IPAddressMap getIPAddress() override { return {{0, "192.168.1.20"}}; }
    bool isDeviceConnected() override { return mScript.connected; }
    int32_t getNetState() override { return mScript.connected ? NET_STATE_CONNECTED : NET_STATE_DISCONNECTED; }

private:
    Script& mScript;
};

class DiscoveryManagerTest : public ::testing::Test {
protected:
    // Builds the manager but does not start it, so a test can register callbacks or queue requests
    // first.
    void make() {
        DiscoveryManager::Options options;
        options.looper = looper;
        options.makeCloudExecutor = [this] { return std::make_unique<ScriptedExecutor>(script); };
        options.monitor = std::make_unique<IPAddrMonitor>([this] { return std::make_unique<ScriptedMonitor>(script); });
        manager = std::make_shared<DiscoveryManager>(std::move(options));
    }
    void TearDown() override {
        // The manager is released while its looper still runs, and both are gone before the script
        // they lead back to.
        manager.reset();
        looper->quitSafely();
    }
    void settle() {
        for (int i = 0; i < 6; ++i) {
            looper->flush();
        }
    }
    // Address and data are left empty because the scripted executor looks only at the service
    // name; the mode is what tests vary.
    std::shared_ptr<AdvertiseRequest> advertise(int32_t modes) {
        auto request = std::make_shared<AdvertiseRequest>();
        request->serviceName = "printer";
        request->builder = std::make_shared<ptypes::advertise::AdvertiseBuilder>(modes, nullptr, "");
        request->callback = [this](int32_t, DremlStatus status) { answers.push_back(status); };
        manager->enqueueAdvertiseRequest(request);
        settle();
        return request;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Looper> looper = std::make_shared<Looper>(clock);
    Script script;
    std::shared_ptr<DiscoveryManager> manager;
    std::vector<DremlStatus> answers;
};

// Mode 2 goes to the cloud executor, mode 1 asks for a local executor that is not enabled, and 3
// is no valid mode. The manager is never started here, and requests are handled all the same.
TEST_F(DiscoveryManagerTest, RequestsGoToTheExecutorOfTheirMode) {
    make();
    port::testing::LogCapture log;
    advertise(1);
    advertise(3);
    advertise(2);
    // Two answers for three requests: the manager refused modes 1 and 3 itself, and the accepted
    // one is left to the executor.
    EXPECT_EQ(answers, (std::vector<DremlStatus>{ptypes::DREML_STATUS_ENOTSUP, ptypes::DREML_STATUS_EINVAL}));
    EXPECT_TRUE(log.contains("handleAdvertiseRequest:msg=LOCAL_DISCOVERY_EXECUTORNotEnabled"));
    EXPECT_TRUE(log.contains("handleAdvertiseRequest:msg=invalidMode, mode=3"));
    EXPECT_EQ(script.calls, std::vector<std::string>{"advertise printer"});
    // A refusal is the executor's to answer: the manager only counts it.
    script.advertiseAnswer = ptypes::DREML_STATUS_ENOTREG;
    advertise(2);
    // Still 2, so the manager did not answer for the executor; the refusal shows only in the log,
    // where error=5 is DREML_STATUS_ENOTREG.
    EXPECT_EQ(2u, answers.size());
    EXPECT_TRUE(log.contains("failedToPerformAdvertise, error=5, executor=CLOUD_DISCOVERY_EXECUTOR"));
}

// Being offline does not hold back READY; it holds back only the publishing of addresses.
TEST_F(DiscoveryManagerTest, ReadyOfflineThenTheFirstConnectionPublishes) {
    make();
    std::vector<int32_t> states;
    manager->registerInitCompleteCallback([&](int32_t state) { states.push_back(state); });
    manager->start();
    settle();
    EXPECT_EQ(states, std::vector<int32_t>{READY});
    EXPECT_TRUE(script.published.empty());
    ASSERT_TRUE(script.monitorCallback);
    auto addresses = std::make_shared<IPAddressMap>(IPAddressMap{{0, "10.0.0.2"}, {1, "fe80::2"}});
    // Addresses are handed over here too, so it is the disconnected state that keeps them from
    // being published.
    script.monitorCallback(NET_STATE_DISCONNECTED, addresses, 0);
    settle();
    EXPECT_TRUE(script.published.empty());
    script.monitorCallback(NET_STATE_CONNECTED, addresses, 0);
    settle();
    // One publish holding both entries of the map, not one publish per address.
    EXPECT_EQ(script.published, std::vector<size_t>{2});
    // Registered late: told at once.
    manager->registerInitCompleteCallback([&](int32_t state) { states.push_back(state); });
    // There is no settle after the second registration, so its callback ran inside the call
    // itself.
    EXPECT_EQ(states, (std::vector<int32_t>{READY, READY}));
}

// One attempt at start and 30 retries make 31, spread over 300 seconds. INIT_FAILED is reported
// once, after the last.
TEST_F(DiscoveryManagerTest, MonitoringIsTriedThirtyOneTimesTenSecondsApart) {
    script.monitorFailures = 1000;
    make();
    std::vector<int32_t> states;
    manager->registerInitCompleteCallback([&](int32_t state) { states.push_back(state); });
    manager->start();
    settle();
    for (int retry = 1; retry <= 30; ++retry) {
        clock->advanceMs(9999);
        settle();
        // Just before each interval ends the count still equals the number of the coming retry: 1
        // in the first round, for the attempt made at start.
        ASSERT_EQ(retry, script.monitorInits);
        clock->advanceMs(1);
        settle();
    }
    EXPECT_EQ(31, script.monitorInits);
    EXPECT_EQ(states, std::vector<int32_t>{INIT_FAILED});
    // Long enough for ten more intervals, so a count still at 31 means the retries have stopped.
    clock->advanceMs(100000);
    settle();
    EXPECT_EQ(31, script.monitorInits);
}

// An init made before the manager reports is held and answered later, and one made afterwards is
// answered at once. Both get the executor's failure status.
TEST_F(DiscoveryManagerTest, ConnectorsHoldClientInitialisationsUntilTheManagerReports) {
    script.initAnswer = ptypes::DREML_STATUS_EFATAL;
    make();
    AdvertiseConnectorImpl advertiseConnector(manager);
    DiscoveryConnectorImpl discoveryConnector(manager);
    std::vector<DremlStatus> inits;
    advertiseConnector.init([&](DremlStatus status) { inits.push_back(status); });
    EXPECT_TRUE(inits.empty());
    manager->start();
    settle();
    EXPECT_EQ(inits, std::vector<DremlStatus>{ptypes::DREML_STATUS_EFATAL});
    discoveryConnector.init([&](DremlStatus status) { inits.push_back(status); });
    EXPECT_EQ(2u, inits.size());
    // Requests are still queued and answered by the manager.
    discoveryConnector.subscribe("a", "printer", nullptr);
    discoveryConnector.unsubscribe("a", "printer");
    settle();
    // The executor's failed init does not block the queue: both requests still reach it, in the
    // order they were made.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"subscribe a", "unsubscribe a"}));
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
