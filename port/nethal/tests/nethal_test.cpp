#include "ujo_nethal.h"

#include "route_table.h"

#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

TEST(NetHal, LoopbackAddressAndUnknownInterface) {
    uint8_t info[UJO_NETHAL_IPINFO_SIZE];
    ASSERT_EQ(ujoNetHal_getIpInfo("lo", info), 0);
    EXPECT_EQ(info[4], 2);  // family IPv4
    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(info + 8, loopback, 4), 0);
    const uint8_t mask8[4] = {255, 0, 0, 0};
    EXPECT_EQ(std::memcmp(info + 28, mask8, 4), 0);
    EXPECT_EQ(ujoNetHal_getIpInfo("nosuchif0", info), -8);
    EXPECT_EQ(ujoNetHal_getIpInfo(nullptr, info), -9);
    char mac[18];
    EXPECT_EQ(ujoNetHal_getMacAddress("lo", mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "00:00:00:00:00:00");
    EXPECT_EQ(ujoNetHal_getMacAddress("lo", mac, 10), -11);
    EXPECT_EQ(ujoNetHal_getMacAddress("nosuchif0", mac, sizeof mac), -8);
}

TEST(NetHal, DnsServersAreRecordedSkippingEmptyOnes) {
    port::testing::TempRoot root("nh");
    uint8_t records[3 * UJO_NETHAL_ADDR_SIZE] = {};
    records[0] = 2;
    const uint8_t first[4] = {192, 168, 7, 1};
    std::memcpy(records + 4, first, 4);
    records[40] = 2;
    const uint8_t third[4] = {8, 8, 4, 4};
    std::memcpy(records + 44, third, 4);
    ASSERT_EQ(ujoNetHal_setDnsServers(records, 3), 0);
    std::ifstream in(root.at("/data/nethal/dns"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "192.168.7.1\n8.8.4.4\n");
    ASSERT_EQ(ujoNetHal_setDnsServers(nullptr, 0), 0);
    std::ifstream again(root.at("/data/nethal/dns"));
    std::stringstream empty;
    empty << again.rdbuf();
    EXPECT_EQ(empty.str(), "");
}

TEST(NetHal, DefaultGatewayOfAnInterface) {
    const std::string head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        const char *name;
        std::string rows;
        bool found;
        uint32_t gateway;
    };
    const Case cases[] = {
        {"default route", "wlan0\t00000000\t0132A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", true, 0x0132A8C0},
        {"other interface first", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\n"
                                  "wlan0\t00000000\t0132A8C0\t0003\t0\t0\t0\t00000000\n", true, 0x0132A8C0},
        {"subnet route only", "wlan0\t0032A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n", false, 0},
        {"route down", "wlan0\t00000000\t0132A8C0\t0002\t0\t0\t0\t00000000\n", false, 0},
        {"garbage", "wlan0 zz\n\n\t\t\n", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t gateway = 0;
        EXPECT_EQ(nethal::defaultGateway(head + c.rows, "wlan0", &gateway), c.found);
        if (c.found) EXPECT_EQ(gateway, c.gateway);
    }
    uint32_t gateway = 0;
    EXPECT_FALSE(nethal::defaultGateway("", "wlan0", &gateway));
    EXPECT_FALSE(nethal::defaultGateway(head, nullptr, &gateway));
}

TEST(NetHal, RecordedNameServersComeBackWithTheAddress) {
    port::testing::TempRoot root("nd");
    uint8_t records[3 * UJO_NETHAL_ADDR_SIZE] = {};
    records[0] = 2;
    const uint8_t first[4] = {192, 168, 7, 1};
    std::memcpy(records + 4, first, 4);
    records[40] = 2;
    const uint8_t third[4] = {9, 9, 9, 9};
    std::memcpy(records + 44, third, 4);
    ASSERT_EQ(ujoNetHal_setDnsServers(records, 3), 0);
    uint8_t info[UJO_NETHAL_IPINFO_SIZE];
    ASSERT_EQ(ujoNetHal_getIpInfo("lo", info), 0);
    EXPECT_EQ(info[64], 2);
    EXPECT_EQ(std::memcmp(info + 68, first, 4), 0);
    EXPECT_EQ(info[84], 2);  // the empty record was skipped: the third is second
    EXPECT_EQ(std::memcmp(info + 88, third, 4), 0);
    EXPECT_EQ(info[104], 0);
    EXPECT_EQ(info[44], 0);  // the loopback interface has no default route
}

}  // namespace
