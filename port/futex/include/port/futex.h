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
int waitUntil(Word &condition, bool (*done)(const void *arg), const void *arg, const struct timespec *deadline);
/* After publishing the state: wakes every sleeper of waitUntil(), and only
 * touches the word when one sleeps. Waiters of waitFrom()/waitChange()
 * need notifyAll() or notifyOne(). */
void notifyWaiting(Word &condition);
/* The same for a notifier whose last change of the state was a seq_cst
 * read-modify-write: that change orders the look, no fence is needed. */
void notifyWaitingAfter(Word &condition);
void notifyOne(Word &condition);
void notifyAll(Word &condition);

/* Operations that run beside each other without a mutex but never beside
 * the one holder that must have them all over (say, a reset of the state
 * they share): each operation marks its own busy word and looks at the
 * mutex; that holder takes the mutex and then waits for every busy word
 * to be clear. Both sides fence between their store and their look, so
 * either the operation sees the mutex held or the holder sees it busy. */
/* True (and marked busy) when the operation may run without the mutex;
 * false (and clear) when the mutex is held: then it runs under the mutex.
 * Acquire: the state a holder left before letting go is seen. */
bool enterUnlocked(Word &busy, const Word &mutex);
/* The end of an operation entered with enterUnlocked() (release). */
void leaveUnlocked(Word &busy);
/* With the mutex held: true once every one of the `count` busy words is
 * clear (what their operations did is then seen), false when one is still
 * marked at `deadline` (realtime; its owner died inside an operation). */
bool waitUnmarked(Word *const *busy, int count, const struct timespec &deadline);

/* The realtime clock `ms` milliseconds from now; false when the clock
 * cannot be read (errno set). */
bool realtimeAfterMs(uint32_t ms, struct timespec *out);

}  // namespace futex
}  // namespace port

#endif
