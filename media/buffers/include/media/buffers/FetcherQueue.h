// The buffering layer's rate vocabulary and the fixed-size fetcher queue:
// a bounded byte store between one writer and one reader whose fill level
// becomes a rate instruction for the writer.
#ifndef MEDIA_BUFFERS_FETCHER_QUEUE_H
#define MEDIA_BUFFERS_FETCHER_QUEUE_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lyrant_media_export.h"
#include "media/buffers/ChainedBuffers.h"
#include "media/common/TrackedLock.h"

namespace Media {
namespace FetcherQueue {

class LYRANT_MEDIA_EXPORT FetcherQueueInterface {
public:
    // Unchanged is no rate of its own: the watermark tables in FetcherBuffer use it for a level at
    // which no instruction goes out, and onPriorityChange takes it as a request to work the rate
    // out from the buffer's own state.
    enum FetcherRateMode : int32_t { Halt = 0, Trickle = 1, Full = 2, Unchanged = 3 };
    using FetcherModeCallback = std::function<void(FetcherRateMode, const std::string &)>;

    class Observer {
    public:
        virtual ~Observer() = default;
        // FetcherBuffer::read calls this with whole milliseconds, at least 1, after a wait that
        // ended because its condition was met. The queue lock is held during the call, so a slow
        // observer also holds up the writer's next commit.
        virtual void onReadBlocked(int64_t milliseconds) = 0;
        virtual void onRateModeChange(FetcherRateMode previous, FetcherRateMode current) = 0;
    };

    virtual ~FetcherQueueInterface() = default;
    // Registering an observer does not keep it alive. The weak pointer has to be locked for each
    // use, and FetcherBuffer skips an observer that is gone.
    virtual void setFetcherObserver(std::weak_ptr<Observer> observer) = 0;
    virtual void setFetcherModeCallback(const FetcherModeCallback &callback) = 0;
    virtual uint32_t write(const unsigned char *data, uint32_t count) = 0;
    virtual void doneWriting() = 0;
    virtual uint32_t read(unsigned char *destination, uint32_t capacity) = 0;
    virtual void reset() = 0;

    // Throws std::runtime_error for inconsistent watermarks or a zero size.
    static std::shared_ptr<FetcherQueueInterface> create(uint32_t low, uint32_t medium, uint32_t high, uint32_t size);
    static const char *fetcherRateToString(FetcherRateMode mode);
};

class LYRANT_MEDIA_EXPORT FetcherQueue : public FetcherQueueInterface {
public:
    FetcherQueue(uint32_t low, uint32_t medium, uint32_t high, uint32_t size);

    void setFetcherObserver(std::weak_ptr<Observer> observer) override { mObserver = std::move(observer); }
    void setFetcherModeCallback(const FetcherModeCallback &callback) override { mCallback = callback; }
    void setFetcherMode(FetcherRateMode mode, const std::string &reason) const;
    uint32_t write(const unsigned char *data, uint32_t count) override;
    void doneWriting() override;
    uint32_t read(unsigned char *destination, uint32_t capacity) override;
    void reset() override;

private:
    bool crossedWatermark();
    void report(const char *event, FetcherRateMode mode, const char *reason, uint32_t lastBytes);

    // Fixed for the life of the queue: other watermarks need a new object.
    const uint32_t mLow, mMedium, mHigh;
    FetcherModeCallback mCallback;
    uint32_t mBytesOnHand = 0;
    uint32_t mLastWatermarkBytes = 0;
    std::unique_ptr<SimpleRingBuffer> mRing;
    Common::TrackedMutex mQueueMutex{"mQueueMutex"};
    // The _any variant is needed because the queue lock is a TrackedMutex; std::condition_variable
    // works only with a unique_lock on a std::mutex.
    std::condition_variable_any mDataAvailable;
    bool mDoneWriting = false;
    std::weak_ptr<Observer> mObserver;
};

}  // namespace FetcherQueue
}  // namespace Media

#endif
