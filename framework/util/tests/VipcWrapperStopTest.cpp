// A handler that takes the wrapper's lock (here: registers a request) while
// deInitServer runs: the stop returns promptly and the caller gets its reply.
#include "vantorutil/VipcWrapper.h"

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace corvane::util;
using namespace std::chrono_literals;

namespace {

TEST(VipcWrapperStop, HandlerRegisteringDuringDeInitServer) {
    port::testing::TempRoot root("vwstop");
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    const auto own = corvane::vipcDefs::serviceNameToUuid("com.corvane.vantor");
    std::atomic<bool> entered{false};
    std::atomic<bool> stopping{false};
    VipcWrapper* self = wrapper.get();
    ASSERT_TRUE(wrapper->registerIntProperty(
        "slow",
        [&entered, &stopping, self](int& value, void*) {
            entered = true;
            port::testing::eventually([&] { return stopping.load(); }, 2000ms);
            std::this_thread::sleep_for(100ms);  // deInitServer is under way
            self->registerServiceRequest("late", [](std::string, VipcPayload&, void*) { return true; }, nullptr);
            value = 7;
            return true;
        },
        nullptr, nullptr));

    std::atomic<bool> replied{false};
    int value = 0;
    std::thread caller([&] { replied = wrapper->readIntProperty(own, "slow", value); });
    ASSERT_TRUE(port::testing::eventually([&] { return entered.load(); }));
    stopping = true;
    auto stopped = std::async(std::launch::async, [&] { wrapper->deInitServer(); });
    EXPECT_EQ(stopped.wait_for(port::testing::scaled(30s)), std::future_status::ready) << "deInitServer hangs";
    stopped.get();
    caller.join();
    EXPECT_TRUE(replied.load());
    EXPECT_EQ(value, 7);
    // The connection to itself goes first, so that no handler of it holds
    // the wrapper when the test lets it go.
    wrapper->disconnectFromService(own, "");
    wrapper->deRegisterIntProperty("slow");
    wrapper.reset();
}

}  // namespace
