#include <gtest/gtest.h>

#include <mutex>

#include "port/testing/log_capture.h"
#include "vantor/connectivity/AudioInputPowerManager.h"

namespace corvane {
namespace vantorApp {
namespace {

using Manager = AudioInputPowerManager::PowerResourceManager;
using Level = Manager::PowerResourceLevel;

class FakeManager : public Manager {
public:
    bool refuse = false;
    std::vector<std::string> created;
    std::vector<std::pair<std::string, int64_t>> acquired;
    int released = 0;

    void acquirePowerResource(const std::string&, Level) override {}
    void releasePowerResource(const std::string&) override {}
    bool isPowerResourceAcquired(const std::string&) override { return false; }
    std::chrono::milliseconds getTimeSinceLastResumeMS() override { return {}; }
    std::chrono::milliseconds getTimeSinceLastPartialMS(const std::string&, std::bitset<6>&, std::bitset<6>) override {
        return {};
    }
    std::shared_ptr<PowerResourceId> create(const std::string& id, bool refCounted, Level level) override {
        created.push_back(id + (refCounted ? " counted " : " single ") + std::to_string(int(level)));
        return refuse ? nullptr : std::make_shared<PowerResourceId>(id);
    }
    bool acquire(const std::shared_ptr<PowerResourceId>& id, std::chrono::milliseconds timeout) override {
        acquired.emplace_back(id->getResourceId(), timeout.count());
        return true;
    }
    bool release(const std::shared_ptr<PowerResourceId>&) override { return ++released, true; }
    bool close(const std::shared_ptr<PowerResourceId>&) override { return true; }
};

// Runs nothing by itself: the test runs what was submitted.
class ManualTimer : public AudioInputPowerManager::TimerQueue {
public:
    Token submitTask(std::chrono::milliseconds delay, std::function<void()> task) override {
        delays->push_back(delay.count());
        tasks->push_back(std::move(task));
        return tasks->size();
    }
    void cancelTask(Token) override { ++*cancels; }
    std::shared_ptr<std::vector<int64_t>> delays = std::make_shared<std::vector<int64_t>>();
    std::shared_ptr<std::vector<std::function<void()>>> tasks = std::make_shared<std::vector<std::function<void()>>>();
    std::shared_ptr<int> cancels = std::make_shared<int>(0);
};

TEST(AudioInputPowerManagerTest, CreationNeedsAManagerAndItsResource) {
    port::testing::LogCapture log;
    EXPECT_FALSE(AudioInputPowerManager::create(nullptr));
    EXPECT_TRUE(log.contains("Failed to create, PowerResourceManagerInterface is null."));

    auto refusing = std::make_shared<FakeManager>();
    refusing->refuse = true;
    EXPECT_FALSE(AudioInputPowerManager::create(refusing));
    EXPECT_TRUE(log.contains("Failed to create, AudioInputPowerManager initialization failed."));
    EXPECT_EQ(refusing->created, (std::vector<std::string>{"vantor.aipObserver counted 5"}));
}

TEST(AudioInputPowerManagerTest, EachCapturingStateAcquiresForTwelveSecondsAfterADelay) {
    auto manager = std::make_shared<FakeManager>();
    auto timer = std::make_unique<ManualTimer>();
    auto delays = timer->delays;
    auto tasks = timer->tasks;
    auto cancels = timer->cancels;
    auto aip = AudioInputPowerManager::create(manager, std::move(timer));
    ASSERT_TRUE(aip);
    using State = AudioInputPowerManager::State;
    for (State state : {State::IDLE, State::EXPECTING_SPEECH, State::RECOGNIZING, State::BUSY, State::IDLE})
        aip->onStateChanged(state);
    EXPECT_EQ(*delays, (std::vector<int64_t>{250, 250}));
    EXPECT_TRUE(manager->acquired.empty());  // not before the timer runs them
    for (auto& task : *tasks) task();
    using Acquire = std::pair<std::string, int64_t>;
    EXPECT_EQ(manager->acquired, (std::vector<Acquire>{{"vantor.aipObserver", 12000}, {"vantor.aipObserver", 12000}}));
    EXPECT_EQ(manager->released, 0);
    EXPECT_EQ(*cancels, 0);
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
