/*
 * Runs the manager against driver answers kept as files under a temporary root and compares its
 * reports, bars and log lines. A test writes the frequency, statistics and connection-status
 * files, calls init and then asks for reports. Because readings are cached, a file rewritten later
 * shows up only after reset or in a new manager; the tests rely on this both ways. Texts preset to
 * a marker show whether a failed report left its output alone.
 */
#include "wifistats/WifiStatsManager.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <string>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::LogCapture;
using wlan::WifiStatsManager;

// The driver's answers as this device's driver gives them.
std::string statsText(const std::string &rssi = "-58", const std::string &crc = "12, PER=3, FCS=0",
                      const std::string &phy = "802.11n", const std::string &tx = "90", const std::string &fail = "10") {
    // The second RSSI line is fixed at -90, so a reader that took the last one would show the
    // wrong value. The blank line and the heading match no key and must be skipped.
    return "\n[Statistics]\n"
           "Tx success                      = " + tx + "\n"
           "Tx fail to Rcv ACK after retry  = " + fail + "\n"
           "Rx success                      = 2045\n"
           "Rx with CRC                     = " + crc + "\n"
           "Rx drop due to out of resource  = 4\n"
           "PhyMode: " + phy + "\n"
           "Last TX Rate                    = 72200000\n"
           "Last RX Rate                    = 65000000\n"
           "RSSI                            = " + rssi + "\n"
           "RSSI                            = -90\n";
}

class StatsTest : public port::testing::PortRootTest {
protected:
    // The files belong to wlan0, so the managers in these tests must be made with that name.
    void driver(const std::string &frequency, const std::string &stats,
                const std::string &connStatus = "connStatus: Connected (AP: cafe)\n") {
        write("frequency", frequency);
        write("stats", stats);
        write("connstatus", connStatus);
    }
    void write(const std::string &name, const std::string &content) {
        const std::string path = root_ + "/port/wlan/wlan0/" + name;
        std::string folder = path.substr(0, path.rfind('/'));
        // A failed ASSERT in this helper ends just the helper; the test itself goes on and fails
        // later on the missing answer.
        ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
        // Mode "w" empties the file first, so a second write replaces the driver's answer.
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(content.c_str(), f);
        fclose(f);
    }
    std::string qzm(WifiStatsManager &stats) {
        // A failed report leaves this marker in place, which tells it apart from a report that
        // came out empty.
        std::string out = "untouched";
        stats.get_qzm(out);
        return out;
    }
};

TEST_F(StatsTest, InitPublishesTheDeviceThresholds) {
    WifiStatsManager stats("wlan0");
    ASSERT_EQ(stats.init(), 0);
    char value[PROPERTY_VALUE_MAX];
    property_get("persist.wifi.rssi.thresholds", value, "");
    EXPECT_STREQ(value, "-82,-75,-69,-64");
}

TEST_F(StatsTest, ChannelsFollowTheFrequencyRule) {
    WifiStatsManager stats("wlan0");
    ASSERT_EQ(stats.init(), 0);
    // The cases reach each rule of the conversion: 2484 and 5935 are the single exceptions, 4920
    // gives (4920 - 4000) / 5 = 184, and 50000 lies in no range. One manager serves them all
    // because get_channel asks the driver on each call.
    const std::pair<const char *, const char *> cases[] = {{"2412", "1"},   {"2484", "14"}, {"5180", "36"},
                                                           {"5955", "1"},   {"60480", "2"}, {"50000", "0"},
                                                           {"4920", "184"}, {"5935", "2"},  {"2472", "13"}};
    for (const auto &c : cases) {
        write("frequency", c.first);
        stats.get_channel();
        EXPECT_EQ(stats.channelText(), c.second) << c.first << " MHz";
    }
}

TEST_F(StatsTest, ReportsFromTheDriversTexts) {
    driver("5180", statsText());
    WifiStatsManager stats("wlan0");
    ASSERT_EQ(stats.init(), 0);
    std::string out;
    stats.get_driver_stats(out);
    EXPECT_EQ(out,
              "channel=36;txframes=90;txfail=10;rxframes=2045;rxcrc=12;rxper=3;rxdrop=4;phymode=802.11n;noise=;"
              "lasttxrate=72200000;lasttxpower=;lastrxrate=65000000;lastrxdatarssi=-58\n");
    stats.get_traffic_stats(out);
    // txper is 10 * 100 / (90 + 10) = 10. The leading ";" and the second line end stay because the
    // unsupported parts add no text.
    EXPECT_EQ(out,
              ";channel=36;txframes=90;txfails=10;txper=10;rxframes=2045;rxcrc=12;rxper=3;rxdrop=4;"
              "phymode=802.11n;lasttxrate=72200000;lastrxrate=65000000\n\n");
    LogCapture log;
    // -58 gives bar 4, as -40, at index 4, is the first threshold above it. The noise and SNR
    // fields are fixed zeros.
    EXPECT_EQ(qzm(stats),
              "bw=0 chnm=0 rssi_bar2=0 rssi_bar=4 brssi_bar=0 channel=36 noise_bar2=0 noise_bar=0 snr_bar2=0 "
              "snr_bar=0 phy=11n Tx=72200000 Rx=65000000 tx_op_scale=0 rssi=-58 rssi2=0 brssi=0 noise=0 noise2=0 "
              "tx_success_frames=90 tx_fail_frames=10 rx_success_frames=2045 rx_crc_frames=12");
    EXPECT_TRUE(log.contains("wifi_stats: ConnStatus: Connected", 2)) << log.dump();
    EXPECT_EQ(stats.get_lastRssiBar(), 4);
}

TEST_F(StatsTest, ReadingsAreCachedUntilReset) {
    driver("2412", statsText());
    WifiStatsManager stats("wlan0");
    ASSERT_EQ(stats.init(), 0);
    std::string first, again;
    stats.get_driver_stats(first);
    // These values differ from the first answer, so a second read of the driver would show in the
    // comparison.
    write("stats", statsText("-30", "50, PER=9, x", "802.11g", "500", "0"));
    stats.get_driver_stats(again);
    EXPECT_EQ(again, first);
    EXPECT_NE(qzm(stats).find(" rssi=-58 "), std::string::npos);
    EXPECT_EQ(stats.get_lastRssiBar(), 4);
    stats.reset();
    EXPECT_EQ(stats.get_lastRssiBar(), 0);
    stats.get_driver_stats(again);
    EXPECT_NE(again.find("txframes=500;txfail=0;rxframes=2045;rxcrc=50;rxper=9;"), std::string::npos) << again;
    // The driver report does not set the last bar; it stays 0 until get_qzm runs.
    EXPECT_EQ(stats.get_lastRssiBar(), 0);
    const std::string line = qzm(stats);
    // The first threshold above -30 is -20, at index 5.
    EXPECT_NE(line.find(" rssi_bar=5 "), std::string::npos) << line;
    EXPECT_NE(line.find(" phy=11g "), std::string::npos) << line;
    EXPECT_EQ(stats.get_lastRssiBar(), 5);
}

TEST_F(StatsTest, BarsAndPhysFromTheReadings) {
    struct Case {
        const char *rssi;
        int bar;
        const char *phymode;
        const char *phy;
    };
    // The bars follow -82 -75 -69 -64 -40 -20 -1. -64 equals a threshold and so counts as past it,
    // giving 4; 0 and the unreadable "weak" both give 7. For the PHY, a doubled dot or an empty
    // first part still leaves the mode second, while "11n" has no dot and stays unknown.
    for (const Case &c : {Case{"-83", 0, "802.11n", "11n"}, Case{"-70", 2, "802.11ac", "unknown"},
                          Case{"-64", 4, "11n", "unknown"}, Case{"-10", 6, "802..11b", "11b"},
                          Case{"0", 7, "802.11a", "11a"}, Case{"weak", 7, ".11g", "11g"}, Case{"-50", 4, "802.11", "unknown"}}) {
        driver("2437", statsText(c.rssi, "1, PER=0, x", c.phymode));
        // A new manager for each case, since an old one would answer from its cache.
        WifiStatsManager stats("wlan0");
        ASSERT_EQ(stats.init(), 0);
        const std::string line = qzm(stats);
        EXPECT_NE(line.find(" rssi_bar=" + std::to_string(c.bar) + " "), std::string::npos) << c.rssi << ": " << line;
        EXPECT_NE(line.find(std::string(" phy=") + c.phy + " "), std::string::npos) << c.phymode << ": " << line;
        EXPECT_EQ(stats.get_lastRssiBar(), c.bar);
        // No noise reading on this device: the bars from 0 values stay in the
        // object, the report shows 0.
        EXPECT_EQ(stats.noiseBar(), 11);
        EXPECT_EQ(stats.snrBar(), 0);
        EXPECT_NE(line.find(" noise_bar=0 snr_bar2=0 snr_bar=0 "), std::string::npos) << line;
    }
}

TEST_F(StatsTest, TransmitFailureRate) {
    struct Case {
        const char *frames, *failed;
        int per;
    };
    // Without a successful frame the rate is 0 even with 5 failures, and "x" counts as no frames.
    // 3 sent and 1 failed give 100 / 4 = 25.
    for (const Case &c : {Case{"0", "5", 0}, Case{"90", "10", 10}, Case{"3", "1", 25}, Case{"x", "1", 0},
                          Case{"7", "0", 0}}) {
        driver("2412", statsText("-50", "1, PER=0, x", "802.11n", c.frames, c.failed));
        WifiStatsManager stats("wlan0");
        ASSERT_EQ(stats.init(), 0);
        // get_txper does not read the driver itself, so the readings must be loaded first.
        stats.read_stats();
        EXPECT_EQ(stats.get_txper(), c.per) << c.frames << "/" << c.failed;
    }
}

TEST_F(StatsTest, CrcLinesWithoutTheirParts) {
    struct Case {
        const char *crc;
        const char *expected;
        const char *logged;
    };
    // The rate is taken only when a comma follows it. Otherwise the whole CRC text stays in rxcrc,
    // rxper stays empty and the log says which part was missing.
    for (const Case &c : {Case{"12, PER=3, more", "rxcrc=12;rxper=3;", nullptr},
                          Case{"12, PER=3", "rxcrc=12, PER=3;rxper=;", "get_driver_stats: cannot find ',' in RXPER"},
                          Case{"12", "rxcrc=12;rxper=;", "get_driver_stats: cannot find PER"}}) {
        driver("2412", statsText("-50", c.crc));
        WifiStatsManager stats("wlan0");
        ASSERT_EQ(stats.init(), 0);
        LogCapture log;
        std::string out;
        stats.get_driver_stats(out);
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.crc << ": " << out;
        if (c.logged) EXPECT_TRUE(log.contains(c.logged, 4)) << log.dump();
    }
}

TEST_F(StatsTest, WithoutAChannelOrADriverReportsFailAndLeaveTheText) {
    // init is not called here, so the socket is still -1 and the request fails with 9, EBADF on
    // Linux.
    WifiStatsManager unopened("wlan0");
    {
        LogCapture log;
        std::string out = "kept";
        unopened.get_driver_stats(out);
        EXPECT_EQ(out, "kept");
        EXPECT_TRUE(log.contains("wifi_stats: get channel error: 9", 4)) << log.dump();
        EXPECT_TRUE(log.contains("wifi_stats: get_driver_stats: Cannot get stats", 4)) << log.dump();
    }
    WifiStatsManager stats("wlan0");
    ASSERT_EQ(stats.init(), 0);
    // The empty entry writes no file, so the request itself fails. "0" is converted to a negative
    // channel and "50000" to 0, both below the 1 that read_stats asks for.
    for (const char *frequency : {"", "0", "50000"}) {
        if (*frequency) write("frequency", frequency);
        LogCapture log;
        std::string out = "kept";
        stats.get_traffic_stats(out);
        EXPECT_EQ(out, "kept") << frequency;
        EXPECT_EQ(qzm(stats), "untouched") << frequency;
        EXPECT_TRUE(log.contains("wifi_stats: get_qzm: Cannot get stats", 4)) << log.dump();
        EXPECT_FALSE(stats.statsValid());
    }
    // A failed statistics request leaves the values as they were; the
    // report still goes out, its connection status request failing alone.
    write("frequency", "2412");
    LogCapture log;
    std::string out;
    // The same manager recovers without a reset: its flag was never set, so this call reads the
    // driver again.
    stats.get_driver_stats(out);
    EXPECT_EQ(out, "channel=1;txframes=;txfail=;rxframes=;rxcrc=;rxper=;rxdrop=;phymode=;noise=;lasttxrate=;"
                   "lasttxpower=;lastrxrate=;lastrxdatarssi=\n");
    // No statistics file has been written in this test; the request fails with 95, EOPNOTSUPP on
    // Linux.
    EXPECT_TRUE(log.contains("wifi_stats: get stats error: 95", 4)) << log.dump();
    // The RSSI text is empty and counts as 0, which is above the whole table, hence 7.
    EXPECT_NE(qzm(stats).find("rssi_bar=7 "), std::string::npos);
}

TEST_F(StatsTest, ValueLookupAndLists) {
    // No init is needed, as the lookups work on their arguments alone.
    WifiStatsManager stats("wlan0");
    const std::string text = "  Tx success = 5 \nTx=6\nempty\nRx =  a=b\n";
    // The blanks around the value are kept here; setVal is what removes them, as the "5" below
    // shows.
    EXPECT_EQ(stats.parse_value(text, "Tx success", '='), " 5 ");
    EXPECT_EQ(stats.parse_value(text, "Tx", '='), "6");
    EXPECT_EQ(stats.parse_value(text, "Rx", '='), "  a=b");
    // A line without the separator gives the same empty result as a missing key.
    EXPECT_EQ(stats.parse_value(text, std::string("empty"), '='), "");
    EXPECT_EQ(stats.parse_value(text, "missing", '='), "");
    std::string out = "old";
    stats.setVal(text, out, "missing", '=');
    EXPECT_EQ(out, "old");
    stats.setVal(text, out, "Tx success", '=');
    EXPECT_EQ(out, "5");
    std::vector<std::string> list;
    // "plain" has no separator and is skipped, and n2 lies after the end marker.
    stats.setVal("head\n[noise]\nn0 = -90 \nplain\nn1=-91\n[end]\nn2=-1\n", "[noise]", "[end]", list, '=');
    EXPECT_EQ(list, (std::vector<std::string>{"-90", "-91"}));
    // Needed between the calls because setVal appends to the list.
    list.clear();
    stats.setVal("a=1\nb=2\n", "", "", list, '=');
    EXPECT_EQ(list, (std::vector<std::string>{"1", "2"}));
    list.clear();
    stats.setVal("a=1\n", "[none]", "", list, '=');
    EXPECT_TRUE(list.empty());
    LogCapture log;
    stats.get_noise_stats();
    EXPECT_TRUE(log.contains("wifi_stats: noise stats is not supported on this device.", 2));
    EXPECT_EQ(stats.qzm_parse_mcs_info("x"), "");
    EXPECT_EQ(stats.driver_prv_cmd("x", nullptr, 0), -1);
}

}  // namespace
