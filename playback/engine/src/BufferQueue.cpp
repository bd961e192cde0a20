/*
 * Passes PCM buffers from a producer to a consumer and recycles them. A buffer goes round from
 * obtainBuffer to pushBuffer, then pop or tryPop, then releaseBuffer. mQueueMutex guards the
 * filled queue and changes to its total duration, while mAvailMutex guards the empty buffers and
 * the time limit; the two are not held together. The pooled variant keeps the same cycle but takes
 * sample memory from a frame pool.
 */
#include "lyrant/BufferQueue.h"

#include "lyrant/Log.h"

namespace lyrant {

namespace {
const char *const kComponent = "BufferQueue";
const char *const kQueueMutex = "mQueueMutex";
const char *const kAvailMutex = "mAvailMutex";
constexpr int64_t kNanosPerMilli = 1000000;
}  // namespace

PcmBuffer::~PcmBuffer() = default;

// For plain buffers, which own their array. A PcmBufferExt is created without this deleter, since
// its data belongs to the frame.
void PcmBufferDeleter::operator()(PcmBuffer *buffer) const {
    if (!buffer) return;
    delete[] buffer->data;
    delete buffer;
}

PcmBufferExt::PcmBufferExt(MediaFramePtr frame) { setFrame(std::move(frame)); }
PcmBufferExt::~PcmBufferExt() = default;

// Points data into the frame, which mFrame keeps alive. A null frame leaves capacity 0, so
// obtainBuffer fetches a new one for any nonzero size.
void PcmBufferExt::setFrame(MediaFramePtr frame) {
    mFrame = std::move(frame);
    data = nullptr;
    capacity = 0;
    if (!mFrame) return;
    auto bytes = mFrame->getBuffer();
    data = bytes->data();
    capacity = static_cast<uint32_t>(bytes->size());
}

BufferQueue::BufferQueue(int64_t maxBufferTimeMs, uint32_t initialCount)
    : mMaxBufferTimeNs(maxBufferTimeMs * kNanosPerMilli) {
    for (uint32_t i = 0; i < initialCount; ++i) mAvailable.push_back(newPlainBuffer());
}

BufferQueue::~BufferQueue() = default;

std::shared_ptr<PcmBuffer> BufferQueue::newPlainBuffer() {
    return std::shared_ptr<PcmBuffer>(new PcmBuffer, PcmBufferDeleter());
}

void BufferQueue::addAvailable(std::shared_ptr<PcmBuffer> buffer) {
    auto lock = lockTraced(mAvailMutex, kAvailMutex, kComponent, "addAvailable");
    mAvailable.push_back(std::move(buffer));
}

// Returns a buffer with at least the requested capacity, blocking while none is free and the
// queued duration has reached the limit. A buffer that is already big enough keeps its old
// durationNs, so the producer has to set it before pushing.
std::shared_ptr<PcmBuffer> BufferQueue::obtainBuffer(uint32_t size) {
    auto lock = lockTraced(mAvailMutex, kAvailMutex, kComponent, "obtainBuffer");
    for (;;) {
        if (!mAvailable.empty()) {
            auto buffer = std::move(mAvailable.front());
            mAvailable.pop_front();
            if (buffer->capacity < size) {
                resizeBuffer(buffer, size);
                buffer->durationNs = 0;
            }
            return buffer;
        }
        // The bound holds back a producer only once every buffer is in use.
        if (mTotalDurationNs.load() < mMaxBufferTimeNs) {
            // The new buffer goes through the list so that the next turn of the loop applies the
            // capacity check; a plain one gets its memory there.
            mAvailable.push_back(createBuffer(size));
            continue;
        }
        LogEntry::log(LogLevel::DEBUG_4, LogEntry(kComponent, "obtainBuffer").m("Empty"));
        // Woken by releaseBuffer, flush or setMaxBufferTime. Everything is tested again, because
        // another producer may have taken the buffer first.
        mAvailCondition.wait(lock);
    }
}

void BufferQueue::pushBuffer(std::shared_ptr<PcmBuffer> buffer) {
    {
        auto lock = lockTraced(mQueueMutex, kQueueMutex, kComponent, "pushBuffer");
        // A null entry is allowed; it keeps its place in the queue and adds no duration.
        if (buffer) mTotalDurationNs.store(mTotalDurationNs.load() + buffer->durationNs);
        mQueue.push_back(std::move(buffer));
    }
    mQueueCondition.notify_all();
    // Called after the lock is released, so the listener may query the queue without deadlocking.
    if (mPushListener) mPushListener();
}

// The caller holds mQueueMutex. With 10 ms in total, a buffer claiming 15 ms is cut to 10 and the
// total becomes 0 rather than -5. The unsigned comparison also catches a negative duration, which
// turns into a huge number.
int64_t BufferQueue::takeDuration(const std::shared_ptr<PcmBuffer> &buffer, const char *event) {
    const int64_t total = mTotalDurationNs.load();
    if (static_cast<uint64_t>(buffer->durationNs) > static_cast<uint64_t>(total)) {
        LogEntry::log(LogLevel::ERROR, LogEntry(kComponent, event)
                                           .kv("reason", "Buffer duration too large")
                                           .kv("diffNs", buffer->durationNs - total));
        buffer->durationNs = total;
    }
    const int64_t remaining = total - buffer->durationNs;
    mTotalDurationNs.store(remaining);
    return remaining;
}

std::shared_ptr<PcmBuffer> BufferQueue::pop() {
    auto lock = lockTraced(mQueueMutex, kQueueMutex, kComponent, "pop");
    while (mQueue.empty()) {
        LogEntry::log(LogLevel::DEBUG_4, LogEntry(kComponent, "pop").m("Full"));
        mQueueCondition.wait(lock);
    }
    auto buffer = std::move(mQueue.front());
    mQueue.pop_front();
    if (buffer) takeDuration(buffer, "pop");
    return buffer;
}

// The result separates an empty queue, which returns false and leaves out untouched, from a null
// entry, which returns true with out null.
bool BufferQueue::tryPop(std::shared_ptr<PcmBuffer> &out) {
    auto lock = lockTraced(mQueueMutex, kQueueMutex, kComponent, "pop");
    if (mQueue.empty()) return false;
    out = std::move(mQueue.front());
    mQueue.pop_front();
    if (out) takeDuration(out, "pop");
    return true;
}

// The buffer must not be null, since obtainBuffer reads its capacity unchecked.
void BufferQueue::releaseBuffer(std::shared_ptr<PcmBuffer> buffer) {
    {
        auto lock = lockTraced(mAvailMutex, kAvailMutex, kComponent, "releaseBuffer");
        mAvailable.push_back(std::move(buffer));
    }
    mAvailCondition.notify_all();
}

// Moves the queued buffers back to the available list and drops null entries. They do not pass
// through releaseBuffer, so a pooled buffer keeps its frame and can be reused with it.
void BufferQueue::flush() {
    std::vector<std::shared_ptr<PcmBuffer>> flushed;
    int64_t remaining = 0;
    {
        auto lock = lockTraced(mQueueMutex, kQueueMutex, kComponent, "flush");
        for (auto &buffer : mQueue) {
            if (!buffer) continue;
            takeDuration(buffer, "flush");
            flushed.push_back(std::move(buffer));
        }
        mQueue.clear();
        remaining = mTotalDurationNs.load();
    }
    if (!flushed.empty()) {
        auto lock = lockTraced(mAvailMutex, kAvailMutex, kComponent, "flush");
        for (auto &buffer : flushed) mAvailable.push_back(std::move(buffer));
    }
    // Notified even if nothing moved.
    mAvailCondition.notify_all();
    LogEntry::log(LogLevel::DEBUG, LogEntry(kComponent, "flush").m("AfterFlush").kv("bufferDurationNs", remaining));
}

uint32_t BufferQueue::size() {
    auto lock = lockTraced(mQueueMutex, kQueueMutex, kComponent, "size");
    return static_cast<uint32_t>(mQueue.size());
}

int64_t BufferQueue::durationNs() {
    auto lock = lockTraced(mQueueMutex, kQueueMutex, kComponent, "durationNs");
    return mTotalDurationNs.load();
}

// Sums the bytes filled, not the capacities; null entries count in size() but not here.
uint32_t BufferQueue::bufferedData() {
    auto lock = lockTraced(mQueueMutex, kQueueMutex, kComponent, "bufferedData");
    uint32_t bytes = 0;
    for (const auto &buffer : mQueue) {
        if (buffer) bytes += buffer->size;
    }
    return bytes;
}

void BufferQueue::setMaxBufferTime(int64_t maxBufferTimeMs) {
    {
        auto lock = lockTraced(mAvailMutex, kAvailMutex, kComponent, "setMaxBufferTime");
        mMaxBufferTimeNs = maxBufferTimeMs * kNanosPerMilli;
    }
    // A higher limit may let a waiting producer create a buffer, so waiters test again.
    mAvailCondition.notify_all();
}

std::shared_ptr<PcmBuffer> BufferQueue::createBuffer(uint32_t) { return newPlainBuffer(); }

// The old contents are not carried over; obtainBuffer calls this before the producer fills the
// buffer.
void BufferQueue::resizeBuffer(const std::shared_ptr<PcmBuffer> &buffer, uint32_t size) {
    delete[] buffer->data;
    buffer->data = new uint8_t[size];
    buffer->capacity = size;
}

BufferQueuePooled::BufferQueuePooled(int64_t maxBufferTimeMs, std::shared_ptr<MediaFramePoolInterface> pool,
                                     uint32_t initialCount)
    : BufferQueue(maxBufferTimeMs, pool ? 0 : initialCount), mPool(std::move(pool)) {
    if (!mPool) return;
    for (uint32_t i = 0; i < initialCount; ++i) addAvailable(std::make_shared<PcmBufferExt>(nullptr));
}

BufferQueuePooled::~BufferQueuePooled() = default;

MediaFramePtr BufferQueuePooled::obtainFrame(uint32_t size) { return mPool->obtainFrame(size, mDescriptor); }

// obtainBuffer calls this with mAvailMutex held, so the pool must not call back into a method that
// takes it.
std::shared_ptr<PcmBuffer> BufferQueuePooled::createBuffer(uint32_t size) {
    if (!mPool) return BufferQueue::createBuffer(size);
    return std::make_shared<PcmBufferExt>(obtainFrame(size));
}

void BufferQueuePooled::resizeBuffer(const std::shared_ptr<PcmBuffer> &buffer, uint32_t size) {
    auto pooled = std::dynamic_pointer_cast<PcmBufferExt>(buffer);
    // A pooled buffer has to avoid the base version, whose delete[] would hit memory owned by the
    // frame.
    if (!mPool || !pooled) {
        BufferQueue::resizeBuffer(buffer, size);
        return;
    }
    pooled->setFrame(obtainFrame(size));
}

void BufferQueuePooled::releaseBuffer(std::shared_ptr<PcmBuffer> buffer) {
    if (mPool) {
        // The frame is given up before the buffer is listed as available; afterwards another
        // thread could already be using it.
        if (auto pooled = std::dynamic_pointer_cast<PcmBufferExt>(buffer)) pooled->setFrame(nullptr);
    }
    BufferQueue::releaseBuffer(std::move(buffer));
}

}  // namespace lyrant
