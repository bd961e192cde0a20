#include "port/futex.h"

#include "port/port_cpu_pause.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace port {
namespace futex {

namespace {

constexpr uint32_t kFree = 0;
constexpr uint32_t kLocked = 1;
constexpr uint32_t kContended = 2;
constexpr uint32_t kWaiters = 1;
constexpr uint32_t kStep = 2;
constexpr long kNanosPerSecond = 1000000000L;
constexpr long kNanosPerMs = 1000000L;
// About 20 to 50 microseconds of waiting before a condition waiter sleeps.
constexpr int kSpins = 1000;
// Then a few turns of giving the processor away before it sleeps: on a
// busy machine the notifier is often waiting for a processor, and a waiter
// that is asleep costs it a wake-up in the kernel (with ten stream readers
// asleep, a 32 KiB write spent five times its copy waking them).
constexpr int kYields = 20;
// Pauses a contended lock looks for the mutex to come free before it sleeps.
constexpr int kLockSpins = 200;

uint32_t *raw(Word &word) { return reinterpret_cast<uint32_t *>(&word); }

bool validDeadline(const struct timespec *deadline) {
    return deadline && deadline->tv_sec >= 0 && deadline->tv_nsec >= 0 && deadline->tv_nsec < kNanosPerSecond;
}

// Sleeps while the word holds `expected`; `deadline` (absolute, realtime)
// may be null. Returns 0 or the errno of the call.
int futexWait(Word &word, uint32_t expected, const struct timespec *deadline) {
    const long rc = deadline ? syscall(SYS_futex, raw(word), FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME, expected,
                                       deadline, nullptr, FUTEX_BITSET_MATCH_ANY)
                             : syscall(SYS_futex, raw(word), FUTEX_WAIT, expected, nullptr, nullptr, 0);
    return rc == 0 ? 0 : errno;
}

void futexWake(Word &word, int count) { syscall(SYS_futex, raw(word), FUTEX_WAKE, count, nullptr, nullptr, 0); }

// The spinning start of both locks: true when the word was taken free;
// otherwise `state` holds what was last seen.
bool spinForFree(Word &mutex, uint32_t &state) {
    state = kFree;
    if (mutex.compare_exchange_strong(state, kLocked, std::memory_order_acquire)) return true;
    // The sections are short: a holder often lets go within a few hundred
    // pauses, and a sleeping waiter costs both sides a trip through the
    // kernel. Only a free word is taken here, so sleepers stay counted.
    // A pause lasts about as long as a holder's way out of a short section
    // (some 30 ns), so the word is looked at before each one: a waiter woken
    // by a notifier that is about to wait itself finds the mutex free.
    for (int spin = 0; spin < kLockSpins && state != kContended; ++spin) {
        state = mutex.load(std::memory_order_relaxed);
        if (state == kFree && mutex.compare_exchange_strong(state, kLocked, std::memory_order_acquire)) return true;
        port::cpuPause();
    }
    return false;
}

int lockFrom(Word &mutex, uint32_t state, const struct timespec *deadline) {
    if (state != kContended) state = mutex.exchange(kContended, std::memory_order_acquire);
    while (state != kFree) {
        if (futexWait(mutex, kContended, deadline) == ETIMEDOUT) return ETIMEDOUT;
        state = mutex.exchange(kContended, std::memory_order_acquire);
    }
    return 0;
}

}  // namespace

bool tryLock(Word &mutex) {
    uint32_t expected = kFree;
    return mutex.compare_exchange_strong(expected, kLocked, std::memory_order_acquire);
}

void lock(Word &mutex) {
    uint32_t state;
    if (!spinForFree(mutex, state)) lockFrom(mutex, state, nullptr);
}

int lockUntil(Word &mutex, const struct timespec *deadline) {
    if (!validDeadline(deadline)) return EINVAL;
    uint32_t state;
    if (spinForFree(mutex, state)) return 0;
    return lockFrom(mutex, state, deadline);
}

void unlock(Word &mutex) {
    if (mutex.exchange(kFree, std::memory_order_release) == kContended) futexWake(mutex, 1);
}

uint32_t snapshot(const Word &condition) { return condition.load(std::memory_order_acquire); }

int waitFrom(Word &condition, uint32_t from, Word &mutex, const struct timespec *deadline) {
    if (deadline && !validDeadline(deadline)) return EINVAL;
    unlock(mutex);
    const int rc = waitChange(condition, from, deadline);
    lock(mutex);
    return rc;
}

int waitChange(Word &condition, uint32_t from, const struct timespec *deadline) {
    if (deadline && !validDeadline(deadline)) return EINVAL;
    // Any notification after the snapshot moves the sequence on, so the
    // sleep below returns at once, even for a notifier that held no lock.
    const auto moved = [from](uint32_t value) { return (value | kWaiters) != (from | kWaiters); };
    // A notification within a short spin costs neither side a trip through
    // the kernel: the waiters bit is set only before sleeping.
    for (int spin = 0; spin < kSpins; ++spin) {
        if (moved(condition.load(std::memory_order_acquire))) return 0;
        port::cpuPause();
    }
    for (int turn = 0; turn < kYields; ++turn) {
        sched_yield();
        if (moved(condition.load(std::memory_order_acquire))) return 0;
    }
    uint32_t value = condition.load(std::memory_order_acquire);
    if (moved(value) ||
        (!(value & kWaiters) && !condition.compare_exchange_strong(value, value | kWaiters, std::memory_order_acq_rel))) {
        return 0;  // notified meanwhile
    }
    const int rc = futexWait(condition, value | kWaiters, deadline);
    return rc == ETIMEDOUT ? ETIMEDOUT : 0;
}

int waitUntil(Word &condition, bool (*done)(const void *arg), const void *arg, const struct timespec *deadline,
              Word *marks, uint32_t sleepBit) {
    if (deadline && !validDeadline(deadline)) return EINVAL;
    for (int spin = 0; spin < kSpins; ++spin) {
        if (done(arg)) return 0;
        port::cpuPause();
    }
    for (int turn = 0; turn < kYields; ++turn) {
        sched_yield();
        if (done(arg)) return 0;
    }
    if (marks) marks->fetch_or(sleepBit, std::memory_order_seq_cst);
    int rc = 0;
    for (;;) {
        uint32_t value = condition.load(std::memory_order_relaxed);
        if (!(value & kWaiters) &&
            !condition.compare_exchange_strong(value, value | kWaiters, std::memory_order_seq_cst)) {
            continue;
        }
        // The bits are in place before this look, and the notifier looks at
        // a bit after publishing: one of the two sees the other.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (done(arg)) break;
        if (futexWait(condition, value | kWaiters, deadline) == ETIMEDOUT) {
            rc = done(arg) ? 0 : ETIMEDOUT;
            break;
        }
        if (done(arg)) break;
    }
    if (marks) marks->fetch_and(~sleepBit, std::memory_order_relaxed);
    return rc;
}

void notifyWaiting(Word &condition) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (condition.load(std::memory_order_relaxed) & kWaiters) notifyAll(condition);
}

void notifyMarked(Word &condition, const Word &marks, uint32_t sleepBit) {
    // A seq_cst look after the notifier's seq_cst change of the state,
    // against the waiter's fence between its bits and its last look.
    if (marks.load(std::memory_order_seq_cst) & sleepBit) notifyAll(condition);
}

void notifyOne(Word &condition) {
    // Other waiters may still sleep: the waiters bit stays.
    const uint32_t previous = condition.fetch_add(kStep, std::memory_order_acq_rel);
    if (previous & kWaiters) futexWake(condition, 1);
}

void notifyAll(Word &condition) {
    // Next sequence number in one read-modify-write: a waiter looking at the
    // word holds its line, which a look before a compare-and-swap would
    // fetch twice.
    const uint32_t previous = condition.fetch_add(kStep, std::memory_order_acq_rel);
    if (!(previous & kWaiters)) return;
    // Everybody asleep is woken. The bit is cleared before the wake-up, so a
    // waiter that sets it again meanwhile sleeps on a word the wake-up finds
    // (or sees the word moved and does not sleep).
    condition.fetch_and(~kWaiters, std::memory_order_acq_rel);
    futexWake(condition, INT_MAX);
}

bool enterMarked(Word &marks, uint32_t busyBit, uint32_t *turn) {
    // One total order of the read-modify-writes of the word: the holder's
    // bit is either seen here, or this bit is seen by the holder.
    const uint32_t before = marks.fetch_or(busyBit, std::memory_order_seq_cst);
    if (before & kExcludedBit) {
        marks.fetch_and(~busyBit, std::memory_order_release);
        return false;
    }
    *turn = before / kTurnStep;
    return true;
}

void leaveMarked(Word &marks, uint32_t busyBit) { marks.fetch_and(~busyBit, std::memory_order_release); }

bool excludeMarked(Word &marks, uint32_t busyMask, const struct timespec &deadline) {
    marks.fetch_or(kExcludedBit, std::memory_order_seq_cst);
    const auto clear = [&marks, busyMask] { return (marks.load(std::memory_order_acquire) & busyMask) == 0; };
    // An operation is over within a few pauses, unless its thread lost its
    // processor.
    for (int spin = 0; spin < kLockSpins; ++spin) {
        if (clear()) return true;
        port::cpuPause();
    }
    for (;;) {
        if (clear()) return true;
        struct timespec now;
        const bool late = clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec > deadline.tv_sec ||
                          (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
        if (late && !clear()) {
            marks.fetch_and(~kExcludedBit, std::memory_order_release);
            return false;
        }
        sched_yield();
    }
}

void endExclusion(Word &marks) {
    uint32_t value = marks.load(std::memory_order_relaxed);
    while (!marks.compare_exchange_weak(value, (value & ~kExcludedBit) + kTurnStep, std::memory_order_release,
                                        std::memory_order_relaxed)) {}
}

bool realtimeAfterMs(uint32_t ms, struct timespec *out) {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    long long nanos = now.tv_nsec + static_cast<long long>(ms % 1000) * kNanosPerMs;
    out->tv_sec = now.tv_sec + ms / 1000 + nanos / kNanosPerSecond;
    out->tv_nsec = nanos % kNanosPerSecond;
    return true;
}

}  // namespace futex
}  // namespace port
