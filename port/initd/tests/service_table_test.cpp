#include "port/initd/service_table.h"

#include <gtest/gtest.h>

#include "port/testing/temp_root.h"

namespace {

using port::initd::parseServiceTable;
using port::initd::Service;

class ServiceTableTest : public port::testing::PortRootTest {};

TEST_F(ServiceTableTest, ReadsServicesOptionsAndDevicePaths) {
    std::vector<Service> services;
    std::string error;
    ASSERT_TRUE(parseServiceTable("# the Wi-Fi services\n\n"
                                  "wlan_host start {/system/bin/wlan_host} --socket {/run/wlan}\n"
                                  "  p2p_supplicant oneshot /usr/sbin/wpa_supplicant -i wlan0 {relative}\n"
                                  "socks5stream start,oneshot /bin/true\n"
                                  "plain - /bin/sleep 1\n",
                                  services, error))
        << error;
    ASSERT_EQ(services.size(), 4u);
    EXPECT_EQ(services[0].name, "wlan_host");
    EXPECT_TRUE(services[0].startAtBoot);
    EXPECT_FALSE(services[0].oneshot);
    EXPECT_EQ(services[0].argv,
              (std::vector<std::string>{root_ + "/system/bin/wlan_host", "--socket", root_ + "/run/wlan"}));
    EXPECT_FALSE(services[1].startAtBoot);
    EXPECT_TRUE(services[1].oneshot);
    EXPECT_EQ(services[1].argv.back(), "{relative}");
    EXPECT_TRUE(services[2].startAtBoot && services[2].oneshot);
    EXPECT_FALSE(services[3].startAtBoot || services[3].oneshot);
    EXPECT_EQ(port::initd::stateProperty("p2p_supplicant"), "init.svc.p2p_supplicant");
}

TEST_F(ServiceTableTest, RefusesBadLinesNamingThem) {
    struct Case {
        const char *table;
        const char *error;
    };
    const std::string longName(65, 'a');
    const std::string tooMany = [] {
        std::string t;
        for (int i = 0; i <= 64; ++i) t += "s" + std::to_string(i) + " - /bin/true\n";
        return t;
    }();
    const std::string longLine = longName + " - /bin/true\n";
    for (const Case &c : std::vector<Case>{
             {"ok - /bin/true\nbad/name - /bin/true\n", "line 2: bad service name"},
             {longLine.c_str(), "line 1: bad service name"},
             {"svc\n", "line 1: bad options"},
             {"svc start,later /bin/true\n", "line 1: bad options"},
             {"svc start\n", "line 1: no program"},
             {"svc - /bin/true\nsvc - /bin/false\n", "line 2: service svc named twice"},
             {tooMany.c_str(), "line 65: too many services"},
         }) {
        std::vector<Service> services;
        std::string error;
        EXPECT_FALSE(parseServiceTable(c.table, services, error)) << c.table;
        EXPECT_EQ(error, c.error) << c.table;
    }
}

}  // namespace
