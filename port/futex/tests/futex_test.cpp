// The futex mutex and condition between threads and between processes over
// a shared anonymous mapping.
#include "port/futex.h"

#include "port/testing/child.h"
#include "port/testing/eventually.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace {

struct Shared {
    port::futex::Word mutex{0};
    port::futex::Word condition{0};
    port::futex::Word value{0};
};

class SharedBlock {
public:
    SharedBlock() {
        void *p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        shared_ = new (p) Shared;
    }
    ~SharedBlock() { ::munmap(shared_, sizeof(Shared)); }
    Shared &operator*() { return *shared_; }

private:
    Shared *shared_;
};

TEST(Futex, LockUntilTimesOutOnAHeldMutexAndTakesAFreeOne) {
    port::futex::Word mutex{0};
    timespec deadline;
    ASSERT_TRUE(port::futex::realtimeAfterMs(20, &deadline));
    EXPECT_EQ(port::futex::lockUntil(mutex, &deadline), 0);
    EXPECT_EQ(port::futex::lockUntil(mutex, &deadline), ETIMEDOUT);
    EXPECT_FALSE(port::futex::tryLock(mutex));
    port::futex::unlock(mutex);
    EXPECT_TRUE(port::futex::tryLock(mutex));
    port::futex::unlock(mutex);
    timespec bad{0, 1000000000L};
    EXPECT_EQ(port::futex::lockUntil(mutex, &bad), EINVAL);
    EXPECT_EQ(port::futex::lockUntil(mutex, nullptr), EINVAL);
}

TEST(Futex, RealtimeAfterMsCarriesIntoSeconds) {
    timespec a, b;
    ASSERT_TRUE(port::futex::realtimeAfterMs(0, &a));
    ASSERT_TRUE(port::futex::realtimeAfterMs(1999, &b));
    EXPECT_LT(b.tv_nsec, 1000000000L);
    const long long diffMs = (b.tv_sec - a.tv_sec) * 1000LL + (b.tv_nsec - a.tv_nsec) / 1000000LL;
    EXPECT_GE(diffMs, 1999);
}

TEST(Futex, AHolderThatLetsGoWakesATimedLocker) {
    port::futex::Word mutex{0};
    port::futex::lock(mutex);
    std::atomic<int> got{-1};
    std::thread waiter([&] {
        timespec deadline;
        port::futex::realtimeAfterMs(60000, &deadline);
        got = port::futex::lockUntil(mutex, &deadline);
        port::futex::unlock(mutex);
    });
    port::futex::unlock(mutex);
    waiter.join();
    EXPECT_EQ(got.load(), 0);
}

TEST(Futex, ConditionWakesAWaiterInAnotherProcess) {
    SharedBlock block;
    Shared &s = *block;
    port::testing::Child child([&s] {
        port::futex::lock(s.mutex);
        while (s.value.load() == 0) port::futex::wait(s.condition, s.mutex);
        const int seen = static_cast<int>(s.value.load());
        s.value = seen + 1;
        port::futex::notifyAll(s.condition);
        port::futex::unlock(s.mutex);
        return seen == 7 ? 0 : 1;
    });
    port::futex::lock(s.mutex);
    s.value = 7;
    port::futex::notifyAll(s.condition);
    while (s.value.load() == 7) port::futex::wait(s.condition, s.mutex);
    port::futex::unlock(s.mutex);
    EXPECT_EQ(s.value.load(), 8u);
    EXPECT_EQ(child.wait(), 0);
}

TEST(Futex, TimedWaitEndsAtItsDeadlineWithTheMutexHeld) {
    port::futex::Word mutex{0}, condition{0};
    port::futex::lock(mutex);
    timespec deadline;
    port::futex::realtimeAfterMs(5, &deadline);
    EXPECT_EQ(port::futex::wait(condition, mutex, &deadline), ETIMEDOUT);
    EXPECT_FALSE(port::futex::tryLock(mutex));
    port::futex::unlock(mutex);
}

TEST(Futex, ANotificationBeforeTheSleepIsNotMissed) {
    port::futex::Word mutex{0}, condition{0};
    port::futex::lock(mutex);
    const uint32_t from = port::futex::snapshot(condition);
    port::futex::notifyOne(condition);  // between the look and the sleep
    timespec deadline;
    port::futex::realtimeAfterMs(60000, &deadline);
    EXPECT_EQ(port::futex::waitFrom(condition, from, mutex, &deadline), 0);
    port::futex::unlock(mutex);
}

// Without a mutex: a waiter in another process that reads the state
// lock-free after its snapshot is woken by a notification sent after the
// state was published, one that came before its sleep is not missed, and
// a wait with nothing coming ends at its deadline (EINVAL for a bad one).
TEST(Futex, AWaitWithoutAMutexSeesWhatWasPublishedBeforeTheNotification) {
    SharedBlock block;
    Shared &s = *block;
    port::testing::Child child([&s] {
        for (;;) {
            const uint32_t from = port::futex::snapshot(s.condition);
            if (s.value.load() != 0) break;
            if (port::futex::waitChange(s.condition, from, nullptr) != 0) return 2;
        }
        return s.value.load() == 7 ? 0 : 1;
    });
    s.value = 7;
    port::futex::notifyAll(s.condition);
    EXPECT_EQ(child.wait(), 0);

    port::futex::Word condition{0};
    const uint32_t from = port::futex::snapshot(condition);
    port::futex::notifyOne(condition);  // between the look and the sleep
    timespec deadline;
    port::futex::realtimeAfterMs(60000, &deadline);
    EXPECT_EQ(port::futex::waitChange(condition, from, &deadline), 0);
    port::futex::realtimeAfterMs(5, &deadline);
    EXPECT_EQ(port::futex::waitChange(condition, port::futex::snapshot(condition), &deadline), ETIMEDOUT);
    deadline.tv_nsec = -1;
    EXPECT_EQ(port::futex::waitChange(condition, port::futex::snapshot(condition), &deadline), EINVAL);
}

// A waiter that looks at its state itself, and a notifier that wakes only
// sleepers: two processes hand a count back and forth, each waiting for its
// turn, so every lost wake-up would leave one asleep until its deadline.
// Many of the hand-overs find the other side asleep, many still spinning.
TEST(Futex, HandOversWithWakeUpsOnlyForSleepersLoseNone) {
    // With the waiters bit of the condition only, and with a sleep bit in a
    // word of marks that the notifier looks at instead.
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "marked" : "unmarked");
        SharedBlock block;
        Shared &s = *block;
        constexpr uint32_t kHandOvers = 20000;
        const auto turnOf = [marked](Shared &shared, uint32_t parity) {
            return [&shared, parity, marked](uint32_t upTo) {
                const uint32_t mine = 1u << parity, theirs = 1u << (1 - parity);
                for (uint32_t next = parity; next < upTo; next += 2) {
                    const std::pair<const Shared *, uint32_t> want{&shared, next};
                    timespec deadline;
                    port::futex::realtimeAfterMs(60000, &deadline);
                    const int rc = port::futex::waitUntil(
                        shared.condition,
                        [](const void *arg) {
                            const auto *w = static_cast<const std::pair<const Shared *, uint32_t> *>(arg);
                            return w->first->value.load() == w->second;
                        },
                        // The block's spare word holds the marks.
                        &want, &deadline, marked ? &shared.mutex : nullptr, mine);
                    if (rc != 0) return rc;
                    if (marked) {
                        shared.value.fetch_add(1);
                        port::futex::notifyMarked(shared.condition, shared.mutex, theirs);
                    } else {
                        shared.value.store(next + 1);
                        port::futex::notifyWaiting(shared.condition);
                    }
                }
                return 0;
            };
        };
        port::testing::Child child([&] { return turnOf(s, 1)(kHandOvers); });
        EXPECT_EQ(turnOf(s, 0)(kHandOvers), 0);
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(s.value.load(), kHandOvers);
    }
}

// What holds already returns at once; nothing coming ends at the deadline
// (EINVAL for a malformed one); a notification without a sleeper leaves the
// word as it was.
TEST(Futex, WaitUntilEndsAtOnceAtItsDeadlineOrRefusesABadOne) {
    port::futex::Word condition{0};
    const auto yes = [](const void *) { return true; };
    const auto no = [](const void *) { return false; };
    timespec deadline;
    port::futex::realtimeAfterMs(60000, &deadline);
    EXPECT_EQ(port::futex::waitUntil(condition, yes, nullptr, &deadline), 0);
    port::futex::notifyWaiting(condition);
    EXPECT_EQ(condition.load(), 0u);
    port::futex::realtimeAfterMs(5, &deadline);
    EXPECT_EQ(port::futex::waitUntil(condition, no, nullptr, &deadline), ETIMEDOUT);
    deadline.tv_nsec = -1;
    EXPECT_EQ(port::futex::waitUntil(condition, no, nullptr, &deadline), EINVAL);
}

// Operations without the mutex and a holder that must have none beside it:
// a child process changes a pair of words, without the mutex when it may
// and under it while the holder is at work, while this process takes the
// mutex again and again, waits until the child is not busy and rewrites the
// pair. Were an operation ever to run beside the holder, one of them would
// lose the other's change, and the pair would part or miss a count. Every
// operation that ran without the mutex saw the holders' turns so far.
TEST(Futex, OperationsMarkedBusyNeverRunBesideTheHolderThatWaitsForThem) {
    struct Pair {
        port::futex::Word mutex{0}, marks{0}, a{0}, b{0}, holds{0}, staleTurns{0};
    };
    void *p = ::mmap(nullptr, sizeof(Pair), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    Pair &s = *new (p) Pair;
    constexpr uint32_t kBusy = 1, kOps = 200000, kHolds = 2000, kRewrite = 1000000;
    const auto bump = [&s] {
        s.a.store(s.a.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        s.b.store(s.b.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    };
    port::testing::Child child([&] {
        for (uint32_t i = 0; i < kOps; ++i) {
            uint32_t turn = 0;
            if (port::futex::enterMarked(s.marks, kBusy, &turn)) {
                if (turn != s.holds.load(std::memory_order_relaxed)) s.staleTurns.fetch_add(1);
                bump();
                port::futex::leaveMarked(s.marks, kBusy);
            } else {
                port::futex::lock(s.mutex);
                bump();
                port::futex::unlock(s.mutex);
            }
        }
        return 0;
    });
    uint32_t parted = 0;
    for (uint32_t i = 0; i < kHolds; ++i) {
        port::futex::lock(s.mutex);
        timespec deadline;
        port::futex::realtimeAfterMs(60000, &deadline);
        ASSERT_TRUE(port::futex::excludeMarked(s.marks, kBusy, deadline));
        if (s.a.load() != s.b.load()) ++parted;
        s.a.store(s.a.load() + kRewrite);
        s.b.store(s.b.load() + kRewrite);
        s.holds.store(i + 1, std::memory_order_relaxed);
        port::futex::endExclusion(s.marks);
        port::futex::unlock(s.mutex);
    }
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(parted, 0u);
    EXPECT_EQ(s.staleTurns.load(), 0u);
    EXPECT_EQ(s.a.load(), kOps + kHolds * kRewrite);
    EXPECT_EQ(s.b.load(), kOps + kHolds * kRewrite);
    // A mark left behind (an owner that died inside an operation) holds the
    // holder only until its deadline, and leaves the word as it was.
    s.marks.store(kBusy);
    timespec passed;
    port::futex::realtimeAfterMs(0, &passed);
    EXPECT_FALSE(port::futex::excludeMarked(s.marks, kBusy, passed));
    EXPECT_EQ(s.marks.load(), kBusy);
    ::munmap(p, sizeof(Pair));
}

TEST(Futex, AHolderKilledLeavesTimedLockersWithATimeOut) {
    SharedBlock block;
    Shared &s = *block;
    port::testing::Child holder([&s] {
        port::futex::lock(s.mutex);
        s.value = 1;
        for (;;) ::pause();
        return 0;
    });
    ASSERT_TRUE(port::testing::eventually([&] { return s.value.load() == 1u; }));
    holder.kill(SIGKILL);
    timespec deadline;
    port::futex::realtimeAfterMs(10, &deadline);
    EXPECT_EQ(port::futex::lockUntil(s.mutex, &deadline), ETIMEDOUT);
}

}  // namespace
