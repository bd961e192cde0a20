// The hand-over of decoded PCM from a track's decoder to its renderer:
// filled buffers in playing order, bounded by their total playing time, and
// empty buffers recycled so that steady playback allocates nothing.
#ifndef LYRANT_BUFFER_QUEUE_H
#define LYRANT_BUFFER_QUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "lyrant/MediaFrame.h"
#include "lyrant/PcmBuffer.h"
#include "lyrant/TracedTimedMutex.h"
#include "lyrant_export.h"

namespace lyrant {

// The producer's side.
class LYRANT_EXPORT PcmBufferQueue {
public:
    virtual ~PcmBufferQueue() = default;
    virtual std::shared_ptr<PcmBuffer> obtainBuffer(uint32_t size) = 0;
    virtual void pushBuffer(std::shared_ptr<PcmBuffer> buffer) = 0;
    virtual void releaseBuffer(std::shared_ptr<PcmBuffer> buffer) = 0;
};

class LYRANT_EXPORT BufferQueue : public PcmBufferQueue {
public:
    BufferQueue(int64_t maxBufferTimeMs, uint32_t initialCount);
    ~BufferQueue() override;
    BufferQueue(const BufferQueue &) = delete;
    BufferQueue &operator=(const BufferQueue &) = delete;

    // An empty buffer with at least `size` bytes. Waits, with no limit,
    // while every buffer is in use and the queued time is at the maximum.
    std::shared_ptr<PcmBuffer> obtainBuffer(uint32_t size) override;
    // Appends a filled buffer (a null entry too).
    void pushBuffer(std::shared_ptr<PcmBuffer> buffer) override;
    // Called on the pushing thread after every push. Set before anything
    // is pushed (it is read without a lock).
    void setPushListener(std::function<void()> listener) { mPushListener = std::move(listener); }
    // Returns an empty buffer for reuse.
    void releaseBuffer(std::shared_ptr<PcmBuffer> buffer) override;
    virtual std::shared_ptr<PcmBuffer> createBuffer(uint32_t size);
    virtual void resizeBuffer(const std::shared_ptr<PcmBuffer> &buffer, uint32_t size);

    // The next filled buffer; waits, with no limit, while there is none.
    std::shared_ptr<PcmBuffer> pop();
    // The next filled entry (a null one too) if there is one; never waits.
    bool tryPop(std::shared_ptr<PcmBuffer> &out);
    // Moves every filled buffer back to the available ones.
    void flush();
    uint32_t size();
    int64_t durationNs();
    uint32_t bufferedData();
    void setMaxBufferTime(int64_t maxBufferTimeMs);

protected:
    // For a derived queue's constructor: buffers it makes itself.
    void addAvailable(std::shared_ptr<PcmBuffer> buffer);

private:
    static std::shared_ptr<PcmBuffer> newPlainBuffer();
    int64_t takeDuration(const std::shared_ptr<PcmBuffer> &buffer, const char *event);

    // Neither container allocates per buffer in steady playback (the deque
    // one block per 32 entries or so).
    std::deque<std::shared_ptr<PcmBuffer>> mQueue;
    TracedTimedMutex mQueueMutex;
    std::function<void()> mPushListener;
    std::condition_variable_any mQueueCondition;
    std::deque<std::shared_ptr<PcmBuffer>> mAvailable;
    TracedTimedMutex mAvailMutex;
    std::condition_variable_any mAvailCondition;
    std::atomic<int64_t> mTotalDurationNs{0};
    int64_t mMaxBufferTimeNs;
};

// Buffers whose memory comes from media frames of a frame pool: a released
// buffer keeps no memory until it is obtained again.
class LYRANT_EXPORT BufferQueuePooled : public BufferQueue {
public:
    BufferQueuePooled(int64_t maxBufferTimeMs, std::shared_ptr<MediaFramePoolInterface> pool, uint32_t initialCount);
    ~BufferQueuePooled() override;

    void releaseBuffer(std::shared_ptr<PcmBuffer> buffer) override;
    std::shared_ptr<PcmBuffer> createBuffer(uint32_t size) override;
    void resizeBuffer(const std::shared_ptr<PcmBuffer> &buffer, uint32_t size) override;

private:
    MediaFramePtr obtainFrame(uint32_t size);

    std::shared_ptr<MediaFramePoolInterface> mPool;
    // One descriptor for every frame obtained (a frame without one would
    // make its own).
    const std::shared_ptr<MediaDescriptor> mDescriptor = std::make_shared<MediaDescriptor>();
};

}  // namespace lyrant

#endif
