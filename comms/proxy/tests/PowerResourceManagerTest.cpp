/*
 * Exercises the wake lock manager against host functions that record their calls in file-level
 * statics. Each test builds its own manager from an acquire and a release function, then compares
 * three things: what reached the host, the count of untimed locks, and the log. The statics
 * outlive a test, so the fixture resets those that the single-threaded tests share.
 */
#include "talkproxy/CommsPowerResourceManagerMultiProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "port/testing/log_capture.h"
#include "talkutil/Logger.h"

namespace {

using commsPackage::CommsPowerResourceManagerMultiProcess;

// The host's power functions: plain functions, so the calls go to statics.
std::vector<unsigned int> g_acquired;
std::atomic<int> g_released{0};
void hostAcquire(unsigned int timeoutMs) { g_acquired.push_back(timeoutMs); }
void hostRelease() { ++g_released; }
// Used instead of g_acquired when several threads acquire at once, because a plain vector cannot
// take concurrent push_back calls. SetUp does not reset it, so the 4000 expected below relies on
// one test using it once per process.
std::atomic<int> g_concurrentAcquires{0};
void countingAcquire(unsigned int) { ++g_concurrentAcquires; }

class ProxyPower : public ::testing::Test {
protected:
    void SetUp() override {
        commsPackage::Logger::setLogger(commsPackage::LoggerProvider::getLogger());
        g_acquired.clear();
        g_released = 0;
    }
    // Runs before the member capture_ is destroyed, so the logger is already unset by then.
    void TearDown() override { commsPackage::Logger::setLogger(nullptr); }
    port::testing::LogCapture capture_;
};

TEST_F(ProxyPower, TimedLocksReachTheHostUncounted) {
    CommsPowerResourceManagerMultiProcess manager({hostAcquire, hostRelease});
    manager.acquireWakeLock("TalkProxy", 1000);
    EXPECT_EQ(g_acquired, std::vector<unsigned int>{1000});
    // A non-zero timeout is passed on to the host but leaves the count alone; only a timeout of 0
    // counts.
    EXPECT_EQ(manager.getUnTimedRefCount(), 0u);
    EXPECT_TRUE(capture_.contains(
        "CommsPowerResourceManagerMultiProcess: Comms Component TalkProxy requested to acquire wake lock with "
        "timeoutInMilliSeconds: 1000"))
        << capture_.dump();
    EXPECT_TRUE(capture_.contains("Wake Lock acquired. Component: CommsMultiProcessClient refCount: 0"));
}

TEST_F(ProxyPower, UntimedLocksAreCountedAndNeverGoBelowZero) {
    CommsPowerResourceManagerMultiProcess manager({hostAcquire, hostRelease});
    std::vector<uint32_t> counts;
    manager.acquireWakeLock("CallCore", 0);
    counts.push_back(manager.getUnTimedRefCount());
    manager.acquireWakeLock("CallCore", 0);
    counts.push_back(manager.getUnTimedRefCount());
    for (int i = 0; i < 3; ++i) {
        manager.releaseWakeLock("CallCore");
        counts.push_back(manager.getUnTimedRefCount());
    }
    // Two acquires give 1 and 2, three releases give 1, 0 and 0: the surplus release must not wrap
    // the unsigned count round to its maximum.
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 1, 0, 0}));
    // The host hears of the surplus release too; the count does not filter calls to it.
    EXPECT_EQ(g_released, 3);
    EXPECT_EQ(g_acquired, (std::vector<unsigned int>{0, 0}));
    EXPECT_TRUE(capture_.contains("Comms Component CallCore requested to release wake lock."));
}

TEST_F(ProxyPower, MissingHostFunctionsWarnAndCountingGoesOn) {
    CommsPowerResourceManagerMultiProcess manager({nullptr, nullptr});
    manager.acquireWakeLock("Client", 0);
    EXPECT_EQ(manager.getUnTimedRefCount(), 1u);
    manager.releaseWakeLock("Client");
    EXPECT_EQ(manager.getUnTimedRefCount(), 0u);
    EXPECT_TRUE(capture_.contains("acquireWakeLock: PowerResourceObserver not available"));
    EXPECT_TRUE(capture_.contains("releaseWakeLock: PowerResourceObserver not available"));
}

TEST_F(ProxyPower, ManyThreadsKeepTheCountExact) {
    commsPackage::Logger::setLogger(nullptr);  // keep the log out of the timing
    CommsPowerResourceManagerMultiProcess manager({countingAcquire, nullptr});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&manager] {
            for (int i = 0; i < 500; ++i) {
                manager.acquireWakeLock("T", 0);
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    // 8 threads with 500 acquires each make 4000. A lost update in the manager would leave the
    // count lower, and joining first ensures that no acquire is still running.
    EXPECT_EQ(manager.getUnTimedRefCount(), 4000u);
    EXPECT_EQ(g_concurrentAcquires, 4000);
}

}  // namespace
