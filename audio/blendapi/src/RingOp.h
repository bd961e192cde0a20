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
// not meet an operation under way. An end marks itself busy, then looks at
// the mutex; a flush takes the mutex, then waits until neither end is busy.
// Both sides fence between their store and their load, so either the end
// sees the mutex held (and runs its operation under it, after the flush) or
// the flush sees the end busy (and waits until its operation is over).
#ifndef BLENDAPI_RINGOP_H
#define BLENDAPI_RINGOP_H

#include "Layout.h"
#include "QueueLock.h"

#include <optional>

namespace mixer {

class RingOp {
public:
    // `busyOffset` is the end's own busy word.
    RingOp(uint8_t *queue, uint32_t busyOffset, const char *op, const DataTrans::LockWait &wait)
        : busy_(queueWord(queue, busyOffset)) {
        if (port::futex::enterUnlocked(busy_, queueWord(queue, layout::kMutex))) return;
        // Somebody holds the mutex, perhaps a flush: this operation runs
        // under it, after the holder is done.
        lock_.emplace(queue, op, wait);
    }
    ~RingOp() {
        if (!lock_) port::futex::leaveUnlocked(busy_);
    }
    RingOp(const RingOp &) = delete;
    RingOp &operator=(const RingOp &) = delete;

    // False when the mutex could not be had within the lock wait.
    bool held() const { return !lock_ || lock_->held(); }

private:
    port::futex::Word &busy_;
    std::optional<QueueLock> lock_;
};

// With the mutex held: waits until neither end is inside a block
// operation, false when one still is after the lock wait (an end that died
// inside one).
inline bool waitForIdleEnds(uint8_t *queue) {
    struct timespec deadline;
    if (!port::futex::realtimeAfterMs(static_cast<uint32_t>(kLockLimit.count()), &deadline)) return false;
    port::futex::Word *const busy[] = {&queueWord(queue, layout::kWriterBusy), &queueWord(queue, layout::kReaderBusy)};
    return port::futex::waitUnmarked(busy, 2, deadline);
}

}  // namespace mixer

#endif
