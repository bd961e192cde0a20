/*
 * Recycles the byte buffers of media frames, and the small blocks behind their shared pointers.
 * obtain hands out a vector whose deleter leads back to giveBack, so dropping the last reference
 * returns it to the free list. When the last buffer in use comes back, a detached thread waits out
 * the idle time and then empties the list. A generation counter cancels that wait: obtaining a
 * buffer or starting a newer wait raises it, and a waiting thread gives up when it no longer
 * matches.
 */
#include "MediaBufferPool.h"

#include <chrono>
#include <thread>

#include "lyrant/EngineClock.h"
#include "lyrant/Log.h"
#include "lyrant/MediaFramePool.h"
#include "lyrant/utils/LyrantError.h"

namespace lyrant {

namespace {
const char *const kComponent = "MediaFramePool";
const char *const kEvent = "MediaFramePool";
constexpr std::chrono::minutes kIdleTimeBeforeClearing{15};
// A thread takes the name of the one that starts it: unnamed, the clearing
// started when a decoding thread returns the last buffer would pass for
// that decoding thread for the whole idle time.
const char *const kClearingThreadName = "LyrantPoolClear";
}  // namespace

BlockCache::~BlockCache() {
    for (auto &sized : mFree) {
        for (void *block : sized.second) ::operator delete(block);
    }
}

// Only an exact size matches: a free block of 64 bytes does not serve a request for 48. New memory
// is allocated after the lock is released.
void *BlockCache::take(size_t size) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        for (auto &sized : mFree) {
            if (sized.first != size || sized.second.empty()) continue;
            void *block = sized.second.back();
            sized.second.pop_back();
            return block;
        }
    }
    return ::operator new(size);
}

void BlockCache::give(void *block, size_t size) {
    std::lock_guard<std::mutex> guard(mMutex);
    for (auto &sized : mFree) {
        if (sized.first == size) {
            sized.second.push_back(block);
            return;
        }
    }
    mFree.emplace_back(size, std::vector<void *>{block});
}

void MediaBufferDeleter::operator()(std::vector<uint8_t> *buffer) const {
    if (!mPool) {
        delete buffer;
        return;
    }
    mPool->giveBack(buffer);
}

std::shared_ptr<MediaBufferPoolImpl> MediaBufferPoolImpl::create() {
    return std::shared_ptr<MediaBufferPoolImpl>(new MediaBufferPoolImpl);
}

MediaBufferPoolImpl::~MediaBufferPoolImpl() {
    cancelClearing();
    std::lock_guard<std::mutex> guard(mMutex);
    clearLocked();
}

std::shared_ptr<std::vector<uint8_t>> MediaBufferPoolImpl::obtain(uint32_t size) {
    cancelClearing();
    std::unique_ptr<std::vector<uint8_t>> buffer;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (mFreeBuffers.empty()) {
            buffer.reset(new std::vector<uint8_t>);
        } else {
            // The buffer returned last goes out first. Resizing keeps its capacity and old bytes:
            // one that held 4096 bytes and is now asked for 1000 allocates nothing and still shows
            // its first 1000 old bytes.
            buffer = std::move(mFreeBuffers.back());
            mFreeBuffers.pop_back();
        }
        buffer->resize(size);
        ++mBuffersInUse;
    }
    // The buffer is counted before its shared pointer exists. If the control block cannot be
    // allocated, shared_ptr calls the deleter, and giveBack lowers the count again.
    return std::shared_ptr<std::vector<uint8_t>>(buffer.release(), MediaBufferDeleter(shared_from_this()),
                                                 RecyclingAllocator<std::vector<uint8_t>>(mBlocks));
}

void MediaBufferPoolImpl::giveBack(std::vector<uint8_t> *buffer) {
    std::unique_ptr<std::vector<uint8_t>> owned(buffer);
    bool idle = false;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (mBuffersInUse-- <= 0) {
            LogEntry::log(LogLevel::ERROR, LogEntry(kComponent, kEvent).kv("reason", "doubleReleaseDetected"));
        }
        mFreeBuffers.push_back(std::move(owned));
        idle = mBuffersInUse == 0;
    }
    // Started only after mMutex is released: clearAfterIdleTime takes mClearMutex first and mMutex
    // second, and nesting them the other way round here could deadlock.
    if (idle) startDeferredClearing();
}

int64_t MediaBufferPoolImpl::buffersInUse() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mBuffersInUse;
}

size_t MediaBufferPoolImpl::idleBuffers() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mFreeBuffers.size();
}

void MediaBufferPoolImpl::cancelClearing() {
    {
        std::lock_guard<std::mutex> guard(mClearMutex);
        ++mClearGeneration;
    }
    mClearCondition.notify_all();
}

void MediaBufferPoolImpl::startDeferredClearing() {
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(mClearMutex);
        generation = ++mClearGeneration;
    }
    mClearCondition.notify_all();
    // The thread gets a weak reference, so a pool already gone when it starts is simply left
    // alone.
    std::weak_ptr<MediaBufferPoolImpl> weak = shared_from_this();
    std::thread clearing([weak, generation] {
        if (auto pool = weak.lock()) pool->clearAfterIdleTime(generation);
    });
    utils::ThreadUtil::setThreadName(clearing, kClearingThreadName);
    clearing.detach();
}

void MediaBufferPoolImpl::clearAfterIdleTime(uint64_t generation) {
    std::unique_lock<std::mutex> clearLock(mClearMutex);
    const bool cancelled = EngineClock::get()->waitFor(mClearCondition, clearLock, kIdleTimeBeforeClearing,
                                                       [&] { return mClearGeneration != generation; });
    if (cancelled) return;
    // mClearMutex is still held, so an obtain that begins now waits in cancelClearing until the
    // list is emptied. One that had cancelled just before this wait began may have taken a buffer
    // since, hence the new look at the count.
    std::lock_guard<std::mutex> guard(mMutex);
    if (mBuffersInUse == 0) {
        clearLocked();
        return;
    }
    LogEntry::log(LogLevel::WARNING, LogEntry(kComponent, kEvent)
                                         .kv("reason", "deferredClearingOfNonEmptyPool")
                                         .kv("buffersInUse", mBuffersInUse));
}

// The caller holds mMutex. Only idle buffers are freed here; those still in use belong to their
// shared pointers.
void MediaBufferPoolImpl::clearLocked() {
    if (mBuffersInUse != 0) {
        LogEntry::log(LogLevel::ERROR, LogEntry(kComponent, kEvent)
                                           .kv("reason", "memoryLeakDetected")
                                           .kv("buffersNotReleased", mBuffersInUse));
    }
    mFreeBuffers.clear();
    LogEntry::log(LogLevel::INFO, LogEntry(kComponent, kEvent).kv("reason", "frameBufferPoolCleared"));
}

MediaFramePool::MediaFramePool() : mPool(MediaBufferPoolImpl::create()) {}
MediaFramePool::~MediaFramePool() = default;

MediaFramePtr MediaFramePool::obtainFrameImpl(uint32_t size, MediaDescriptorPtr descriptor) {
    // The frame and its control block share one allocation from the same cache that serves the
    // control block of its buffer.
    return std::allocate_shared<MediaFrame>(RecyclingAllocator<MediaFrame>(mPool->blocks()), std::move(descriptor),
                                            mPool->obtain(size));
}

}  // namespace lyrant
