// A handler that takes the wrapper's lock (here: registers a request) while
// deInitServer runs: the stop returns promptly and the caller gets its reply.
#include "vantorutil/VipcWrapper.h"

#include "port/testing/eventually.h"
#include "port/testing/quiet.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
    std::atomic<bool> sawStop{false};
    std::atomic<bool> stopBlocked{false};
    VipcWrapper* self = wrapper.get();
    ASSERT_TRUE(wrapper->registerIntProperty(
        "slow",
        [&](int& value, void*) {
            entered = true;
            sawStop = port::testing::eventually([&] { return stopping.load(); }, 30000ms);
            // The stopping thread has entered deInitServer: once every other
            // thread of the process sleeps, it sleeps in there (waiting for
            // this handler, or for the lock were it held across the stop),
            // and the registration below meets the stop under way.
            stopBlocked = port::testing::waitQuiet({getpid()}, 30000ms);
            self->registerServiceRequest("late", [](std::string, VipcPayload&, void*) { return true; }, nullptr);
            value = 7;
            return true;
        },
        nullptr, nullptr));

    std::atomic<bool> replied{false};
    int value = 0;
    std::thread caller([&] { replied = wrapper->readIntProperty(own, "slow", value); });
    ASSERT_TRUE(port::testing::eventually([&] { return entered.load(); }));
    auto stopped = std::async(std::launch::async, [&] {
        stopping = true;
        wrapper->deInitServer();
    });
    EXPECT_EQ(stopped.wait_for(port::testing::scaled(30s)), std::future_status::ready) << "deInitServer hangs";
    stopped.get();
    caller.join();
    EXPECT_TRUE(sawStop.load());
    EXPECT_TRUE(stopBlocked.load()) << "the stop never waited while the handler ran";
    EXPECT_TRUE(replied.load());
    EXPECT_EQ(value, 7);
    // The connection to itself goes first, so that no handler of it holds
    // the wrapper when the test lets it go.
    wrapper->disconnectFromService(own, "");
    wrapper->deRegisterIntProperty("slow");
    wrapper.reset();
}

}  // namespace
