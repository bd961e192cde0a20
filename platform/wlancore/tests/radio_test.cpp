// Radio settings and readings through fakewpad, which answers the driver
// commands a radio would and tells every command it got.
#include "wlancore/Radio.h"

#include "wlancore/Profiles.h"
#include "wlancore/Queries.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/wpa/wpa_port.h"
#include "wlancore/Supplicant.h"
#include "wlancore/TextUtils.h"
#include "fake_supplicant.h"

namespace {

using port::testing::LogCapture;
using port::testing::Process;
using namespace wlan;

// Separates the key=value fields in a power save request.
const std::string S("\x19");

// Drives RadioControl against the scripted supplicant in two directions: sent() shows which
// commands a setting turned into, and script() fixes the replies that a reading is made from.
class RadioTest : public wlan_test::FakeSupplicantTest {
protected:
    void SetUp() override {
        FakeSupplicantTest::SetUp();
        // A general OK for driver commands, set before the connection opens. Tests that need
        // another answer script a reply for the exact command, and that one is used instead.
        script("reply-prefix DRIVER \tOK\\n");
        ASSERT_EQ(control.openSupplicantConnection(), 0);
    }
    // The commands the fake got since the last call, without the interface.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        control.wpaCommand("PING");  // a marker: everything before it is in
        for (std::string line; (line = fake->waitLine("cmd IFNAME=wlan0 ")) != "cmd IFNAME=wlan0 PING";) {
            // An empty line means that the wait ran out. Without this exit, a marker that does not
            // arrive would keep the loop going forever.
            if (line.empty()) break;
            out.push_back(line.substr(strlen("cmd IFNAME=wlan0 ")));
        }
        return out;
    }
    SupplicantControl control{"wlan0"};
    RadioControl radio{control};
};

TEST_F(RadioTest, SettingsBecomeDriverCommands) {
    struct Case {
        std::function<void()> apply;
        // An empty list is a check too: the setting must send nothing at all.
        std::vector<std::string> commands;
    };
    // Country codes are cut to three characters, so DEUTSCH becomes DEU. Power save mode 0 sends 0
    // and needs no behavior. Mode 1 needs one: behavior 1 sends 3, behavior 0 sends 2, and without
    // it nothing is sent. A duty cycle of 0 or less switches off with a single 0, while 50 sends
    // "1 50". on_time goes to both CAM intervals and off_time to both PS intervals, and a value
    // that is not a number becomes -1.
    const std::vector<Case> cases = {
        {[&] { radio.doSetCountryCode("USA"); }, {"DRIVER COUNTRY USA"}},
        {[&] { radio.doSetCountryCode("DEUTSCH"); }, {"DRIVER COUNTRY DEU"}},
        {[&] { radio.doSetPowerSaveMode("powerSaveMode=1" + S + "powerSaveBehavior=1"); },
         {"DRIVER ENFORCE_POWER_MODE 3"}},
        {[&] { radio.doSetPowerSaveMode("powerSaveBehavior=0" + S + "x=1" + S + "powerSaveMode=1"); },
         {"DRIVER ENFORCE_POWER_MODE 2"}},
        {[&] { radio.doSetPowerSaveMode("powerSaveMode=1"); }, {}},
        {[&] { radio.doSetPowerSaveMode("powerSaveMode=0"); }, {"DRIVER ENFORCE_POWER_MODE 0"}},
        {[&] { radio.doSetPowerSaveMode("powerSaveBehavior=1"); }, {}},
        {[&] { radio.doSetTxDutyCycle("0"); }, {"DRIVER SET_ADM 0"}},
        {[&] { radio.doSetTxDutyCycle("-5"); }, {"DRIVER SET_ADM 0"}},
        {[&] { radio.doSetTxDutyCycle("50"); }, {"DRIVER SET_ADM 1 50"}},
        {[&] { radio.doSetTxDutyCycle("100"); }, {"DRIVER SET_ADM 1 100"}},
        {[&] { radio.doSetLPMDutyCycle("on_time=10 off_time=90"); },
         {"DRIVER SET_CFG WowPspCAMInt 10", "DRIVER SET_CFG AwakePspCAMInt 10", "DRIVER SET_CFG WowPspPSInt 90",
          "DRIVER SET_CFG AwakePspPSInt 90"}},
        {[&] { radio.doSetLPMDutyCycle("on_time=x off_time=5"); },
         {"DRIVER SET_CFG WowPspCAMInt -1", "DRIVER SET_CFG AwakePspCAMInt -1", "DRIVER SET_CFG WowPspPSInt 5",
          "DRIVER SET_CFG AwakePspPSInt 5"}},
        {[&] { radio.applyPowerSaveMode(1); }, {}},
    };
    LogCapture log;
    for (size_t n = 0; n < cases.size(); ++n) {
        cases[n].apply();
        // sent() uses up what it reads, so each case is compared with its own commands only.
        EXPECT_EQ(sent(), cases[n].commands) << "case " << n;
    }
    EXPECT_TRUE(log.contains("invalid power save mode parameter", 4));
    EXPECT_TRUE(log.contains("invalid modeParam in applyPowerSaveMode", 4));
    // Text that is not a number, or a number too large for an int, throws to the caller. The check
    // after these two shows that this happens before any command is sent.
    EXPECT_THROW(radio.doSetTxDutyCycle("half"), std::invalid_argument);
    EXPECT_THROW(radio.doSetPowerSaveMode("powerSaveMode=99999999999"), std::out_of_range);
    EXPECT_TRUE(sent().empty());
}

TEST_F(RadioTest, ThermalPowerSaveHoldsOffTheHost) {
    LogCapture log;
    // A request marked fromThermal that turns power save on sets a hold. While it lasts, requests
    // without the mark are logged and dropped, even one to turn power save off.
    radio.doSetPowerSaveMode("powerSaveMode=1" + S + "powerSaveBehavior=0" + S + "fromThermal=1");
    EXPECT_TRUE(radio.thermalPowerSave());
    radio.doSetPowerSaveMode("powerSaveMode=0" + S + "powerSaveBehavior=0");
    EXPECT_TRUE(log.contains("Already in PS mode due to thermal. Ignore PS requeset from upper layer", 2));
    // Another thermal request, this time with mode 0, lifts the hold, and the host's next request
    // gets through.
    radio.doSetPowerSaveMode("powerSaveMode=0" + S + "powerSaveBehavior=0" + S + "fromThermal=1");
    EXPECT_FALSE(radio.thermalPowerSave());
    radio.doSetPowerSaveMode("powerSaveMode=1" + S + "powerSaveBehavior=1");
    // Four requests give three commands: the host's request during the hold is the one missing.
    EXPECT_EQ(sent(), (std::vector<std::string>{"DRIVER ENFORCE_POWER_MODE 2", "DRIVER ENFORCE_POWER_MODE 0",
                                                "DRIVER ENFORCE_POWER_MODE 3"}));
}

TEST_F(RadioTest, ReadingsFromTheReplies) {
    struct Case {
        const char *poll;
        int rssi;
        uint32_t speed;
    };
    // A missing or implausible value reads as 0. An RSSI of -55 is passed on, but -101 and 3 are
    // not, and a speed of -3 becomes 0. The two are judged separately: a reply with only
    // LINKSPEED=72 still gives 72.
    for (const Case &c : {Case{"RSSI=-55\\nLINKSPEED=65\\nNOISE=9999\\n", -55, 65},
                          Case{"RSSI=-101\\nLINKSPEED=-3\\n", 0, 0}, Case{"RSSI=3\\n", 0, 0},
                          Case{"LINKSPEED=72\\n", 0, 72}, Case{"FAIL\\n", 0, 0}}) {
        script(std::string("reply SIGNAL_POLL\t") + c.poll);
        EXPECT_EQ(radio.getRssi(), c.rssi) << c.poll;
        EXPECT_EQ(radio.getSpeed(), c.speed) << c.poll;
    }
    struct Switch {
        const char *reply;
        int result;
    };
    // Only the reply "3" counts as success here. Zero, an empty reply and a word all give -1.
    for (const Switch &c : {Switch{"3", 0}, Switch{"0", -1}, Switch{"", -1}, Switch{"three", -1}}) {
        script(std::string("reply DRIVER ANT_DIV_SWH\t") + c.reply);
        EXPECT_EQ(radio.switchAntenna(), c.result) << c.reply;
    }
    script("reply DRIVER ANT_DIV_DETC\t-67");
    EXPECT_EQ(radio.getOtherAntRssi(), -67);
    EXPECT_EQ(radio.wpaGetOtherAntRssi(), "-67");
    // The other antenna's reading has a limit as well: -67 is returned as it is, -130 becomes 0.
    script("reply DRIVER ANT_DIV_DETC\t-130");
    EXPECT_EQ(radio.getOtherAntRssi(), 0);
    EXPECT_EQ(radio.getCountryCode(), "");
}

TEST(TextUtils, ValuesAfterKeysAndLines) {
    std::string out = "kept";
    get_value("bssid=aa:bb status_code=17", "status_code=", &out);
    EXPECT_EQ(out, "17");
    // The two forms treat a missing key differently: the string form leaves the old value, so "17"
    // stays, while the int form overwrites it with -1. It gives the same -1 when the key is there
    // but no number follows.
    get_value("bssid=aa:bb", "status_code=", &out);
    EXPECT_EQ(out, "17");
    int number = 5;
    get_value("freq=2437 x", "freq=", &number);
    EXPECT_EQ(number, 2437);
    get_value("freq=", "freq=", &number);
    EXPECT_EQ(number, -1);
    number = 5;
    get_value("nothing", "freq=", &number);
    EXPECT_EQ(number, -1);
    // Blanks around the key are ignored but those around the value are kept, and the first
    // matching line wins: -40 is returned, not the later -2.
    EXPECT_EQ(parse_value("a=1\n RSSI = -40 \nRSSI=-2\n", "RSSI", "none"), " -40 ");
    EXPECT_EQ(parse_value("a=1\n", "RSSI", "none"), "none");
}

}  // namespace

namespace {

TEST_F(RadioTest, MacAddressFromTheDriver) {
    ProfileManager profiles(control);
    SavedConnInfo saved;
    saved.set("home", "02:00:00:00:00:01", "2437", "WPA-PSK");
    Queries queries(control, profiles, saved);
    struct Case {
        const char *reply;
        const char *mac;
    };
    // Blanks after the address are dropped. An address one digit short, or a reply with none in
    // it, gives "NA".
    for (const Case &c : {Case{"Macaddr = 02:11:22:33:44:55  \\n", "02:11:22:33:44:55"},
                          Case{"Macaddr = 02:11:22:33:44:5\\n", "NA"}, Case{"FAIL\\n", "NA"}}) {
        script(std::string("reply DRIVER MACADDR\t") + c.reply);
        // A new string for each case, so an answer left from the case before cannot pass for this
        // one.
        std::string mac;
        queries.getMacAddress(mac);
        EXPECT_EQ(mac, c.mac) << c.reply;
    }
    std::string ssid, bssid, freq, keyMgmt;
    queries.getSavedConnInfo(ssid, bssid, freq, keyMgmt);
    EXPECT_EQ(ssid + " " + bssid + " " + freq + " " + keyMgmt, "home 02:00:00:00:00:01 2437 WPA-PSK");
    // The text form hides the first four bytes of the BSSID, so it can be logged without giving
    // the full address.
    CurrentEssidInfo current{"home", "aa:bb:cc:dd:ee:ff", true, true, false};
    EXPECT_EQ(current.str(), "home (xx:xx:xx:xx:ee:ff), conn=true, secured=true, tethered=false");
}

}  // namespace
