// A FIFO where a key-value file should be: the getter neither hangs in
// open() nor reads it, and reports the key unreadable.
#include "ujohal_kv_storage.h"

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

class KeyValueFifo : public port::testing::PortRootTest {};

TEST_F(KeyValueFifo, FifoInPlaceOfAFileIsAnErrorWithoutHanging) {
    ASSERT_EQ(ujoKeyValueDsHal_set("first", "1", 1), 0);  // makes the store's folder
    ASSERT_EQ(mkfifo((root_ + "/data/kv/fifo").c_str(), 0600), 0);
    port::testing::Child getter([] {
        char buffer[16];
        return ujoKeyValueDsHal_get("fifo", buffer, sizeof buffer) == -13 ? 0 : 1;
    });
    EXPECT_EQ(getter.wait(std::chrono::milliseconds(5000)), 0);
}
