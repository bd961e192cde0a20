// The byte buffer between a media sink's writer and the demuxer's reader:
// pooled segments, watermark hysteresis turned into rate instructions, and
// a factory that hands released buffers out again.
#ifndef MEDIA_BUFFERS_FETCHER_BUFFER_H
#define MEDIA_BUFFERS_FETCHER_BUFFER_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lyrant_media_export.h"
#include "media/buffers/RateModeMonitor.h"

namespace Media {
namespace FetcherQueue {

// (a × b) / 8 in unsigned 32 bits: bytes for a bitrate over seconds.
LYRANT_MEDIA_EXPORT uint32_t bytesNeeded(uint32_t a, uint32_t b);

class LYRANT_MEDIA_EXPORT FetcherBuffer : public RateModeMonitor::RateModeObserver {
public:
    using FetcherRateMode = FetcherQueueInterface::FetcherRateMode;
    static constexpr uint32_t kMaximumSize = 15007744;
    static constexpr uint32_t kMinimumSegments = 3;

    // Throws std::runtime_error("Size is zero") for a size of 0.
    FetcherBuffer(std::shared_ptr<SharedBufferSegmentPool> pool, uint32_t size);
    ~FetcherBuffer() override;

    void onPriorityChange(RateModeMonitor::Priority priority, FetcherRateMode mode) override;
    virtual void setFetcherObserver(std::weak_ptr<FetcherQueueInterface::Observer> observer);
    virtual void setMetricsInfo(const std::string &id, const std::string &name);
    virtual void setFetcherModeCallback(const FetcherQueueInterface::FetcherModeCallback &callback);
    virtual uint32_t write(const unsigned char *data, uint32_t count, int &error);
    virtual uint32_t read(unsigned char *destination, uint32_t capacity, int &error);
    virtual bool adjustCapacity(uint32_t bufferTimeSec, uint32_t bitrate);
    virtual void doneWriting();
    virtual void reset(uint32_t size);
    virtual uint32_t getSize() const { return mSize; }

    void setFetcherMode(FetcherRateMode mode, const std::string &reason) const;
    unsigned getWatermarkLevel(uint32_t bytes, bool rising) const;
    uint32_t lowWatermark() const { return mLow; }
    uint32_t mediumWatermark() const { return mMedium; }
    uint32_t highWatermark() const { return mHigh; }
    uint32_t bytesOnHand() const { return mBytesOnHand; }

private:
    uint32_t constrainSize(uint32_t size) const;
    void reportSizeMetric(uint32_t size) const;
    void initWatermarks();
    bool watermarkTransition(bool rising, FetcherRateMode &mode);
    void checkRateMode(bool rising, const char *reason, bool onlyOnTransition);
    void callMode(FetcherRateMode mode, const std::string &reason) const;
    // Adds `delta` (negative: takes) to the bytes on hand; under the lock.
    void changeBytesOnHand(int64_t delta);
    // Waits (releasing the lock) until no write (writes) and no read (reads)
    // is being copied.
    void waitForCopies(Common::TrackedGuard &guard, bool writes, bool reads);
    // Watches for `target` bytes a few turns with the lock released; true
    // once they (or the end of writing) came.
    bool awaitWithoutSleep(Common::TrackedGuard &guard, uint32_t target);

    std::shared_ptr<SharedBufferSegmentPool> mPool;
    std::weak_ptr<FetcherQueueInterface::Observer> mObserver;
    std::string mId;
    std::string mName;
    std::atomic<uint32_t> mSize{0};
    uint32_t mLow = 0, mMedium = 0, mHigh = 0;
    FetcherQueueInterface::FetcherModeCallback mCallback;
    mutable std::mutex mCallbackMutex;
    std::atomic<int32_t> mCurrentMode{FetcherQueueInterface::Full};
    std::atomic<uint32_t> mBytesOnHand{0};
    std::atomic<uint32_t> mLastWatermarkBytes{0};
    DynamicChainedBuffer mStorage;
    Common::TrackedMutex mQueueMutex{"mQueueMutex"};
    std::condition_variable_any mDataAvailable;
    std::atomic<bool> mDoneWriting{false};
    // A write's or a read's bytes are being copied with the lock released;
    // mCopyDone tells when one ends.
    bool mWriting = false;
    bool mReading = false;
    std::condition_variable_any mCopyDone;
    // Threads waiting on mCopyDone and on mDataAvailable: nobody is woken
    // (a system call) when nobody waits.
    int mCopyWaiters = 0;
    int mReadWaiters = 0;
    uint32_t mReadTarget = 0;  // the bytes the waiting reader waits for
};

class LYRANT_MEDIA_EXPORT FetcherBufferFactory {
public:
    explicit FetcherBufferFactory(std::shared_ptr<SharedBufferSegmentPool> pool);
    std::shared_ptr<FetcherBuffer> obtain(uint32_t a, uint32_t b);
    void release(std::shared_ptr<FetcherBuffer> &buffer);
    void clear();
    size_t getPoolSize();

private:
    std::shared_ptr<SharedBufferSegmentPool> mPool;
    std::vector<std::shared_ptr<FetcherBuffer>> mAvailable;
    Common::TrackedMutex mAvailableMutex{"mAvailableMutex"};
};

}  // namespace FetcherQueue
}  // namespace Media

#endif
