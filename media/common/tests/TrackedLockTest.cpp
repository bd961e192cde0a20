#include "media/common/TrackedLock.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/testing/LogRecorder.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"

using Media::Common::TrackedGuard;
using Media::Common::TrackedMutex;

// A timed mutex whose tries fail a set number of times, at once: how many
// tries a waiter made is known exactly, whatever the machine's speed. Its
// quick tries (those made before any timed one) fail while timed ones are
// still to fail.
struct ScriptedMutex {
    int failuresLeft = 0;
    int quickTries = 0;
    std::vector<std::chrono::milliseconds> tries;
    bool try_lock() {
        ++quickTries;
        return failuresLeft == 0;
    }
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
    // The free mutex is taken by the first quick try.
    EXPECT_EQ(1, mutex.native().quickTries);
    EXPECT_TRUE(mutex.native().tries.empty());
    const std::string holder = "blockedBy=mQueueMutex,heldBy=Holder,fn=hold,tid=" +
                               std::to_string(Media::Common::currentThreadId());
    mutex.native().failuresLeft = 3;
    mutex.lock("Waiter", "wait", std::chrono::milliseconds(50));
    EXPECT_EQ(3u, recorder.count("Waiter:wait", holder)) << recorder.dump();
    // The waiter's quick tries, then its three failed timed ones and the last.
    EXPECT_EQ(1 + Media::Common::BasicTrackedMutex<ScriptedMutex>::kSpinTries, mutex.native().quickTries);
    EXPECT_EQ(4u, mutex.native().tries.size());
    for (const auto step : mutex.native().tries) EXPECT_EQ(std::chrono::milliseconds(50), step);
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

// The holder's id is cached per thread: each thread, and the one thread of
// a forked child, still records its own kernel id.
TEST(TrackedLockTest, HolderIdIsTheCallingThreadsOwnAfterAThreadStartsAndAfterAFork) {
    const int mainId = Media::Common::currentThreadId();
    EXPECT_EQ(mainId, static_cast<int>(syscall(SYS_gettid)));
    int threadId = 0, threadKernelId = -1;
    std::thread([&] {
        threadId = Media::Common::currentThreadId();
        threadKernelId = static_cast<int>(syscall(SYS_gettid));
    }).join();
    EXPECT_EQ(threadId, threadKernelId);
    EXPECT_NE(threadId, mainId);
    const port::testing::ChildLog child = port::testing::runChildWithLog([] {
        if (Media::Common::currentThreadId() != static_cast<int>(syscall(SYS_gettid))) _exit(3);
    });
    EXPECT_EQ(child.code, 0);
}
