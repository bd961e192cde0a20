/* The library refuses a process running as root before it looks at any
 * argument. */
#include <gtest/gtest.h>
#include <unistd.h>

#include "ujo_vipc.h"
#include "vipc_test_util.h"

// Calls start and connect as root, with null and with valid arguments, and expects the permission
// status each time and no trace left behind.
static vipctest::TempRoot &g_root = vipctest::tempRoot();

static int nop(ujoVipc_parameter_t *) { return 0; }

TEST(VipcRoot, StartAndConnectRefuseRoot) {
    // Skips only when neither user id is 0; one of them being root is enough to run.
    if (getuid() != 0 && geteuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_EQ(ujoVipc_start(nullptr, nullptr), UJO_STATUS_NO_PERMISSION);
    EXPECT_EQ(ujoVipc_connect(nullptr, nullptr), UJO_STATUS_NO_PERMISSION);
    // A marker value: the refused start must not write to the handle.
    int32_t h = 1234;
    ujoVipc_serverConfig_t sc = vipctest::serverConfig(16, nop);
    EXPECT_EQ(ujoVipc_start(&h, &sc), UJO_STATUS_NO_PERMISSION);
    EXPECT_EQ(h, 1234);
    ujoVipc_clientConfig_t cc = vipctest::clientConfig(16, nop);
    EXPECT_EQ(ujoVipc_connect(&h, &cc), UJO_STATUS_NO_PERMISSION);
    EXPECT_EQ(access((g_root.at("/dev/vipc") + "/16").c_str(), F_OK), -1); /* nothing created */
}
