// Log lines whose text or tag a review found wrong: inline executor calls
// log as their caller, the power-resource guard names the operation, and
// failed property accesses name the member function, not a lambda.
#define VANTORUTIL_CALLER_LOG_TAG "ReviewCaller"
#include "vantorutil/ScheduledExecutor.h"

#include "vantorutil/MetricsQueue.h"
#include "vantorutil/PowerResource.h"
#include "vantorutil/VipcWrapper.h"

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace corvane::util;
using namespace std::chrono_literals;

namespace {

bool hasLine(const port::testing::LogCapture &log, const std::string &tag, const std::string &text) {
    for (const auto &line : log.lines())
        if (line.tag == tag && line.text.find(text) != std::string::npos) return true;
    return false;
}

// Failures are counted on the process's metrics queue: every record is
// written before the root goes, or a late one would make its folders anew
// and leave them behind.
class ReviewLogTexts : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
    }

    port::testing::TempRoot root{"vulog"};
    port::testing::LogCapture log;
};

TEST_F(ReviewLogTexts, CreateTaskLogsUnderTheCallersTag) {
    auto executor = ScheduledExecutor::create();
    EXPECT_FALSE(executor->createTask(0ms, [] {}));
    EXPECT_TRUE(hasLine(log, "ReviewCaller", "ScheduledExecutor::createTask - Invalid delay: 0")) << log.dump();
    executor->terminate();
    EXPECT_FALSE(executor->createTask(5ms, [] {}));
    EXPECT_TRUE(hasLine(log, "ReviewCaller", "ScheduledExecutor::createTask - This executor is shutting down"))
        << log.dump();
}

TEST_F(ReviewLogTexts, GuardBeforeInitNamesAcquireAndRelease) {
    auto guard = PowerResourceGuard::getInstance(true);
    guard->acquire();
    guard->release();
    EXPECT_TRUE(log.contains("PowerResourceGuard::acquire - Power Resource is not initialised", 0)) << log.dump();
    EXPECT_TRUE(log.contains("PowerResourceGuard::release - Power Resource is not initialised", 0)) << log.dump();
}

TEST_F(ReviewLogTexts, FailedPropertyReadsNameTheirFunction) {
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper);
    // A module name no service answers to: the connection fails.
    int value = 0;
    EXPECT_FALSE(wrapper->readIntProperty("com.corvane.nobody", "volume", value));
    EXPECT_FALSE(log.contains("operator()")) << log.dump();
    EXPECT_TRUE(log.contains("VipcWrapper::readIntPropertyInternal - gip:prop=volume")) << log.dump();
}

}  // namespace
