// The manager's handling of the supplicant's notifications and of commands
// by state, on the test's thread, against fakewpad.
#include "wlancore/WifiManager.h"

#include <gtest/gtest.h>

#include <memory>

#include "port/testing/log_capture.h"
#include "ujo_metric_reader.h"
#include "wlancore/Events.h"
#include "clock_driver.h"
#include "fake_supplicant.h"

namespace {

using port::testing::LogCapture;
using wlan_test::driven;
using namespace wlan;

// The events posted since the last call: id and first parameter.
std::vector<std::string> posted() {
    std::vector<std::string> out;
    while (BaseEvent *event = getEvent()) {
        std::unique_ptr<BaseEvent> owned(event);
        std::string text = std::to_string(event->id());
        auto *container = dynamic_cast<ContainerEvent *>(event);
        if (container && container->count() > 0) {
            try {
                text += " " + std::to_string(container->intParam(0));
            } catch (const std::exception &) {
                try {
                    text += " " + container->textParam(0);
                } catch (const std::exception &) {
                    text += " " + std::to_string(int(container->param<State>(0)));
                }
            }
        }
        out.push_back(text);
    }
    return out;
}

class ManagerTest : public wlan_test::FakeSupplicantTest {
protected:
    void SetUp() override {
        FakeSupplicantTest::SetUp();
        script("reply STATUS-NO_EVENTS\twpa_state=COMPLETED\\nssid=home\\nbssid=02:00:00:00:00:01\\nfreq=2437\\n"
               "key_mgmt=WPA2-PSK\\nid=2\\n");
        manager.reset(new WifiManager("wlan0"));
        ASSERT_EQ(manager->openSupplicantConnection(), 0);
        sysEventQueueMgr.clear();
    }
    void TearDown() override {
        // No service manager here: the supplicant counts as stopped.
        property_set("init.svc.p2p_supplicant", "stopped");
        manager.reset();
        FakeSupplicantTest::TearDown();
    }
    std::unique_ptr<WifiManager> manager;
};

TEST_F(ManagerTest, NotificationsBecomeStateChangesAndEvents) {
    // Nothing while Wi-Fi is not started.
    manager->handleWpasupNotify("IFNAME=wlan0 CTRL-EVENT-SCAN-RESULTS ");
    EXPECT_TRUE(posted().empty());
    manager->changeState(State::Searching);
    EXPECT_EQ(posted(), std::vector<std::string>{"207 3"});
    struct Row {
        const char *text;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"IFNAME=wlan0 CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:00:01 completed [id=2 id_str=]",
         {"207 2", "202 2"}},
        {"IFNAME=wlan0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:00:01 reason=3 locally_generated=1",
         {"204 3", "207 3"}},
        {"CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:00:01 reason=3", {}},
        {"IFNAME=wlan0 CTRL-EVENT-DISCONNECTED", {"204 -100"}},
        {"IFNAME=wlan0 CTRL-EVENT-EAP-FAILURE EAP authentication failed", {"204 -2"}},
        {"CTRL-EVENT-EAP-FAILURE EAP authentication failed", {}},
        {"IFNAME=wlan0 CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"home\" auth_failures=1 duration=10 reason=WRONG_KEY",
         {"204 -2"}},
        {"IFNAME=wlan0 CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"home\" reason=CONN_FAILED", {}},
        {"IFNAME=wlan0 CTRL-EVENT-STATE-CHANGE id=1 state=5 BSSID=00:00:00:00:00:00 SSID=home", {"201 1"}},
        {"IFNAME=wlan0 CTRL-EVENT-STATE-CHANGE id=1 state=7 BSSID=00:00:00:00:00:00 SSID=home", {}},
        {"IFNAME=wlan0 CTRL-EVENT-STATE-CHANGE id=-1 state=4", {}},
        {"IFNAME=wlan0 CTRL-EVENT-SCAN-RESULTS ", {"206"}},
        {"IFNAME=wlan0 CTRL-EVENT-SCAN-STARTED ", {"216 -1"}},
        {"CTRL-EVENT-SCAN-RESULTS ", {}},
        {"IFNAME=wlan0 CTRL-EVENT-ASSOC-REJECT bssid=02:00:00:00:00:09 status_code=17", {"204 -1"}},
        {"IFNAME=wlan0 CTRL-EVENT-CHANNEL-SWITCH freq=0 ch_offset=0", {}},
        {"IFNAME=wlan0 CTRL-EVENT-CHANNEL-SWITCH freq=5180 ch_offset=1", {"215 5180"}},
        {"IFNAME=p2p0 CTRL-EVENT-SUBNET-STATUS-UPDATE status=1", {"211"}},
        {"IFNAME=wlan0 CTRL-EVENT-SUBNET-STATUS-UPDATE status=1", {}},
        {"IFNAME=p2p-wlan0-0 AP-STA-CONNECTED 02:00:00:00:00:0a p2p_dev_addr=x", {"213 02:00:00:00:00:0a"}},
        {"IFNAME=p2p-wlan0-0 AP-STA-DISCONNECTED 02:00:00:00:00:0a", {"214 02:00:00:00:00:0a"}},
        {"ZQS candidate found! ssid:cam mac:02:00:00:00:00:0b rssi:-40", {"212 cam"}},
        {"IFNAME=wlan0 CTRL-EVENT-METRIC |operation=roam;metadata=x|", {}},
        {"IFNAME=wlan0 CTRL-EVENT-METRIC no bars", {}},
        {"IFNAME=wlan0 WPS-AP-AVAILABLE", {}},
    };
    LogCapture log;
    for (const Row &row : rows) {
        manager->handleWpasupNotify(row.text);
        EXPECT_EQ(posted(), row.events) << row.text;
    }
    std::string ssid, bssid, freq, keyMgmt;
    manager->queries().getSavedConnInfo(ssid, bssid, freq, keyMgmt);
    EXPECT_EQ(ssid + " " + freq + " " + keyMgmt, "home 2437 WPA2-PSK");
    EXPECT_EQ(manager->currentNetworkId(), 2);
    EXPECT_TRUE(log.contains("event, handleWpasupNotify, need wlan0 api, return", 2));
    EXPECT_TRUE(log.contains("not from locally, using original reason 3", 1));
    EXPECT_TRUE(log.contains("Wrong wpa metric format", 4));
    // The metrics of the disconnect, the temporary disable, the rejection
    // and the supplicant's own.
    std::vector<std::string> metrics;
    for (const auto &record : port::metrics::readRecords(port::metrics::qmetFile()))
        metrics.push_back((*record)["source"].GetString());
    EXPECT_EQ(metrics, (std::vector<std::string>{"wifi-num-disconnects", "wifi-supp-temp-disable",
                                                 "wifi-supp-temp-disable", "wifi-assoc-reject", "roam"}));
}

TEST_F(ManagerTest, TheDaemonsOwnDisconnectIsReportedAsSuch) {
    manager->changeState(State::Associated);
    posted();
    manager->handleCtrlEvent({Cmd::Disconnect, {}});
    EXPECT_EQ(posted(), std::vector<std::string>{"207 3"});
    manager->handleWpasupNotify("IFNAME=wlan0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:00:01 reason=3 locally_generated=1");
    EXPECT_EQ(posted(), std::vector<std::string>{"204 -3"});
    // Once only: the next one is the supplicant's again.
    manager->handleWpasupNotify("IFNAME=wlan0 CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:00:01 reason=3 locally_generated=1");
    EXPECT_EQ(posted(), std::vector<std::string>{"204 3"});
    EXPECT_EQ(fake->waitLine("cmd IFNAME=wlan0 DIS"), "cmd IFNAME=wlan0 DISCONNECT");
}

// A supplicant started again may connect to a saved network before the
// daemon's monitor attaches; its status tells, and the daemon takes the
// connection up (a request for that network would change nothing for it).
TEST_F(ManagerTest, ARestartedSupplicantsConnectionIsTakenUpFromItsStatus) {
    manager->changeState(State::Associated);
    posted();
    ManualClock clock;
    auto always = [] { return true; };
    const int restarted = driven(
        clock, [&] { return manager->handleCtrlEvent({Cmd::RestartSupplicant, {}}), 0; }, always);
    EXPECT_EQ(restarted, 0);
    EXPECT_EQ(posted(), (std::vector<std::string>{"207 3", "203", "207 2", "202 2"}));
    EXPECT_EQ(manager->state(), State::Associated);
    EXPECT_EQ(manager->currentNetworkId(), 2);
    std::string ssid, bssid, freq, keyMgmt;
    manager->queries().getSavedConnInfo(ssid, bssid, freq, keyMgmt);
    EXPECT_EQ(ssid + " " + bssid, "home 02:00:00:00:00:01");

    // A status without a connection ends the one the daemon holds, once.
    script("reply STATUS-NO_EVENTS\twpa_state=DISCONNECTED\\n");
    manager->handleCtrlEvent({Cmd::SyncState, {}});
    EXPECT_EQ(posted(), (std::vector<std::string>{"204 -100", "207 3"}));
    manager->syncConnStatus();
    EXPECT_TRUE(posted().empty());
    // The monitor the restart started waits on the clock too.
    property_set("init.svc.p2p_supplicant", "stopped");
    driven(clock, [&] { return manager.reset(), 0; }, always);
}

TEST_F(ManagerTest, CommandsWhileNotStarted) {
    manager->handleCtrlEvent({Cmd::Connect, NetworkItem()});
    manager->handleCtrlEvent({Cmd::Disconnect, {}});
    manager->handleCtrlEvent({Cmd::Scan, 0});
    manager->handleCtrlEvent({Cmd::Stop, {}});
    manager->handleCtrlEvent({Cmd::RestartSupplicant, {}});
    EXPECT_EQ(posted(), (std::vector<std::string>{"204 -4", "204 -4"}));
    EXPECT_FALSE(manager->isStarted());
    // Idle: a disconnect goes to the supplicant and reports the disconnection.
    manager->changeState(State::Searching);
    posted();
    manager->handleCtrlEvent({Cmd::Disconnect, {}});
    EXPECT_EQ(posted(), (std::vector<std::string>{"203", "207 1"}));
    manager->handleCtrlEvent({Cmd::SetCountryCode, std::string("USA")});
    manager->handleCtrlEvent({Cmd::TxDutyCycle, std::string("50")});
    EXPECT_EQ(fake->waitLine("cmd IFNAME=wlan0 D"), "cmd IFNAME=wlan0 DISCONNECT");
    EXPECT_EQ(fake->waitLine("cmd IFNAME=wlan0 D"), "cmd IFNAME=wlan0 DRIVER COUNTRY USA");
    EXPECT_EQ(fake->waitLine("cmd IFNAME=wlan0 D"), "cmd IFNAME=wlan0 DRIVER SET_ADM 1 50");
    // A handler's error leaves the dispatch.
    EXPECT_THROW(manager->handleCtrlEvent({Cmd::TxDutyCycle, std::string("half")}), std::invalid_argument);
    // Two restart requests, one restart queued.
    LogCapture log;
    manager->checkSupplicant();
    manager->checkSupplicant();
    EXPECT_EQ(log.count("Restart supplicant is in process, no need to do it again"), 1u);
    EXPECT_EQ(manager->getStateHandler(State(7)).handler, nullptr);
}

}  // namespace

namespace {

TEST_F(ManagerTest, PeerToPeerGroupCommandsAndStates) {
    manager->changeState(State::Searching);
    posted();
    LogCapture log;
    P2pManager &p2p = manager->p2p();
    manager->p2pCreateGroup(nullptr);
    EXPECT_EQ(p2p.state(), P2pManager::GROUP_CREATING);
    manager->p2pCreateGroup("ssid=Other password=x freq=1");
    EXPECT_TRUE(log.contains("wifi_p2p_mgr: createGroup: in progress state [1]", 2));
    manager->handleWpasupNotify("IFNAME=p2p0 P2P-GROUP-STARTED p2p-p2p0-0 GO ssid=\"Corvane-xxx\" freq=2437");
    EXPECT_EQ(posted(), std::vector<std::string>{"210 GROUP_CREATED"});
    EXPECT_STREQ(p2p.groupInterface(), "p2p-p2p0-0");
    manager->p2pCreateGroup(nullptr);
    EXPECT_TRUE(log.contains("createGroup: already in connected state", 2));
    manager->p2pRemoveGroup();
    EXPECT_EQ(p2p.state(), P2pManager::GROUP_REMOVING);
    manager->handleWpasupNotify("IFNAME=p2p0 P2P-GROUP-REMOVED p2p-p2p0-0 GO reason=REQUESTED");
    EXPECT_EQ(posted(), std::vector<std::string>{"210 INACTIVE"});
    manager->p2pRemoveGroup();
    EXPECT_TRUE(log.contains("removeGroup: already in inactive state.", 2));

    manager->p2pCreateGroup("ssid=Home password=unsecured freq=5180");
    manager->handleWpasupNotify("IFNAME=p2p0 P2P-GROUP-REMOVED");
    manager->p2pCreateGroup("ssid=Home password=secret-pass");
    manager->handleWpasupNotify("IFNAME=p2p0 P2P-GROUP-REMOVED");
    p2p.createGroup(3);
    manager->handleWpasupNotify("IFNAME=p2p0 P2P-GROUP-REMOVED");
    for (const char *sent : {"P2P_GROUP_ADD ssid=Corvane-xxx unsecured freq=2437", "P2P_GROUP_REMOVE p2p-p2p0-0",
                             "P2P_GROUP_ADD ssid=Home unsecured freq=5180",
                             "P2P_GROUP_ADD ssid=Home passphrase=secret-pass freq=-1", "P2P_GROUP_ADD persistent=3"})
        EXPECT_EQ(fake->waitLine("cmd IFNAME=p2p0"), std::string("cmd IFNAME=p2p0 ") + sent);
    EXPECT_FALSE(log.contains("secret-pass"));
    EXPECT_TRUE(log.contains("p2pCreateGroup: [ssid=Home password=<11 characters>]", 1)) << log.dump();

    // A started notification without its interface, and a refused send.
    posted();
    manager->handleWpasupNotify("IFNAME=p2p0 P2P-GROUP-STARTED");
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(p2p.state(), P2pManager::GROUP_CREATED);
    EXPECT_TRUE(log.contains("Could not start P2P group: Incorrect command", 4));
    manager->handleWpasupNotify("IFNAME=p2p0 P2P-GROUP-REMOVED");
    port::wpa::setRequestHook([](const std::string &, std::string &) -> std::optional<int> { return -2; });
    manager->p2pCreateGroup(nullptr);
    EXPECT_EQ(p2p.state(), P2pManager::INACTIVE);
    EXPECT_STREQ(P2pManager::stateAsString(P2pManager::P2pState(9)), "");
}

}  // namespace
