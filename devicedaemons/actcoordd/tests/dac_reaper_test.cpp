// The task manager's reaper on a clock the test moves: five seconds of it
// after the last task started, the bookkeeping is stale and the next report
// finds it gone.
#include <gtest/gtest.h>

#include <port/testing/eventually.h>
#include <port/testing/log_capture.h>
#include <port/testing/temp_root.h>

#include <condition_variable>
#include <mutex>

#include "DacTaskManager.h"

using corvane::dac::DacClock;
using corvane::dac::DacEventDispatcher;
using corvane::dac::DacEventList;
using corvane::dac::DacTaskManager;
using port::testing::eventually;

namespace {

using namespace std::chrono_literals;

const char* const kPolicy = R"({
  "version": 1.0,
  "eventGroups": [{"groupName": "media", "groupId": 3, "events": [{"eventName": "duck", "eventId": 2}]}],
  "components": [
    {"identifier": "audio", "processName": "audiod", "tasks": [
      {"identifier": "play", "priority": "LOW"},
      {"identifier": "alarm", "priority": "DAC_TASK_CRITICAL"}]}
  ],
  "rules": [
    {"name": "play", "identifier": {"componentId": "audio", "taskId": "play"}, "actions": [
      {"message": "DAC_TASK_STARTED", "events": [{"eventGroup": "media", "eventName": "duck"}]}]},
    {"name": "alarm", "identifier": {"componentId": "audio", "taskId": "alarm"}, "actions": [
      {"message": "DAC_TASK_STARTED", "events": [{"eventGroup": "media", "eventName": "duck"}]}]}
  ]
})";

// Time stands until the test moves it; a waiter is woken only once the
// clock reaches its deadline (or by its own notifications).
class HeldClock : public DacClock {
public:
    time_point now() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return now_;
    }
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, time_point deadline) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            wake_ = &wake;
            waiterLock_ = lock.mutex();
            deadline_ = deadline;
        }
        wake.wait(lock);
        std::lock_guard<std::mutex> guard(mutex_);
        wake_ = nullptr;
    }
    // The deadline the reaper waits for; the epoch while it waits for none.
    time_point deadline() {
        std::lock_guard<std::mutex> guard(mutex_);
        return wake_ ? deadline_ : time_point();
    }
    void advance(std::chrono::milliseconds by) {
        std::condition_variable* wake = nullptr;
        std::mutex* waiterLock = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            now_ += by;
            if (wake_ && now_ >= deadline_) {
                wake = wake_;
                waiterLock = waiterLock_;
            }
        }
        if (!wake) return;
        // The waiter holds its lock until it waits: once taken here, the
        // notification finds it waiting.
        { std::lock_guard<std::mutex> waiting(*waiterLock); }
        wake->notify_all();
    }

private:
    std::mutex mutex_;
    time_point now_{std::chrono::hours(24 * 365 * 30)};
    std::condition_variable* wake_ = nullptr;
    std::mutex* waiterLock_ = nullptr;
    time_point deadline_;
};

// Publishes nothing and says it did.
class AcceptingDispatcher : public DacEventDispatcher {
public:
    bool publish(const DacEventList&, uint32_t, uint32_t) override { return true; }
};

TEST(DacReaperTest, ForgetsTasksFiveSecondsAfterTheLastStart) {
    port::testing::TempRoot root("dacreaper");
    const std::string policy = root.writeFile("/dac_policy.json", kPolicy);
    auto clock = std::make_shared<HeldClock>();
    port::testing::LogCapture log;
    auto manager = DacTaskManager::create(policy, std::make_shared<AcceptingDispatcher>(),
                                          DacTaskManager::kReaperPeriod, clock);
    ASSERT_TRUE(manager);
    const auto began = clock->now();

    // A critical task starts without a request: the reaper's window opens.
    ASSERT_EQ(manager->started("audio", "alarm", 0), corvane::dac::kDacDone);
    ASSERT_TRUE(eventually([&] { return clock->deadline() == began + 5s; }));
    // Another start three seconds on opens a fresh window from there.
    clock->advance(3000ms);
    ASSERT_EQ(manager->startRequest("audio", "play", false, nullptr, {}), corvane::dac::kDacDone);
    const int32_t token = manager->findTask("audio", "play")->snapshot().token;
    ASSERT_EQ(manager->started("audio", "play", token), corvane::dac::kDacDone);
    ASSERT_TRUE(eventually([&] { return clock->deadline() == began + 8s; }));
    EXPECT_FALSE(log.contains("Timeout, reaping"));

    clock->advance(5000ms);
    ASSERT_TRUE(log.waitFor("Timeout, reaping"));
    // The next report clears the stale lists: the started task is unknown.
    EXPECT_EQ(manager->started("audio", "play", token), corvane::dac::kDacInvalidState);
    EXPECT_EQ(manager->findTask("audio", "play"), nullptr);
    EXPECT_EQ(manager->findTask("audio", "alarm"), nullptr);
}

}  // namespace
