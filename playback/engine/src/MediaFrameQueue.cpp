/*
 * Passes media frames from producers to consumers and limits how much playing time is stored. The
 * limit acts in obtainFrameImpl, where a producer asks for an empty frame, and not in
 * putFrameImpl, which takes whatever comes. mBufferedNs is the running sum of the queued
 * durations; putting raises it, getting lowers it and a flush sets it to zero. A null frame is a
 * valid entry that marks the end of the stream and adds no time.
 */
#include "lyrant/MediaFrameQueue.h"

#include "lyrant/Log.h"
#include "lyrant/MediaFramePool.h"

namespace lyrant {

namespace {
const char *const kComponent = "MediaFrameQueue";
constexpr uint64_t kNanosPerMilli = 1000000;

uint64_t toNanos(std::chrono::milliseconds time) { return static_cast<uint64_t>(time.count()) * kNanosPerMilli; }
}  // namespace

MediaFrameQueue::MediaFrameQueue(std::chrono::milliseconds maxBufferTime,
                                 std::shared_ptr<MediaFramePoolInterface> pool)
    : mMaxBufferTimeNs(toNanos(maxBufferTime)), mPool(pool ? std::move(pool) : std::make_shared<MediaFramePool>()) {}

MediaFrameQueue::~MediaFrameQueue() { mRoomAvailable.notify_all(); }

int MediaFrameQueue::putFrameImpl(MediaFramePtr frame) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (frame) mBufferedNs += static_cast<uint64_t>(frame->getDurationNs());
        mFrames.push_back(std::move(frame));
    }
    mFrameAvailable.notify_all();
    return 0;
}

int MediaFrameQueue::getNextFrameImpl(MediaFramePtr &out) {
    std::unique_lock<std::mutex> lock(mMutex);
    mFrameAvailable.wait(lock, [this] { return !mFrames.empty(); });
    MediaFramePtr frame = std::move(mFrames.front());
    mFrames.pop_front();
    bool room = false;
    if (frame) {
        const uint64_t duration = static_cast<uint64_t>(frame->getDurationNs());
        // A frame's duration can change while it is queued, and the unsigned sum must not wrap
        // below zero. With 10,000,000 ns buffered and a frame claiming 25,000,000, the excess of
        // 15,000,000 is logged, the frame is cut to 10,000,000 and the sum ends at 0.
        if (duration > mBufferedNs) {
            LogEntry::log(LogLevel::ERROR, LogEntry(kComponent, "getNextFrameImpl")
                                               .kv("reason", "Buffer duration too large")
                                               .kv("diffNs", duration - mBufferedNs));
            frame->setDurationNs(static_cast<int64_t>(mBufferedNs));
        }
        mBufferedNs -= static_cast<uint64_t>(frame->getDurationNs());
        room = mBufferedNs < mMaxBufferTimeNs;
    }
    // Decided before the move below, which leaves frame null.
    const int status = frame ? FRAME : END_MARKER;
    out = std::move(frame);
    lock.unlock();
    if (room) mRoomAvailable.notify_all();
    return status;
}

MediaFramePtr MediaFrameQueue::obtainFrameImpl(uint32_t size, MediaDescriptorPtr descriptor) {
    std::shared_ptr<MediaFramePoolInterface> pool;
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // One wait, not re-tested: any wake-up lets the producer go on.
        if (mMaxBufferTimeNs != 0 && mBufferedNs > mMaxBufferTimeNs) mRoomAvailable.wait(lock);
        // The pool is called without the queue's lock, so consumers can go on while a frame is
        // allocated.
        pool = mPool;
    }
    return pool->obtainFrame(size, std::move(descriptor));
}

uint32_t MediaFrameQueue::sizeImpl() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return static_cast<uint32_t>(mFrames.size());
}

std::chrono::nanoseconds MediaFrameQueue::durationNsImpl() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return std::chrono::nanoseconds(static_cast<int64_t>(mBufferedNs));
}

void MediaFrameQueue::setMaxBufferTimeImpl(std::chrono::milliseconds maxBufferTime) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mMaxBufferTimeNs = toNanos(maxBufferTime);
    }
    mRoomAvailable.notify_all();
}

void MediaFrameQueue::flushImpl() {
    // Declared outside the locked block: the dropped frames are destroyed when the function
    // returns, not while other threads wait for the mutex.
    std::list<MediaFramePtr> dropped;
    uint64_t buffered = 0;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        dropped.swap(mFrames);
        mBufferedNs = 0;
        buffered = mBufferedNs;
    }
    mRoomAvailable.notify_all();
    LogEntry::log(LogLevel::DEBUG,
                  LogEntry(kComponent, "flushImpl").m("AfterFlush").kv("bufferDurationNs", buffered));
}

}  // namespace lyrant
