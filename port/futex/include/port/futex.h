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
void notifyOne(Word &condition);
void notifyAll(Word &condition);

/* The realtime clock `ms` milliseconds from now; false when the clock
 * cannot be read (errno set). */
bool realtimeAfterMs(uint32_t ms, struct timespec *out);

}  // namespace futex
}  // namespace port

#endif
