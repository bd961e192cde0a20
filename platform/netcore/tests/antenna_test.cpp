// Antenna diversity on the osal clock against a scripted Wi-Fi host: when
// the other antenna is asked, when a switch is made, and the hourly check.
#include "netsvc_internal.h"

#include "port/testing/temp_root.h"
#include "port/wlanhost/scripted_host.h"
#include "ujo_osal.h"
#include "ujo_wifihal.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace netcore;

class Antenna : public ::testing::Test {
protected:
    void SetUp() override {
        ujoOsal_virtualTimeEnable(1);
        root_.makeDir("/run");
        host_ = std::make_unique<port::wlanhost::ScriptedHost>(root_.at("/run/wlan_host"));
        ASSERT_EQ(ujoWifiHal_init(nullptr), 0);
        antDivSetAntenna(0);
    }
    void TearDown() override {
        antDivNetworkDisconnected();
        antDivDeinit();
        antDivSetAntenna(1);
    }
    int count(char op, int code) {
        int n = 0;
        for (const auto &r : host_->requests()) n += r.op == op && r.code == code ? 1 : 0;
        return n;
    }
    port::testing::TempRoot root_{"an"};
    std::unique_ptr<port::wlanhost::ScriptedHost> host_;
};

TEST_F(Antenna, SwitchesOnlyWhenTheOtherHearsBetter) {
    struct Case {
        const char *rssi;
        const char *other;
        int otherFailures;
        int otherReads;
        int switches;
    };
    const Case cases[] = {
        {"-56", "-40", 0, 0, 0},  // good enough: the other is not asked
        {"-57", "-50", 0, 1, 1},
        {"-70", "-70", 0, 1, 0},  // equal
        {"-70", "-60", 2, 3, 1},  // two failed reads, the third counts
        {"-70", "-60", 3, 3, 0},  // never read: unknown
        {"-80", "0", 0, 1, 0},    // a reading of 0 is no reading
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rssi) + " vs " + c.other);
        host_->answer(14, c.rssi);
        host_->answer(15, c.other);
        host_->failQueries(15, -1, c.otherFailures);
        const int reads = count('g', 15), switches = count('s', 143);
        ASSERT_EQ(antDivNetworkConnected(), 0);
        EXPECT_EQ(count('g', 15) - reads, c.otherReads);
        EXPECT_EQ(count('s', 143) - switches, c.switches);
        EXPECT_EQ(antDivNetworkDisconnected(), 0);
    }
}

TEST_F(Antenna, ChecksEveryHourWhileConnected) {
    host_->answer(14, "-70");
    host_->answer(15, "-60");
    ASSERT_EQ(antDivNetworkConnected(), 0);
    EXPECT_EQ(count('s', 143), 1);
    ujoOsal_virtualTimeAdvance(3599999);
    EXPECT_EQ(count('s', 143), 1);
    ujoOsal_virtualTimeAdvance(1);
    EXPECT_EQ(count('s', 143), 2);
    ujoOsal_virtualTimeAdvance(3600000);
    EXPECT_EQ(count('s', 143), 3);
    ASSERT_EQ(antDivNetworkDisconnected(), 0);
    ujoOsal_virtualTimeAdvance(3 * 3600000);
    EXPECT_EQ(count('s', 143), 3);
}

TEST_F(Antenna, KeptAntennaDoesNothing) {
    antDivSetAntenna(1);
    host_->answer(14, "-90");
    host_->answer(15, "-40");
    ASSERT_EQ(antDivNetworkConnected(), 0);
    ujoOsal_virtualTimeAdvance(2 * 3600000);
    EXPECT_EQ(count('g', 14), 0);
    EXPECT_EQ(count('s', 143), 0);
    EXPECT_EQ(antDivNetworkDisconnected(), 0);
}

}  // namespace
