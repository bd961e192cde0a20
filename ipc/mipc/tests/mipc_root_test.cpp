// A process running as root sends events without the power resource.
#include "mipc_test_support.h"

#include "pwrsvc.h"

#include <unistd.h>

using namespace mipctest;

// Sends two events as root, one plain and one with a parameter, and checks that a second handle
// receives both although the power resource is refused each time. It is skipped for other users.
class MipcRoot : public MipcTest {};

TEST_F(MipcRoot, EventsAreSentWithoutPowerResource) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    std::string me = uniqueName("root");
    MipcHandleStruct *h = open(me);
    ASSERT_NE(h, nullptr);
    MipcHandleStruct *listener = openNoName();
    // Static, so the lambda can count without a capture and still convert to a plain function
    // pointer.
    static std::atomic<int> got{0};
    auto cb = [](MipcHandleStruct *, const char *, MipcEventHandleStruct *, void *) { ++got; };
    ASSERT_EQ(MipcSubscribeExt(listener, me.c_str(), nullptr, cb, nullptr), 0);
    EXPECT_EQ(MipcCreateAndSendEvent(h, "one"), 0);
    EXPECT_EQ(MipcCreateAndSendEventWithParameters(h, "two", "%d", 2), 0);
    EXPECT_TRUE(eventually([&] { return got.load() == 2; }));
    EXPECT_EQ(log_.count("E power-resource-wrapper:acquirePowerResource:Failed to create power resource, Root user "
                         "is not allowed to use VIPC:component: " +
                         me),
              2);
    // No reference remains held after both sends.
    EXPECT_EQ(pwr_port_process_refcount(), 0);
    EXPECT_EQ(log_.count("Power resource was acquired"), 0);
}
