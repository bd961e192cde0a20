/* Mutexes and condition variables of one 32-bit futex word each, for memory
 * shared between processes: the word keeps the same size and layout on
 * every host, lives wherever the sharing block puts it, and is zero when
 * free (a zero-filled block holds a free mutex and a quiet condition).
 *
 * The futex calls leave out the private flag, so the kernel keys waiters by
 * the physical page and processes mapping the same block meet on the same
 * word. Deadlines are absolute times of the realtime clock.
 *
 * A process that dies while holding a mutex leaves it locked: the others
 * then wait for ever in lock(), or until their deadline in lockUntil(). A
 * process that dies while waiting leaves nothing behind. */
#ifndef PORT_FUTEX_H
#define PORT_FUTEX_H

#include <atomic>
#include <cstdint>
#include <ctime>

namespace port {
namespace futex {

using Word = std::atomic<uint32_t>;
static_assert(sizeof(Word) == 4, "a futex word is four bytes");
static_assert(Word::is_always_lock_free, "futex words are shared lock-free");

/* The word at `address` (4-byte aligned) inside a shared block. */
inline Word &wordAt(void *address) { return *static_cast<Word *>(address); }

/* Mutex: 0 free, 1 locked, 2 locked with (possible) sleepers. */
void lock(Word &mutex);
bool tryLock(Word &mutex);
/* 0 once locked; ETIMEDOUT when `deadline` (realtime) passed first; EINVAL
 * for a null or malformed deadline. */
int lockUntil(Word &mutex, const struct timespec *deadline);
void unlock(Word &mutex);

/* Condition: a sequence number in steps of 2, bumped by every
 * notification, with bit 0 set while somebody may sleep on it. */
/* Where the notifications stand; a wait from it returns at once once one
 * more has come (so a notification between a look at the shared state and
 * the sleep is never missed, even one sent without the mutex). */
uint32_t snapshot(const Word &condition);
/* With `mutex` held: unlocks, sleeps until a notification since `from` or
 * `deadline` (realtime; null: none), and locks again with lock(). 0 when
 * notified (or woken spuriously), ETIMEDOUT at the deadline, EINVAL for a
 * malformed deadline. */
int waitFrom(Word &condition, uint32_t from, Word &mutex, const struct timespec *deadline);
/* The same from the present snapshot. */
inline int wait(Word &condition, Word &mutex, const struct timespec *deadline = nullptr) {
    return waitFrom(condition, snapshot(condition), mutex, deadline);
}
/* Without a mutex: sleeps until a notification since `from` or
 * `deadline`, for a waiter whose state is read lock-free (taken after the
 * snapshot, published before the notification). Results as waitFrom. */
int waitChange(Word &condition, uint32_t from, const struct timespec *deadline);
/* Without a mutex, for a waiter whose state `done(arg)` reads lock-free:
 * returns 0 once it holds, spinning a while and then sleeping, or
 * ETIMEDOUT at `deadline` (realtime; null: none), EINVAL for a malformed
 * one. The waiters bit is set before the last look at the state, so a
 * notifier that publishes the state and then calls notifyWaiting() never
 * leaves it asleep; while nobody sleeps, such a notifier costs nothing. */
int waitUntil(Word &condition, bool (*done)(const void *arg), const void *arg, const struct timespec *deadline,
              Word *marks = nullptr, uint32_t sleepBit = 0);
/* After publishing the state: wakes every sleeper of waitUntil(), and only
 * touches the word when one sleeps. Waiters of waitFrom()/waitChange()
 * need notifyAll() or notifyOne(). */
void notifyWaiting(Word &condition);
/* With `marks`: the waiter also sets `sleepBit` in that word (see
 * enterMarked) before its last look and clears it once it is back, so a
 * notifier that looks at `marks` (a line it may hold already) instead of
 * the condition wakes it: notifyMarked(), after a seq_cst read-modify-write
 * of the state (which orders the look; no fence is needed). */
void notifyMarked(Word &condition, const Word &marks, uint32_t sleepBit);
void notifyOne(Word &condition);
void notifyAll(Word &condition);

/* A word of marks shared by operations that run beside each other
 * without a mutex and the one holder that must have none beside it (say, a
 * reset of the state they share): each operation sets its own busy bit,
 * the holder sets kExcludedBit and waits until no busy bit is left, and
 * the bits from kTurnStep up count the holder's turns, so an operation can
 * tell whether a holder came between it and its last one. The other low
 * bits are free for the users' marks (say, sleepers; see waitUntil). */
constexpr uint32_t kExcludedBit = 1u << 7;
constexpr uint32_t kTurnStep = 1u << 8;
/* Sets `busyBit`: true when the operation may run now, with the holders'
 * turns so far in *turn (what the last holder did is seen); false, and the
 * bit cleared again, while a holder is at work. */
bool enterMarked(Word &marks, uint32_t busyBit, uint32_t *turn);
/* Clears `busyBit` at the end of the operation (release). */
void leaveMarked(Word &marks, uint32_t busyBit);
/* For the holder: sets kExcludedBit and waits until none of `busyMask` is
 * set (what their operations did is then seen); false, and the bit cleared
 * again, when one is still set at `deadline` (realtime; its owner died
 * inside an operation). */
bool excludeMarked(Word &marks, uint32_t busyMask, const struct timespec &deadline);
/* The holder's turn is over: kExcludedBit cleared, the turns counted on. */
void endExclusion(Word &marks);

/* The realtime clock `ms` milliseconds from now; false when the clock
 * cannot be read (errno set). */
bool realtimeAfterMs(uint32_t ms, struct timespec *out);

}  // namespace futex
}  // namespace port

#endif
