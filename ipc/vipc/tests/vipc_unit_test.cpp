/* Support functions, id map, task-block layout, packers, record checks and
 * message queues, without sockets between processes. */
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "port/testing/eventually.h"
#include "ujo_vipc_clock.h"
#include "vipc_internal.h"
#include "vipc_test_util.h"

using namespace vipctest;

// Exercises the library's building blocks inside one process: time and copy helpers, timed locks,
// path checks, the id map, wire encoders, argument checks and a message queue. Binding this
// reference at namespace scope creates the private device root before a test body runs, and the
// path tests build their expected names from it. Tests that depend on time either install a clock
// of their own, which lasts as long as the clock object, or wait for a state with a bound. The
// public operations are driven only as far as their argument checks and handle lookups, so no
// service has to run. The queue test passes through one real worker thread, which reports through
// file-level variables under a lock or as atomics.
static TempRoot &g_root = tempRoot();

// The result is whole milliseconds, cut down and not rounded: 2.999999999 s gives 2999. The first
// pair needs a borrow between the fields, since 6.1 s minus 5.9 s has a negative nanosecond part
// and must still give 200. An end before its start gives -1.
TEST(VipcSupport, TimeDiff) {
    struct timespec a = {5, 900000000}, b = {6, 100000000};
    EXPECT_EQ(getTimeDiffInMs(&a, &b), 200);
    struct timespec c = {10, 0}, d = {12, 999999999};
    EXPECT_EQ(getTimeDiffInMs(&c, &d), 2999);
    EXPECT_EQ(getTimeDiffInMs(&b, &a), -1);
    // One nanosecond is the smallest step backwards. Dividing the difference down to milliseconds
    // first would give 0 and hide it, so the sign has to be judged on the exact times.
    struct timespec e = {6, 100000001};
    EXPECT_EQ(getTimeDiffInMs(&e, &b), -1);
}

TEST(VipcSupport, BoundedCopies) {
    char dst[8];
    const char src[16] = "abcdefghijklmno";
    // A length of zero is an error here, not an empty copy. The upper bound is the destination's
    // size and is inclusive: 8 bytes fit in dst, 9 are refused. The copy adds no terminator, which
    // is why the result is compared with memcmp.
    EXPECT_EQ(safeMemCopy(dst, sizeof(dst), src, 0), UJO_STATUS_BAD_PARAM);
    EXPECT_EQ(safeMemCopy(dst, sizeof(dst), src, 9), UJO_STATUS_BAD_PARAM);
    EXPECT_EQ(safeMemCopy(dst, sizeof(dst), src, 8), 0);
    EXPECT_EQ(memcmp(dst, "abcdefgh", 8), 0);
    EXPECT_EQ(safeMemCopy(nullptr, 8, src, 1), UJO_STATUS_NULL_POINTER);
    EXPECT_EQ(safeMemCopy(dst, 8, nullptr, 1), UJO_STATUS_NULL_POINTER);

    char name[80];
    std::string eighty(80, 'x');
    // Unlike safeMemCopy, this copy shortens its input to keep room for a terminator: 80
    // characters into an 80-byte field leave 79 and a zero byte.
    EXPECT_EQ(safeMemCopyAllowTrim(name, sizeof(name), eighty.data(), 80), 0);
    EXPECT_EQ(strlen(name), 79u);
    // The fill makes old content visible. After the short copy, byte 79 must be zero although "ab"
    // ends at byte 2, so the copy has to write the end of the field as well.
    memset(name, 'q', sizeof(name));
    EXPECT_EQ(safeMemCopyAllowTrim(name, sizeof(name), "ab", 2), 0);
    EXPECT_STREQ(name, "ab");
    EXPECT_EQ(name[79], 0);
    EXPECT_EQ(safeMemCopyAllowTrim(name, 0, "ab", 2), UJO_STATUS_BAD_PARAM);
    EXPECT_EQ(safeMemCopyAllowTrim(name, 80, "ab", 0), UJO_STATUS_BAD_PARAM);
    EXPECT_EQ(safeMemSet(nullptr, 3, 0), UJO_STATUS_NULL_POINTER);

    char big[UJO_VIPC_MAX_MSG_PAYLOAD_SIZE];
    EXPECT_EQ(ujoVipc_memCopy(big, big, 0), UJO_STATUS_BAD_PARAM);
    EXPECT_EQ(ujoVipc_memCopy(big, big, UJO_VIPC_MAX_MSG_PAYLOAD_SIZE), UJO_STATUS_OK);
    // The public copy is bounded by the largest message payload and not by a destination size,
    // which it is not given. The limit itself is accepted and one byte more is refused.
    EXPECT_EQ(ujoVipc_memCopy(big, big, UJO_VIPC_MAX_MSG_PAYLOAD_SIZE + 1), UJO_STATUS_BAD_PARAM);
    EXPECT_EQ(ujoVipc_memCopy(nullptr, big, 1), UJO_STATUS_NULL_POINTER);
}

/* A clock whose time moves only when a waiter looks at it: by 100 ms each
 * time a lock's waiter looks again (up to the limit it waits for), and by a
 * condition wait's whole time at once (nothing signals it). In place for
 * its owner's lifetime. */
class SteppingClock {
public:
    SteppingClock() {
        // The time is static and outlives each object, so it is set back here. Two of these clocks
        // alive at once would share one time and one installed clock.
        now_ = 0;
        const ujoVipc_clock_t clock = {nullptr, &nowOf, &waitOf, &condWaitOf, &lookAgainOf};
        ujoVipc_setClock(&clock);
    }
    // Takes the test's clock out again, so that later tests in the same process do not run on a
    // time that moves only when looked at.
    ~SteppingClock() { ujoVipc_setClock(nullptr); }
    int64_t nowMs() const { return now_.load(); }

private:
    static int64_t nowOf(void *) { return now_.load(); }
    // Ignores the timeout it is given and polls with 0, so an epoll wait under this clock returns
    // at once with whatever is ready and moves no time.
    static int waitOf(void *, int epfd, struct epoll_event *events, int max, int) {
        return epoll_wait(epfd, events, max, 0);
    }
    // Neither the condition nor the mutex is touched, so the caller keeps the mutex locked
    // throughout. The comparison stops the time from going back when the limit has already passed.
    static int condWaitOf(void *, pthread_cond_t *, pthread_mutex_t *, int64_t untilMs) {
        if (now_.load() < untilMs) now_ = untilMs;
        return ETIMEDOUT;
    }
    static int64_t lookAgainOf(void *, int64_t untilMs) {
        // The cap makes the last step land exactly on the limit. With 1000 ms to wait the time
        // goes 100, 200 and so on to 1000; with 50 ms left it moves 50 and not 100.
        now_ = std::min<int64_t>(now_.load() + 100, untilMs);
        return 0;
    }
    // Static because the callbacks are static functions that get a null context, and atomic
    // because another thread may read the time while a waiter moves it.
    static std::atomic<int64_t> now_;
};
std::atomic<int64_t> SteppingClock::now_{0};

/* Another thread that holds locks: it takes them, says so, and lets them go
 * when told (or when it goes). The test waits for its word, not for a time. */
class LockHolder {
public:
    // Both callables run on the new thread. A mutex must be unlocked by the thread that locked it,
    // so give cannot simply be called from release.
    LockHolder(std::function<void()> take, std::function<void()> give)
        : thread_([this, take, give] {
              take();
              // Taken only after take has returned, so held_ can become true only when the locks
              // really are held.
              std::unique_lock<std::mutex> l(m_);
              held_ = true;
              cv_.notify_all();
              // The predicate covers a release that comes before this thread gets here: released_
              // is then already true and the wait ends without needing the notification.
              cv_.wait(l, [this] { return released_; });
              l.unlock();
              give();
          }) {}
    // Covers a test that returns early from a failed ASSERT. The join has to finish before the
    // members go, because the thread still uses them. The locks named in the callables must also
    // outlive this object, so they are declared before it.
    ~LockHolder() { release(); }
    /* Whether it holds them (bounded wait for its word). */
    bool waitHeld() {
        std::unique_lock<std::mutex> l(m_);
        // Returns false when the time runs out, so a test must check the result before it relies
        // on the locks being held.
        return cv_.wait_for(l, port::testing::scaled(port::testing::kDefaultWait), [this] { return held_; });
    }
    /* Lets them go and waits until it has. */
    void release() {
        {
            // Setting the flag under the mutex keeps the change from falling between the thread's
            // check of the predicate and its going to sleep, where the notification would be lost.
            std::lock_guard<std::mutex> l(m_);
            released_ = true;
        }
        cv_.notify_all();
        // A second call does nothing more, which matters because the destructor calls release
        // again after a test has already done so.
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false, released_ = false;
    std::thread thread_; /* last: it runs on the members above */
};

/* A lock held longer than the limit: each wait ends when the library's clock
 * reaches the limit, not a step before. */
TEST(VipcSupport, TimedLocksGiveUpAtTheLimit) {
    SteppingClock clock;
    pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER;
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    LockHolder holder(
        [&] {
            // A held write lock shuts out readers as well as writers, so this one holder blocks
            // both rwlock cases below, and the mutex blocks the third.
            pthread_rwlock_wrlock(&rw);
            pthread_mutex_lock(&mu);
        },
        [&] {
            pthread_mutex_unlock(&mu);
            pthread_rwlock_unlock(&rw);
        });
    // Without this wait the timed locks could run before the holder has its locks, find them free
    // and succeed.
    ASSERT_TRUE(holder.waitHeld());
    const struct {
        const char *name;
        std::function<int()> lock;
    } locks[] = {
        {"write lock", [&] { return rwlockTimedWrLock(&rw, 1); }},
        {"read lock", [&] { return rwlockTimedRdLock(&rw, 1); }},
        {"mutex", [&] { return mutexTimedLock(&mu, 1); }},
    };
    for (const auto &l : locks) {
        // The clock is not set back between cases, so each measures from its own start: the first
        // runs from 0 to 1000, the second from 1000 to 2000. The limit passed to the locks is in
        // seconds.
        const int64_t began = clock.nowMs();
        EXPECT_EQ(l.lock(), UJO_STATUS_TIMEOUT) << l.name;
        // Exact equality is possible because the time moves in steps of 100 ms. Giving up one look
        // early would show 900, and one look late would not count as a timeout at the limit.
        EXPECT_EQ(clock.nowMs() - began, 1000) << l.name;
    }
    holder.release();
    /* Free locks are taken without the clock moving. */
    const int64_t freeAt = clock.nowMs();
    EXPECT_EQ(rwlockTimedWrLock(&rw, 1), 0);
    pthread_rwlock_unlock(&rw);
    EXPECT_EQ(rwlockTimedRdLock(&rw, 1), 0);
    pthread_rwlock_unlock(&rw);
    EXPECT_EQ(mutexTimedLock(&mu, 1), 0);
    pthread_mutex_unlock(&mu);
    EXPECT_EQ(clock.nowMs(), freeAt);
    // A limit of 0 does not mean failure: a free mutex is still taken, so the lock has to be tried
    // before the time is judged.
    EXPECT_EQ(mutexTimedLock(&mu, 0), 0);
    pthread_mutex_unlock(&mu);
    EXPECT_EQ(mutexTimedLock(nullptr, 1), UJO_STATUS_NULL_POINTER);
    EXPECT_EQ(rwlockTimedRdLock(nullptr, 1), UJO_STATUS_NULL_POINTER);

    pthread_cond_t cv;
    vipcInitCond(&cv);
    // A condition wait needs its mutex locked by the caller and gives it back locked, after a
    // timeout too. That is why the unlock below follows without a new lock.
    pthread_mutex_lock(&mu);
    const int64_t waitFrom = clock.nowMs();
    EXPECT_EQ(conditionTimedWait(&cv, &mu, 1), UJO_STATUS_TIMEOUT);
    // The wait for the condition covers its whole second in one move of the clock, where the locks
    // above needed ten steps.
    EXPECT_EQ(clock.nowMs() - waitFrom, 1000);
    pthread_mutex_unlock(&mu);
    EXPECT_EQ(conditionTimedWait(nullptr, &mu, 1), UJO_STATUS_NULL_POINTER);
}

/* Without a clock of the test's, a held lock still gives up: the limit
 * passes on the monotonic clock. */
TEST(VipcSupport, ATimedLockGivesUpOnTheMonotonicClock) {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    LockHolder holder([&] { pthread_mutex_lock(&mu); }, [&] { pthread_mutex_unlock(&mu); });
    ASSERT_TRUE(holder.waitHeld());
    const int64_t began = ujoVipc_clockNowMs();
    EXPECT_EQ(mutexTimedLock(&mu, 1), UJO_STATUS_TIMEOUT);
    // Only a lower bound is checked: real time passes here, and a busy machine may wake the waiter
    // later than the limit but must not let it give up sooner.
    EXPECT_GE(ujoVipc_clockNowMs() - began, 1000);
}

/* A wait for a condition on the manual clock goes back to its caller now
 * and then, so that a signal lost on the way (glibc's condition variables
 * lose one now and then when it meets a timed-out wait) cannot keep the
 * caller waiting until the clock moves; it still ends at the clock's limit. */
TEST(VipcClock, AManualClockConditionWaitSeesWhatChangedWithoutASignal) {
    ujo_vipc::ManualClock clock;
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv;
    vipcInitCond(&cv);
    bool flag = false;
    // -1 stands for a waiter that has not finished, so it can be told from 0 for a flag that was
    // seen and from ETIMEDOUT.
    std::atomic<int> result{-1};
    auto waitForFlag = [&] {
        pthread_mutex_lock(&mu);
        // The limit is fixed once, before the loop. Working it out again after each early return
        // would move it along with the clock, and the wait would not end at the first limit.
        const int64_t until = ujoVipc_clockNowMs() + 1000;
        int rc = 0;
        while (!flag && rc == 0) rc = vipcClockCondWait(&cv, &mu, until);
        // The flag has precedence over the return code: a waiter that finds it set reports success
        // even if its last wait timed out.
        result = flag ? 0 : rc;
        pthread_mutex_unlock(&mu);
    };

    std::thread unsignalled(waitForFlag);
    // Waits until the clock counts the waiter as waiting. Setting the flag sooner could let the
    // first check of the loop see it, and the test would pass without any wait.
    ASSERT_TRUE(port::testing::eventually([&] { return clock.waiting() == 1; }));
    pthread_mutex_lock(&mu);
    flag = true; /* and no signal, as if it had been lost */
    pthread_mutex_unlock(&mu);
    const bool saw = port::testing::eventually([&] { return result.load() == 0; });
    // Runs only after a failure. Reaching the limit makes the waiter return, so that the join
    // below does not hang and the failure can be reported.
    if (!saw) clock.advance(1000);
    unsignalled.join();
    EXPECT_TRUE(saw) << "the wait lasted until the clock moved";

    // Plain writes are enough here, since the first thread has been joined and the second has not
    // started.
    flag = false;
    result = -1;
    std::thread limited(waitForFlag);
    ASSERT_TRUE(port::testing::eventually([&] { return clock.waiting() == 1; }));
    // Must come after the waiter is counted. If the clock moved first, the waiter would take its
    // limit from the later time, 1000 ms further on, and nothing would move the clock there.
    clock.advance(1000);
    limited.join();
    EXPECT_EQ(result.load(), ETIMEDOUT);
    pthread_cond_destroy(&cv);
}

TEST(VipcSupport, StackSizeAndAttributes) {
    EXPECT_GE(getVipcStackSize(), 131072u);
    // Asking twice must give the same size, so callers can use the function again without a thread
    // getting a different stack.
    EXPECT_EQ(getVipcStackSize(), getVipcStackSize());
    pthread_attr_t a;
    // The second argument asks for detached threads. Such a thread cannot be joined, so its end
    // has to be learned in another way, as the queue test does through the channel's reference
    // count.
    ASSERT_EQ(initThreadAttr(&a, 1), 0);
    int ds = 0;
    pthread_attr_getdetachstate(&a, &ds);
    EXPECT_EQ(ds, PTHREAD_CREATE_DETACHED);
    pthread_attr_destroy(&a);
}

TEST(VipcSupport, SocketPathsBelowTheConfiguredRoot) {
    char buf[108];
    ASSERT_EQ(genServerSocketName(buf, sizeof(buf), "5"), 0);
    EXPECT_EQ(std::string(buf), g_root.at("/dev/vipc") + "/5/ss");
    EXPECT_EQ(genServerSocketName(nullptr, 10, "5"), UJO_STATUS_NULL_POINTER);
    /* The whole path plus terminator must fit. */
    size_t room = sizeof(buf) - (g_root.at("/dev/vipc").size() + 4) - 1;
    // The 4 in room stands for the slash before the name and the "/ss" after it, and the 1 for the
    // terminator. If the folder path has 30 characters, a name may have 108 - 34 - 1 = 73; with 74
    // the call fails instead of shortening the path.
    EXPECT_EQ(genServerSocketName(buf, sizeof(buf), std::string(room, 'n').c_str()), 0);
    EXPECT_EQ(genServerSocketName(buf, sizeof(buf), std::string(room + 1, 'n').c_str()), -1);

    // The check depends on the service's folder existing, not on a socket in it: the same call
    // succeeds below once a bare folder has been made.
    EXPECT_EQ(checkSocketPath(buf, sizeof(buf), "absent"), -109);
    mkdir((g_root.at("/dev/vipc") + "/present").c_str(), 0700);
    EXPECT_EQ(checkSocketPath(buf, sizeof(buf), "present"), 0);

    std::string inside = g_root.at("/dev/vipc") + "/present/file";
    FILE *f = fopen(inside.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    EXPECT_EQ(isPathValid(inside.c_str()), 1);
    /* A link below the root that points elsewhere is refused, and so is a
     * sibling folder whose name merely starts with the root's. */
    std::string outside = g_root.path() + "/dev/vipcX";
    mkdir(outside.c_str(), 0700);
    std::string victim = outside + "/victim";
    f = fopen(victim.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    EXPECT_EQ(isPathValid(victim.c_str()), 0);
    std::string link = g_root.at("/dev/vipc") + "/link";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(isPathValid(link.c_str()), 0);
    // Whatever happens to the link itself, the file it points to must survive. Following the link
    // here would let a name inside the root remove something outside it.
    unlinkIfExist(link.c_str());
    EXPECT_EQ(access(victim.c_str(), F_OK), 0);
    unlinkIfExist(inside.c_str());
    EXPECT_NE(access(inside.c_str(), F_OK), 0);
    EXPECT_EQ(isPathValid(nullptr), 0);
    // A path that does not exist is invalid as well, even directly below the root, so a caller
    // cannot use this check on a name it is about to create.
    EXPECT_EQ(isPathValid((g_root.at("/dev/vipc") + "/nothing").c_str()), 0);
}

TEST(VipcSupport, InodeAndRoot) {
    int fd = open("/", O_RDONLY);
    EXPECT_GT(getInode(fd), 0);
    close(fd);
    EXPECT_EQ(getInode(-1), -1);
    // Either user id being 0 counts as root, so a process with only the effective id raised is
    // treated as root too.
    EXPECT_EQ(isRunningAsRoot(), (getuid() == 0 || geteuid() == 0) ? 1 : 0);
}

TEST(VipcMap, InsertFindEraseIterate) {
    vipc_map_t *m = nullptr;
    ASSERT_EQ(mapInit(&m), 0);
    // The values are only compared as addresses and never read, so the two integers can stay
    // unset.
    int a, b;
    EXPECT_EQ(mapInsert(m, 5, &a), 0);
    EXPECT_EQ(mapInsert(m, 5, &a), 0);    /* same value again: accepted, one entry */
    EXPECT_EQ(mapInsert(m, 5, &b), -1);   /* another value: refused, first kept */
    EXPECT_EQ(mapInsert(m, 1026, &b), 0); /* same bucket as 5 */
    EXPECT_EQ(mapInsert(m, 7, &b), 0);
    // Negative keys are refused by insertion and, further down, by erasure, and they do not count
    // as entries.
    EXPECT_EQ(mapInsert(m, -1, &b), -1);
    // Five accepted or refused insertions before the negative one leave three entries: 5, 1026 and
    // 7. Neither the repeated nor the refused insertion of 5 adds one.
    EXPECT_EQ(numEntriesInMap(m), 3u);
    vipc_map_entry_t *e = nullptr;
    ASSERT_EQ(mapFind(m, 5, &e), 0);
    EXPECT_EQ(e->value, &a);
    ASSERT_EQ(mapFind(m, 1026, &e), 0);
    EXPECT_EQ(e->value, &b);
    EXPECT_EQ(mapFind(m, 6, &e), -1);
    std::vector<int> order;
    for (e = mapBegin(m); e; e = mapNext(m, e)) order.push_back(e->key);
    // Iteration is not sorted by key: 1026 comes before 7. A caller must not expect ascending ids.
    EXPECT_EQ(order, (std::vector<int>{5, 1026, 7}));
    EXPECT_EQ(mapErase(m, 5), 0);
    // Erasing a key that is no longer there succeeds, so cleanup may run twice. Only a negative
    // key is an error.
    EXPECT_EQ(mapErase(m, 5), 0);
    // Key 5 shared a bucket with 1026, so its removal must leave the rest of that bucket linked.
    EXPECT_EQ(mapFind(m, 1026, &e), 0);
    EXPECT_EQ(mapErase(m, -3), -1);
    EXPECT_EQ(numEntriesInMap(m), 2u);
    EXPECT_EQ(mapBegin(m)->key, 1026);
    mapDeinit(m); /* entries sharing a bucket are each freed once (ASan) */
    EXPECT_EQ(numEntriesInMap(nullptr), 0u);
    EXPECT_EQ(mapInit(nullptr), -1);
}

TEST(VipcMap, ConstantTimeCompare) {
    uint8_t a[16] = {1, 2, 3}, b[16] = {1, 2, 3};
    EXPECT_EQ(cst_memcmp(a, b, 16), 0);
    // Only the last byte differs, so a comparison that stopped early or used a shorter length
    // would still call the two equal.
    b[15] = 9;
    EXPECT_NE(cst_memcmp(a, b, 16), 0);
}

/* Every field of the 144-byte block sits at its fixed offset, little-endian,
 * whatever the host's pointer size. */
TEST(VipcWire, TaskBlockLayout) {
    ujoVipc_taskBlock_t tb{};
    // Each field gets its own pattern, so a byte in the wrong place shows which field and which
    // end it came from. For example, 0x51525354 must give 0x54 at byte 100 and 0x51 at byte 103.
    tb.pid = 0x01020304;
    strcpy(tb.name, "prog");
    tb.sync = 1;
    tb.source_id = 0x1112;
    tb.dest_id = 0x2122;
    tb.kind = 2;
    tb.function_id = 0x3132;
    tb.event_id = 0x4142;
    tb.payload_len = 0x51525354;
    tb.status = -2;
    tb.callback_type = 1;
    tb.callback_id = 0x6162;
    tb.callback_word = 0x71727374;
    tb.user_data = 0x81828384;
    tb.media = 1;
    for (int i = 0; i < 16; i++) tb.token[i] = (uint8_t)(0xA0 + i);
    // Left unset on purpose of the checks below: the gaps, such as bytes 90 and 114, must read as
    // zero because the encoder wrote them, not because the buffer began that way.
    uint8_t w[VIPC_TASK_BLOCK_SIZE];
    encodeTaskBlock(&tb, w);
    EXPECT_EQ(w[0], 0x04);
    EXPECT_EQ(w[3], 0x01);
    EXPECT_EQ(memcmp(w + 4, "prog\0", 5), 0);
    EXPECT_EQ(w[84], 0);
    EXPECT_EQ(w[85], 1);
    EXPECT_EQ(w[86], 0x12);
    EXPECT_EQ(w[87], 0x11);
    EXPECT_EQ(w[88], 0x22);
    EXPECT_EQ(w[90], 0);
    EXPECT_EQ(w[92], 2);
    EXPECT_EQ(w[96], 0x32);
    EXPECT_EQ(w[98], 0x42);
    EXPECT_EQ(w[100], 0x54);
    EXPECT_EQ(w[103], 0x51);
    // The status is signed: -2 is 0xFFFFFFFE in two's complement, so the low byte is 0xFE and the
    // high byte 0xFF, and decoding has to bring the sign back.
    EXPECT_EQ(w[104], 0xFE);
    EXPECT_EQ(w[107], 0xFF);
    EXPECT_EQ(w[108], 1);
    EXPECT_EQ(w[112], 0x62);
    EXPECT_EQ(w[114], 0);
    EXPECT_EQ(w[116], 0x74);
    EXPECT_EQ(w[120], 0x84);
    EXPECT_EQ(w[124], 1);
    EXPECT_EQ(w[128], 0xA0);
    EXPECT_EQ(w[143], 0xAF);
    ujoVipc_taskBlock_t back{};
    decodeTaskBlock(w, &back);
    EXPECT_EQ(back.pid, tb.pid);
    EXPECT_STREQ(back.name, "prog");
    EXPECT_EQ(back.source_id, tb.source_id);
    EXPECT_EQ(back.status, -2);
    EXPECT_EQ(back.callback_word, tb.callback_word);
    EXPECT_EQ(back.user_data, tb.user_data);
    EXPECT_EQ(memcmp(back.token, tb.token, 16), 0);
}

TEST(VipcWire, ParameterRecordWireForm) {
    ujoVipc_parameter_t p{};
    p.event_id = 0x0123;
    // The value fits 32 bits, so it survives the trip whole. Its bytes lie low end first from
    // offset 32: 0xBE, 0xBA, 0xFE, 0xCA.
    p.callback = (void *)(uintptr_t)0xCAFEBABEu;
    uint8_t w[VIPC_PARAM_WIRE_SIZE];
    encodeParameterWire(&p, w);
    EXPECT_EQ(w[10], 0x23);
    EXPECT_EQ(w[11], 0x01);
    EXPECT_EQ(w[32], 0xBE);
    EXPECT_EQ(w[35], 0xCA);
    ujoVipc_parameter_t q;
    decodeParameterWire(w, &q);
    EXPECT_EQ(q.event_id, 0x0123);
    EXPECT_EQ((uintptr_t)q.callback, 0xCAFEBABEu);
}

TEST(VipcWire, PackersAndMarshalling) {
    vipc_channel_t ch;
    channelInitLocks(&ch);
    ch.service_uuid = 16;
    ch.own_id = 9;
    ch.token[0] = 0x55;
    ch.refs = 2;
    char data[] = "hello";
    ujoVipc_rpcSyncParams_t sp{};
    // A registration call is sent under the fixed registration source id although own_id is 9. The
    // ordinary call further down, with function 1, uses own_id.
    sp.function_id = VIPC_FID_REGISTER;
    sp.request = data;
    sp.request_length = 5;
    ujoVipc_taskBlock_t tb{};
    ASSERT_EQ(packSyncTaskBlock(&ch, &tb, &sp), 0);
    EXPECT_EQ(tb.source_id, VIPC_REGISTER_SOURCE_ID);
    EXPECT_EQ(tb.dest_id, 16);
    EXPECT_EQ(tb.kind, 0u);
    EXPECT_EQ(tb.sync, 1);
    EXPECT_EQ(tb.callback_type, (uint32_t)UJO_VIPC_CALLBACK_NONE);
    EXPECT_EQ(tb.token[0], 0x55);
    EXPECT_EQ(tb.payload_len, 5u);
    EXPECT_EQ(tb.pid, getpid());

    sp.function_id = 1;
    sp.request_length = 0;
    ASSERT_EQ(packSyncTaskBlock(&ch, &tb, &sp), 0);
    EXPECT_EQ(tb.source_id, 9);
    EXPECT_EQ(tb.payload_len, 0u); /* length 0: no payload whatever the pointer */

    ch.service_uuid = 0xFFFF;
    EXPECT_EQ(packSyncTaskBlock(&ch, &tb, &sp), UJO_STATUS_BAD_PARAM);
    EXPECT_EQ(packSyncTaskBlock(nullptr, &tb, &sp), UJO_STATUS_NULL_POINTER);

    ujoVipc_eventParams_t ev{7, data, 5};
    // The event packer works without a channel. A callback word other than zero sets callback type
    // 1 and is carried along; with zero the type is 0.
    ASSERT_EQ(packEventTaskBlockForClient(nullptr, &tb, 16, 33, 0x1234, &ev), 0);
    EXPECT_EQ(tb.kind, 3u);
    EXPECT_EQ(tb.source_id, 16);
    EXPECT_EQ(tb.dest_id, 33);
    EXPECT_EQ(tb.callback_type, 1u);
    EXPECT_EQ(tb.callback_word, 0x1234u);
    ASSERT_EQ(packEventTaskBlockForClient(nullptr, &tb, 16, 33, 0, &ev), 0);
    EXPECT_EQ(tb.callback_type, 0u);
    EXPECT_EQ(packEventTaskBlockForClient(nullptr, &tb, 0xFFFF, 33, 0, &ev), UJO_STATUS_BAD_PARAM);

    ujoVipc_callbackParams_t cb{};
    cb.callback_type = UJO_VIPC_CALLBACK_ID;
    cb.callback_id = 77;
    cb.user_data = (void *)(uintptr_t)0x99;
    ASSERT_EQ(packCallbackTaskBlock(1, &tb, 33, 16, &cb), 0);
    // The callback id travels in the function id field, so the receiver finds 77 there after
    // unpacking.
    EXPECT_EQ(tb.function_id, 77);
    EXPECT_EQ(tb.user_data, 0x99u);
    memset(tb.token, 0x66, 16);
    ujoVipc_parameter_t p{};
    marshallerToParameter(&p, &tb);
    EXPECT_EQ(p.client_id, 16);
    EXPECT_EQ(p.remote_uuid, 33);
    EXPECT_EQ(p.type, 2u);
    EXPECT_EQ(p.function_id, 77);
    // The length is a pointer into the task block and not a copy. The parameter record is
    // therefore usable only while the block lives, and a change to payload_len shows through it.
    EXPECT_EQ(p.data_length, &tb.payload_len);
    EXPECT_EQ(p.token[0], 0x66);
    tb.function_id = VIPC_FID_REGISTER;
    ujoVipc_parameter_t r{};
    marshallerToParameter(&r, &tb);
    EXPECT_EQ(r.token[0], 0); /* the registration call never carries a token */
    /* A word that does not fit the 32-bit field is refused, never cut. */
    cb.user_data = (void *)(uintptr_t)0x100000000ull;
    EXPECT_EQ(packCallbackTaskBlock(1, &tb, 33, 16, &cb), UJO_STATUS_BAD_PARAM);
    ch.refs = 1;
}

/* Pointer-sized words of a client travel in 32-bit fields and come back
 * whole; small values travel as they are. */
TEST(VipcWire, ClientWordTablesRestoreWideValues) {
    auto *ch = new vipc_channel_t();
    channelInitLocks(ch);
    mapInit(&ch->cb_tbl);
    void *wide = (void *)(uintptr_t)0x00007fff12345678ull;
    // The pointer needs more than 32 bits, so the channel remembers it and hands out a 32-bit
    // word. Asking again for the same pointer gives the same word, and the word is meaningful only
    // with this channel.
    uint32_t w1 = clientWordToWire(ch, wide);
    EXPECT_EQ(clientWordToWire(ch, wide), w1);
    EXPECT_EQ(clientWireToWord(ch, w1), wide);
    EXPECT_EQ(clientWordToWire(ch, (void *)(uintptr_t)42), 42u);
    EXPECT_EQ(clientWireToWord(ch, 42), (void *)(uintptr_t)42);

    void *cb1 = (void *)(uintptr_t)0x00007fff0000abcdull;
    void *cb2 = (void *)(uintptr_t)0x00007fff1111abcdull; /* same low 16 bits */
    EXPECT_EQ(clientCallbackTableInsert(ch, cb1), 0);
    EXPECT_EQ(clientCallbackTableInsert(ch, cb1), 0);
    // The two callbacks collide in the table, and the one already there stays. Adding cb1 a second
    // time is accepted, since it is the same pointer.
    EXPECT_EQ(clientCallbackTableInsert(ch, cb2), -1);
    void *out = nullptr;
    EXPECT_TRUE(clientCallbackLookup(ch, (uint32_t)(uintptr_t)cb1, &out));
    EXPECT_EQ(out, cb1);
    // The lookup gets the low 32 bits, 0x1111abcd here against 0x0000abcd for cb1. It has to
    // compare more than the 16 bits both share, or it would return cb1 for a callback that was
    // never accepted.
    EXPECT_FALSE(clientCallbackLookup(ch, (uint32_t)(uintptr_t)cb2, &out));
    EXPECT_FALSE(clientCallbackLookup(ch, 0x1234, &out));
    mapDeinit(ch->cb_tbl);
    channelUnref(ch);
}

/* Record checks of the call operations (each row one refusal). */
TEST(VipcChecks, CallRecords) {
    char d[4] = {};
    // Which callback field counts depends on the type: without a callback, an id of 0xFFFF is
    // ignored; by id, 0xFFFF is refused; by function, the pointer must be set. A length of 16384
    // passes and 16385 does not.
    struct AsyncCase {
        uint16_t fid;
        uint32_t len, type;
        uint16_t cbid;
        void *cb;
        int want;
    } acases[] = {
        {1, 4, UJO_VIPC_CALLBACK_NONE, 0xFFFF, nullptr, 0},
        {0xFFFF, 4, UJO_VIPC_CALLBACK_NONE, 0, nullptr, UJO_STATUS_BAD_PARAM},
        {1, 16385, UJO_VIPC_CALLBACK_NONE, 0, nullptr, UJO_STATUS_BAD_PARAM},
        {1, 16384, UJO_VIPC_CALLBACK_NONE, 0, nullptr, 0},
        {1, 4, 3, 0, nullptr, UJO_STATUS_BAD_PARAM},
        {1, 4, UJO_VIPC_CALLBACK_ID, 0xFFFF, nullptr, UJO_STATUS_BAD_PARAM},
        {1, 4, UJO_VIPC_CALLBACK_ID, 5, nullptr, 0},
        {1, 4, UJO_VIPC_CALLBACK_FUNCTION, 0, nullptr, UJO_STATUS_BAD_PARAM},
        {1, 4, UJO_VIPC_CALLBACK_FUNCTION, 0, d, 0},
    };
    for (auto &c : acases) {
        ujoVipc_rpcAsyncParams_t p{};
        p.function_id = c.fid;
        // The buffer has 4 bytes even where the row claims 16384, so the check may look at the
        // length but must not read the data.
        p.data = d;
        p.data_length = c.len;
        p.callback_type = c.type;
        p.callback_id = c.cbid;
        p.callback = c.cb;
        EXPECT_EQ(validateAsyncParams(&p), c.want) << c.fid << " " << c.len << " " << c.type;
    }
    EXPECT_EQ(validateAsyncParams(nullptr), UJO_STATUS_BAD_PARAM);

    ujoVipc_rpcSyncParams_t s{};
    s.function_id = 0xFFFF;
    EXPECT_EQ(validateSyncParams(&s), UJO_STATUS_BAD_PARAM);
    s.function_id = 1;
    s.request_length = 16385;
    EXPECT_EQ(validateSyncParams(&s), UJO_STATUS_BAD_PARAM);
    s.request_length = 16384;
    s.response_mode = 99; /* not checked here */
    EXPECT_EQ(validateSyncParams(&s), 0);

    ujoVipc_callbackParams_t cb{};
    cb.callback_type = UJO_VIPC_CALLBACK_ID;
    cb.callback_id = 0xFFFF;
    EXPECT_EQ(validateCallbackParams(&cb), UJO_STATUS_BAD_PARAM);
    cb.callback_type = UJO_VIPC_CALLBACK_FUNCTION;
    EXPECT_EQ(validateCallbackParams(&cb), UJO_STATUS_BAD_PARAM);
    cb.callback_type = UJO_VIPC_CALLBACK_NONE;
    cb.data_length = 16385;
    EXPECT_EQ(validateCallbackParams(&cb), UJO_STATUS_BAD_PARAM);

    // Ordinary event ids end at 4095, so 0x1000 is refused, while certain ids far above, such as
    // 0xF002 and 0xFFFC, are accepted. Null data is fine with length 0 and refused with length 3.
    struct EvCase {
        uint16_t id;
        void *data;
        uint32_t len;
        int want;
    } ecases[] = {
        {4095, d, 4, 0},
        {0x1000, d, 4, UJO_STATUS_BAD_PARAM},
        {0xFFFC, nullptr, 0, 0},
        {0xF002, d, 1, 0},
        {0xF006, d, 1, UJO_STATUS_BAD_PARAM},
        {0xFFFF, d, 1, UJO_STATUS_BAD_PARAM},
        {1, nullptr, 3, UJO_STATUS_BAD_PARAM},
        {1, d, 16385, UJO_STATUS_BAD_PARAM},
    };
    for (auto &c : ecases) {
        ujoVipc_eventParams_t e{c.id, c.data, c.len};
        EXPECT_EQ(validateEventParams(&e), c.want) << c.id;
    }
}

static int nopHandler(ujoVipc_parameter_t *) { return 0; }

/* Argument checks of the public operations that need no running service. */
TEST(VipcChecks, PublicOperations) {
    if (isRunningAsRoot()) GTEST_SKIP() << "runs unprivileged";
    int32_t h = 0;
    ujoVipc_serverConfig_t sc = serverConfig(16, nopHandler);
    ujoVipc_clientConfig_t cc = clientConfig(16, nopHandler);
    // The expected codes are written as numbers, so a changed value of a status constant would
    // show. -6 is "not supported", given once the arguments pass. A null record is not answered
    // alike everywhere: start gives -9 for a null configuration and connect gives -11.
    struct Row {
        const char *what;
        std::function<int()> op;
        int want;
    } rows[] = {
        {"version", [] { return (int)ujoVipc_version(); }, 0x304},
        {"discover null", [] { return (int)ujoVipc_discover(nullptr); }, -9},
        {"discover", [&] { return (int)ujoVipc_discover(&h); }, -6},
        {"start null handle", [&] { return (int)ujoVipc_start(nullptr, &sc); }, -9},
        {"start null config", [&] { return (int)ujoVipc_start(&h, nullptr); }, -9},
        {"stop null", [] { return (int)ujoVipc_stop(nullptr); }, -9},
        {"stop unknown",
         [] {
             int32_t x = 12345;
             return (int)ujoVipc_stop(&x);
         },
         -11},
        {"serverReset null", [] { return (int)ujoVipc_serverReset(1, nullptr); }, -9},
        {"serverReset valid", [&] { return (int)ujoVipc_serverReset(1, &sc); }, -6},
        {"manageClient null", [] { return (int)ujoVipc_manageClient(1, 2, nullptr); }, -9},
        {"manageClient", [&] { return (int)ujoVipc_manageClient(1, 2, &h); }, -6},
        {"connect null handle", [&] { return (int)ujoVipc_connect(nullptr, &cc); }, -9},
        {"connect null config", [&] { return (int)ujoVipc_connect(&h, nullptr); }, -11},
        {"disconnect null", [] { return (int)ujoVipc_disconnect(nullptr); }, -9},
        {"disconnect unknown",
         [] {
             int32_t x = 777;
             return (int)ujoVipc_disconnect(&x);
         },
         -8},
        {"getClientCred null", [] { return (int)ujoVipc_getClientCred(nullptr, nullptr); }, -9},
        {"clientReset valid", [&] { return (int)ujoVipc_clientReset(1, &cc); }, -6},
        {"clientReset null", [] { return (int)ujoVipc_clientReset(1, nullptr); }, -11},
        {"requestServer null", [] { return (int)ujoVipc_requestServer(1, nullptr); }, -9},
        {"requestServer", [&] { return (int)ujoVipc_requestServer(1, &h); }, -6},
        {"rpcSync null", [] { return (int)ujoVipc_rpcSync(1, nullptr); }, -11},
        {"rpcSync unknown",
         [] {
             ujoVipc_rpcSyncParams_t p{};
             p.function_id = 1;
             return (int)ujoVipc_rpcSync(1, &p);
         },
         -8},
        {"rpcAsync null", [] { return (int)ujoVipc_rpcAsync(1, nullptr); }, -11},
        {"rpcAsync unknown",
         [] {
             ujoVipc_rpcAsyncParams_t p{};
             p.function_id = 1;
             // Type 2 passes the record check with no id or function set, so the answer comes from
             // the unknown handle: -8, where a null record gives -11.
             p.callback_type = 2;
             return (int)ujoVipc_rpcAsync(1, &p);
         },
         -8},
        {"callback null", [] { return (int)ujoVipc_callback(1, 2, nullptr); }, -11},
        {"callback unknown",
         [] {
             ujoVipc_callbackParams_t p{};
             p.callback_type = 2;
             return (int)ujoVipc_callback(1, 2, &p);
         },
         -11},
        {"subscribe 4096", [] { return (int)ujoVipc_subscribeEvent(1, 4096); }, -11},
        {"unsubscribe 4096", [] { return (int)ujoVipc_unsubscribeEvent(1, 4096); }, -11},
        {"subscribe unknown", [] { return (int)ujoVipc_subscribeEvent(1, 4095); }, -11},
        {"registerEventCallback null", [] { return (int)ujoVipc_registerEventCallback(1, 1, nullptr); }, -11},
        {"registerEventCallback 4096", [&] { return (int)ujoVipc_registerEventCallback(1, 4096, &h); }, -11},
        {"registerEventCallback unknown", [&] { return (int)ujoVipc_registerEventCallback(1, 3, &h); }, -11},
        {"publish null", [] { return (int)ujoVipc_publishEvent(1, nullptr); }, -11},
        {"publish 0x1000",
         [] {
             ujoVipc_eventParams_t e{0x1000, nullptr, 0};
             return (int)ujoVipc_publishEvent(1, &e);
         },
         -11},
        {"publish unknown",
         [] {
             ujoVipc_eventParams_t e{1, nullptr, 0};
             return (int)ujoVipc_publishEvent(1, &e);
         },
         -11},
        {"getClientId unknown", [] { return (int)ujoVipc_getClientId(1); }, 0xFFFF},
        {"getRemoteServiceUuId unknown", [] { return (int)ujoVipc_getRemoteServiceUuId(1); }, 0xFFFF},
        {"getClientList null", [] { return (int)ujoVipc_getClientList(1, nullptr); }, -9},
        {"getClientList", [&] { return (int)ujoVipc_getClientList(1, &h); }, -6},
        {"memCopy null", [] { return (int)ujoVipc_memCopy(nullptr, nullptr, 1); }, -9},
    };
    for (auto &r : rows) EXPECT_EQ(r.op(), r.want) << r.what;
    int32_t x = 5;
    EXPECT_EQ(ujoVipc_disconnect(&x), UJO_STATUS_NOT_FOUND);
    // The caller's handle is overwritten with -1 even though no such connection was found, so a
    // stale number does not stay in use.
    EXPECT_EQ(x, -1);
}

/* Configuration checks: each row changes one field of a valid record. */
TEST(VipcChecks, Configurations) {
    if (isRunningAsRoot()) GTEST_SKIP() << "runs unprivileged";
    struct Row {
        const char *what;
        std::function<void(ujoVipc_serverConfig_t &)> change;
        int want; /* -11 refused; 0 accepted (checked through serverReset: -6) */
    } rows[] = {
        {"valid", [](ujoVipc_serverConfig_t &) {}, 0},
        {"payload 16384", [](ujoVipc_serverConfig_t &c) { c.max_payload_size = 16384; }, 0},
        {"payload 16385", [](ujoVipc_serverConfig_t &c) { c.max_payload_size = 16385; }, -11},
        {"no handler", [](ujoVipc_serverConfig_t &c) { c.service_handler = nullptr; }, -11},
        {"dynamic no name", [](ujoVipc_serverConfig_t &c) { c.service_uuid = 0xFFFF; }, -11},
        {"dynamic named",
         [](ujoVipc_serverConfig_t &c) {
             // 0xFFFF asks for a service without a fixed id, which is then known only by its name.
             // The same id without a name is refused in the row before.
             c.service_uuid = 0xFFFF;
             strcpy(c.service_name, "svc");
         },
         0},
        {"uuid with other name", [](ujoVipc_serverConfig_t &c) { strcpy(c.service_name, "other"); }, 0},
        {"media 2", [](ujoVipc_serverConfig_t &c) { c.ipc_media = 2; }, -11},
        {"thread option 2", [](ujoVipc_serverConfig_t &c) { c.thread_option = 2; }, -11},
        {"blocking single thread",
         [](ujoVipc_serverConfig_t &c) {
             c.thread_option = 0;
             c.single_thread = UJO_VIPC_OPTION_MARKER;
         },
         -11},
        {"pool 0",
         [](ujoVipc_serverConfig_t &c) {
             c.thread_pool = UJO_VIPC_OPTION_MARKER;
             c.thread_count = 0;
         },
         -11},
        {"pool 5",
         [](ujoVipc_serverConfig_t &c) {
             c.thread_pool = UJO_VIPC_OPTION_MARKER;
             // The thread count is judged only when the pool option is set: 0 and 6 are refused
             // and 5 is accepted, while a count of 0 without the pool passes.
             c.thread_count = 5;
         },
         0},
        {"pool 6",
         [](ujoVipc_serverConfig_t &c) {
             c.thread_pool = UJO_VIPC_OPTION_MARKER;
             c.thread_count = 6;
         },
         -11},
        {"count 0 without pool", [](ujoVipc_serverConfig_t &c) { c.thread_count = 0; }, 0},
        {"proxy uuid through proxy",
         [](ujoVipc_serverConfig_t &c) {
             c.service_uuid = 32;
             c.through_proxy = UJO_VIPC_OPTION_MARKER;
         },
         -11},
        {"proxy name unterminated",
         [](ujoVipc_serverConfig_t &c) {
             c.through_proxy = UJO_VIPC_OPTION_MARKER;
             memset(c.service_name, 'a', 100);
         },
         -11},
    };
    for (auto &r : rows) {
        ujoVipc_serverConfig_t c = serverConfig(16, nopHandler);
        r.change(c);
        // serverReset checks the configuration and then answers "not supported", so a valid record
        // can be tested without starting a service.
        int got = ujoVipc_serverReset(1, &c);
        EXPECT_EQ(got, r.want == 0 ? UJO_STATUS_NOT_SUPPORTED : r.want) << r.what;
        int32_t h = 0;
        // Only refused rows go on to start. An accepted one would really start a service and leave
        // it running for the rows that follow.
        if (r.want != 0) {
            EXPECT_EQ(ujoVipc_start(&h, &c), r.want) << r.what;
        }
    }
    ujoVipc_clientConfig_t cc = clientConfig(0xFFFF, nopHandler);
    EXPECT_EQ(ujoVipc_clientReset(1, &cc), UJO_STATUS_BAD_PARAM);
    strcpy(cc.service_name, "named");
    EXPECT_EQ(ujoVipc_clientReset(1, &cc), UJO_STATUS_NOT_SUPPORTED);
    cc = clientConfig(32, nopHandler);
    cc.through_proxy = UJO_VIPC_OPTION_MARKER;
    // The id that a server may not use together with the proxy option is accepted for a client.
    EXPECT_EQ(ujoVipc_clientReset(1, &cc), UJO_STATUS_NOT_SUPPORTED); /* accepted */
    // The check writes into the caller's record: the empty name becomes the decimal text of the
    // id, 32. Reusing a record after the call therefore means reusing that name.
    EXPECT_STREQ(cc.service_name, "32");
    cc = clientConfig(16, nullptr);
    EXPECT_EQ(ujoVipc_clientReset(1, &cc), UJO_STATUS_BAD_PARAM);
}

/* Queue: a payload of the full size is queued, one byte more is refused; a
 * front insertion goes first; hooks decide about handler and post hook. */
static std::vector<int> g_seen;
static std::mutex g_seenLock;
static std::atomic<bool> g_holdWorker{false};
static int recordHandler(ujoVipc_parameter_t *p) {
    {
        std::lock_guard<std::mutex> g(g_seenLock);
        // Recorded before the hold below, so the test can see that task 5 has left the queue while
        // the worker is still busy with it.
        g_seen.push_back(p->function_id);
    }
    /* Task 5 keeps the worker until released. */
    if (p->function_id == 5)
        port::testing::eventually([] { return !g_holdWorker.load(); }, std::chrono::seconds(30), std::chrono::milliseconds(1));
    return 0;
}
static std::atomic<int> g_posts{0};
// Decides for each task before the handler would run. A terminate event skips the handler, so it
// leaves no entry in g_seen, and stops the worker. Task 99 alone asks for the post hook, which
// shows that the hook is skipped unless the flag is cleared.
static void testPre(vipc_msg_queue_t *, vipc_channel_t *, ujoVipc_parameter_t *p, vipc_task_flags_t *f) {
    if (p->type == 3 && p->event_id == VIPC_EVT_TERMINATE) {
        f->skip_handler = 1;
        f->stop = 1;
    }
    if (p->function_id == 99) f->skip_post = 0;
}
static void testPost(vipc_channel_t *, ujoVipc_parameter_t *, vipc_task_flags_t *) { g_posts++; }

TEST(VipcQueue, OrderSizesAndHooks) {
    auto *ch = new vipc_channel_t();
    channelInitLocks(ch);
    ch->queue_handler = recordHandler;
    ch->sync_workers = 1;
    ch->is_service = 1;
    /* A synchronous queue of one worker, blocked by a first task until the
     * rest is queued. */
    ASSERT_EQ(createMsgQueue(0, ch, nullptr, nullptr, testPre, testPost, 1), 0);
    vipc_msg_queue_t *q = ch->sync_queue;
    ASSERT_NE(q, nullptr);
    // One byte larger than the limit, so that the oversized request describes memory that exists
    // and only its length is at fault.
    static uint8_t big[UJO_VIPC_MAX_MSG_PAYLOAD_SIZE + 1];
    ujoVipc_parameter_t p{};
    uint32_t len = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE + 1;
    p.data = big;
    p.data_length = &len;
    p.function_id = 1;
    EXPECT_EQ(msgQueueEnque(q, &p, 0), UJO_STATUS_GENERAL_ERROR);
    // p holds a pointer to len, so this assignment alone turns the refused record into one of the
    // largest accepted size.
    len = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
    pthread_mutex_lock(&q->lock); /* hold the worker off */
    pthread_mutex_unlock(&q->lock);
    EXPECT_EQ(msgQueueEnque(nullptr, &p, 0), UJO_STATUS_BAD_PARAM);
    {
        std::lock_guard<std::mutex> g(g_seenLock);
        g_seen.clear();
    }
    /* Queue several while task 5 keeps the worker busy; 99 goes in front. */
    auto enqueue = [&](uint16_t fid, int front, uint32_t *length) {
        ujoVipc_parameter_t t{};
        t.function_id = fid;
        t.data = big;
        t.data_length = length;
        return msgQueueEnque(q, &t, front);
    };
    uint32_t none = 0;
    // Must be set before task 5 is queued. Otherwise the worker could pass through task 5 at once
    // and take the later tasks as they arrive, before the front insertion.
    g_holdWorker = true;
    ASSERT_EQ(enqueue(5, 0, &none), 0);
    // Task 5 must be off the queue before more is added. If it were still waiting, the front
    // insertion of 99 would go ahead of it and the order would begin with 99.
    port::testing::eventually(
        [] {
            std::lock_guard<std::mutex> g(g_seenLock);
            return !g_seen.empty();
        },
        std::chrono::seconds(10));
    EXPECT_EQ(enqueue(2, 0, &none), 0);
    EXPECT_EQ(enqueue(3, 0, &none), 0);
    EXPECT_EQ(enqueue(99, 1, &none), 0); /* a front insertion */
    EXPECT_EQ(msgQueueEnque(q, &p, 0), 0); /* 16384 bytes: queued */
    g_holdWorker = false;
    port::testing::eventually(
        [] {
            std::lock_guard<std::mutex> g(g_seenLock);
            return g_seen.size() >= 5;
        },
        std::chrono::seconds(10));
    {
        std::lock_guard<std::mutex> g(g_seenLock);
        // Task 5 was already running, 99 was put ahead of the waiting 2 and 3, and the full-size
        // task, function 1, came last.
        EXPECT_EQ(g_seen, (std::vector<int>{5, 99, 2, 3, 1}));
    }
    // With one worker, 99 is finished, its post hook included, before the tasks behind it run, so
    // the count is in place once the last of them has been seen.
    EXPECT_EQ(g_posts.load(), 1); /* only where the pre hook cleared skip_post */
    // Taken before the stop because ch is still read afterwards. The count then has to settle at
    // 1, the reference that the final channelUnref gives up.
    ch->refs.fetch_add(1);
    terminate_threads(ch, 0, 0xFFFF);
    /* The worker lets go after its ack. */
    port::testing::eventually([&] { return ch->refs.load() == 1; }, std::chrono::seconds(10));
    EXPECT_EQ(ch->refs.load(), 1);
    channelUnref(ch);
}
