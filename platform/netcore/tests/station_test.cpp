// The station machine over scripted HAL reports on the osal clock: address
// time-outs and reconnection, failed attempts and their wait, static
// addressing, HAL restarts and disabling.
#include "netsvc_internal.h"
#include "power_watchdog.h"
#include "statistic.h"
#include "wifi_metrics.h"

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "port/wlanhost/scripted_host.h"
#include "static_config.h"
#include "diag_report.h"
#include "ujo_metric_reader.h"
#include "ujo_osal.h"
#include "ujo_pwr.h"
#include "ujo_wifihal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace netcore;
using port::testing::eventually;

constexpr uint16_t kStaDisconnected = 4, kStaConnecting = 5, kStaObtainingIp = 6, kStaConnected = 7,
                   kStaDisconnecting = 8, kStaDisabled = 1;
constexpr int kHostDisconnect = 121, kHostReconnect = 120;

void toService(int event, void *data, uint32_t length) { onHalEvent(event, data, length); }

class Station : public ::testing::Test {
protected:
    void SetUp() override {
        ujoOsal_virtualTimeEnable(1);
        root_.makeDir("/run");
        host_ = std::make_unique<port::wlanhost::ScriptedHost>(root_.at("/run/wlan_host"));
        host_->answer(7, "READY");
        ASSERT_EQ(ujoWifiHal_init(nullptr), 0);
        ASSERT_EQ(netSvcInit(), 0);
        ASSERT_EQ(wifiSvcInit(), 0);
        netconfig::clear();
        wifiSvcPwrInit();
        wifiSvcReset();
        ASSERT_EQ(wifiDispatcherInit(), 0);
        ASSERT_EQ(netDispatcherInit(), 0);
        ASSERT_EQ(ujoWifiHal_registerEventHandler(toService), 0);
        ASSERT_EQ(wifiDispatchMsg(121, nullptr, 0), 0);  // enable: the HAL starts and reports ready
        ASSERT_TRUE(eventually([] { return stationInState(kStaDisconnected) == 1; }));
    }
    void TearDown() override {
        ujoWifiHal_stop();
        netDispatcherDeInit();
        wifiDispatcherDeInit();
        ujoWifiHal_registerEventHandler(nullptr);
    }
    // A HAL network state report for "home" with a reason.
    void report(uint32_t state, uint32_t reason = 0) {
        uint8_t event[4 + 76] = {};
        writeU32(event, state);
        std::memcpy(event + 4, "\x02\x11\x22\x33\x44\x55", 6);
        std::memcpy(event + 4 + 6, "home", 4);
        event[4 + 38] = 4;
        writeU32(event + 4 + 40, 3);
        event[4 + 64] = 2437 & 0xFF;
        event[4 + 65] = 2437 >> 8;
        writeU32(event + 4 + 68, reason);
        ASSERT_EQ(onHalEvent(2, event, sizeof event), 0);
    }
    // Link up on "home" and an address from a lease without renewal.
    void connectHome() {
        report(1);
        ASSERT_TRUE(in(kStaObtainingIp));
        uint8_t lease[UJO_WIFIHAL_IPINFO_SIZE] = {};
        writeU32(lease + 4, 2);
        lease[8] = 192, lease[9] = 168, lease[10] = 7, lease[11] = 20;
        ASSERT_EQ(ujoWifiHal_startIpProvisioning(lease), 0);
        ASSERT_TRUE(in(kStaConnected));
    }
    int count(char op, int code) {
        int n = 0;
        for (const auto &r : host_->requests()) n += r.op == op && r.code == code ? 1 : 0;
        return n;
    }
    static bool in(uint16_t state) {
        return eventually([state] { return stationInState(state) == 1; });
    }
    port::testing::TempRoot root_{"st"};
    std::unique_ptr<port::wlanhost::ScriptedHost> host_;
};

TEST_F(Station, AddressTimeOutDisconnectsKeepsItsReasonAndReconnectsTenSecondsLater) {
    report(1);  // link up; no DHCP server answers
    ASSERT_TRUE(in(kStaObtainingIp));
    EXPECT_EQ(stationNetworkState(), 5);
    ujoOsal_virtualTimeAdvance(29999);
    EXPECT_EQ(count('s', kHostDisconnect), 0);
    ujoOsal_virtualTimeAdvance(1);
    ASSERT_TRUE(eventually([&] { return count('s', kHostDisconnect) == 1; }));
    report(3, 7);  // the HAL's own disconnect report
    ASSERT_TRUE(in(kStaDisconnected));
    EXPECT_EQ(stationReason(), 2u);  // the time-out, not the HAL's reason
    EXPECT_EQ(stationNetworkState(), kNetDisconnected);
    ujoOsal_virtualTimeAdvance(9999);
    EXPECT_EQ(count('s', kHostReconnect), 0);
    ujoOsal_virtualTimeAdvance(1);
    ASSERT_TRUE(eventually([&] { return count('s', kHostReconnect) == 1; }));
}

TEST_F(Station, FailedAttemptsWaitThirtySecondsUnlessTheKeyWasWrong) {
    struct Case {
        uint32_t reason;
        uint16_t settles;
    };
    const Case cases[] = {{1, kStaDisconnected}, {3, kStaDisconnected}, {7, kStaDisconnecting}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        report(0);
        ASSERT_TRUE(in(kStaConnecting));
        report(3, c.reason);
        ASSERT_TRUE(in(c.settles));
        EXPECT_EQ(stationReason(), c.reason);
        if (c.settles != kStaDisconnecting) continue;
        report(0);  // the HAL's further attempts wait too
        ujoOsal_virtualTimeAdvance(29999);
        ASSERT_TRUE(in(kStaDisconnecting));
        ujoOsal_virtualTimeAdvance(1);
        ASSERT_TRUE(in(kStaDisconnected));
        EXPECT_EQ(stationNetworkState(), kNetDisconnected);
    }
}

TEST_F(Station, StaticAddressingConnectsAndAHalRestartOrDisableDisconnects) {
    uint8_t profile[404] = {};
    std::memcpy(profile, "home", 4);
    profile[32] = 4;
    writeU32(profile + 208, 3);
    profile[276] = 1;  // static
    writeU32(profile + 280, 2);
    const uint8_t address[4] = {10, 0, 0, 9};
    std::memcpy(profile + 284, address, 4);
    ASSERT_EQ(netconfig::addNetwork(profile, sizeof profile), 0);
    report(1);  // link up: the static record is handed to the HAL, which reports the address
    ASSERT_TRUE(in(kStaConnected));
    EXPECT_TRUE(stationIsStatic());
    EXPECT_EQ(stationNetworkState(), kNetConnected);
    uint8_t info[76];
    stationConnectionInfo(info);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info + 6), 4), "home");
    EXPECT_EQ(std::memcmp(info + 48, address, 4), 0);
    ASSERT_TRUE(eventually([] { return isActiveInterfaceWlan() == 1; }));

    ASSERT_EQ(onHalEvent(0, nullptr, 0), 0);  // the HAL restarted
    ASSERT_TRUE(in(kStaDisconnected));
    EXPECT_EQ(stationReason(), 3u);
    ASSERT_TRUE(eventually([] { return isActiveInterfaceWlan() == 0; }));

    uint8_t words[8] = {};  // disable the interface
    ASSERT_EQ(wifiDispatchMsg(68, words, sizeof words), 0);
    ASSERT_TRUE(in(kStaDisabled));
    EXPECT_EQ(stationReason(), 5u);
    EXPECT_EQ(stationInterfaceState(), 0u);
    uint8_t connect[44] = {};  // dropped while disabled
    std::memcpy(connect, "home", 4);
    connect[32] = 4;
    const int connects = count('s', 119);
    ASSERT_EQ(wifiDispatchMsg(7, connect, sizeof connect), 0);
    ASSERT_EQ(wifiDispatchMsg(121, nullptr, 0), 0);
    ASSERT_TRUE(in(kStaDisconnected));  // enabled again once the HAL is ready
    EXPECT_EQ(count('s', 119), connects);
}

TEST_F(Station, RenewalRunsAtAlmostHalfTheLeaseAndAnUnchangedAddressOnlyRearmsIt) {
    port::testing::LogCapture log;
    report(1);  // link up; the address comes below
    ASSERT_TRUE(in(kStaObtainingIp));
    uint8_t lease[UJO_WIFIHAL_IPINFO_SIZE] = {};
    writeU32(lease + 4, 2);
    const uint8_t address[4] = {192, 168, 7, 20};
    std::memcpy(lease + 8, address, 4);
    writeU32(lease + 124, 3600);  // lease, no renewal time
    ASSERT_EQ(ujoWifiHal_startIpProvisioning(lease), 0);
    ASSERT_TRUE(in(kStaConnected));
    const std::string renew = "staConnected_handler: event 140";
    ujoOsal_virtualTimeAdvance(1727999);
    EXPECT_EQ(log.count(renew), 0u);
    ujoOsal_virtualTimeAdvance(1);
    ASSERT_TRUE(log.waitFor(renew)) << log.dump();
    const size_t published = log.count("Publish wifi state event");
    ASSERT_EQ(ujoWifiHal_startIpProvisioning(lease), 0);  // the renewed lease: the same address
    ASSERT_TRUE(log.waitFor("DHCP renew IP address is not changed. Skip event"));
    EXPECT_EQ(log.count("Publish wifi state event"), published);
    ujoOsal_virtualTimeAdvance(1728000);
    ASSERT_TRUE(eventually([&] { return log.count(renew) == 2; })) << log.dump();
}

// Saved profiles as the Wi-Fi host lists them: "home" (the network the
// reports connect to) and one other, each with a priority and a status.
std::string profiles(int homePriority, const std::string &other) {
    const std::string sep(1, '\x19');
    return "ssid=\"home\"" + sep + "key_mgmt=WPA-PSK" + sep + "proto=RSN" + sep + "priority=" +
           std::to_string(homePriority) + sep + "status=[CURRENT]\n" + other;
}

TEST_F(Station, APriorityScanRunsOnlyOffTheHighestPriorityNetwork) {
    const std::string sep(1, '\x19');
    struct Case {
        const char *name;
        std::string list;
        uint32_t interval;  // after the connection
    };
    const Case cases[] = {
        {"highest", profiles(5, "ssid=\"cafe\"" + sep + "key_mgmt=NONE" + sep + "priority=3\n"), 0},
        {"equal highest", profiles(5, "ssid=\"cafe\"" + sep + "key_mgmt=NONE" + sep + "priority=5\n"), 0},
        {"higher one disabled",
         profiles(5, "ssid=\"cafe\"" + sep + "key_mgmt=NONE" + sep + "priority=9" + sep + "status=[DISABLED]\n"), 0},
        {"a better one saved", profiles(5, "ssid=\"cafe\"" + sep + "key_mgmt=NONE" + sep + "priority=9\n"),
         kPrioStepMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host_->answer(8, c.list);
        ASSERT_NO_FATAL_FAILURE(connectHome());
        EXPECT_EQ(prioInterval(), c.interval);
        report(3, 7);
        ASSERT_TRUE(in(kStaDisconnected));
    }
}

TEST_F(Station, PriorityScansComeAtGrowingIntervalsUpToHalfAnHour) {
    port::testing::LogCapture log;
    const std::string sep(1, '\x19');
    host_->answer(8, profiles(5, "ssid=\"cafe\"" + sep + "key_mgmt=NONE" + sep + "priority=9\n"));
    ASSERT_NO_FATAL_FAILURE(connectHome());
    for (uint32_t step = 1; step <= 16; ++step) {
        SCOPED_TRACE(step);
        const uint32_t interval = std::min(step * kPrioStepMs, kPrioMaxMs);
        ASSERT_EQ(prioInterval(), interval);
        ujoOsal_virtualTimeAdvance(interval - 1);
        EXPECT_EQ(log.count("UjoWifiSvcPrio: trigger scan"), step - 1);
        ujoOsal_virtualTimeAdvance(1);
        ASSERT_TRUE(eventually([&] { return log.count("UjoWifiSvcPrio: trigger scan") == step; })) << log.dump();
        ujoOsal_virtualTimeAdvance(kPrioScanTimeoutMs);  // the scan's time-out starts the next wait
        ASSERT_TRUE(eventually([&] { return log.count("prio scan timeout") == step; }));
        // Its callback may still be arming the next wait: the background
        // timer is the only one armed once it has.
        ASSERT_TRUE(eventually([] { return ujoOsal_armedTimers() == 1; }));
    }
    // Once the connection is lost nothing more is scanned.
    report(3, 7);
    ASSERT_TRUE(in(kStaDisconnected));
    ujoOsal_virtualTimeAdvance(kPrioMaxMs);
    EXPECT_EQ(log.count("UjoWifiSvcPrio: trigger scan"), 16u);
}

// The metrics service's records of one name: value, key and metadata text
// (counted records) or dimensions (vitals).
struct Metric {
    int64_t value;
    std::string key;
    std::string text;
};
std::vector<Metric> metrics(const std::string &name) {
    std::vector<Metric> out;
    for (const auto &doc : port::metrics::readRecords(port::metrics::qmetFile())) {
        const rapidjson::Document &d = *doc;
        if (!d.HasMember("source") || name != d["source"].GetString()) continue;
        Metric m{d["value"].GetInt64(), d["key"].GetString(), ""};
        if (d.HasMember("name") && d["name"].IsString()) m.text = d["name"].GetString();
        if (d.HasMember("dimensions"))
            for (const auto &dim : d["dimensions"].GetArray())
                m.text += std::string(dim["name"].GetString()) + "=" +
                          (dim["value"].IsString() ? dim["value"].GetString() : "") + ";";
        out.push_back(m);
    }
    return out;
}

TEST_F(Station, ConnectionsAreMeasuredAndRenewalsHoldAWakeLock) {
    host_->answer(8, profiles(5, ""));
    report(0);  // connecting to the configured "home"
    ASSERT_TRUE(in(kStaConnecting));
    ujoOsal_virtualTimeAdvance(1500);
    report(1);
    ASSERT_TRUE(in(kStaObtainingIp));
    uint8_t lease[UJO_WIFIHAL_IPINFO_SIZE] = {};
    writeU32(lease + 4, 2);
    lease[8] = 192, lease[9] = 168, lease[10] = 7, lease[11] = 20;
    writeU32(lease + 124, 100);  // renewal after 48 s
    ASSERT_EQ(ujoWifiHal_startIpProvisioning(lease), 0);
    ASSERT_TRUE(in(kStaConnected));
    ASSERT_EQ(metrics("wifi-conn-attempt").size(), 1u);
    EXPECT_EQ(metrics("wifi-conn-attempt")[0].text, "ap");
    ASSERT_EQ(metrics("wifi-connect-time").size(), 1u);
    EXPECT_EQ(metrics("wifi-connect-time")[0].value, 1500);
    EXPECT_EQ(metrics("wifi-conn-success").size(), 1u);

    // The renewal takes the wake lock until the renewed lease arrives.
    ujoPWR_resource_t power = wifiSvcPowerHandle();
    ASSERT_NE(power, nullptr);
    ujoOsal_virtualTimeAdvance(48000);
    ASSERT_TRUE(eventually([&] { return ujoPWR_getRefCount(power) == 1; }));
    ASSERT_EQ(ujoWifiHal_startIpProvisioning(lease), 0);
    ASSERT_TRUE(eventually([&] { return ujoPWR_getRefCount(power) == 0; }));

    ujoOsal_virtualTimeAdvance(12000);
    report(3, 7);
    ASSERT_TRUE(in(kStaDisconnected));
    ASSERT_EQ(metrics("wifi-conn-duration").size(), 1u);
    EXPECT_EQ(metrics("wifi-conn-duration")[0].value, 60000);
    EXPECT_EQ(metrics("wifi-conn-duration")[0].key, "ms");

    ujoOsal_virtualTimeAdvance(5000);
    report(0);
    report(1);
    ASSERT_TRUE(in(kStaObtainingIp));
    ASSERT_EQ(ujoWifiHal_startIpProvisioning(lease), 0);
    ASSERT_TRUE(in(kStaConnected));
    // The first connection measured the time since the machine started
    // disconnected; this one the five seconds without a connection.
    ASSERT_EQ(metrics("wifi-disconnect-duration").size(), 2u);
    EXPECT_EQ(metrics("wifi-disconnect-duration")[1].value, 5000);

    // A wrong key while connecting counts as a failure and an authentication failure.
    report(3, 7);
    ASSERT_TRUE(in(kStaDisconnected));
    report(0);
    ASSERT_TRUE(in(kStaConnecting));
    report(3, 1);
    ASSERT_TRUE(in(kStaDisconnected));
    EXPECT_EQ(metrics("wifi-conn-failure").size(), 1u);
    EXPECT_EQ(metrics("wifi-wpa-auth-fail").size(), 1u);
}

TEST(WifiStatistic, BarsFollowTheThresholds) {
    wifiStatisticInit();
    struct Case {
        int value, rssi, noise, snr;
    };
    const Case cases[] = {
        {0, -1, 0, 0},    {5, -1, 0, 1},    {-83, 0, 4, 0},  {-82, 1, 4, 0}, {-64, 4, 8, 0},
        {-65, 3, 8, 0},   {-92, 0, 1, 0},   {-93, 0, 0, 0},  {-56, 4, 10, 0}, {31, -1, 0, 6},
        {-1, 4, 11, 0},   {-55, 4, 11, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(calRssiBar(c.value), c.rssi);
        EXPECT_EQ(calNoiseBar(c.value), c.noise);
        EXPECT_EQ(calSnrBar(c.value), c.snr);
    }
    struct Parse {
        const char *text;
        size_t count;
        bool ok;
    };
    const Parse parses[] = {
        {"-82 -75 -69 -64", 4, true},   {"-82,\t-75,\r\n-69, -64", 4, true}, {"-82 -75 -69", 4, false},
        {"-82 -75 -69 -64 -1", 4, false}, {"-82 0 -69 -64", 4, false},        {"-82 -75 x -64", 4, false},
        {"", 4, false},                  {nullptr, 4, false},                 {"-82 -75 -69 256", 4, false},
    };
    for (const Parse &p : parses) {
        SCOPED_TRACE(p.text ? p.text : "(null)");
        int8_t out[8];
        EXPECT_EQ(parseThresholds(p.text, out, p.count), p.ok);
    }
    EXPECT_FALSE(parseThresholds(std::string(120, '1').c_str(), nullptr, 4));
}

TEST_F(Station, StatisticsDiagnosticsAndRecoveryRequests) {
    wifiStatisticInit();
    uint8_t reply[64] = {};
    uint32_t length = sizeof reply;
    EXPECT_EQ(wifiSyncMsgHandler(20, reply, &length), kFail);  // not connected
    ASSERT_NO_FATAL_FAILURE(connectHome());
    host_->answer(14, "-70");
    // Until the HAL knows the connection's channel its reading is partial.
    length = sizeof reply;
    EXPECT_EQ(wifiSyncMsgHandler(20, reply, &length), UJO_WIFIHAL_PARTIAL);
    EXPECT_EQ(length, 0u);
    ASSERT_TRUE(host_->sendEvent(249, "state=L2CONNECTED\x19ssid=\"home\"\x19" "freq=2437"));
    ASSERT_TRUE(eventually([&] {
        length = sizeof reply;
        return wifiSyncMsgHandler(20, reply, &length) == 0;
    }));
    EXPECT_EQ(length, 44u);
    EXPECT_EQ(static_cast<int8_t>(reply[36]), -70);
    EXPECT_EQ(reply[39], 6);
    EXPECT_EQ(reply[42], 2);  // below -69, not below -75
    length = 43;
    EXPECT_EQ(wifiSyncMsgHandler(20, reply, &length), kInvalid);

    uint8_t diag[kDiagReportSize + 4];
    length = sizeof diag;
    EXPECT_EQ(wifiSyncMsgHandler(26, diag, &length), 0);
    EXPECT_EQ(length, kDiagReportSize);
    length = kDiagReportSize - 1;
    EXPECT_EQ(wifiSyncMsgHandler(26, diag, &length), kInvalid);

    // A recovery request sets the watchdog's emulation: two forced rounds.
    char reason[8] = {'2', 0, 'x'};
    length = sizeof reason;
    EXPECT_EQ(wifiSyncMsgHandler(27, reason, &length), 0);
    EXPECT_EQ(netWatchdogTriggerNetRecovery(nullptr), 2);
    EXPECT_EQ(netWatchdogTriggerNetRecovery(nullptr), 1);
    EXPECT_EQ(netWatchdogTriggerNetRecovery(nullptr), 0);
}

TEST(WifiMetricsRates, DriverRateCodes) {
    struct Case {
        uint16_t code;
        uint32_t rate;
    };
    const Case cases[] = {
        {0x0000, 0},   {0x0036, 54},  {0x0040, 0},    // legacy: the low six bits; 0 is no rate
        {0x2007, 65},  {0x2109, 180}, {0x2249, 780},  // VHT: MCS 7 at 20 MHz; MCS 9 at 40 MHz; two streams at 80 MHz
        {0x3300, 58},  {0x200A, 0},   {0x2400, 0},    // LDPC flag ignored; MCS 10 and bandwidth index 4 invalid
    };
    for (const Case &c : cases) EXPECT_EQ(rateOfCode(c.code), c.rate) << std::hex << c.code;
}

uint8_t gStats[44];
int scriptedStats(uint8_t out[44]) {
    std::memcpy(out, gStats, sizeof gStats);
    return 0;
}
int capability11ac(uint8_t out[20]) {
    std::memset(out, 0, 20);
    out[4] = 3;
    return 0;
}

TEST_F(Station, LinkSamplesBecomeMetricsOnceAnHour) {
    std::memset(gStats, 0, sizeof gStats);
    writeU32(gStats + 24, 1);  // one receive chain
    gStats[28] = static_cast<uint8_t>(-90);
    gStats[32] = 0x07, gStats[33] = 0x20;  // tx: VHT MCS 7, 20 MHz
    gStats[34] = 0x07, gStats[35] = 0x20;
    gStats[36] = static_cast<uint8_t>(-60);
    gStats[38] = static_cast<uint8_t>(-58);
    gStats[39] = 36, gStats[40] = 80, gStats[41] = 150;
    wifiStatisticInit();
    wifiMetricsSetSources(scriptedStats, capability11ac);
    wifiMetricsInit();
    wifiMetricsLogMetrics();  // disconnected: nothing
    EXPECT_TRUE(metrics("RSSILevel").empty());

    ASSERT_NO_FATAL_FAILURE(connectHome());
    wifiMetricsLogMetrics();  // the first sample reports at once
    struct Expect {
        const char *operation;
        std::string text;
    };
    const Expect expect[] = {
        {"RSSILevel", "key=4;metadata=4;metadata1=11ac;metadata2=80;"},
        {"NoiseLevel", "key=36;metadata=2;"},
        {"SNRLevel", "key=36;metadata=6;metadata1=4;metadata2=65_BW80;"},
        {"Band", "key=36;metadata=80MHz;metadata1=11ac;"},
        {"Txop", "key=36;metadata=10;metadata1=10;metadata2=10;metadata3=11ac;"},
    };
    for (const Expect &e : expect) {
        SCOPED_TRACE(e.operation);
        ASSERT_EQ(metrics(e.operation).size(), 1u);
        EXPECT_EQ(metrics(e.operation)[0].text, e.text);
    }
    const std::vector<Metric> rates = metrics("PhyRate");
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[0].text, "key=Rx;metadata=65;metadata1=65;metadata2=11ac_SS1_BW80;metadata3=4;");
    EXPECT_EQ(rates[1].text, "key=Tx;metadata=65;metadata1=65;metadata2=11ac_SS1_BW80;metadata3=4;");
    ASSERT_EQ(metrics("wifi-metrics-heartbeat").size(), 1u);
    ASSERT_EQ(metrics("wifi-security-type").size(), 1u);
    EXPECT_EQ(metrics("wifi-security-type")[0].text, "WPA2_PSK");

    // Then every thirtieth sample, averaged: signal smoothed towards -70.
    gStats[36] = static_cast<uint8_t>(-70);
    for (int i = 0; i < 29; ++i) wifiMetricsLogMetrics();
    EXPECT_EQ(metrics("RSSILevel").size(), 1u);
    wifiMetricsLogMetrics();
    ASSERT_EQ(metrics("RSSILevel").size(), 2u);
    EXPECT_EQ(metrics("RSSILevel")[1].text, "key=4;metadata=2;metadata1=11ac;metadata2=80;");
    wifiMetricsSetSources(nullptr, nullptr);
    wifiMetricsDeinit();
}

TEST_F(Station, LinkMetricsComeFromTheDaemonsDriverStatistics) {
    // The HAL's own sources: the daemon's driver statistics report gives
    // both the samples and the PHY standard.
    host_->answer(0, "channel=36;txframes=90;txfail=10;rxframes=2045;rxcrc=12;rxper=3;rxdrop=4;phymode=802.11ac;"
                     "noise=;lasttxrate=72200000;lasttxpower=;lastrxrate=65000000;lastrxdatarssi=-60\n");
    wifiStatisticInit();
    wifiMetricsSetSources(nullptr, nullptr);
    wifiMetricsInit();
    ASSERT_NO_FATAL_FAILURE(connectHome());
    wifiMetricsLogMetrics();
    ASSERT_EQ(metrics("RSSILevel").size(), 1u);
    EXPECT_NE(metrics("RSSILevel")[0].text.find(";metadata1=11ac;"), std::string::npos) << metrics("RSSILevel")[0].text;
    ASSERT_EQ(metrics("Band").size(), 1u);
    EXPECT_EQ(metrics("Band")[0].text.rfind("key=36;", 0), 0u) << metrics("Band")[0].text;
    wifiMetricsDeinit();
}

}  // namespace
