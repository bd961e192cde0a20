/*
 * Checks the Wi-Fi manager's connection queries, which run inside the test process while the
 * connection is set from outside it. A test either runs the UJO_WIFIMGR program with connect or
 * disconnect, or writes wifi/connection.json under root_ itself. The queries are then repeated in
 * the same process, so a change on disk has to show in the next answer without a new init.
 */
#include "ujo_wifimgr.h"

#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <vector>
#include <sys/stat.h>

#include "port/testing/child.h"
#include "port/testing/deep_input.h"
#include "port/testing/temp_root.h"

namespace {

class WifiMgr : public port::testing::PortRootTest {};

TEST_F(WifiMgr, ConnectionSetByHand) {
    ujoWifiMgr_connectionInfo_t info{};
    EXPECT_EQ(ujoWifiMgr_init(), 0);
    EXPECT_EQ(ujoWifiMgr_isWifiReady(), 0);
    EXPECT_EQ(ujoWifiMgr_getConnectionInfo(&info), -1);
    // The address mixes upper and lower case hex digits ("0A", "1b"), so the command has to take
    // both.
    ASSERT_EQ(port::testing::runProgram(UJO_WIFIMGR, {"connect", "0A:1b:2c:3d:4e:5f", "HomeNet", "3", "5180"}).code,
              0);
    EXPECT_NE(ujoWifiMgr_isWifiReady(), 0);
    ASSERT_EQ(ujoWifiMgr_getConnectionInfo(&info), 0);
    EXPECT_EQ(info.bssid[0], 0x0a);
    EXPECT_EQ(info.bssid[5], 0x5f);
    EXPECT_STREQ(info.ssid, "HomeNet");
    EXPECT_EQ(info.ssidLength, 7);
    EXPECT_EQ(info.authMode, UJO_WIFIMGR_AUTH_WPA2_PSK);
    EXPECT_EQ(info.frequency, 5180);
    // The same as the device's 76-byte record, byte for byte.
    uint8_t record[UJO_WIFIMGR_CONNECTION_RECORD_SIZE];
    // The fill makes any byte the call leaves unwritten differ from the zeros expected below.
    std::memset(record, 0xee, sizeof record);
    ASSERT_EQ(ujoWifiMgr_getCurrentConnectionInfo(record), 0);
    // The SSID starts at offset 6 and the bytes not listed are zero. Its length is at 38, the
    // authentication mode at 40 and the frequency at 44, low byte first: 5180 is 0x143c, so 0x3c
    // then 0x14.
    uint8_t expected[UJO_WIFIMGR_CONNECTION_RECORD_SIZE] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 'H', 'o', 'm', 'e', 'N', 'e', 't'};
    expected[38] = 7;
    expected[40] = 3;
    expected[44] = 5180 & 0xff;
    expected[45] = 5180 >> 8;
    EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof record), std::vector<uint8_t>(expected, expected + sizeof expected));
    ASSERT_EQ(port::testing::runProgram(UJO_WIFIMGR, {"disconnect"}).code, 0);
    EXPECT_EQ(ujoWifiMgr_getCurrentConnectionInfo(record), -1);
    // The null argument is tried while there is no connection, so its -2 has to win over the -1.
    EXPECT_EQ(ujoWifiMgr_getCurrentConnectionInfo(nullptr), -2);
    EXPECT_EQ(ujoWifiMgr_getConnectionInfo(&info), -1);
    EXPECT_EQ(ujoWifiMgr_getConnectionInfo(nullptr), -2);
}

TEST_F(WifiMgr, SignalStatisticsOfTheCurrentConnection) {
    uint8_t statistics[UJO_WIFIMGR_STATISTICS_SIZE], signal[UJO_WIFIMGR_SIGNAL_STATISTICS_SIZE];
    std::memset(signal, 0xee, sizeof signal);
    EXPECT_EQ(ujoWifiMgr_getStatisticsDataInfo(statistics, signal), -1);
    // Even when the call fails with -1, the signal buffer is cleared and keeps none of the 0xee
    // fill.
    EXPECT_EQ(std::vector<uint8_t>(signal, signal + sizeof signal), std::vector<uint8_t>(sizeof signal, 0));
    EXPECT_EQ(ujoWifiMgr_getStatisticsDataInfo(nullptr, signal), -2);
    ASSERT_EQ(mkdir((root_ + "/wifi").c_str(), 0755), 0);
    // In order: fields absent, values in range, values clamped to the ends of int8_t and uint8_t,
    // and a value of the wrong type, which reads as 0.
    const struct {
        const char *extra;
        int8_t rssi;
        uint8_t bars;
    } cases[] = {
        {"", 0, 0},
        {R"(,"rssi":-67,"bars":3)", -67, 3},
        {R"(,"rssi":-300,"bars":900)", -128, 255},
        {R"(,"rssi":"strong")", 0, 0},
    };
    for (const auto &c : cases) {
        std::ofstream(root_ + "/wifi/connection.json")
            << R"({"ready":true,"bssid":"0a:1b:2c:3d:4e:5f","ssid":"HomeNet")" << c.extra << "}";
        ASSERT_EQ(ujoWifiMgr_getStatisticsDataInfo(statistics, signal), 0) << c.extra;
        std::vector<uint8_t> expected(sizeof signal, 0);
        // The signed level is stored as its two's complement byte, so -67 is expected as 189.
        expected[UJO_WIFIMGR_STATISTICS_RSSI] = uint8_t(c.rssi);
        expected[UJO_WIFIMGR_STATISTICS_BARS] = c.bars;
        EXPECT_EQ(std::vector<uint8_t>(signal, signal + sizeof signal), expected) << c.extra;
        EXPECT_EQ(std::vector<uint8_t>(statistics, statistics + sizeof statistics),
                  std::vector<uint8_t>(sizeof statistics, 0));
    }
}

// A connection file nested far past the JSON limit reads as no
// connection, unparsed; the command writes a good one over it.
TEST_F(WifiMgr, ConnectionFileNestedPastTheLimitReadsAsNone) {
    ASSERT_EQ(mkdir((root_ + "/wifi").c_str(), 0755), 0);
    std::ofstream(root_ + "/wifi/connection.json") << port::testing::nestedJsonObjects(port::testing::kHostileDepth);
    ujoWifiMgr_connectionInfo_t info{};
    EXPECT_EQ(ujoWifiMgr_getConnectionInfo(&info), -1);
    EXPECT_EQ(ujoWifiMgr_isWifiReady(), 0);
    // The unreadable file must not stop the command from setting a new connection.
    ASSERT_EQ(port::testing::runProgram(UJO_WIFIMGR, {"connect", "0A:1b:2c:3d:4e:5f", "HomeNet", "3", "5180"}).code,
              0);
    ASSERT_EQ(ujoWifiMgr_getConnectionInfo(&info), 0);
    EXPECT_STREQ(info.ssid, "HomeNet");
}

}  // namespace
