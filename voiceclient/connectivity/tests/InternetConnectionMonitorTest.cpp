// The internet connection monitor on the network and Wi-Fi managers'
// stand-ins: their states changed by ujo-netmgr and ujo-wifimgr in other
// processes, the events through the real event manager.
#include <gtest/gtest.h>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "vantor/connectivity/InternetConnectionMonitor.h"

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;
using port::testing::runProgram;
using State = NetworkConnectionState;
namespace settings = orlinClientSDK::settings;

// Keeps each value a callback delivers, in order, so that a test can check the whole history and
// not just the present state. The mutex lets one thread add values while the test thread reads
// them.
template <typename T>
class Recorder {
public:
    void add(T value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.push_back(value);
    }
    std::vector<T> values() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The copy is made while the lock is held, so callers can compare or walk it while further
        // values are being added.
        return m_values;
    }
    // Polls until the newest value equals the given one, and fails if that never happens or
    // nothing is recorded. It does not ask for a new entry: with {false} recorded,
    // waitForLast(false) succeeds at once. A value soon followed by another can be missed, so the
    // tests also compare the full list.
    bool waitForLast(T value) {
        return eventually([&] {
            auto all = values();
            return !all.empty() && all.back() == value;
        });
    }

private:
    std::mutex m_mutex;
    std::vector<T> m_values;
};

class NetworkObserver : public NetworkConnectionObserverInterface, public Recorder<State> {
public:
    void onNetworkConnectionStateChanged(State state) override { add(state); }
};
class InternetObserver : public InternetConnectionMonitor::InternetObserver, public Recorder<bool> {
public:
    void onConnectionStatusChanged(bool connected) override { add(connected); }
};
// Follows both the internet and the network's state, as the connection
// manager does.
class BothObserver : public InternetConnectionMonitor::InternetObserver, public NetworkConnectionObserverInterface {
public:
    void onConnectionStatusChanged(bool connected) override { internet.add(connected); }
    void onNetworkConnectionStateChanged(State state) override { network.add(state); }
    // Two recorders as members, not as base classes: with two Recorder bases, a plain add() or
    // values() would be ambiguous.
    Recorder<bool> internet;
    Recorder<State> network;
};
class NetworkInfoSetting : public settings::NetworkInfoSetting, public Recorder<std::string> {
public:
    NetworkInfoSetting() : settings::NetworkInfoSetting(settings::types::NetworkInfo()) {}
    settings::LocalChangeResult setLocalChange(const settings::types::NetworkInfo& value) override {
        add(value.essid.hasValue() ? value.essid.value() : "<none>");
        return settings::LocalChangeResult::ENQUEUED;
    }
    bool setQvxChange(const settings::types::NetworkInfo&) override { return true; }
    bool clearData(const settings::types::NetworkInfo&) override { return true; }
};

// Reads the metric events afresh on each call and adds up the monitor's counters by name. A
// counter reported with value 0 still gets a key, so count() tells "never reported" from "reported
// as 0", while operator[] gives 0 for both.
std::map<std::string, int64_t> counters() {
    std::map<std::string, int64_t> sums;
    for (const auto& event : port::metrics::readQmetEvents())
        if (event.source == "InternetConnectionMonitor")
            for (const auto& c : event.counters) sums[c.first] += c.second;
    return sums;
}

class InternetConnectionMonitorTest : public port::testing::PortRootTest {
protected:
    // The base fixture is set up before the monitor is created. Both observers are added here, so
    // their lists already hold the initial state when a test body starts.
    void SetUp() override {
        PortRootTest::SetUp();
        monitor_ = InternetConnectionMonitor::create();
        ASSERT_TRUE(monitor_);
        monitor_->addNetworkConnectionObserver(network_);
        monitor_->addInternetConnectionObserver(internet_);
    }
    // Returns once the program has exited with 0, which does not mean the monitor has handled the
    // event; tests wait on an observer for that. A failed ASSERT here leaves only this helper, and
    // the test body goes on.
    static void netmgr(const std::vector<std::string>& args) { ASSERT_EQ(runProgram(UJO_NETMGR, args).code, 0); }
    static void wifimgr(const std::vector<std::string>& args) { ASSERT_EQ(runProgram(UJO_WIFIMGR, args).code, 0); }

    std::shared_ptr<NetworkObserver> network_ = std::make_shared<NetworkObserver>();
    std::shared_ptr<InternetObserver> internet_ = std::make_shared<InternetObserver>();
    std::shared_ptr<InternetConnectionMonitor> monitor_;
};

TEST_F(InternetConnectionMonitorTest, NetworkAndCaptivePortalEventsMakeTheConnectionState) {
    // Told at once: disconnected, no internet.
    EXPECT_EQ(network_->values(), std::vector<State>{State::DISCONNECTED});
    EXPECT_EQ(internet_->values(), std::vector<bool>{false});
    // A portal check passing while the network is down changes nothing.
    netmgr({"portal", "0"});
    // Connected, the portal check's outcome not in yet: network only.
    netmgr({"set", "3", "0", "wlan0"});
    // Replaces the passed check sent earlier, so the connection that follows starts without a
    // known outcome.
    netmgr({"portal", "2"});  // unknown
    netmgr({"set", "1", "0", "wlan0"});
    ASSERT_TRUE(network_->waitForLast(State::CONNECTED_TO_NETWORK));
    EXPECT_EQ(internet_->values(), std::vector<bool>{false});
    netmgr({"portal", "0"});  // check passed
    ASSERT_TRUE(network_->waitForLast(State::CONNECTED_TO_INTERNET));
    ASSERT_TRUE(internet_->waitForLast(true));
    netmgr({"portal", "1"});  // a portal
    ASSERT_TRUE(network_->waitForLast(State::CONNECTED_TO_NETWORK));
    ASSERT_TRUE(internet_->waitForLast(false));
    netmgr({"set", "3", "0", "wlan0"});
    ASSERT_TRUE(network_->waitForLast(State::DISCONNECTED));
    // Only changes are recorded: the first "set 3" while already disconnected and the portal check
    // with the network down add no entry.
    EXPECT_EQ(network_->values(), (std::vector<State>{State::DISCONNECTED, State::CONNECTED_TO_NETWORK,
                                                      State::CONNECTED_TO_INTERNET, State::CONNECTED_TO_NETWORK,
                                                      State::DISCONNECTED}));
    // The final disconnect adds no second false, because the portal had already ended internet
    // access.
    EXPECT_EQ(internet_->values(), (std::vector<bool>{false, true, false}));

    // Observers added later are told the present at once; a removed one
    // hears nothing more.
    auto late = std::make_shared<NetworkObserver>();
    monitor_->addNetworkConnectionObserver(late);
    EXPECT_EQ(late->values(), std::vector<State>{State::DISCONNECTED});
    auto lateInternet = std::make_shared<InternetObserver>();
    monitor_->addObserver(lateInternet);
    EXPECT_EQ(lateInternet->values(), std::vector<bool>{false});
    // The short form registers an observer of both kinds for both.
    auto both = std::make_shared<BothObserver>();
    monitor_->addObserver(both);
    EXPECT_EQ(both->internet.values(), std::vector<bool>{false});
    EXPECT_EQ(both->network.values(), std::vector<State>{State::DISCONNECTED});
    monitor_->removeInternetConnectionObserver(internet_);
    netmgr({"set", "1", "0", "wlan0"});
    netmgr({"portal", "0"});
    ASSERT_TRUE(late->waitForLast(State::CONNECTED_TO_INTERNET));
    ASSERT_TRUE(lateInternet->waitForLast(true));
    ASSERT_TRUE(both->network.waitForLast(State::CONNECTED_TO_INTERNET));
    ASSERT_TRUE(both->internet.waitForLast(true));
    // Read after two other internet observers have been told true, so the unchanged list points to
    // the removal and not to an event still on its way.
    EXPECT_EQ(internet_->values(), (std::vector<bool>{false, true, false}));
}

TEST_F(InternetConnectionMonitorTest, TheSsidGoesIntoTheNetworkInfoSettingOnlyOnWifi) {
    port::testing::LogCapture log;
    netmgr({"set", "1", "0", "wlan0"});
    ASSERT_TRUE(network_->waitForLast(State::CONNECTED_TO_NETWORK));
    // Checked without waiting, so the message has to be logged before the observer hears of the
    // new state.
    EXPECT_TRUE(log.contains("DeviceSettingsManager doesn't exist"));
    // The null pointers are typed to pick one overload each; a bare nullptr would fit both and not
    // compile. Each overload has to refuse null.
    EXPECT_FALSE(monitor_->setSettingsManager(std::shared_ptr<InternetConnectionMonitor::DeviceSettingsManager>()));
    EXPECT_FALSE(
        monitor_->setSettingsManager(std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface>()));

    auto manager = std::make_shared<InternetConnectionMonitor::DeviceSettingsManager>(nullptr);
    auto setting = std::make_shared<NetworkInfoSetting>();
    ASSERT_TRUE(manager->addSetting<settings::NETWORK_INFO>(setting));
    ASSERT_TRUE(monitor_->setSettingsManager(manager));
    wifimgr({"connect", "0a:1b:2c:3d:4e:5f", "Kitchen Net", "3", "2412"});
    // The network is already connected on wlan0; a repeated event is enough to have the current
    // SSID written to the setting.
    netmgr({"set", "1", "0", "wlan0"});
    ASSERT_TRUE(setting->waitForLast("Kitchen Net"));
    EXPECT_EQ(counters()["ERROR.emptySSID"], 0);
    // On Ethernet the setting is left alone.
    wifimgr({"connect", "0a:1b:2c:3d:4e:5f", "Other", "3", "2412"});
    // The Wi-Fi network is already "Other" here, so a write made for Ethernet would show up as an
    // additional entry in the list compared below. The wlan0 event after it gives the test
    // something to wait for, since the Ethernet event itself leaves no trace.
    netmgr({"set", "1", "1", "eth0"});
    netmgr({"set", "1", "0", "wlan0"});
    ASSERT_TRUE(setting->waitForLast("Other"));
    EXPECT_EQ(setting->values(), (std::vector<std::string>{"Kitchen Net", "Other"}));
}

TEST_F(InternetConnectionMonitorTest, DisconnectionMetricsAfterSetupAndBadPayloads) {
    netmgr({"set", "1", "0", "wlan0"});
    netmgr({"portal", "0"});
    ASSERT_TRUE(internet_->waitForLast(true));
    netmgr({"portal", "1"});
    ASSERT_TRUE(internet_->waitForLast(false));
    // Checks that the key is absent, not that its sum is 0. Should the metric merely be written
    // late, the total of exactly 1 expected further down would still catch it.
    EXPECT_EQ(counters().count("internetDisconnection"), 0u);  // not set up yet
    // From this call on, a loss of internet counts as a disconnection.
    monitor_->onSetupStateChange(6);
    netmgr({"portal", "0"});
    ASSERT_TRUE(internet_->waitForLast(true));
    netmgr({"portal", "1"});
    ASSERT_TRUE(internet_->waitForLast(false));
    netmgr({"portal", "0"});
    ASSERT_TRUE(internet_->waitForLast(true));
    // Three regains, three losses counting 0; one loss after setup (the
    // metrics queue writes in its own time).
    EXPECT_TRUE(eventually([] {
        // Both sums come from one reading, and a counter not yet written reads as 0, so polling
        // goes on. The portal was reported twice, once before setup and once after, which gives
        // internetDisconnection 1; the three passed checks add 1 each to networkState, which gives
        // 3.
        auto sums = counters();
        return sums["internetDisconnection"] == 1 && sums["networkState"] == 3;
    })) << counters()["networkState"];

    // A captive-portal payload shorter than its word is logged, nothing changes.
    port::testing::LogCapture log;
    // Two bytes where four are needed. The handler is called directly on this thread, so the log
    // and the last value can be checked without a wait.
    const uint8_t shortPayload[2] = {1, 0};
    monitor_->onNetworkEvent(InternetConnectionMonitor::CAPTIVE_PORTAL_GROUP, shortPayload, sizeof shortPayload);
    EXPECT_TRUE(log.contains("shortCaptivePortalPayload"));
    EXPECT_EQ(internet_->values().back(), true);
    InternetConnectionMonitor::CaptivePortalState state;
    // Read as little-endian words, the first three rows are 1, 2 and 0x01000000: no portal, a
    // portal, and a value taken as unknown. The fifth byte of the second row is ignored, and three
    // bytes are refused. These values differ from the netmgr "portal" arguments, where 0 is the
    // passed check.
    const struct {
        std::vector<uint8_t> bytes;
        bool ok;
        InternetConnectionMonitor::CaptivePortalState state;
    } cases[] = {{{1, 0, 0, 0}, true, InternetConnectionMonitor::CAPTIVE_PORTAL_NONE},
                 {{2, 0, 0, 0, 9}, true, InternetConnectionMonitor::CAPTIVE_PORTAL_DETECTED},
                 {{0, 0, 0, 1}, true, InternetConnectionMonitor::CAPTIVE_PORTAL_UNKNOWN},
                 {{1, 0, 0}, false, InternetConnectionMonitor::CAPTIVE_PORTAL_UNKNOWN}};
    for (const auto& c : cases) {
        const bool ok = InternetConnectionMonitor::decodeCaptiveEvent(c.bytes.data(), uint32_t(c.bytes.size()), &state);
        EXPECT_EQ(ok, c.ok);
        // The state is compared only after a successful decode, so the state in the refused row is
        // just a filler.
        if (ok) EXPECT_EQ(state, c.state);
    }
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
