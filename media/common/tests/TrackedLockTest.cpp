#include "media/common/TrackedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/testing/LogRecorder.h"
#include "port/testing/eventually.h"

using Media::Common::TrackedGuard;
using Media::Common::TrackedMutex;

// A timed mutex whose tries fail a set number of times, at once: how many
// tries a waiter made is known exactly, whatever the machine's speed.
struct ScriptedMutex {
    int failuresLeft = 0;
    std::vector<std::chrono::milliseconds> tries;
    bool try_lock_for(std::chrono::milliseconds step) {
        tries.push_back(step);
        if (failuresLeft == 0) return true;
        --failuresLeft;
        return false;
    }
    void unlock() {}
};

TEST(TrackedLockTest, WaiterLogsTheHolderOncePerFailedTry) {
    Media::Testing::LogRecorder recorder;
    Media::Common::BasicTrackedMutex<ScriptedMutex> mutex("mQueueMutex");
    mutex.lock("Holder", "hold");
    const std::string holder = "blockedBy=mQueueMutex,heldBy=Holder,fn=hold,tid=" +
                               std::to_string(Media::Common::currentThreadId());
    mutex.native().failuresLeft = 3;
    mutex.lock("Waiter", "wait", std::chrono::milliseconds(50));
    EXPECT_EQ(3u, recorder.count("Waiter:wait", holder)) << recorder.dump();
    // The holder's one try, then the waiter's three failed ones and the last.
    EXPECT_EQ(5u, mutex.native().tries.size());
    for (size_t i = 1; i < mutex.native().tries.size(); ++i) {
        EXPECT_EQ(std::chrono::milliseconds(50), mutex.native().tries[i]);
    }
    EXPECT_EQ(0u, recorder.count("Holder:hold"));
}

TEST(TrackedLockTest, BlockedWaiterGetsTheLockOnceTheHolderLetsGo) {
    Media::Testing::LogRecorder recorder;
    TrackedMutex mutex("mQueueMutex");
    mutex.lock("Holder", "hold");
    std::atomic<bool> acquired{false};
    std::atomic<int> waiterTid{0};
    std::thread waiter([&] {
        mutex.lock("Waiter", "wait", std::chrono::milliseconds(1));
        waiterTid = Media::Common::currentThreadId();
        acquired = true;
        mutex.unlock();
    });
    // Two failed tries logged show the waiter is blocked, not merely late.
    EXPECT_TRUE(port::testing::eventually(
        [&] { return recorder.count("Waiter:wait", "blockedBy=mQueueMutex,heldBy=Holder,fn=hold") >= 2; }));
    EXPECT_FALSE(acquired.load());
    mutex.unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(waiterTid.load(), mutex.holderTid());
}

TEST(TrackedLockTest, GuardRecordsTheHolderThread) {
    TrackedMutex mutex("m");
    {
        TrackedGuard guard(mutex, "Tag", "op");
        EXPECT_EQ(Media::Common::currentThreadId(), mutex.holderTid());
    }
    EXPECT_EQ(Media::Common::currentThreadId(), mutex.holderTid());  // kept after release
}
