// The network watchdog on the osal clock against a scripted Wi-Fi host:
// restarts when good connectivity is not confirmed, the pause after two,
// the recovery record, and the emulation hook the diagnostics consult.
#include "netsvc_internal.h"
#include "power_watchdog.h"

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "port/wlanhost/scripted_host.h"
#include "ujo_metric_reader.h"
#include "ujo_osal.h"
#include "ujo_wifihal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace netcore;

constexpr uint32_t kTimeout = 900000;
std::atomic<int> gRestarts{0};
int countRestart() {
    ++gRestarts;
    return 0;
}

struct Record {
    std::string key;
    int64_t value;
    std::string name;
    std::map<std::string, std::string> dimensions;
};

std::vector<Record> watchdogRecords() {
    std::vector<Record> out;
    for (const auto &doc : port::metrics::readRecords(port::metrics::qmetFile())) {
        const rapidjson::Document &d = *doc;
        if (!d.HasMember("source") || std::string(d["source"].GetString()) != "network-watchdog") continue;
        Record r;
        r.key = d["key"].GetString();
        r.value = d["value"].GetInt64();
        if (d.HasMember("name") && d["name"].IsString()) r.name = d["name"].GetString();
        if (d.HasMember("dimensions"))
            for (const auto &dim : d["dimensions"].GetArray())
                r.dimensions[dim["name"].GetString()] = dim["value"].IsString() ? dim["value"].GetString() : "";
        out.push_back(r);
    }
    return out;
}

class Watchdog : public ::testing::Test {
protected:
    void SetUp() override {
        ujoOsal_virtualTimeEnable(1);
        root_.makeDir("/run");
        host_ = std::make_unique<port::wlanhost::ScriptedHost>(root_.at("/run/wlan_host"));
        host_->answer(8, "ssid=\"home\"\x19key_mgmt=NONE\x19status=[CURRENT]\n");
        ASSERT_EQ(ujoWifiHal_init(nullptr), 0);
        gRestarts = 0;
        ASSERT_EQ(netWatchdogInit(kTimeout, countRestart), 0);
    }
    void TearDown() override {
        netWatchdogDeinit();
        netWatchdogTriggerNetRecovery("0");
        ujoWifiHal_stop();
    }
    // A timer's callback may still run when the clock has reached its
    // deadline: waits until the restarts are counted and the watchdog's
    // timer is armed again (the only timer here).
    bool settled(int restarts) {
        return port::testing::eventually(
            [&] { return gRestarts.load() == restarts && ujoOsal_armedTimers() == 1; });
    }
    port::testing::TempRoot root_{"wd"};
    std::unique_ptr<port::wlanhost::ScriptedHost> host_;
    port::testing::LogCapture log_;
};

TEST_F(Watchdog, RestartsTwiceThreeMinutesApartThenPauses) {
    EXPECT_EQ(netWatchdogInit(0, countRestart), kInvalid);
    EXPECT_EQ(netWatchdogInit(kTimeout, countRestart), -26);  // its timer exists: kept
    ASSERT_EQ(netWatchdogEnable(), 0);
    struct Step {
        uint32_t advanceMs;
        int restarts;
        bool inProgress;
    };
    const Step steps[] = {
        {kTimeout - 1, 0, false}, {1, 1, true},
        {kWatchdogRestartMs, 2, true},
        {kWatchdogRestartMs, 2, false},            // the third expiry pauses
        {kWatchdogPauseMs - 1, 2, false}, {1, 3, true},  // and the cycle starts again
    };
    for (const Step &s : steps) {
        ujoOsal_virtualTimeAdvance(s.advanceMs);
        ASSERT_TRUE(settled(s.restarts));
        EXPECT_EQ(netWatchdogRestartInProgress(), s.inProgress);
    }
    EXPECT_TRUE(log_.contains("suspending (30m) watchdog timer"));
    const std::vector<Record> r = watchdogRecords();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].name, "a");
    EXPECT_EQ(r[2].dimensions, (std::map<std::string, std::string>{{"key", "f"}}));

    // Good connectivity a minute after the third restart: the recovery on
    // the same access point after one attempt; then the watchdog waits its
    // whole time-out again.
    ujoOsal_virtualTimeAdvance(60000);
    netWatchdogReset();
    EXPECT_FALSE(netWatchdogRestartInProgress());
    const std::vector<Record> after = watchdogRecords();
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[4].key, "s");
    EXPECT_EQ(after[4].value, 60);
    EXPECT_EQ(after[4].dimensions.at("metadata"), "1");
    EXPECT_EQ(after[4].dimensions.at("metadata1"), "1");
    ujoOsal_virtualTimeAdvance(kTimeout - 1);
    ASSERT_TRUE(settled(3));
    ujoOsal_virtualTimeAdvance(1);
    ASSERT_TRUE(settled(4));
}

TEST_F(Watchdog, ResetsKeepItQuietAndDisableStopsIt) {
    ASSERT_EQ(netWatchdogEnable(), 0);
    for (int i = 0; i < 4; ++i) {
        ujoOsal_virtualTimeAdvance(kTimeout - 1);
        netWatchdogReset();
    }
    EXPECT_EQ(gRestarts.load(), 0);
    ASSERT_EQ(netWatchdogDisable(), 0);
    ujoOsal_virtualTimeAdvance(2 * kTimeout);
    EXPECT_EQ(gRestarts.load(), 0);
    EXPECT_TRUE(watchdogRecords().empty());
}

TEST_F(Watchdog, WithoutAnEnabledProfileItDisablesItself) {
    host_->answer(8, "ssid=\"home\"\x19key_mgmt=NONE\x19status=[DISABLED]\n");
    ASSERT_EQ(netWatchdogEnable(), 0);
    ujoOsal_virtualTimeAdvance(kTimeout);
    EXPECT_EQ(gRestarts.load(), 0);
    EXPECT_TRUE(log_.contains("No Wi-Fi profile enabled, disabling watchdog."));
    ujoOsal_virtualTimeAdvance(kWatchdogPauseMs);
    EXPECT_EQ(gRestarts.load(), 0);
}

TEST_F(Watchdog, EmulationForcesBadRoundsOrStarvesTheResets) {
    // "3": three classifications see 3, 2, 1 (forced BAD), then nothing.
    ASSERT_EQ(netWatchdogTriggerNetRecovery("3"), 0);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) seen.push_back(netWatchdogTriggerNetRecovery(nullptr));
    EXPECT_EQ(seen, (std::vector<int>{3, 2, 1, 0}));

    // "20": each GOOD round consumes a step at its classification and one at
    // its reset; resets are skipped while above 16, so the watchdog fires.
    ASSERT_EQ(netWatchdogEnable(), 0);
    ASSERT_EQ(netWatchdogTriggerNetRecovery("20"), 0);
    std::vector<int> classifications;
    for (int round = 0; round < 3; ++round) {
        classifications.push_back(netWatchdogTriggerNetRecovery(nullptr));
        ujoOsal_virtualTimeAdvance(kTimeout / 3);
        ASSERT_TRUE(settled(round == 2 ? 1 : 0));
        netWatchdogReset();
    }
    EXPECT_EQ(classifications, (std::vector<int>{20, 18, 0}));  // the third round meets 16: cleared
    EXPECT_EQ(gRestarts.load(), 1);  // two resets skipped: 15 minutes without one
    EXPECT_EQ(netWatchdogTriggerNetRecovery(nullptr), 0);

    EXPECT_EQ(netWatchdogTriggerNetRecovery("-1"), kInvalid);
    EXPECT_EQ(netWatchdogTriggerNetRecovery("abc"), kInvalid);
    EXPECT_TRUE(log_.contains("Invalid param -1 (must be >= 0)"));
}

TEST_F(Watchdog, DisablingTheWifiInterfaceStopsIt) {
    ASSERT_EQ(netSvcInit(), 0);
    ASSERT_EQ(wifiSvcInit(), 0);
    wifiSvcReset();
    ASSERT_EQ(wifiDispatcherInit(), 0);
    ASSERT_EQ(netWatchdogEnable(), 0);
    uint8_t words[8] = {};  // interface state 0: disabled
    ASSERT_EQ(wifiDispatchMsg(68, words, sizeof words), 0);
    ASSERT_TRUE(port::testing::eventually([] { return ujoOsal_armedTimers() == 0; }));
    ujoOsal_virtualTimeAdvance(2 * kTimeout);
    EXPECT_EQ(gRestarts.load(), 0);
    wifiDispatcherDeInit();
}

TEST(Privilege, RootAndTheWifiGroupOnly) {
    struct Case {
        uint32_t gid;
        int allowed;
    };
    for (const Case &c : {Case{0, 1}, Case{1010, 1}, Case{1000, 0}, Case{2901, 0}})
        EXPECT_EQ(clientHasPrivilegedPermission(c.gid), c.allowed) << c.gid;
}

}  // namespace
