#include "vantor/app/RemoteStop.h"

#include <gtest/gtest.h>

#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "vantor/app/MainLoop.h"
#include "vantorutil/MipcWrapper.h"

using namespace corvane::vantorApp;
using corvane::util::MipcWrapper;

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

// busctl on the test's private bus: writes the property as another
// process would.
int busctlSet(const std::string& value) {
    return port::testing::runProgram("/usr/bin/busctl", {"--system", "call", "--", "com.corvane.vantor", "/default",
                                                         "com.corvane.vantor", "setInitializedInt", "i", value})
        .code;
}

}  // namespace

TEST(RemoteStopTest, WritingZeroStopsTheApplicationOthersDoNothing) {
    port::testing::TempRoot root;
    auto service = MipcWrapper::create("com.corvane.vantor");
    ASSERT_TRUE(service);
    auto loop = std::make_shared<MainLoop>(nullptr);
    auto validator = std::make_shared<RemoteStop<MainLoop>>(loop);
    auto initialized = service->registerProperty(kInitializedProperty, 1, validator);
    ASSERT_TRUE(initialized);
    loop->start();

    EXPECT_EQ(busctlSet("5"), 0);
    EXPECT_TRUE(port::testing::eventually([&] { return initialized->getValue() == 5; }));
    EXPECT_TRUE(loop->running());
    EXPECT_EQ(busctlSet("0"), 0);
    EXPECT_TRUE(port::testing::eventually([&] { return !loop->running(); }));
    EXPECT_EQ(initialized->getValue(), 0);

    // With the application gone the write is still accepted.
    loop.reset();
    EXPECT_EQ(busctlSet("0"), 0);
    EXPECT_TRUE(validator->validate(kInitializedProperty, 0));
}
