// The diagnostics' ping over a real raw socket against the loopback
// interface, which the kernel answers.
#include "ping.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(PingRoot, LoopbackAnswersEveryEcho) {
    if (geteuid() != 0) GTEST_SKIP() << "raw sockets need root";
    uint8_t lost = 9;
    uint64_t average = 9999;
    ASSERT_EQ(netcore::diagPingMultiple("127.0.0.1", 5, 3, &lost, &average), 0);
    EXPECT_EQ(lost, 0);
    EXPECT_LT(average, 5000u);  // an answered echo never exceeds its time-out
}

}  // namespace
