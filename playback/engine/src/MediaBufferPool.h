// The byte-buffer pool behind MediaFramePool (internal).
#ifndef LYRANT_SRC_MEDIA_BUFFER_POOL_H
#define LYRANT_SRC_MEDIA_BUFFER_POOL_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace lyrant {

class MediaBufferPoolImpl;

// Memory blocks of the shared pointers' control blocks of pooled frames and
// buffers, kept for reuse once freed, so that a frame obtained in steady
// playback allocates nothing. Blocks are grouped by size; the cache goes
// with the last block handed out (every allocator copy keeps it).
class BlockCache {
public:
    BlockCache() = default;
    ~BlockCache();
    BlockCache(const BlockCache &) = delete;
    BlockCache &operator=(const BlockCache &) = delete;

    void *take(size_t size);
    void give(void *block, size_t size);

private:
    std::mutex mMutex;
    std::vector<std::pair<size_t, std::vector<void *>>> mFree;
};

template <typename T>
class RecyclingAllocator {
public:
    using value_type = T;

    explicit RecyclingAllocator(std::shared_ptr<BlockCache> cache) : mCache(std::move(cache)) {}
    template <typename U>
    RecyclingAllocator(const RecyclingAllocator<U> &other) : mCache(other.cache()) {}

    T *allocate(size_t n) {
        if (n != 1) return static_cast<T *>(::operator new(n * sizeof(T)));
        return static_cast<T *>(mCache->take(sizeof(T)));
    }
    void deallocate(T *p, size_t n) {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        mCache->give(p, sizeof(T));
    }
    const std::shared_ptr<BlockCache> &cache() const { return mCache; }
    template <typename U>
    bool operator==(const RecyclingAllocator<U> &other) const {
        return mCache == other.cache();
    }
    template <typename U>
    bool operator!=(const RecyclingAllocator<U> &other) const {
        return mCache != other.cache();
    }

private:
    std::shared_ptr<BlockCache> mCache;
};

// Deleter of every pooled vector: gives it back to its pool (which it keeps
// alive), or deletes an unpooled one.
class MediaBufferDeleter {
public:
    explicit MediaBufferDeleter(std::shared_ptr<MediaBufferPoolImpl> pool) : mPool(std::move(pool)) {}
    void operator()(std::vector<uint8_t> *buffer) const;

private:
    std::shared_ptr<MediaBufferPoolImpl> mPool;
};

class MediaBufferPoolImpl : public std::enable_shared_from_this<MediaBufferPoolImpl> {
public:
    static std::shared_ptr<MediaBufferPoolImpl> create();
    ~MediaBufferPoolImpl();
    MediaBufferPoolImpl(const MediaBufferPoolImpl &) = delete;
    MediaBufferPoolImpl &operator=(const MediaBufferPoolImpl &) = delete;

    // A buffer of `size` bytes, the first idle one when there is one.
    std::shared_ptr<std::vector<uint8_t>> obtain(uint32_t size);
    // Takes a buffer back (the deleter's step).
    void giveBack(std::vector<uint8_t> *buffer);

    int64_t buffersInUse() const;
    size_t idleBuffers() const;
    const std::shared_ptr<BlockCache> &blocks() const { return mBlocks; }

private:
    MediaBufferPoolImpl() = default;
    // Ends a waiting clearing thread.
    void cancelClearing();
    void startDeferredClearing();
    void clearAfterIdleTime(uint64_t generation);
    void clearLocked();

    mutable std::mutex mMutex;
    // Taken from the back: a vector, so that giving back allocates nothing.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> mFreeBuffers;
    const std::shared_ptr<BlockCache> mBlocks = std::make_shared<BlockCache>();
    int64_t mBuffersInUse = 0;
    std::mutex mClearMutex;
    std::condition_variable_any mClearCondition;
    // Raised by every cancelling event; a clearing thread ends when it moves.
    uint64_t mClearGeneration = 0;
};

}  // namespace lyrant

#endif
