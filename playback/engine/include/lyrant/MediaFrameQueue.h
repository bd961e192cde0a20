// Frames in order, bounded by their playing time: a producer that takes its
// frames from the queue is held back while more than the maximum is queued.
// An empty frame pointer is a valid element (the end-of-stream marker).
#ifndef LYRANT_MEDIA_FRAME_QUEUE_H
#define LYRANT_MEDIA_FRAME_QUEUE_H

#include <condition_variable>
#include <list>
#include <mutex>

#include "lyrant/MediaFrame.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT MediaFrameQueue : public FrameQueueInterface<MediaFramePtr, MediaDescriptorPtr> {
public:
    // getNextFrame's results.
    static constexpr int FRAME = 0;
    static constexpr int END_MARKER = 1;

    // Without a pool the queue makes a private one.
    MediaFrameQueue(std::chrono::milliseconds maxBufferTime, std::shared_ptr<MediaFramePoolInterface> pool);
    ~MediaFrameQueue() override;
    MediaFrameQueue(const MediaFrameQueue &) = delete;
    MediaFrameQueue &operator=(const MediaFrameQueue &) = delete;

protected:
    int putFrameImpl(MediaFramePtr frame) override;
    // Blocks while the queue is empty.
    int getNextFrameImpl(MediaFramePtr &out) override;
    // Waits once for room when more than the maximum is queued.
    MediaFramePtr obtainFrameImpl(uint32_t size, MediaDescriptorPtr descriptor) override;
    uint32_t sizeImpl() const override;
    std::chrono::nanoseconds durationNsImpl() const override;
    void setMaxBufferTimeImpl(std::chrono::milliseconds maxBufferTime) override;
    void flushImpl() override;

private:
    std::list<MediaFramePtr> mFrames;
    mutable std::mutex mMutex;
    std::condition_variable mFrameAvailable;
    std::condition_variable mRoomAvailable;
    uint64_t mBufferedNs = 0;
    uint64_t mMaxBufferTimeNs;
    std::shared_ptr<MediaFramePoolInterface> mPool;
};

}  // namespace lyrant

#endif
