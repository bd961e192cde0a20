// The readings connectivity analyzers poll, from the network service in its
// host: refused before the managers are initialised and without a
// connection (records left zero), and the service's own diagnostics report.
#include "ujo_netmgr.h"
#include "ujo_wifimgr.h"

#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

bool allZero(const uint8_t *bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

class LinkReadings : public ::testing::Test {
protected:
    void SetUp() override {
        root_.makeDir("/run");
        host_.reset(new port::testing::Process({NETSVC_HOST, "--library", NETCORE_LIBRARY}));
        ASSERT_TRUE(port::testing::waitForUnixSocket(root_.at("/dev/vipc/1/ss")));
    }
    void TearDown() override {
        ujoWifiMgr_deinit();
        ujoNetMgr_deinit();
    }
    port::testing::TempRoot root_{"lr"};
    std::unique_ptr<port::testing::Process> host_;
};

TEST_F(LinkReadings, SignalRecordsAreZeroAndRefusedWithoutAConnection) {
    uint8_t statistics[UJO_WIFIMGR_STATISTICS_SIZE];
    uint8_t signal[UJO_WIFIMGR_SIGNAL_STATISTICS_SIZE];
    EXPECT_EQ(ujoWifiMgr_getStatisticsDataInfo(nullptr, signal), -2);
    EXPECT_EQ(ujoWifiMgr_getStatisticsDataInfo(statistics, nullptr), -2);
    for (bool initialised : {false, true}) {
        if (initialised) ASSERT_EQ(ujoWifiMgr_init(), 0);
        std::memset(statistics, 0xA5, sizeof statistics);
        std::memset(signal, 0xA5, sizeof signal);
        EXPECT_EQ(ujoWifiMgr_getStatisticsDataInfo(statistics, signal), -1) << initialised;
        EXPECT_TRUE(allZero(statistics, sizeof statistics)) << initialised;
        EXPECT_TRUE(allZero(signal, sizeof signal)) << initialised;
    }
}

TEST_F(LinkReadings, DiagnosticsReportIsTheServicesOwn) {
    uint8_t report[UJO_NETMGR_DIAGS_REPORT_SIZE];
    EXPECT_EQ(ujoNetMgr_getDiagsReport(UJO_NETMGR_IF_WIFI_STATION, nullptr), -2);
    std::memset(report, 0xA5, sizeof report);
    EXPECT_EQ(ujoNetMgr_getDiagsReport(UJO_NETMGR_IF_WIFI_STATION, report), -1);  // not initialised
    ASSERT_EQ(ujoNetMgr_init(0), 0);
    ASSERT_EQ(ujoWifiMgr_init(), 0);
    // Nothing tested yet: status unknown and every count zero, as the
    // Wi-Fi manager's reading of the same report; asked twice, so a call
    // leaves the service able to answer the next.
    uint8_t same[UJO_WIFIMGR_DIAGS_REPORT_SIZE];
    std::memset(same, 0xA5, sizeof same);
    ASSERT_EQ(ujoWifiMgr_getWifiDiagsReport(same), 0);
    for (int round = 0; round < 2; ++round) {
        std::memset(report, 0xA5, sizeof report);
        ASSERT_EQ(ujoNetMgr_getDiagsReport(UJO_NETMGR_IF_WIFI_STATION, report), 0) << round;
        EXPECT_TRUE(allZero(report, sizeof report)) << round;
        EXPECT_EQ(std::memcmp(report, same, sizeof report), 0) << round;
    }
    // After the manager is released, refused again.
    ASSERT_EQ(ujoNetMgr_deinit(), 0);
    EXPECT_EQ(ujoNetMgr_getDiagsReport(UJO_NETMGR_IF_WIFI_STATION, report), -1);
}

}  // namespace
