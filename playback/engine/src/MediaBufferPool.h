// The byte-buffer pool behind MediaFramePool (internal).
#ifndef LYRANT_SRC_MEDIA_BUFFER_POOL_H
#define LYRANT_SRC_MEDIA_BUFFER_POOL_H

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace lyrant {

class MediaBufferPoolImpl;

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

private:
    MediaBufferPoolImpl() = default;
    // Ends a waiting clearing thread.
    void cancelClearing();
    void startDeferredClearing();
    void clearAfterIdleTime(uint64_t generation);
    void clearLocked();

    mutable std::mutex mMutex;
    std::list<std::unique_ptr<std::vector<uint8_t>>> mFreeBuffers;
    int64_t mBuffersInUse = 0;
    std::mutex mClearMutex;
    std::condition_variable_any mClearCondition;
    // Raised by every cancelling event; a clearing thread ends when it moves.
    uint64_t mClearGeneration = 0;
};

}  // namespace lyrant

#endif
