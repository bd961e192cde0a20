/*
 * Lends out memory blocks of one size and takes them back when their holder lets go. A block
 * travels as a BufferSegment whose deleter refers weakly to the pool, so destroying the segment
 * normally returns the block to the free list, and frees it once the pool is gone. Blocks are
 * allocated on demand up to a maximum. At the limit a caller gets an empty segment or sleeps until
 * a release, depending on the method it chose.
 */
#include "media/buffers/SharedBufferSegmentPool.h"

#include "media/common/Logger.h"

namespace Media {
namespace FetcherQueue {

using Common::LogEntry;
using Common::TrackedGuard;

namespace {
const char *const kTag = "SharedBufferSegmentPool";
}

// Wraps the block in a segment with a new deleter, ready for its next round. release() moves that
// segment away, so the local variable has nothing to delete when it goes out of scope.
void BufferSegmentDeleter::operator()(unsigned char *block) {
    auto pool = mPool.lock();
    mPool.reset();
    if (pool && !pool->isFreeingSegments()) {
        BufferSegment segment(block, BufferSegmentDeleter(pool));
        pool->release(segment);
        return;
    }
    delete[] block;
}

// Allocates nothing yet: expandLocked() uses shared_from_this(), which works only once a
// shared_ptr owns the pool.
SharedBufferSegmentPool::SharedBufferSegmentPool(unsigned segmentSize, unsigned initialSegments,
                                                 unsigned maximumSegments)
    : mSegmentSize(segmentSize), mInitialSegments(initialSegments), mMaximumSegments(maximumSegments) {}

SharedBufferSegmentPool::~SharedBufferSegmentPool() {
    mFreeingSegments = true;
    // The deleters' weak pointers have expired by now, so the blocks are freed and not queued
    // again.
    mFree.clear();
}

bool SharedBufferSegmentPool::expandLocked(unsigned count) {
    if (mAllocated + count > mMaximumSegments) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "ExpandFailed").add("reason", "hitLimit"));
        return false;
    }
    // The first growth comes as a batch: with 15 initial segments, a request for 1 allocates 15,
    // and the next request for 1 adds just 1.
    if (mAllocated < mInitialSegments) count = std::max(count, mInitialSegments - mAllocated);
    const unsigned total = mAllocated + count;
    Common::log(Common::LOG_DEBUG, LogEntry(kTag, "expand")
                                       .add("expandingToSize", static_cast<unsigned long long>(mSegmentSize) * total)
                                       .add("segments", total));
    auto self = shared_from_this();
    for (unsigned i = 0; i < count; ++i) mFree.emplace_back(new unsigned char[mSegmentSize], BufferSegmentDeleter(self));
    mAllocated = total;
    return true;
}

BufferSegment SharedBufferSegmentPool::obtain() {
    TrackedGuard guard(mAvailableMutex, kTag, "obtain");
    if (mFree.empty()) expandLocked(1);
    // Growing may have failed, so the list is tested again. The empty segment tells the caller
    // that the limit is reached.
    if (mFree.empty()) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "obtain").addText("MaxSharedBuffers"));
        return BufferSegment();
    }
    BufferSegment segment = std::move(mFree.front());
    mFree.pop_front();
    if (Common::logging())  // every segment a buffer fills: built only for a listener
        Common::log(Common::LOG_FINEST, LogEntry(kTag, "obtain")
                                            .add("Allocated", mAllocated)
                                            .add("Unused", static_cast<unsigned>(mFree.size())));
    return segment;
}

BufferSegment SharedBufferSegmentPool::obtainBlocking() {
    TrackedGuard guard(mAvailableMutex, kTag, "obtainBlocking");
    while (mFree.empty()) {
        if (expandLocked(1)) continue;
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "obtainBlocking").addText("WaingForSharedBuffer"));
        // Counted under the mutex, so a release() that gets in once wait() lets go of it sees the
        // waiter and notifies.
        ++mWaiters;
        mAvailable.wait(guard);
        --mWaiters;
    }
    BufferSegment segment = std::move(mFree.front());
    mFree.pop_front();
    return segment;
}

void SharedBufferSegmentPool::release(BufferSegment &segment) {
    bool waiting = false;
    {
        TrackedGuard guard(mAvailableMutex, kTag, "release");
        mFree.push_back(std::move(segment));
        waiting = mWaiters > 0;
    }
    if (waiting) mAvailable.notify_all();  // nobody is woken when nobody waits
}

void SharedBufferSegmentPool::prune() {
    TrackedGuard guard(mAvailableMutex, kTag, "prune");
    // Makes the deleter free the blocks popped below. Otherwise it would call release(), which
    // takes the mutex held here and queues the block again.
    mFreeingSegments = true;
    // Segments in use are left alone: with 20 allocated, 15 initial and 8 free, 5 are freed and 3
    // stay on the list.
    while (!mFree.empty() && mAllocated > mInitialSegments) {
        mFree.pop_front();
        --mAllocated;
    }
    mFreeingSegments = false;
}

unsigned SharedBufferSegmentPool::getAvailableSegments() {
    TrackedGuard guard(mAvailableMutex, kTag, "getAvailableSegments");
    // Idle blocks plus those that may still be allocated: a maximum of 500 with 15 allocated and 3
    // free gives 488.
    return mMaximumSegments + static_cast<unsigned>(mFree.size()) - mAllocated;
}

bool SharedBufferSegmentPool::hintWillNeed(unsigned count) {
    TrackedGuard guard(mAvailableMutex, kTag, "hintWillNeed");
    const unsigned free = static_cast<unsigned>(mFree.size());
    if (free >= count) return true;
    const unsigned missing = count - free;
    if (mAllocated + missing >= mMaximumSegments) return false;
    return expandLocked(missing);
}

unsigned SharedBufferSegmentPool::allocatedSegments() {
    TrackedGuard guard(mAvailableMutex, kTag, "allocatedSegments");
    return mAllocated;
}

unsigned SharedBufferSegmentPool::freeSegments() {
    TrackedGuard guard(mAvailableMutex, kTag, "freeSegments");
    return static_cast<unsigned>(mFree.size());
}

}  // namespace FetcherQueue
}  // namespace Media
