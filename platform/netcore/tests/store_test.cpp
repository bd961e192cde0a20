// The static addressing stores: per Wi-Fi network (32 records) and per
// interface, in the key-value store across a restart of the service.
#include "netsvc_internal.h"
#include "static_config.h"

#include "port/testing/temp_root.h"
#include "ujohal_kv_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace netcore;

std::vector<uint8_t> profile(const std::string &ssid, uint32_t auth, uint8_t lastOctet) {
    std::vector<uint8_t> p(404, 0);
    std::memcpy(p.data(), ssid.data(), std::min<size_t>(ssid.size(), 32));
    p[32] = static_cast<uint8_t>(ssid.size());
    writeU32(p.data() + 208, auth);
    p[276] = 1;                   // static
    writeU32(p.data() + 280, 2);  // IPv4
    const uint8_t ip[4] = {10, 1, 0, lastOctet};
    std::memcpy(p.data() + 284, ip, 4);
    return p;
}

uint8_t lastOctetOf(const std::string &ssid, uint32_t auth) {
    uint8_t config[136] = {};
    if (netconfig::getConfig(reinterpret_cast<const uint8_t *>(ssid.data()), ssid.size(), auth, config) != 0) return 0;
    return config[4 + 4 + 3];
}

class Stores : public ::testing::Test {
protected:
    void SetUp() override { netconfig::clear(); }
    port::testing::TempRoot root_{"st"};
};

TEST_F(Stores, ThirtyTwoNetworksFitAndTheThirtyThirdDoesNot) {
    for (int i = 0; i < 32; ++i) {
        const auto p = profile("net" + std::to_string(i), 3, static_cast<uint8_t>(i + 1));
        ASSERT_EQ(netconfig::addNetwork(p.data(), p.size()), 0) << i;
    }
    const auto extra = profile("net32", 3, 99);
    EXPECT_EQ(netconfig::addNetwork(extra.data(), extra.size()), -1);
    const auto again = profile("net7", 3, 77);  // same SSID and mode: overwritten
    EXPECT_EQ(netconfig::addNetwork(again.data(), again.size()), 0);
    EXPECT_EQ(netconfig::count(), 32u);
    EXPECT_EQ(lastOctetOf("net7", 3), 77);

    // Survives a restart: saved, forgotten, read back.
    ASSERT_EQ(netconfig::saveConfig(), 0);
    netconfig::clear();
    EXPECT_EQ(lastOctetOf("net7", 3), 0);
    ASSERT_EQ(netconfig::loadConfig(), 0);
    EXPECT_EQ(netconfig::count(), 32u);
    EXPECT_EQ(lastOctetOf("net7", 3), 77);
    EXPECT_EQ(lastOctetOf("net31", 6), 32);
}

TEST_F(Stores, ModesOfOneSsidAndRemovalKeepTheChainDense) {
    for (auto [auth, octet] : {std::make_pair(2u, uint8_t(2)), std::make_pair(3u, uint8_t(3))}) {
        const auto p = profile("cafe", auth, octet);
        ASSERT_EQ(netconfig::addNetwork(p.data(), p.size()), 0);
    }
    const auto other = profile("lobby", 0, 9);
    ASSERT_EQ(netconfig::addNetwork(other.data(), other.size()), 0);
    EXPECT_EQ(lastOctetOf("cafe", 6), 2);  // any mode: the first in table order
    EXPECT_EQ(lastOctetOf("cafe", 3), 3);
    EXPECT_EQ(lastOctetOf("cafe", 4), 0);

    ASSERT_EQ(netconfig::removeNetwork("cafe", 2), 0);
    ASSERT_EQ(netconfig::saveConfig(), 0);
    uint8_t record[200];
    ASSERT_EQ(ujoKeyValueDsHal_get("WifiCred.config_0", record, sizeof record), 180);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(record), 4), "cafe");
    EXPECT_EQ(record[176], 1);
    ASSERT_EQ(ujoKeyValueDsHal_get("WifiCred.config_1", record, sizeof record), 180);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(record), 5), "lobby");
    EXPECT_EQ(record[176], 0);
    EXPECT_EQ(ujoKeyValueDsHal_getValueSize("WifiCred.config_2"), -8);
}

TEST_F(Stores, BadSsidsAndAnEmptyStore) {
    ASSERT_EQ(netconfig::loadConfig(), 0);
    EXPECT_EQ(netconfig::count(), 0u);
    auto tooLong = profile(std::string(32, 'x'), 3, 1);
    tooLong[32] = 33;
    EXPECT_EQ(netconfig::addNetwork(tooLong.data(), tooLong.size()), -11);
    auto empty = profile("", 3, 1);
    EXPECT_EQ(netconfig::addNetwork(empty.data(), empty.size()), -11);
    EXPECT_EQ(netconfig::addNetwork(tooLong.data(), 403), -11);
    uint8_t config[136];
    EXPECT_EQ(netconfig::getConfig(reinterpret_cast<const uint8_t *>("x"), 0, 6, config), -1);
    // A stored record of the wrong size ends the load before it.
    const auto good = profile("good", 3, 5);
    ASSERT_EQ(netconfig::addNetwork(good.data(), good.size()), 0);
    const auto next = profile("next", 3, 6);
    ASSERT_EQ(netconfig::addNetwork(next.data(), next.size()), 0);
    ASSERT_EQ(netconfig::saveConfig(), 0);
    ASSERT_EQ(ujoKeyValueDsHal_set("WifiCred.config_1", "short", 5), 0);
    ASSERT_EQ(netconfig::loadConfig(), 0);
    EXPECT_EQ(netconfig::count(), 1u);
    EXPECT_EQ(lastOctetOf("good", 3), 5);
}

TEST_F(Stores, InterfaceConfigurationsSurviveARestart) {
    ASSERT_EQ(netSvcInit(), 0);
    ASSERT_EQ(wifiSvcInit(), 0);
    uint8_t config[136] = {};
    config[0] = 1;
    writeU32(config + 4, 2);
    config[8] = 192;
    config[11] = 7;
    ASSERT_EQ(ifaceconfig::setConfig(1, config), 0);
    config[11] = 8;
    ASSERT_EQ(ifaceconfig::setConfig(1, config), 0);  // the same interface: replaced
    EXPECT_EQ(ifaceconfig::count(), 1u);
    EXPECT_EQ(ifaceconfig::setConfig(4, config), -8);  // not registered
    EXPECT_EQ(ifaceconfig::setConfig(9, config), -10);
    ASSERT_EQ(netSvcInit(), 0);  // the service starts again and reads its store
    EXPECT_EQ(ifaceconfig::count(), 1u);
    uint8_t out[124] = {};
    ASSERT_EQ(wifiSvcInit(), 0);
    ASSERT_EQ(ifaceconfig::getConfig(1, out), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[11], 8);
    uint8_t record[200];
    ASSERT_EQ(ujoKeyValueDsHal_get("NetIface.config_0", record, sizeof record), 156);
    EXPECT_STREQ(reinterpret_cast<char *>(record), "wlan0");
    EXPECT_EQ(ifaceconfig::getConfig(2, out), -8);
}

}  // namespace
