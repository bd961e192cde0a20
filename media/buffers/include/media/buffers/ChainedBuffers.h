// Byte stores without locks of their own, each serialised by its owner:
// a FIFO over pooled segments whose capacity changes without moving bytes,
// and a classic ring over one block.
#ifndef MEDIA_BUFFERS_CHAINED_BUFFERS_H
#define MEDIA_BUFFERS_CHAINED_BUFFERS_H

#include <deque>
#include <memory>
#include <vector>

#include "lyrant_media_export.h"
#include "media/buffers/SharedBufferSegmentPool.h"

namespace Media {
namespace FetcherQueue {

// errno-style results of push and pop.
constexpr int kBufferOk = 0;
constexpr int kBufferInvalid = 22;     // EINVAL
constexpr int kBufferNoSpace = 105;    // ENOBUFS
constexpr int kBufferCancelled = 125;  // ECANCELED

class LYRANT_MEDIA_EXPORT DynamicChainedBuffer {
public:
    explicit DynamicChainedBuffer(const std::shared_ptr<SharedBufferSegmentPool> &pool);

    bool resetAndSize(unsigned bytes);
    bool resizeBuffer(unsigned bytes);
    unsigned push(const unsigned char *source, unsigned length, int &error);
    unsigned pop(unsigned char *destination, unsigned length, int &error);
    unsigned writeContinous(const unsigned char *source, unsigned length);
    unsigned readContinous(unsigned char *destination, unsigned length);

    unsigned getSize() const { return mSegmentSize * mTargetSegments; }
    unsigned unReadSize() const;
    unsigned availableSpace() const;
    unsigned getSpan(unsigned segments, unsigned from, unsigned to) const { return segments * mSegmentSize + to - from; }
    unsigned segmentCount() const { return static_cast<unsigned>(mChain.size()); }

private:
    bool setTarget(unsigned bytes, const char *event);

    std::weak_ptr<SharedBufferSegmentPool> mPool;
    unsigned mSegmentSize;
    std::deque<BufferSegment> mChain;  // front: being written; back: being read
    unsigned mTargetSegments = 0;
    unsigned mReadOffset = 0;
    unsigned mWriteOffset = 0;
};

class LYRANT_MEDIA_EXPORT SimpleRingBuffer {
public:
    explicit SimpleRingBuffer(unsigned size);

    unsigned push(const unsigned char *source, unsigned length);
    unsigned pop(unsigned char *destination, unsigned length);
    unsigned availableSpace() const { return mSize - unReadSize(); }
    unsigned unReadSize() const;
    void reset();
    unsigned getSize() const { return mSize; }

private:
    std::vector<unsigned char> mStorage;
    unsigned mSize;
    unsigned mRead = 0;
    unsigned mWrite = 0;
    bool mFull = false;
};

}  // namespace FetcherQueue
}  // namespace Media

#endif
