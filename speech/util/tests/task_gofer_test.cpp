#include "ravix/util/task_gofer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <condition_variable>

#include "port/testing/eventually.h"
#include "ravix/metrics/metrics_timeline.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using namespace std::chrono_literals;

// Bounds a wait for a worker that is free to end.
constexpr std::chrono::milliseconds kWorkerEnds{20000};

class CapturingLogger : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(text);
  }
  std::vector<std::string> snapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  mutable std::mutex mutex;
  mutable std::vector<std::string> lines;
};

class TaskGoferTest : public ::testing::Test {
 protected:
  void SetUp() override { util::registerLogger(sink_, ""); }
  void TearDown() override { util::registerLogger(nullptr, ""); }
  boost::shared_ptr<CapturingLogger> sink_ = boost::make_shared<CapturingLogger>();
};

// Blocks the worker until released, so later tasks queue up behind it.
struct Gate {
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m);
      open = true;
    }
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
};

TEST_F(TaskGoferTest, RunsInSubmissionOrderAndReportsMetrics) {
  auto timeline = boost::make_shared<MetricsTimeline>();
  Gate gate;  // outlives the gofer, whose worker may still be leaving it
  TaskGofer gofer("lattice", 2000ms, 2000ms);
  std::vector<int> order;
  auto first = gofer.submit(timeline, "abc-1", [&] { gate.wait(); });
  std::vector<std::future<void>> rest;
  for (int i = 0; i < 3; ++i) rest.push_back(gofer.submit(timeline, "", [&order, i] { order.push_back(i); }));
  auto value = gofer.submit(nullptr, "", [] { return 42; });
  gate.release();
  first.get();
  for (auto& f : rest) f.get();
  EXPECT_EQ(value.get(), 42);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(port::testing::eventually([&] { return timeline->size() == 8; }, 2000ms));
  const auto lines = sink_->snapshot();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("recognition_id=abc-1: TaskGofer lattice finished task ID 0 in ", 0), 0u) << lines[0];
  EXPECT_TRUE(port::testing::eventually([&] {
    for (const auto& l : sink_->snapshot())
      if (l.rfind("TaskGofer lattice finished task ID 1 in ", 0) == 0) return true;
    return false;
  }, 2000ms));
}

TEST_F(TaskGoferTest, TaskExceptionsReachTheSubmitter) {
  TaskGofer gofer("g", 2000ms, 2000ms);
  auto failing = gofer.submit(nullptr, "", []() -> int { throw std::runtime_error("task broke"); });
  auto after = gofer.submit(nullptr, "", [] { return 1; });
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(after.get(), 1);
}

TEST_F(TaskGoferTest, ShutdownDropsPendingWorkAndRefusesNewWork) {
  Gate gate;  // outlives the gofer, whose worker may still be leaving it
  TaskGofer gofer("g", 2000ms, 2000ms);
  std::atomic<bool> started{false};
  auto running = gofer.submit(nullptr, "", [&] {
    started = true;
    gate.wait();
  });
  auto pending = gofer.submit(nullptr, "", [] {});
  ASSERT_TRUE(port::testing::eventually([&] { return started.load(); }, 2000ms));
  // The busy worker cannot stop before a deadline in the past.
  gofer.shutdown(std::chrono::system_clock::now() - 1s);
  EXPECT_NE(sink_->snapshot().back().find("TaskGofer g could not be shutdown after waiting until "),
            std::string::npos);
  gate.release();
  // Free now, the worker ends when it comes to it: the deadline is only a
  // bound on that wait (a worker not joined in time would keep the pending
  // task, and its future would never be ready).
  gofer.shutdown(std::chrono::system_clock::now() + port::testing::scaled(kWorkerEnds));
  running.get();
  try {
    pending.get();
    FAIL();
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
  try {
    gofer.submit(nullptr, "", [] {});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("assertion \"!mShutdownAttempted\" failed", 0), 0u);
  }
}

TEST_F(TaskGoferTest, DestructionWithWorkPending) {
  std::future<void> pending;
  {
    Gate gate;  // outlives the gofer, whose worker may still be leaving it
    TaskGofer gofer("g", 2000ms, 2000ms);
    gofer.submit(nullptr, "", [&] { gate.wait(); });
    pending = gofer.submit(nullptr, "", [] {});
    gate.release();
  }
  EXPECT_TRUE(pending.valid());
  try {
    pending.get();
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}

TEST_F(TaskGoferTest, AQueuedTaskIsWithdrawnUnrunAndARunningOneIsNot) {
  Gate gate;
  Gate started;
  TaskGofer gofer("prune", 2000ms, 2000ms);
  auto blocker = gofer.add("", [&] {
    started.release();
    gate.wait();
  });
  started.wait();
  bool ran = false;
  auto queued = gofer.add("recognition_id=r7: ", [&] { ran = true; });
  EXPECT_EQ(queued.first, blocker.first + 1);
  EXPECT_FALSE(gofer.withdraw(blocker.first));
  EXPECT_TRUE(gofer.withdraw(queued.first));
  EXPECT_FALSE(gofer.withdraw(queued.first));
  EXPECT_THROW(queued.second.get(), std::future_error);
  gate.release();
  blocker.second.get();
  // A task added after the withdrawn one still runs, in order, under its
  // description.
  auto after = gofer.add("recognition_id=r7: ", [&] { ran = true; });
  after.second.get();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(port::testing::eventually([&] {
    for (const auto& line : sink_->snapshot()) {
      if (line.rfind("recognition_id=r7: TaskGofer prune finished task ID " + std::to_string(after.first), 0) == 0)
        return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace ravix
