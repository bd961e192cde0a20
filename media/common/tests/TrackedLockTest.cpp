#include "media/common/TrackedLock.h"

#include <gtest/gtest.h>

#include <thread>

#include "media/testing/LogRecorder.h"

using Media::Common::TrackedGuard;
using Media::Common::TrackedMutex;

TEST(TrackedLockTest, WaiterLogsTheHolderOncePerFailedTry) {
    Media::Testing::LogRecorder recorder;
    TrackedMutex mutex("mQueueMutex");
    mutex.lock("Holder", "hold");
    std::thread waiter([&] {
        mutex.lock("Waiter", "wait", std::chrono::milliseconds(50));
        mutex.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(175));
    mutex.unlock();
    waiter.join();
    const size_t blocked = recorder.count("Waiter:wait", "blockedBy=mQueueMutex,heldBy=Holder,fn=hold,tid=");
    EXPECT_GE(blocked, 3u);
    EXPECT_LE(blocked, 4u);
}

TEST(TrackedLockTest, GuardRecordsTheHolderThread) {
    TrackedMutex mutex("m");
    {
        TrackedGuard guard(mutex, "Tag", "op");
        EXPECT_EQ(Media::Common::currentThreadId(), mutex.holderTid());
    }
    EXPECT_EQ(Media::Common::currentThreadId(), mutex.holderTid());  // kept after release
}
