// The shared-stream primitives between forked processes sharing one
// anonymous mapping.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <vector>

#include "clientsdk/Sds.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"

using orlinClientSDK::qvx_core::sds::PThreadConditionVariable;
using orlinClientSDK::qvx_core::sds::PThreadMutex;
using port::testing::Child;
using port::testing::eventually;

namespace {

// Lives in memory that the parent and its forked children map together. The plain fields are
// guarded by the mutex for as long as another process may touch them.
struct Shared {
    PThreadMutex mutex;
    PThreadConditionVariable condition;
    long counter = 0;
    int waiting = 0;
    int woken = 0;
    bool go = false;
};

class SdsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With a private mapping each fork would get its own copy, and the parent would still read
        // zero counts.
        void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        // Built before the forks, so the children inherit this address and use the same mutex and
        // condition.
        shared_ = new (memory) Shared();
    }
    void TearDown() override { munmap(shared_, sizeof(Shared)); }

    int waitingCount() {
        // A waiter raises the count and goes to sleep within one hold of the mutex, so a count
        // seen here means the waiter is already inside wait() and a later notification reaches it.
        std::unique_lock<PThreadMutex> lock(shared_->mutex);
        return shared_->waiting;
    }

    // A child that waits for `go` and counts itself woken.
    Child waiter() {
        return Child([this] {
            std::unique_lock<PThreadMutex> lock(shared_->mutex);
            ++shared_->waiting;
            shared_->condition.wait(lock, [this] { return shared_->go; });
            ++shared_->woken;
            return 0;
        });
    }

    void releaseWaiters() {
        {
            std::unique_lock<PThreadMutex> lock(shared_->mutex);
            // Set under the mutex so that the change cannot fall between a waiter's test of go and
            // its sleep, which would lose the notification.
            shared_->go = true;
        }
        shared_->condition.notify_all();
    }

    Shared* shared_ = nullptr;
};

TEST_F(SdsTest, NoIncrementIsLostBetweenProcesses) {
    constexpr int kProcesses = 4;
    constexpr int kIncrements = 20000;
    std::vector<Child> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.emplace_back([this] {
            for (int i = 0; i < kIncrements; ++i) {
                std::lock_guard<PThreadMutex> lock(shared_->mutex);
                // Two processes in here together would lose an increment, and the total would fall
                // short of 4 * 20000 = 80000.
                shared_->counter = shared_->counter + 1;
            }
            return 0;
        });
    }
    for (auto& child : children) EXPECT_EQ(child.wait(std::chrono::milliseconds(30000)), 0);
    EXPECT_EQ(shared_->counter, long{kProcesses} * kIncrements);
    // The first try_lock shows that no child left the mutex locked, the second that its owner
    // cannot take it again.
    EXPECT_TRUE(shared_->mutex.try_lock());
    EXPECT_FALSE(shared_->mutex.try_lock());
    shared_->mutex.unlock();
}

TEST_F(SdsTest, NotifyAllWakesWaitersInThreeProcesses) {
    std::vector<Child> children;
    for (int p = 0; p < 3; ++p) children.push_back(waiter());
    ASSERT_TRUE(eventually([this] { return waitingCount() == 3; }));
    releaseWaiters();
    for (auto& child : children) EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(shared_->woken, 3);
}

TEST_F(SdsTest, WaiterKilledWhileWaitingLeavesTheOthersWorking) {
    std::vector<Child> children;
    for (int p = 0; p < 3; ++p) children.push_back(waiter());
    ASSERT_TRUE(eventually([this] { return waitingCount() == 3; }));
    children[1].kill(SIGKILL);
    releaseWaiters();
    EXPECT_EQ(children[0].wait(), 0);
    EXPECT_EQ(children[2].wait(), 0);
    EXPECT_EQ(shared_->woken, 2);
    // Both primitives still serve a new round.
    shared_->go = false;
    // Left at 3 by the first round, the count would never equal 1. A go left set would let the new
    // waiter through without sleeping.
    shared_->waiting = 0;
    Child again = waiter();
    ASSERT_TRUE(eventually([this] { return waitingCount() == 1; }));
    releaseWaiters();
    EXPECT_EQ(again.wait(), 0);
}

TEST_F(SdsTest, TimedWaitTimesOutOnTheSystemClockWithTheMutexHeld) {
    std::unique_lock<PThreadMutex> lock(shared_->mutex);
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += 50 * 1000 * 1000;
    // tv_nsec must stay below 1000000000: 980000000 + 50000000 gives 1030000000, which becomes one
    // more second and 30000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(PThreadConditionVariable::timedWait(shared_->condition.native_handle(), shared_->mutex.native_handle(),
                                                  &deadline),
              ETIMEDOUT);
    // A little under 50 ms, since the deadline was computed before began was taken, and on a
    // different clock.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(45));
    EXPECT_FALSE(shared_->mutex.try_lock());  // held again by this thread

    struct timespec bad {0, 1000000000L};
    EXPECT_EQ(PThreadConditionVariable::timedWait(shared_->condition.native_handle(), shared_->mutex.native_handle(),
                                                  &bad),
              EINVAL);
    EXPECT_EQ(PThreadConditionVariable::timedWait(nullptr, shared_->mutex.native_handle(), &deadline), EINVAL);
}

TEST_F(SdsTest, TimedWaitReturnsWhenNotifiedByAnotherProcess) {
    Child notifier([this] {
        eventually([this] { return waitingCount() == 1; });
        releaseWaiters();
        return 0;
    });
    std::unique_lock<PThreadMutex> lock(shared_->mutex);
    // The notifier can read this 1 only after timedWait has released the mutex, so its
    // notification cannot come too early.
    shared_->waiting = 1;
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    // A spurious wake-up also returns 0, hence the loop. The deadline is absolute, so waiting
    // again does not extend the ten seconds.
    while (!shared_->go) {
        ASSERT_EQ(PThreadConditionVariable::timedWait(shared_->condition.native_handle(),
                                                      shared_->mutex.native_handle(), &deadline),
                  0);
    }
    lock.unlock();
    EXPECT_EQ(notifier.wait(), 0);
}

}  // namespace
