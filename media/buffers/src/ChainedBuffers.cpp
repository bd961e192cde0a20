/*
 * Stores bytes first in, first out, either in a chain of pool segments that grows with the data or
 * in a ring of fixed size. The chain is written at its front segment and read at its back one,
 * with an offset for each end. It offers push and pop, or a begin, copy and commit sequence that
 * lets a caller hold its lock for the first and last step and copy without it. Those steps must
 * run in that order, because copy and commit work from what begin recorded.
 */
#include "media/buffers/ChainedBuffers.h"

#include <algorithm>
#include <cstring>

#include "media/common/Logger.h"

namespace Media {
namespace FetcherQueue {

using Common::LogEntry;

namespace {
const char *const kTag = "DynamicChainedBuffer";

// Rounds up to whole segments: with 65536-byte segments, 65536 bytes give 1 and 65537 give 2. The
// sum is taken in 64 bits so that a size near the top of unsigned does not wrap. segmentSize must
// not be 0, which setTarget checks first.
unsigned ceilSegments(unsigned bytes, unsigned segmentSize) {
    return static_cast<unsigned>((static_cast<unsigned long long>(bytes) + segmentSize - 1) / segmentSize);
}
}  // namespace

// A null pool gives a segment size of 0, and resetAndSize then fails on the expired pool, leaving
// an empty chain and a log entry instead of an exception.
DynamicChainedBuffer::DynamicChainedBuffer(const std::shared_ptr<SharedBufferSegmentPool> &pool)
    : mPool(pool), mSegmentSize(pool ? pool->getSegmentSize() : 0) {
    if (!resetAndSize(mSegmentSize)) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "DynamicChainedBuffer")
                                           .add("reason", "setting bufsize failed.")
                                           .add("segSize", mSegmentSize));
    }
}

// Records a new target in segments but takes none from the pool, so a later write can still find
// the pool empty. On failure the old target stays.
bool DynamicChainedBuffer::setTarget(unsigned bytes, const char *event) {
    auto pool = mPool.lock();
    if (!pool || mSegmentSize == 0) return false;
    const unsigned wanted = ceilSegments(bytes, mSegmentSize);
    const unsigned available = pool->getAvailableSegments();
    // Segments already in the chain count towards the request, but no more of them than the old
    // target. With 7 available, 4 chained and a target of 3, up to 10 segments are accepted.
    const unsigned held = std::min(static_cast<unsigned>(mChain.size()), mTargetSegments);
    if (wanted > available + held) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event)
                                           .addText("SharedSegmentPoolTooSmall")
                                           .add("requested", wanted)
                                           .add("available", available));
        return false;
    }
    mTargetSegments = wanted;
    return true;
}

bool DynamicChainedBuffer::resetAndSize(unsigned bytes) {
    if (mPool.expired()) return false;
    // With one segment in the chain, equal offsets mean that nothing is unread, so zeroing both
    // discards the old data once the chain is cut to its front segment.
    mReadOffset = 0;
    mWriteOffset = 0;
    if (!setTarget(bytes, "resetAndSize")) return false;
    if (!mChain.empty()) {
        mChain.resize(1);  // keeps the front segment, the others go back to the pool
        return true;
    }
    // An empty chain gets its first segment here, because writeContinous and beginWrite refuse to
    // work without a front segment.
    auto pool = mPool.lock();
    BufferSegment segment = pool ? pool->obtain() : BufferSegment();
    if (!segment) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "resetAndSize").addText("SharedSegmentPoolEmpty"));
        return false;
    }
    mChain.push_front(std::move(segment));
    return true;
}

// Unlike resetAndSize, this leaves the chain and both offsets alone, so unread bytes survive the
// change.
bool DynamicChainedBuffer::resizeBuffer(unsigned bytes) { return setTarget(bytes, "resizeBuffer"); }

unsigned DynamicChainedBuffer::unReadSize() const {
    if (mChain.empty()) return 0;
    // Three segments of 65536 with write offset 100 and read offset 65000 hold 131072 + 100 -
    // 65000 = 66172 bytes. The write offset may be the smaller one whenever the two ends lie in
    // different segments.
    return mSegmentSize * static_cast<unsigned>(mChain.size() - 1) + mWriteOffset - mReadOffset;
}

unsigned DynamicChainedBuffer::availableSpace() const {
    const unsigned unread = unReadSize();
    const unsigned size = getSize();
    // More can be unread than the size allows; the result is then 0 instead of an unsigned wrap to
    // a huge value.
    return unread > size ? 0 : size - unread;
}

// Takes all of the bytes or none. A return of 0 with kBufferOk means they do not fit now, while
// kBufferNoSpace means a segment could not be had.
unsigned DynamicChainedBuffer::push(const unsigned char *source, unsigned length, int &error) {
    error = kBufferOk;
    if (availableSpace() < length) return 0;
    // Kept for the undo below. Bytes already copied behind the restored offset do no harm, as they
    // count as unwritten and the next write covers them.
    const size_t chainBefore = mChain.size();
    const unsigned writeBefore = mWriteOffset;
    unsigned done = 0;
    while (done < length) {
        const unsigned step = std::min(length - done, mSegmentSize - mWriteOffset);
        if (writeContinous(source + done, step) == 0) {
            // Undo: the segments this push added leave the chain again.
            while (mChain.size() > chainBefore) mChain.pop_front();
            mWriteOffset = writeBefore;
            error = kBufferNoSpace;
            return 0;
        }
        done += step;
    }
    return length;
}

// Returns what there is, up to length, so a short count is normal. On kBufferInvalid the result is
// 0.
unsigned DynamicChainedBuffer::pop(unsigned char *destination, unsigned length, int &error) {
    error = kBufferOk;
    const unsigned unread = unReadSize();
    if (unread == 0) return 0;
    const unsigned wanted = std::min(unread, length);
    unsigned done = 0;
    while (done < wanted) {
        const unsigned step = std::min(wanted - done, mSegmentSize - mReadOffset);
        if (readContinous(destination + done, step) == 0) {
            error = kBufferInvalid;
            return 0;
        }
        done += step;
    }
    return wanted;
}

unsigned DynamicChainedBuffer::writeContinous(const unsigned char *source, unsigned length) {
    if (mChain.empty() || !mChain.front()) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "writeContinous")
                                           .add("reason", "nullSegmentBuffer")
                                           .add("size", static_cast<unsigned>(mChain.size())));
        return 0;
    }
    if (mWriteOffset + length > mSegmentSize) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "writeContinous").add("writeTooBig", mWriteOffset + length));
        return 0;
    }
    unsigned char *target = mChain.front().get() + mWriteOffset;
    if (mWriteOffset + length == mSegmentSize) {
        auto pool = mPool.lock();
        if (!pool) return 0;
        // The next segment is obtained before anything is copied, so a failure leaves chain and
        // offset as they were. It also means the front segment has room after each write.
        BufferSegment next = pool->obtain();
        if (!next) {
            Common::log(Common::LOG_ERROR, LogEntry(kTag, "writeContinous").addText("emptySegmentPool"));
            return 0;
        }
        std::memcpy(target, source, length);
        mChain.push_front(std::move(next));
        mWriteOffset = 0;
        return length;
    }
    std::memcpy(target, source, length);
    mWriteOffset += length;
    return length;
}

unsigned DynamicChainedBuffer::readContinous(unsigned char *destination, unsigned length) {
    if (mChain.empty() || !mChain.back()) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "readContinous")
                                           .add("reason", "nullSegmentBuffer")
                                           .add("size", static_cast<unsigned>(mChain.size())));
        return 0;
    }
    if (mReadOffset + length > mSegmentSize) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "readContinous").add("readTooBig", mReadOffset + length));
        return 0;
    }
    std::memcpy(destination, mChain.back().get() + mReadOffset, length);
    mReadOffset += length;
    // A segment goes back as soon as its last byte is read. The writer starts a new front when it
    // fills one, so the chain should still hold a segment here; an empty one is logged.
    if (mReadOffset == mSegmentSize) {
        mChain.pop_back();
        mReadOffset = 0;
        if (mChain.empty()) {
            Common::log(Common::LOG_ERROR,
                        LogEntry(kTag, "readContinous").add("reason", "segment buffer empty after pop_back"));
        }
    }
    return length;
}

// Reserves room without touching the chain or the write offset; these change in commitWrite. False
// with kBufferOk means full for now, and false with kBufferNoSpace means no segment could be had.
bool DynamicChainedBuffer::beginWrite(unsigned length, int &error) {
    error = kBufferOk;
    if (availableSpace() < length) return false;
    if (mChain.empty() || !mChain.front()) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "beginWrite")
                                           .add("reason", "nullSegmentBuffer")
                                           .add("size", static_cast<unsigned>(mChain.size())));
        error = kBufferNoSpace;
        return false;
    }
    // With 100 bytes of room, a write of 99 needs no new segment, one of 100 needs 1, and one of
    // 65636 needs 2 at a segment size of 65536, the last of them still empty.
    const unsigned room = mSegmentSize - mWriteOffset;
    mWriteFront = Span{mChain.front().get() + mWriteOffset, std::min(length, room)};
    mWriteLength = length;
    mWriteSegments.clear();
    // A write that fills the front segment goes on into new ones, and one
    // more is started when it ends on a segment's end (the front always has
    // room), as push does.
    const unsigned more = length < room ? 0 : (length - room) / mSegmentSize + 1;
    if (more == 0) return true;
    auto pool = mPool.lock();
    for (unsigned i = 0; i < more; ++i) {
        BufferSegment next = pool ? pool->obtain() : BufferSegment();
        if (!next) {
            Common::log(Common::LOG_ERROR, LogEntry(kTag, "beginWrite").addText("emptySegmentPool"));
            mWriteSegments.clear();
            error = kBufferNoSpace;
            return false;
        }
        mWriteSegments.push_back(std::move(next));
    }
    return true;
}

// Uses what beginWrite recorded and not the chain, which is why FetcherBuffer can call it without
// its queue lock. The last step may be 0 bytes, when the write ends on a segment's end.
void DynamicChainedBuffer::copyIn(const unsigned char *source) const {
    std::memcpy(mWriteFront.at, source, mWriteFront.length);
    unsigned done = mWriteFront.length;
    for (const BufferSegment &segment : mWriteSegments) {
        const unsigned step = std::min(mWriteLength - done, mSegmentSize);
        std::memcpy(segment.get(), source + done, step);
        done += step;
    }
}

void DynamicChainedBuffer::commitWrite() {
    if (mWriteSegments.empty()) {
        mWriteOffset += mWriteLength;
    } else {
        // Pushed in the order they were filled, so the last one becomes the front. After 200 bytes
        // into 100 bytes of room, the new front starts with write offset 100.
        for (BufferSegment &segment : mWriteSegments) mChain.push_front(std::move(segment));
        mWriteOffset = (mWriteLength - mWriteFront.length) % mSegmentSize;
    }
    mWriteSegments.clear();
    mWriteLength = 0;
}

unsigned DynamicChainedBuffer::beginRead(unsigned length) {
    mReadSpans.clear();
    mReadLength = std::min(unReadSize(), length);
    unsigned offset = mReadOffset;
    unsigned done = 0;
    // Walks from the oldest segment towards the newest; only the first starts at the read offset.
    // With that offset at 65000, a read of 1000 gives spans of 536 and 464 bytes.
    for (auto segment = mChain.rbegin(); done < mReadLength && segment != mChain.rend(); ++segment) {
        const unsigned step = std::min(mReadLength - done, mSegmentSize - offset);
        mReadSpans.push_back(Span{segment->get() + offset, step});
        done += step;
        offset = 0;
    }
    return mReadLength;
}

// Follows the recorded pointers and not the chain, so a commitWrite may push new front segments in
// the meantime.
void DynamicChainedBuffer::copyOut(unsigned char *destination) const {
    for (const Span &span : mReadSpans) {
        std::memcpy(destination, span.at, span.length);
        destination += span.length;
    }
}

// Segments are released here and not in copyOut, since a block handed back earlier could be
// refilled while it is still being copied. Each span lies within one segment, so the offset meets
// the segment's end exactly.
void DynamicChainedBuffer::commitRead() {
    for (const Span &span : mReadSpans) {
        mReadOffset += span.length;
        if (mReadOffset == mSegmentSize) {
            mChain.pop_back();
            mReadOffset = 0;
        }
    }
    mReadSpans.clear();
    mReadLength = 0;
}

SimpleRingBuffer::SimpleRingBuffer(unsigned size) : mStorage(size, 0), mSize(size) {}

unsigned SimpleRingBuffer::unReadSize() const {
    // Equal indexes can mean empty or full, and mFull tells the two apart. Otherwise, with size
    // 10, read 7 and write 2, the unread count is 10 - 5 = 5.
    if (mFull) return mSize;
    return mWrite >= mRead ? mWrite - mRead : mSize - (mRead - mWrite);
}

unsigned SimpleRingBuffer::push(const unsigned char *source, unsigned length) {
    // All or nothing. A length of 0 has to leave early, or the equal indexes of an empty ring
    // would be marked as full below.
    if (length == 0 || availableSpace() < length) return 0;
    if (mWrite + length < mSize) {
        std::memcpy(&mStorage[mWrite], source, length);
        mWrite += length;
    } else {
        // Also taken when the write ends exactly at the end, so that the index wraps to 0. With
        // size 10 and index 8, 5 bytes split into 2 and 3 and leave the index at 3.
        const unsigned toEnd = mSize - mWrite;
        std::memcpy(&mStorage[mWrite], source, toEnd);
        if (length > toEnd) std::memcpy(&mStorage[0], source + toEnd, length - toEnd);
        mWrite = length - toEnd;
    }
    if (mWrite == mRead) mFull = true;
    return length;
}

unsigned SimpleRingBuffer::pop(unsigned char *destination, unsigned length) {
    const unsigned unread = unReadSize();
    // This return also covers a ring of size 0, which would otherwise reach the modulo by mSize.
    if (unread == 0 || length == 0) return 0;
    const unsigned n = std::min(unread, length);
    if (mRead + n < mSize) {
        std::memcpy(destination, &mStorage[mRead], n);
    } else {
        const unsigned toEnd = mSize - mRead;
        std::memcpy(destination, &mStorage[mRead], toEnd);
        std::memcpy(destination + toEnd, &mStorage[0], n - toEnd);
    }
    mRead = (mRead + n) % mSize;
    mFull = false;
    return n;
}

void SimpleRingBuffer::reset() {
    mRead = 0;
    mWrite = 0;
    mFull = false;
}

}  // namespace FetcherQueue
}  // namespace Media
