// One block operation of one end of a stream queue, without the queue's
// mutex when no flush can come between.
//
// The ring is single-writer, single-reader: the writing end alone moves the
// write index and turns a block from free to being written to ready, the
// reading end alone moves the read index and turns a block from ready to
// being read to free. A state is published with release after the block's
// bytes and size, and each end then changes its counter (free or ready
// blocks) with a read-modify-write; an end that sees a counter above 0 with
// acquire sees the block's state and bytes, since every change of a counter
// after the flush's reset is a read-modify-write.
//
// A flush rewrites both indices, the counters and the trailers, so it must
// not meet an operation under way: an end sets its busy bit in the ring's
// marks, a flush takes the mutex, sets its exclusion bit there and waits
// until no busy bit is left (port::futex::enterMarked). The marks count the
// flushes, so an end keeps its own index between its operations and reads
// it again only after a flush. All of it lives on the counters' cache line,
// which each operation holds anyway.
//
// A take (GetWriteBuff, GetReadBuff) that finds the mutex held runs under
// it, so a peer that died holding it fails the take within the lock wait.
#ifndef BLENDAPI_RINGOP_H
#define BLENDAPI_RINGOP_H

#include "Layout.h"
#include "QueueLock.h"

#include <optional>

namespace mixer {

class RingOp {
public:
    // `busyBit` is the end's own; `take` for the operations that take a block.
    RingOp(uint8_t *queue, uint32_t busyBit, bool take, const char *op, const DataTrans::LockWait &wait)
        : marks_(queueWord(queue, layout::kRingMarks)), busyBit_(busyBit) {
        const bool mutexFree = !take || queueWord(queue, layout::kMutex).load(std::memory_order_relaxed) == 0;
        if (mutexFree && port::futex::enterMarked(marks_, busyBit_, &turn_)) return;
        // A flush at work, or a holder a take waits for: under the mutex.
        lock_.emplace(queue, op, wait);
    }
    ~RingOp() {
        if (!lock_) port::futex::leaveMarked(marks_, busyBit_);
    }
    RingOp(const RingOp &) = delete;
    RingOp &operator=(const RingOp &) = delete;

    // False when the mutex could not be had within the lock wait.
    bool held() const { return !lock_ || lock_->held(); }
    // The end's index: `cached` while no flush came since the end's last
    // operation (`seen` holds the flushes it knew of), else read again.
    uint32_t ownIndex(const uint8_t *queue, uint32_t offset, uint32_t &cached, uint32_t &seen) const {
        if (!lock_ && seen == turn_) return cached;
        cached = layout::load32(queue, offset);
        seen = lock_ ? kUnknownTurn : turn_;
        return cached;
    }
    // No flush count matches it.
    static constexpr uint32_t kUnknownTurn = 0xffffffffu;

private:
    port::futex::Word &marks_;
    uint32_t busyBit_;
    uint32_t turn_ = kUnknownTurn;
    std::optional<QueueLock> lock_;
};

// With the mutex held: keeps both ends out of their block operations, false
// when one is still inside after the lock wait (an end that died there).
inline bool excludeEnds(uint8_t *queue) {
    struct timespec deadline;
    if (!port::futex::realtimeAfterMs(static_cast<uint32_t>(kLockLimit.count()), &deadline)) return false;
    return port::futex::excludeMarked(queueWord(queue, layout::kRingMarks), layout::kEndsBusy, deadline);
}

}  // namespace mixer

#endif
