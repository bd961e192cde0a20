// The mutex of a stream queue held for one operation. The command
// operations take it within a second (their queue end's lock wait), so a
// dead peer holding it cannot stop a caller for longer, and so do the ring
// operations when they find it held; the plain accessors and the event
// thread take it without a limit.
#ifndef BLENDAPI_QUEUELOCK_H
#define BLENDAPI_QUEUELOCK_H

#include "Layout.h"
#include "blendapi/DataTrans.h"
#include "Log.h"
#include "port/futex.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace mixer {

constexpr std::chrono::milliseconds kLockLimit{1000};

inline port::futex::Word &queueWord(uint8_t *q, uint32_t offset) { return port::futex::wordAt(q + offset); }

class QueueLock {
public:
    // Timed, naming `op` in the failure line.
    QueueLock(uint8_t *queue, const char *op, const DataTrans::LockWait &wait) : queue_(queue) { acquire(op, wait); }
    // Not yet taken: acquire() takes it.
    struct Deferred {};
    QueueLock(uint8_t *queue, Deferred) : queue_(queue) {}
    // Untimed.
    explicit QueueLock(uint8_t *queue) : queue_(queue), held_(true) {
        port::futex::lock(queueWord(queue_, layout::kMutex));
    }
    ~QueueLock() { release(); }
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;

    bool held() const { return held_; }
    bool acquire(const char *op, const DataTrans::LockWait &wait) {
        const int rc = wait(queueWord(queue_, layout::kMutex), kLockLimit);
        held_ = rc == 0;
        if (!held_) BLEND_W("W Mixer_DataTrans:%s():pthread_mutex_timedlock:error: %s", op, strerror(rc));
        return held_;
    }
    void release() {
        if (held_) port::futex::unlock(queueWord(queue_, layout::kMutex));
        held_ = false;
    }

private:
    uint8_t *queue_;
    bool held_ = false;
};

// One ring operation of one end (its in-ring byte `inRing`). With the
// mutex free it runs without it, the byte set; with the mutex held (a
// flush, a command, a peer that died holding it) it waits for the mutex as
// every ring operation does and runs under it.
class RingOp {
public:
    RingOp(uint8_t *queue, uint32_t inRing, const char *op, const DataTrans::LockWait &wait)
        : queue_(queue), inRing_(inRing), lock_(queue, QueueLock::Deferred{}) {
        // The byte is set before the look at the mutex, and a flush looks
        // at the byte after taking the mutex: one of the two sees the other.
        __atomic_store_n(queue_ + inRing_, uint8_t(1), __ATOMIC_SEQ_CST);
        if (queueWord(queue_, layout::kMutex).load(std::memory_order_seq_cst) == 0) {
            unlocked_ = true;
            return;
        }
        __atomic_store_n(queue_ + inRing_, uint8_t(0), __ATOMIC_RELEASE);
        lock_.acquire(op, wait);
    }
    ~RingOp() { end(); }
    RingOp(const RingOp &) = delete;
    RingOp &operator=(const RingOp &) = delete;

    bool held() const { return unlocked_ || lock_.held(); }
    void end() {
        if (unlocked_) __atomic_store_n(queue_ + inRing_, uint8_t(0), __ATOMIC_RELEASE);
        unlocked_ = false;
        lock_.release();
    }

private:
    uint8_t *queue_;
    uint32_t inRing_;
    QueueLock lock_;
    bool unlocked_ = false;
};

// With the mutex held: until neither end is inside a ring operation, or
// for at most the lock limit (an end that died inside one).
inline void waitForRingOps(const uint8_t *queue) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const auto limit = std::chrono::steady_clock::now() + kLockLimit;
    while (layout::load8(queue, layout::kWriterInRing) || layout::load8(queue, layout::kReaderInRing)) {
        if (std::chrono::steady_clock::now() > limit) return;
        std::this_thread::yield();
    }
}

}  // namespace mixer

#endif
