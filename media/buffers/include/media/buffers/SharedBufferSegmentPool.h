// The process-wide pool of equal-sized byte segments that every fetcher
// buffer draws from. A segment is a unique handle whose deleter gives the
// block back to the pool (or frees it once the pool is gone).
#ifndef MEDIA_BUFFERS_SHARED_BUFFER_SEGMENT_POOL_H
#define MEDIA_BUFFERS_SHARED_BUFFER_SEGMENT_POOL_H

#include <condition_variable>
#include <deque>
#include <memory>

#include "lyrant_media_export.h"
#include "media/common/TrackedLock.h"

namespace Media {
namespace FetcherQueue {

class SharedBufferSegmentPool;

class LYRANT_MEDIA_EXPORT BufferSegmentDeleter {
public:
    BufferSegmentDeleter() = default;
    explicit BufferSegmentDeleter(const std::shared_ptr<SharedBufferSegmentPool> &pool) : mPool(pool) {}
    void operator()(unsigned char *block);

private:
    std::weak_ptr<SharedBufferSegmentPool> mPool;
};

using BufferSegment = std::unique_ptr<unsigned char[], BufferSegmentDeleter>;

class LYRANT_MEDIA_EXPORT SharedBufferSegmentPool : public std::enable_shared_from_this<SharedBufferSegmentPool> {
public:
    static constexpr unsigned kSegmentSize = 65536;
    static constexpr unsigned kInitialSegments = 15;
    static constexpr unsigned kMaximumSegments = 500;

    SharedBufferSegmentPool(unsigned segmentSize, unsigned initialSegments, unsigned maximumSegments);
    virtual ~SharedBufferSegmentPool();

    virtual BufferSegment obtain();
    virtual BufferSegment obtainBlocking();
    virtual void prune();
    virtual unsigned getSegmentSize() const { return mSegmentSize; }
    virtual unsigned getAvailableSegments();
    virtual bool hintWillNeed(unsigned count);
    virtual void release(BufferSegment &segment);
    virtual bool isFreeingSegments() const { return mFreeingSegments; }

    // Counters for tests and reports.
    unsigned allocatedSegments();
    unsigned freeSegments();

private:
    bool expandLocked(unsigned count);

    unsigned mAllocated = 0;
    std::deque<BufferSegment> mFree;  // in blocks: no allocation per segment handed back
    const unsigned mSegmentSize;
    const unsigned mInitialSegments;
    const unsigned mMaximumSegments;
    Common::TrackedMutex mAvailableMutex{"mAvailableMutex"};
    std::condition_variable_any mAvailable;
    int mWaiters = 0;  // threads waiting in obtainBlocking
    std::atomic<bool> mFreeingSegments{false};
};

}  // namespace FetcherQueue
}  // namespace Media

#endif
