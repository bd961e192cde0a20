#include "ujo_nethal.h"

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

}  // namespace
