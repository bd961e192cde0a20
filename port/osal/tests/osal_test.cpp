/*
 * Exercises the osal's C interface from outside: atomics, random bytes, semaphores, mutexes,
 * threads, message queues, memory pools and tagged allocation. Where threads matter, several of
 * them work on one counter or pass semaphores back and forth, and an exact total or a completed
 * hand-over shows that nothing was lost. The other tests walk one object through filling up,
 * running empty and refused calls, so the order of their lines matters.
 */
#include "ujo_osal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

TEST(UjoOsal, AtomicsAcrossThreads) {
    volatile int32_t word = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                int32_t v;
                do {
                    v = ujoAtomic_get(&word);
                } while (!ujoAtomic_compareAndSet(&word, v, v + 1));
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(ujoAtomic_get(&word), 4000);
    ujoAtomic_set(&word, -5);
    EXPECT_EQ(ujoAtomic_get(&word), -5);
    // The word holds -5, not the expected 3, so nothing is swapped and the result is 0.
    EXPECT_EQ(ujoAtomic_compareAndSet(&word, 3, 4), 0);
}

TEST(UjoOsal, RandomBytes) {
    unsigned char a[64] = {}, b[64] = {};
    ASSERT_EQ(ujoRand_get(a, sizeof a, 1), 0);
    ASSERT_EQ(ujoRand_get(b, sizeof b, 1), 0);
    // Two independent draws of 64 bytes are equal with a chance of 1 in 2^512, so equality means
    // the buffers were not filled.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(ujoRand_get(nullptr, 4, 1), -9);
    // With length 0 the loop is never entered and the call succeeds.
    EXPECT_EQ(ujoRand_get(a, 0, 1), 0);
}

TEST(UjoOsal, SemaphoreCountsAndTimesOut) {
    ujoSem_t sem = nullptr;
    // The two waits below take the count from 2 to 0, so the third has nothing to take and times
    // out.
    ASSERT_EQ(ujoSem_new(2, &sem), 0);
    EXPECT_EQ(ujoSem_waitTimeout(sem, 10), 0);
    EXPECT_EQ(ujoSem_wait(sem), 0);
    EXPECT_EQ(ujoSem_waitTimeout(sem, 5), UJO_OSAL_TIMEOUT);
    // The post may come before or after the wait begins; the count keeps it either way.
    std::thread poster([&] { ujoSem_post(sem); });
    EXPECT_EQ(ujoSem_wait(sem), 0);
    poster.join();
    EXPECT_EQ(ujoSem_delete(sem), 0);
    EXPECT_EQ(ujoSem_new(0, nullptr), UJO_OSAL_NULL);
}

// The hand-over of a blocking request: the caller makes a semaphore, waits on
// it and deletes it as soon as it returns, while the other thread posts. Half
// the posts come after a pause, so the waiter has gone to sleep for some.
TEST(UjoOsal, SemaphoreHandsOverEveryPostAndIsFreeToDeleteOnReturn) {
    constexpr int kRounds = 2000;
    ujoSem_t request = nullptr;
    ASSERT_EQ(ujoSem_new(0, &request), 0);
    std::atomic<ujoSem_t> reply{nullptr};
    std::thread server([&] {
        for (int i = 0; i < kRounds; ++i) {
            ujoSem_wait(request);
            // Longer than the 50 microseconds a waiter watches the count before it sleeps, so odd
            // rounds tend to use the wake-up path and even rounds the quick one.
            if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
            ujoSem_post(reply.load());
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ujoSem_t sem = nullptr;
        ASSERT_EQ(ujoSem_new(0, &sem), 0);
        // Stored before the request is posted, so the server finds this round's semaphore when it
        // wakes.
        reply.store(sem);
        ujoSem_post(request);
        EXPECT_EQ(ujoSem_wait(sem), 0);
        EXPECT_EQ(ujoSem_delete(sem), 0);
    }
    server.join();
    EXPECT_EQ(ujoSem_delete(request), 0);
}

TEST(UjoOsal, MutexSerialisesThreads) {
    ujoMutex_t mutex = nullptr;
    ASSERT_EQ(ujoMutex_new(0, &mutex), 0);
    // Refused before the handle is written, so the mutex made above is still the one used below.
    EXPECT_EQ(ujoMutex_new(1, &mutex), UJO_OSAL_INVALID);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                ujoMutex_acquire(mutex);
                // A plain int: only the mutex makes the total exact.
                ++counter;
                ujoMutex_release(mutex);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(counter, 4000);
    EXPECT_EQ(ujoMutex_delete(mutex), 0);
}

namespace {
// value needs no lock, because the post and the wait on done order its write before the test's
// read.
struct ThreadProbe {
    ujoSem_t done = nullptr;
    int value = 0;
};
void probeEntry(void *arg) {
    auto *p = static_cast<ThreadProbe *>(arg);
    p->value = 42;
    ujoSem_post(p->done);
    ujoThread_exit(0);
    p->value = 7;  // not reached
}
}  // namespace

TEST(UjoOsal, ThreadRunsAtOnceAndJoins) {
    ThreadProbe probe;
    ASSERT_EQ(ujoSem_new(0, &probe.done), 0);
    ujoThread_t thread = nullptr;
    // The name has 22 characters and is cut to 15, "osal_probe_thre". The stack size of 2000 is
    // below the 64 KiB minimum, so the default stack is used.
    ASSERT_EQ(ujoThread_new(probeEntry, &probe, "osal_probe_thread_long", 0, 2000, prio_config[5], &thread), 0);
    EXPECT_EQ(ujoSem_wait(probe.done), 0);
    EXPECT_EQ(ujoThread_join(thread), 0);
    EXPECT_EQ(probe.value, 42);
    // The first join set the joined flag, so this one is turned away without joining the same
    // pthread twice; the delete then skips the detach.
    EXPECT_EQ(ujoThread_join(thread), UJO_OSAL_INVALID);
    EXPECT_EQ(ujoThread_delete(thread), 0);
    ujoSem_delete(probe.done);
}

// A handle deleted right after creation: the thread still runs its entry
// with its argument (the record stays the thread's until it has read it).
TEST(UjoOsal, AThreadDeletedAtOnceStillRunsItsEntry) {
    for (int i = 0; i < 50; ++i) {
        ThreadProbe probe;
        ASSERT_EQ(ujoSem_new(0, &probe.done), 0);
        ujoThread_t thread = nullptr;
        ASSERT_EQ(ujoThread_new(probeEntry, &probe, "osal_probe", 0, 0, prio_config[0], &thread), 0);
        EXPECT_EQ(ujoThread_delete(thread), 0);
        // The probe lives on this round's stack, so the thread must have finished with it before
        // the round ends.
        EXPECT_EQ(ujoSem_wait(probe.done), 0);
        EXPECT_EQ(probe.value, 42);
        ujoSem_delete(probe.done);
    }
}

TEST(UjoOsal, QueueCopiesInOrderAndBoundsItsDepth) {
    // Room for exactly three messages of 8 bytes.
    unsigned char room[3 * 8];
    ujoMq_t q = nullptr;
    ASSERT_EQ(ujoMq_create(room, sizeof room, 8, &q), 0);
    char msg[8] = "first";
    EXPECT_EQ(ujoMq_put(q, msg, 10), 0);
    std::strcpy(msg, "second");  // the queue holds its own copy
    EXPECT_EQ(ujoMq_put(q, msg, 10), 0);
    EXPECT_EQ(ujoMq_put(q, msg, 10), 0);
    // The queue is full with three messages, so a fourth waits its 5 ms and times out.
    EXPECT_EQ(ujoMq_put(q, msg, 5), UJO_OSAL_TIMEOUT);
    char out[8];
    EXPECT_EQ(ujoMq_get(q, out), 0);
    EXPECT_STREQ(out, "first");
    EXPECT_EQ(ujoMq_get(q, out), 0);
    EXPECT_STREQ(out, "second");
    // Takes the third message, so the next call finds the queue empty.
    EXPECT_EQ(ujoMq_getTimeout(q, out, 5), 0);
    EXPECT_EQ(ujoMq_getTimeout(q, out, 5), UJO_OSAL_TIMEOUT);
    // 4 bytes cannot hold one message of 8. The refused call must leave q alone, as it is deleted
    // next.
    EXPECT_EQ(ujoMq_create(room, 4, 8, &q), UJO_OSAL_INVALID);
    EXPECT_EQ(ujoMq_delete(q), 0);
}

TEST(UjoOsal, PoolHandsOutEachItemOnce) {
    ujoMp_t pool = ujoMp_init(32, 2);
    ASSERT_NE(pool, nullptr);
    void *a = ujoMp_alloc(pool);
    void *b = ujoMp_alloc(pool);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(ujoMp_alloc(pool), nullptr);
    // A refused destroy leaves the pool in working order; the calls below go on using it.
    EXPECT_EQ(ujoMp_destroy(pool), UJO_OSAL_FAIL);  // items still out
    EXPECT_EQ(ujoMp_free(pool, a), 0);
    EXPECT_EQ(ujoMp_free(pool, a), UJO_OSAL_INVALID);
    // A pointer into the middle of an item is refused, as is one from outside the pool.
    EXPECT_EQ(ujoMp_free(pool, static_cast<char *>(b) + 1), UJO_OSAL_INVALID);
    int outside = 0;
    EXPECT_EQ(ujoMp_free(pool, &outside), UJO_OSAL_INVALID);
    // b is still out, so a is the only item left to hand out.
    EXPECT_EQ(ujoMp_alloc(pool), a);
    EXPECT_EQ(ujoMp_free(pool, a), 0);
    EXPECT_EQ(ujoMp_free(pool, b), 0);
    EXPECT_EQ(ujoMp_destroy(pool), 0);
    EXPECT_EQ(ujoMp_init(0, 4), nullptr);
}

TEST(UjoOsal, AllocationIsCountedPerTagAndCapped) {
    constexpr uint32_t kTag = 21;
    const size_t before = ujoAlloc_inUse(kTag);
    void *p = ujoAlloc_calloc(kTag, 0, 10, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(p)[99], 0);
    EXPECT_EQ(ujoAlloc_inUse(kTag), before + 100);
    // 100 bytes are in use, so 50 remain under the limit: 51 must fail and 50 just fits.
    ASSERT_EQ(ujoAlloc_setLimit(kTag, before + 150), 0);
    EXPECT_EQ(ujoAlloc_alloc(kTag, 0, 51), nullptr);
    void *q = ujoAlloc_alloc(kTag, 0, 50);
    EXPECT_NE(q, nullptr);
    ujoAlloc_free(kTag, 0, q);
    ujoAlloc_free(kTag, 0, p);
    EXPECT_EQ(ujoAlloc_inUse(kTag), before);
    ujoAlloc_setLimit(kTag, 0);
    // The product does not fit in size_t, so the call must fail rather than allocate a wrapped
    // size.
    EXPECT_EQ(ujoAlloc_calloc(kTag, 0, SIZE_MAX / 2, 4), nullptr);
}
