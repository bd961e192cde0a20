#include "vantor/app/MainLoop.h"

#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include <atomic>
#include <thread>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

using namespace corvane::vantorApp;
using port::testing::eventually;

namespace {

using Counters = std::vector<std::pair<std::string, int64_t>>;

// The loop's records in the metrics service, in order.
std::vector<Counters> records() {
    std::vector<Counters> out;
    for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
        Counters counters;
        for (const auto& point : (*record)["datapoints"].GetArray())
            counters.emplace_back(point["name"].GetString(), point["value"].GetInt64());
        out.push_back(counters);
    }
    return out;
}

class MainLoopTest : public ::testing::Test {
protected:
    MainLoopTest()
        : clock(std::make_shared<corvane::util::ManualTaskClock>()), loop([this] { return connected.load(); }, clock) {}
    ~MainLoopTest() override {
        loop.stop();
        if (runner.joinable()) runner.join();
    }
    void startRunning() {
        loop.start();
        runner = std::thread([this] { loop.run(); });
        ASSERT_TRUE(eventually([this] { return loop.looping(); }));
    }
    // Moves the clock one step on and waits until the loop has counted it.
    void step(bool up) {
        connected = up;
        int before = loop.pendingSteps();
        clock->advance(MainLoop::kStep);
        ASSERT_TRUE(eventually([&] { return loop.pendingSteps() == (before + 1) % MainLoop::kStepsPerReport; }));
    }

    port::testing::TempRoot root;
    port::testing::LogCapture log;
    std::shared_ptr<corvane::util::ManualTaskClock> clock;
    std::atomic<bool> connected{false};
    MainLoop loop;
    std::thread runner;
};

}  // namespace

TEST_F(MainLoopTest, AnHourOfStepsIsReportedWithTheConnectedOnes) {
    startRunning();
    for (int i = 0; i < MainLoop::kStepsPerReport; ++i) step(i < 7);
    ASSERT_TRUE(eventually([] { return records().size() == 1; }));
    EXPECT_EQ(records()[0], (Counters{{"VantorAppRunning", 12}, {"VantorConnectedToQvx", 7}}));
    EXPECT_EQ(loop.pendingSteps(), 0);
    // A stop with nothing counted since the report adds no record.
    loop.stop();
    runner.join();
    EXPECT_TRUE(log.contains("run - exit loop"));
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(MainLoopTest, StopReportsThePartialHour) {
    startRunning();
    step(true);
    step(false);
    // A wake-up that leaves the loop running counts nothing.
    loop.wake();
    loop.stop();
    runner.join();
    ASSERT_TRUE(eventually([] { return records().size() == 1; }));
    EXPECT_EQ(records()[0], (Counters{{"VantorAppRunning", 2}, {"VantorConnectedToQvx", 1}}));
}

TEST_F(MainLoopTest, SpuriousWakeUpsWaitForTheSameDeadline) {
    startRunning();
    clock->advance(MainLoop::kStep / 2);
    for (int i = 0; i < 5; ++i) loop.wake();
    clock->advance(MainLoop::kStep / 2 - std::chrono::seconds(1));
    loop.wake();
    EXPECT_EQ(loop.pendingSteps(), 0);
    // The step falls due at the first deadline, not 300 s after a wake-up.
    step(true);
    loop.stop();
    runner.join();
    ASSERT_TRUE(eventually([] { return records().size() == 1; }));
    EXPECT_EQ(records()[0], (Counters{{"VantorAppRunning", 1}, {"VantorConnectedToQvx", 1}}));
}

TEST_F(MainLoopTest, NotStartedReturnsAtOnce) {
    loop.run();
    EXPECT_TRUE(log.contains("run - exit loop"));
    EXPECT_TRUE(records().empty());
}
