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

    // Writes and reads in two phases, for an owner that holds its lock only
    // around begin and commit and copies the bytes in between without it:
    // begin takes what the copy needs (the segments the bytes will reach),
    // copy touches only those bytes, commit makes the write readable or the
    // read space free. One write and one read may be open at once; nothing
    // else may change the buffer while either is.
    // beginWrite: false when push would refuse (error as push sets it; no
    // room leaves it kBufferOk).
    bool beginWrite(unsigned length, int &error);
    void copyIn(const unsigned char *source) const;
    void commitWrite();
    // beginRead: how many of the unread bytes (at most length) the read takes.
    unsigned beginRead(unsigned length);
    void copyOut(unsigned char *destination) const;
    void commitRead();

private:
    struct Span {
        unsigned char *at;
        unsigned length;
    };
    bool setTarget(unsigned bytes, const char *event);

    std::weak_ptr<SharedBufferSegmentPool> mPool;
    unsigned mSegmentSize;
    std::deque<BufferSegment> mChain;  // front: being written; back: being read
    unsigned mTargetSegments = 0;
    unsigned mReadOffset = 0;
    unsigned mWriteOffset = 0;
    // The open write: the front segment's part, then the segments it fills
    // beyond it (pushed at commit); the open read's parts.
    Span mWriteFront{nullptr, 0};
    std::vector<BufferSegment> mWriteSegments;
    unsigned mWriteLength = 0;
    std::vector<Span> mReadSpans;
    unsigned mReadLength = 0;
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
