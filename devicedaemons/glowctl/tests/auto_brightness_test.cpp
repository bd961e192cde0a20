// The auto-brightness manager following scripted room light.
#include <gtest/gtest.h>

#include <port/testing/eventually.h>
#include <port/testing/log_capture.h>
#include <port/testing/temp_root.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "AutoBrightnessManager.h"

namespace {

using corvane::AmbientEngineConfig;
using corvane::AutoBrightnessManager;
using port::testing::eventually;

// A manager made here reads its light from a file under the temporary root and hands each new
// brightness to a callback that appends it to set_. Tests rewrite that file with script() while
// the manager runs, then poll copies taken by calls() and periods(). Everything the callbacks
// write is guarded by mutex_, since the tests look at it before the manager is stopped.
class AutoBrightness : public ::testing::Test {
protected:
    void script(const std::string& text) { root_.writeFile("/data/alshal/lux", text); }
    // With `virtualPeriods` each sampling period passes at once (after a
    // millisecond of real time) and is recorded with the calls made before it.
    std::unique_ptr<AutoBrightnessManager> make(bool virtualPeriods = false) {
        AutoBrightnessManager::PeriodWait wait;
        if (virtualPeriods) {
            wait = [this](std::chrono::microseconds period) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // The number of calls is taken under the same lock that guards set_, so each
                    // period is paired with the exact count of steps made before it.
                    periods_.push_back({period, set_.size()});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
        }
        // Both callbacks capture this, so a manager must be gone before the fixture is. Each test
        // keeps it in a local variable, which sees to that. The 3 and 20 in the config are the
        // pair limitStep takes in the first test, giving a step of 1 / (20 * 3) = 1/60.
        return std::make_unique<AutoBrightnessManager>(
            [this](int percent) {
                std::lock_guard<std::mutex> lock(mutex_);
                set_.push_back(percent);
            },
            AmbientEngineConfig(3, 20, 100, 0, 100), wait);
    }
    std::vector<int> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_;
    }
    struct Period {
        std::chrono::microseconds length;
        size_t callsBefore;
    };
    std::vector<Period> periods() {
        std::lock_guard<std::mutex> lock(mutex_);
        return periods_;
    }

    port::testing::TempRoot root_{"autobright"};
    std::mutex mutex_;
    std::vector<int> set_;
    std::vector<Period> periods_;
};

TEST(AutoBrightnessStep, LargestStepAndTheSlowRiseToDimTargets) {
    const double step = 1.0 / 60;
    struct Case {
        double target, current, expected;
    };
    for (const Case& c : {Case{0.0, 1.0, 1.0 - step}, Case{1.0, 0.5, 0.5 + step}, Case{0.15, 0.0, step / 2},
                          Case{0.5, 0.495, 0.5}, Case{0.1, 0.11, 0.1}}) {
        EXPECT_DOUBLE_EQ(AutoBrightnessManager::limitStep(c.target, c.current, 20, 3), c.expected)
            << c.target << " from " << c.current;
    }
}

// No lux file is written, so start() is refused, and stop() then finds nothing to stop.
TEST_F(AutoBrightness, WithoutSensorNothingStarts) {
    port::testing::LogCapture log;
    auto manager = make();
    manager->start();
    manager->stop();
    EXPECT_EQ(log.count("Auto brightness service has already been running or cannot get started."), 1u) << log.dump();
    EXPECT_EQ(log.count("Auto brightness service has already stopped running"), 1u);
}

TEST_F(AutoBrightness, StartsFromFullAndStepsDown) {
    script("0 0 400\n");
    port::testing::LogCapture log;
    auto manager = make();
    manager->start();
    // A second start while running changes nothing and only logs the refusal. The second stop
    // below does the same.
    manager->start();
    ASSERT_TRUE(eventually([&] { return calls().size() >= 5; }));
    manager->stop();
    manager->stop();
    EXPECT_EQ(log.count("Auto brightness service starts running"), 1u) << log.dump();
    EXPECT_EQ(log.count("Auto brightness service has already been running or cannot get started."), 1u);
    EXPECT_EQ(log.count("Auto brightness service stops running"), 1u);
    EXPECT_EQ(log.count("Auto brightness service has already stopped running"), 1u);
    const auto values = calls();
    EXPECT_EQ(values[0], 98);  // 1 - 1/60
    for (size_t i = 1; i < values.size(); ++i) {
        EXPECT_LE(values[i], values[i - 1]);
        // The steps go 98.33, 96.67, 95.0 percent and so on, so in whole numbers neighbours differ
        // by one or two.
        EXPECT_GE(values[i], values[i - 1] - 2);
    }
}

TEST_F(AutoBrightness, SettlesToSlowSamplingAndSpeedsUpOnChange) {
    using std::chrono::microseconds;
    constexpr microseconds kFast(50000), kSlow(1000000);  // 20 samples a second, then one
    script("0 0 400\n");  // darkness: the target is 0.005 from the first sample
    auto manager = make(true);
    manager->start();
    // Leaving fast mode is the sign that the target was reached, so the calls copied next are the
    // complete descent.
    ASSERT_TRUE(eventually([&] { return !manager->fastMode(); }));
    const auto settled = calls();
    ASSERT_FALSE(settled.empty());
    // After 59 whole steps the level is 1/60, about 0.0167. The remaining gap to 0.005 is less
    // than a step, so the 60th call lands on the target.
    EXPECT_LE(settled.back(), 1);
    // Full to darkness in steps of 1/60: 60 steps, one fast period after each.
    EXPECT_EQ(settled.size(), 60u);
    // Sixty fast periods belong to the descent, so more than 61 in all means at least two slow
    // ones were recorded before the light changes.
    ASSERT_TRUE(eventually([&] { return periods().size() > settled.size() + 1; }));
    script("400 0 400\n");
    ASSERT_TRUE(eventually([&] { return manager->fastMode(); }));
    ASSERT_TRUE(eventually([&] { return calls().size() > settled.size() + 2; }));
    EXPECT_GT(calls().back(), settled.back());
    manager->stop();
    // Fast periods while stepping, slow ones while settled, fast again once
    // the light changed: one period after each step, none without a step.
    const auto all = periods();
    size_t at = 0;
    // The first period follows the first call, so the entry at index 0 has seen one call, index 1
    // two, and so on.
    for (; at < all.size() && all[at].length == kFast; ++at) EXPECT_EQ(all[at].callsBefore, at + 1);
    EXPECT_EQ(at, settled.size());
    const size_t slowFrom = at;
    for (; at < all.size() && all[at].length == kSlow; ++at) EXPECT_EQ(all[at].callsBefore, settled.size());
    EXPECT_GE(at - slowFrom, 1u);
    // Without this check the last loop could have no entries left and would pass without having
    // looked at a single one.
    ASSERT_LT(at, all.size());
    for (; at < all.size(); ++at) {
        EXPECT_EQ(all[at].length, kFast) << at;
        EXPECT_GT(all[at].callsBefore, settled.size());
    }
}

}  // namespace
