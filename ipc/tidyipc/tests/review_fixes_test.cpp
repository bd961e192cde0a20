/* Descriptors sent to a parcel server or client, which parcels never use:
 * the receiving side closes them all. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "port/testing/descriptors.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "tidyipc/tidyipc_vipc.h"
#include "ujo_vipc.h"

using port::testing::eventually;
using port::testing::openDescriptorCount;

namespace {

// Server and client live in one process, so a single count of open descriptors covers both. The
// test takes that count, sends descriptors over a connection, closes its own and disconnects, then
// expects the count to come back down.
int ignore(ujoVipc_parameter *) { return 0; }

const int kMessages = 50;
const int kDescriptorsPerMessage = 10;

TEST(TidyIpcDescriptors, ServerClosesDescriptorsClientsSend) {
    port::testing::TempRoot root("tidyfd");
    tidyipc::VipcServer server(140);
    // Taken once the server exists, so the descriptors it holds for itself are part of the
    // baseline.
    int before = openDescriptorCount();
    ASSERT_GT(before, 0);
    {
        ujoVipc_clientConfig_t cfg{};
        cfg.service_uuid = 140;
        cfg.handler = ignore;
        int32_t h = -1;
        ASSERT_EQ(ujoVipc_connect(&h, &cfg), 0);
        std::vector<int32_t> fds;
        for (int i = 0; i < kDescriptorsPerMessage; i++) fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        char meta[4] = "abc";
        ujoVipc_sharedFdMsg_t msg{};
        msg.num_fds = kDescriptorsPerMessage;
        msg.fds = fds.data();
        msg.metadata = meta;
        msg.metadata_size = sizeof meta;
        for (int i = 0; i < kMessages; i++) ASSERT_EQ(ujoVipc_clientShareFd(h, &msg), 0);
        // Sending leaves the originals with the sender; once they are closed, only received copies
        // can raise the count.
        for (int fd : fds) close(fd);
        ujoVipc_disconnect(&h);
    }
    // Without the fix 500 descriptors stay open in the server.
    EXPECT_TRUE(eventually([&] { return openDescriptorCount() <= before; }))
        << "open descriptors: " << openDescriptorCount() << ", before: " << before;
}

}  // namespace
