// A FIFO where a property file should be: the getter neither hangs in
// open() nor reads it, and falls back to the default.
#include "cutils/properties.h"

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>

class PropertyFifo : public port::testing::PortRootTest {};

TEST_F(PropertyFifo, FifoInPlaceOfAFileGivesTheDefaultWithoutHanging) {
    std::string dir = root_ + "/data/property";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/persist.fifo").c_str(), 0600), 0);
    // In a child: a getter that blocks would otherwise hang the test.
    port::testing::Child getter([] {
        char value[PROPERTY_VALUE_MAX];
        int n = property_get("persist.fifo", value, "fallback");
        return n == 8 && strcmp(value, "fallback") == 0 ? 0 : 1;
    });
    EXPECT_EQ(getter.wait(std::chrono::milliseconds(5000)), 0);
}
