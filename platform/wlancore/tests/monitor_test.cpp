/*
 * Checks the parsers and text helpers for supplicant notifications, then runs WifiMonitor against
 * two kinds of target. The monitor works in the background: it fetches texts through the target's
 * onSupplicantReceive, hands those it doesn't drop to wifiMonitorEvent, and calls checkSupplicant
 * when it gives up. ScriptedTarget feeds it from a list, while Receiver uses a control connection
 * to a fake supplicant. Both guard their event lists with a mutex and count restarts atomically,
 * since the tests poll them meanwhile.
 */
#include "wlancore/Monitor.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <dirent.h>

#include <deque>
#include <sstream>
#include <fstream>
#include <mutex>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/net_namespace.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/wpa/wpa_port.h"
#include "wlancore/Supplicant.h"
#include "fake_supplicant.h"
#include "monitor_support.h"

namespace {

using wlan_test::Receiver;
using port::testing::eventually;
using port::testing::LogCapture;
using port::testing::Process;
using namespace wlan;

TEST(Notifications, DisconnectionAndConnectionTexts) {
    struct Disc {
        const char *text;
        const char *bssid;
        int reason;
    };
    // A missing reason stays at -100, while one that is present but not a number reads as 0.
    // Digits are taken up to the first other character, so "15(4-way handshake)" gives 15. The
    // last text is no disconnection and leaves the defaults.
    for (const Disc &c : {Disc{"IFNAME=wlan0 CTRL-EVENT-DISCONNECTED bssid=aa:bb:cc:dd:ee:ff reason=3 locally_generated=1",
                               "aa:bb:cc:dd:ee:ff", 3},
                          Disc{"CTRL-EVENT-DISCONNECTED bssid=aa:bb:cc:dd:ee:ff reason=15(4-way handshake)",
                               "aa:bb:cc:dd:ee:ff", 15},
                          Disc{"IFNAME=wlan0 CTRL-EVENT-DISCONNECTED", "", -100},
                          Disc{"IFNAME=wlan0 CTRL-EVENT-DISCONNECTED bssid=aa:bb:cc:dd:ee:ff reason=x", "aa:bb:cc:dd:ee:ff", 0},
                          Disc{"CTRL-EVENT-CONNECTED", "", -100}}) {
        // A new object for each case, so values from the previous text can't pass for defaults.
        DiscInfo info;
        wpaParseDisc(c.text, info);
        EXPECT_EQ(info.bssid, c.bssid) << c.text;
        EXPECT_EQ(info.reason, c.reason) << c.text;
    }
    struct Con {
        const char *text;
        const char *bssid;
        int id;
    };
    // The id is -1 both when it is missing and when it is not a number. Zero would not do as a
    // marker, because networks can have id=0.
    for (const Con &c : {Con{"IFNAME=wlan0 CTRL-EVENT-CONNECTED - Connection to 01:80:c2:00:00:03 completed [id=2 id_str=]",
                             "01:80:c2:00:00:03", 2},
                         Con{"CTRL-EVENT-CONNECTED - Connection to 01:80:c2:00:00:03 completed", "01:80:c2:00:00:03", -1},
                         Con{"CTRL-EVENT-CONNECTED - Connection to 01:80:c2:00:00:03 [id=x", "01:80:c2:00:00:03", -1},
                         Con{"CTRL-EVENT-CONNECTED", "", -1}}) {
        ConInfo info;
        wpaParseCon(c.text, info);
        EXPECT_EQ(info.bssid, c.bssid) << c.text;
        EXPECT_EQ(info.id, c.id) << c.text;
    }
}

TEST(Notifications, ReasonsAndTextHelpers) {
    EXPECT_EQ(str(ReasonCode::SecurityMismatch), "Profile security not matching scanlist");
    EXPECT_EQ(dispstr(ReasonCode::SecurityMismatch), "Profile security mismatch");
    EXPECT_EQ(dispstr(ReasonCode::ConnectTimedOut), "Connection Request Timed out");
    EXPECT_EQ(str(ReasonCode(99)), "<reason unknown>");
    // 0x0A checks that the leading zero is kept, and 0xFF that a high byte still gives just two
    // digits.
    const unsigned char bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(hexlify(bytes, 2), "0aff");
    EXPECT_EQ(unhexlify("0aFF"), "\x0a\xff");
    // The string form drops an odd last digit, so "0af" gives one byte and "0" gives none. The
    // buffer form below throws for an odd length instead.
    EXPECT_EQ(unhexlify("0af"), "\x0a");
    EXPECT_EQ(unhexlify("0"), "");
    char out[4];
    for (const char *bad : {"0g", "zz"}) {
        try {
            unhexlify(bad, 2, out);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "unhexlify: invalid data");
        }
    }
    EXPECT_THROW(unhexlify("abc", 3, out), std::runtime_error);
    EXPECT_THROW(unhexlify(nullptr, 2, out), std::runtime_error);
    // The second argument is the number of candidates that follow. It must match them, since a
    // variadic function can't count its own arguments.
    EXPECT_TRUE(match_any("b", 3, "a", "b", "c"));
    EXPECT_FALSE(match_any("d", 3, "a", "b", "c"));
    EXPECT_FALSE(match_any("a", 0));
}

// A manager that hands the monitor scripted texts.
class ScriptedTarget : public MonitorTarget {
public:
    explicit ScriptedTarget(std::deque<std::string> texts) : texts_(std::move(texts)) {}
    // Takes the next text off the script, or returns 0 once the script has run out. Texts must be
    // shorter than the buffer, because the result is the length of the whole text even where
    // snprintf would cut it.
    int onSupplicantReceive(char *buf, int size, int) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (texts_.empty()) return 0;
        const std::string text = texts_.front();
        texts_.pop_front();
        snprintf(buf, size_t(size), "%s", text.c_str());
        return int(text.size());
    }
    void wifiMonitorEvent(const char *text, int len) override {
        std::lock_guard<std::mutex> hold(mutex_);
        events_.emplace_back(text, size_t(len));
    }
    void checkSupplicant() override { ++restarts; }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }
    std::atomic<int> restarts{0};

private:
    std::mutex mutex_;
    std::deque<std::string> texts_;
    std::vector<std::string> events_;
};

TEST(Monitor, TenReceiveErrorsAreToleratedTheEleventhEndsIt) {
    const std::string error = "IFNAME=wlan0 CTRL-EVENT-TERMINATING - recv error";
    // Ten errors must leave the monitor running, since the ordinary texts after them have to
    // arrive. The eleven at the end are then enough to stop it even if the count starts afresh in
    // between.
    std::deque<std::string> texts(10, error);
    texts.push_back("IFNAME=wlan0 CTRL-EVENT-SCAN-RESULTS ");
    texts.push_back("IFNAME=wlan0 CTRL-EVENT-BSS-ADDED 0 aa");
    texts.push_back("IFNAME=wlan0 WPS-AP-AVAILABLE");
    texts.push_back("IFNAME=p2p-dev-wlan0 P2P-GROUP-STARTED p2p-wlan0-0 GO");
    texts.push_back("ZQS candidate found! ssid:cam mac:aa rssi:-40");
    texts.push_back("IFNAME=wlan0 AP-STA-CONNECTED 02:00:00:00:00:09");
    for (int n = 0; n < 11; ++n) texts.push_back(error);
    ScriptedTarget target(texts);
    LogCapture log;
    // Declared after the target and the log capture, so it is destroyed before them and never
    // outlives the target it calls.
    WifiMonitor monitor(target);
    monitor.init();
    // The ordinary texts all come before the closing errors, so once the restart is requested the
    // event list is complete.
    ASSERT_TRUE(eventually([&] { return target.restarts == 1; }, std::chrono::milliseconds(10000)));
    // BSS-ADDED and WPS-AP-AVAILABLE are missing because the monitor drops them. Texts for another
    // interface, or without an IFNAME prefix, still pass.
    EXPECT_EQ(target.events(), (std::vector<std::string>{"IFNAME=wlan0 CTRL-EVENT-SCAN-RESULTS ",
                                                         "IFNAME=p2p-dev-wlan0 P2P-GROUP-STARTED p2p-wlan0-0 GO",
                                                         "ZQS candidate found! ssid:cam mac:aa rssi:-40",
                                                         "IFNAME=wlan0 AP-STA-CONNECTED 02:00:00:00:00:09"}));
    // These lines may be logged after the restart request, so the test waits for them.
    EXPECT_TRUE(log.waitFor("wpasup: too many recv errors - closing supplicant connection."));
    EXPECT_TRUE(log.waitFor("wifi_mntr: WifiMonitor exited"));
}

class MonitorFakeTest : public wlan_test::FakeSupplicantTest {
protected:
    void event(const std::string &text) { script("event " + text); }
};

TEST_F(MonitorFakeTest, NotificationsLoseTheirLevelAndATimeOutEndsTheMonitor) {
    Receiver manager;
    // Without connections the wait reports them closed at once.
    char buffer[1025];
    const int length = manager.onSupplicantReceive(buffer, 1024, 10);
    EXPECT_EQ(std::string(buffer, size_t(length)), "IFNAME=wlan0 CTRL-EVENT-TERMINATING - connection closed");
    // Has to come before the monitor starts, or its first receive would get the "connection
    // closed" text seen above.
    ASSERT_EQ(manager.openSupplicantConnection(), 0);
    WifiMonitor monitor(manager);
    monitor.init();
    event("IFNAME=wlan0 <3>CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:00:01 completed [id=0 id_str=]");
    event("<3>CTRL-EVENT-SCAN-RESULTS ");
    event("IFNAME=wlan0");
    event("IFNAME=wlan0 <3>CTRL-EVENT-BSS-ADDED 0 02:00:00:00:00:01");
    event("IFNAME=wlan0 <3>CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"x\" auth_failures=1 duration=10 reason=WRONG_KEY");
    // The WRONG_KEY event is sent last, so once it is seen the earlier ones have been handled too.
    ASSERT_TRUE(eventually([&] { return manager.saw("WRONG_KEY"); }, std::chrono::milliseconds(10000)));
    // The level "<3>" is removed with or without an interface prefix in front of it. A bare
    // "IFNAME=wlan0" arrives as "CTRL-EVENT-IGNORE ", and BSS-ADDED does not arrive.
    EXPECT_EQ(manager.events(),
              (std::vector<std::string>{
                  "IFNAME=wlan0 CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:00:01 completed [id=0 id_str=]",
                  "CTRL-EVENT-SCAN-RESULTS ", "CTRL-EVENT-IGNORE ",
                  "IFNAME=wlan0 CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"x\" auth_failures=1 duration=10 "
                  "reason=WRONG_KEY"}));
    // Shows that the restart counted below comes from the time-out and not from the events.
    EXPECT_EQ(manager.restarts, 0);
    // A request that times out wakes the monitor, which asks for a restart.
    port::wpa::setRequestHook([](const std::string &, std::string &) -> std::optional<int> {
        return port::wpa::kTimedOut;
    });
    // The reply doesn't matter here. One timed-out request is enough, unlike the receive errors,
    // of which ten are tolerated.
    manager.wpaCommand("STATUS");
    EXPECT_TRUE(eventually([&] { return manager.restarts == 1; }, std::chrono::milliseconds(10000)));
    // Read once without waiting, so the monitor must count as stopped before it calls
    // checkSupplicant.
    EXPECT_FALSE(monitor.is_running());
}

}  // namespace
