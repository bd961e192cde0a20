// A process started with the load-time connect disabled and no service
// running: its first call fails without touching errno, like every later one.
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

class SharedMemDeferred : public port::testing::PortRootTest {};

TEST_F(SharedMemDeferred, FirstCallLeavesErrnoUntouched) {
    // The probe clears errno before each call and prints "<id> <errno>".
    auto r = port::testing::runProgram("/usr/bin/env", {"SHMLIB_DISABLE_ONLOAD=1", SHM_PROBE_PATH},
                                       "get 1 64 200\nget 2 64 200\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "-1 0\n-1 0\n");
}
