/*
 * Checks the path mapping with a root set, then unset, through both the C++ and C entry points.
 */
#include "port/port_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(PortPath, RedirectsAbsolutePathsUnderRoot) {
    setenv("PORT_ROOT", "/tmp/root/", 1);
    EXPECT_EQ(port::path("/dev/vipc"), "/tmp/root/dev/vipc");
    EXPECT_EQ(port::path("relative/x"), "relative/x");
    char buf[8];
    // The mapped path has 18 characters and needs 19 bytes.
    EXPECT_EQ(port_path_c("/dev/vipc", buf, sizeof buf), -1);
    char big[64];
    EXPECT_EQ(port_path_c("/data", big, sizeof big), 14);
    EXPECT_STREQ(big, "/tmp/root/data");
    unsetenv("PORT_ROOT");
    EXPECT_EQ(port::path("/dev/vipc"), "/dev/vipc");
    EXPECT_EQ(port_path_c(nullptr, big, sizeof big), -1);
}
