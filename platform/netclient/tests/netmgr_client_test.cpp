// The network manager client against the network service in its host: the
// state, interface and address a device application reads.
#include "ujo_netmgr.h"

#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

TEST(NetMgrClient, ReadsTheServicesState) {
    port::testing::TempRoot root("nm");
    root.makeDir("/run");
    port::testing::Process host({NETSVC_HOST, "--library", NETCORE_LIBRARY});
    // Its socket file appears at bind, before it listens: wait until a
    // connection is taken.
    ASSERT_TRUE(port::testing::waitForUnixSocket(root.at("/dev/vipc/1/ss")));
    EXPECT_EQ(ujoNetMgr_getNetworkState(0, nullptr), -2);
    int state = -5;
    EXPECT_EQ(ujoNetMgr_getNetworkState(0, &state), -1);  // not initialised
    ASSERT_EQ(ujoNetMgr_init(0), 0);
    ASSERT_EQ(ujoNetMgr_getNetworkState(0, &state), 0);
    EXPECT_EQ(state, UJO_NETMGR_STATE_DISCONNECTED);
    EXPECT_EQ(ujoNetMgr_getNetworkState(9, &state), -2);
    EXPECT_EQ(ujoNetMgr_getCaptivePortalState(0, &state), -1);  // nothing evaluated
    ujoNetMgr_defaultInterface_t record{};
    EXPECT_EQ(ujoNetMgr_getDefaultInterface(&record), -1);  // none active
    ujoNetMgr_ipv4Config_t config{};
    EXPECT_EQ(ujoNetMgr_getIpv4Config(0, &config), -1);
    EXPECT_EQ(ujoNetMgr_evaluateCaptive(0), 0);  // accepted; the service finds no connection
    EXPECT_EQ(ujoNetMgr_deinit(), 0);
}

}  // namespace
