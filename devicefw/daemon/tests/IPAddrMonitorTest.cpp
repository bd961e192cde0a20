// The IP address monitor over the network manager stand-in: network
// states published by ujo-netmgr in another process reach the callback as
// the monitor's states, the address comes with the connected state, and
// failures of the platform are logged and counted (metrics read back).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "IPAddrMonitor.h"
#include "dreml/Utils.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace devicefw {
namespace dreml {
namespace {

using port::testing::LogCapture;
using port::testing::runProgram;

// Drives the monitor from outside by running the UJO_NETMGR program, then checks what comes back.
// The fixture's recorder turns each callback into a Report under a mutex, and the tests poll
// copies of that list until the expected number has arrived, since publishing and delivery are not
// synchronous. Log lines and metrics are checked where a failure or a repeated call gives no
// report. The order is init, then start, and one test covers what happens when it is broken.
struct Report {
    int32_t state;
    IPAddressMap addresses;
    int32_t status;
};

class IPAddrMonitorTest : public port::testing::PortRootTest {
protected:
    // Prepends the set command to the arguments. A failed ASSERT in this helper ends only the
    // helper; the test body goes on with its next statement.
    void setNetwork(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{"set"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ASSERT_EQ(runProgram(UJO_NETMGR, all).code, 0);
    }

    // The callback captures the fixture, so it must not run after the fixture is gone; the
    // monitors are locals of the test bodies and go first. A null address pointer is recorded as
    // an empty map, so reports do not tell the two apart.
    IPAddrMonitorCallback recorder() {
        return [this](int32_t state, std::shared_ptr<IPAddressMap> addresses, int32_t status) {
            std::lock_guard<std::mutex> lock(mMutex);
            mReports.push_back({state, addresses ? *addresses : IPAddressMap{}, status});
        };
    }

    // Returns a copy taken under the lock, so a test can index it while further callbacks append.
    std::vector<Report> reports() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReports;
    }

    // Looks for the presence of the counter under the source Util; its value is not compared.
    bool counted(const std::string& name) {
        for (const auto& event : port::metrics::readQmetEvents()) {
            if (event.source == "Util" && event.counters.count(name) == 1) return true;
        }
        return false;
    }

private:
    std::mutex mMutex;
    std::vector<Report> mReports;
};

TEST_F(IPAddrMonitorTest, EachPublishedStateReachesTheCallbackWithTheAddressWhenConnected) {
    // Published before the monitor exists, so start finds a disconnected network and
    // isDeviceConnected must be false.
    setNetwork({"3", "0", "wlan0"});
    IPAddrMonitor monitor;
    ASSERT_EQ(monitor.init(), DREML_STATUS_OK);
    ASSERT_EQ(monitor.start(recorder()), DREML_STATUS_OK);
    EXPECT_FALSE(monitor.isDeviceConnected());

    // Every case publishes the same address, so an empty map in a report comes from the state and
    // not from a missing address. The value 9 has no state of its own and must come out as
    // unknown, just like 4.
    const struct {
        const char* published;
        int32_t state;
        bool withAddress;
    } cases[] = {
        {"0", NET_STATE_CONNECTING, false},   {"1", NET_STATE_CONNECTED, true},
        {"2", NET_STATE_DISCONNECTING, false}, {"3", NET_STATE_DISCONNECTED, false},
        {"4", NET_STATE_UNKNOWN, false},       {"9", NET_STATE_UNKNOWN, false},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.published);
        setNetwork({c.published, "0", "wlan0", "10.1.2.3"});
        // Waiting for the exact count keeps each report paired with its case: for the second case
        // seen is 1, the list must reach 2, and entry 1 is read. Without the wait the index could
        // run past the end.
        ASSERT_TRUE(port::testing::eventually([&] { return reports().size() == seen + 1; }));
        const Report report = reports()[seen++];
        EXPECT_EQ(report.state, c.state);
        EXPECT_EQ(report.status, 0);
        const IPAddressMap expected = c.withAddress ? IPAddressMap{{kProtocolIPv4, "10.1.2.3"}} : IPAddressMap{};
        EXPECT_EQ(report.addresses, expected);
        EXPECT_EQ(monitor.isDeviceConnected(), c.state == NET_STATE_CONNECTED);
    }
}

TEST_F(IPAddrMonitorTest, StartReadsTheCurrentStateAndTheAddressIsAskedEachTime) {
    setNetwork({"1", "0", "wlan0", "192.168.7.2"});
    LogCapture log;
    IPAddrMonitor monitor;
    EXPECT_TRUE(log.contains("IPAddrMonitor:msg=IPAddrMonitorCreated"));
    ASSERT_EQ(monitor.init(), DREML_STATUS_OK);
    EXPECT_FALSE(monitor.isDeviceConnected());  // unknown until started
    ASSERT_EQ(monitor.start(recorder()), DREML_STATUS_OK);
    // No event has been published since start, so the connected state can only come from the read
    // that start itself makes.
    EXPECT_TRUE(monitor.isDeviceConnected());
    EXPECT_EQ(monitor.getIPAddress(), (IPAddressMap{{kProtocolIPv4, "192.168.7.2"}}));
    // A second start while monitoring succeeds and only logs.
    EXPECT_EQ(monitor.start(recorder()), DREML_STATUS_OK);
    EXPECT_TRUE(log.contains("start:msg=monitoringInProgress")) << log.dump();

    setNetwork({"1", "0", "wlan0"});  // connected, no address
    // Entry 0 must belong to the publish just made, so neither start may have delivered a report
    // of its own; one from the first start would have carried 192.168.7.2.
    ASSERT_TRUE(port::testing::eventually([&] { return reports().size() == 1; }));
    EXPECT_TRUE(reports()[0].addresses.empty());
    EXPECT_TRUE(log.contains("getIPAddress:msg=failedToGetIpInfo")) << log.dump();
    // The same monitor returned an address earlier and was not restarted, so an empty map here
    // shows that the earlier answer is not reused.
    EXPECT_TRUE(monitor.getIPAddress().empty());
}

TEST_F(IPAddrMonitorTest, AFailingNetworkManagerLeavesTheMonitorUninitialisedAndIsCounted) {
    // Has to be set before init, the call that is meant to fail.
    ASSERT_EQ(runProgram(UJO_NETMGR, {"init-error", "5"}).code, 0);
    LogCapture log;
    IPAddrMonitor monitor;
    EXPECT_EQ(monitor.init(), DREML_STATUS_EFATAL);
    EXPECT_TRUE(log.contains("init:msg=ujoNetMgrInitFailed, error=")) << log.dump();
    EXPECT_TRUE(log.contains("init:msg=initializeMonitoringFailed, error=")) << log.dump();
    EXPECT_TRUE(counted("MetricInitIPAddrMonitorFailed"));
    // After a failed init the queries stay callable: they answer false or an empty map and log
    // that the monitor is not initialised.
    EXPECT_FALSE(monitor.isDeviceConnected());
    EXPECT_TRUE(monitor.getIPAddress().empty());
    EXPECT_TRUE(log.contains("isDeviceConnected:msg=monitorNotInit")) << log.dump();
    EXPECT_TRUE(log.contains("getIPAddress:msg=monitorNotInit")) << log.dump();
}

TEST_F(IPAddrMonitorTest, AnEmptyCallbackOrAStartBeforeInitIsRefused) {
    LogCapture log;
    IPAddrMonitor monitor;
    // The callback is valid here, so the missing init is the only reason to refuse. After init the
    // empty callback is the only one left, which ties each status to one cause.
    EXPECT_EQ(monitor.start(recorder()), DREML_STATUS_ENOTREADY);
    ASSERT_EQ(monitor.init(), DREML_STATUS_OK);
    EXPECT_EQ(monitor.start(IPAddrMonitorCallback{}), DREML_STATUS_EINVAL);
    EXPECT_TRUE(log.contains("start:msg=invalidCallbackFunction")) << log.dump();
}

TEST_F(IPAddrMonitorTest, StopEndsTheEventsAndAStoppedMonitorOnlyWarns) {
    // Uses the implementation class directly, as this test needs its stop. Stopping before any
    // start still answers OK and leaves only a log line.
    IpAddrMonitorImpl impl;
    ASSERT_EQ(impl.init(), DREML_STATUS_OK);
    LogCapture log;
    EXPECT_EQ(impl.stop(), DREML_STATUS_OK);
    EXPECT_TRUE(log.contains("stop:msg=IPAddrMonitorInactive")) << log.dump();
    ASSERT_EQ(impl.start(recorder()), DREML_STATUS_OK);
    setNetwork({"0", "0", "wlan0"});
    // The first report must be in before stop, otherwise it could be missing or late and the count
    // of 2 below would not single out the event after the restart.
    ASSERT_TRUE(port::testing::eventually([&] { return reports().size() == 1; }));
    EXPECT_EQ(impl.stop(), DREML_STATUS_OK);
    // Restarted: events reach the callback again, from the new subscription.
    ASSERT_EQ(impl.start(recorder()), DREML_STATUS_OK);
    setNetwork({"2", "0", "wlan0"});
    ASSERT_TRUE(port::testing::eventually([&] { return reports().size() == 2; }));
    EXPECT_EQ(reports()[1].state, NET_STATE_DISCONNECTING);
}

TEST(NetStateNameTest, NamesAndUnknownValues) {
    // 4 is the unknown state itself, while -1 and 17 lie outside the range on either side and must
    // fall back to the same name.
    const std::pair<int32_t, const char*> cases[] = {{0, "CONNECTING"}, {1, "CONNECTED"}, {2, "DISCONNECTING"},
                                                     {3, "DISCONNECTED"}, {4, "UNKNOWN"}, {-1, "UNKNOWN"},
                                                     {17, "UNKNOWN"}};
    for (const auto& c : cases) EXPECT_STREQ(netStateName(c.first), c.second) << c.first;
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
