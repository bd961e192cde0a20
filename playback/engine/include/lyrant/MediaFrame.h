// One media frame (encoded access unit or decoded PCM) and the small
// interfaces along which frames travel. Interfaces follow the non-virtual
// pattern: a public operation forwards to a protected "...Impl" one.
#ifndef LYRANT_MEDIA_FRAME_H
#define LYRANT_MEDIA_FRAME_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "lyrant/MediaDescriptor.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT MediaFrame {
public:
    // An empty descriptor becomes a default MediaDescriptor, an empty
    // buffer a new empty vector.
    MediaFrame(std::shared_ptr<MediaDescriptor> descriptor, std::shared_ptr<std::vector<uint8_t>> buffer);
    virtual ~MediaFrame();

    virtual int64_t getTimestampNs() const;
    virtual void setTimestampNs(int64_t timestampNs);
    virtual int64_t getDurationNs() const;
    virtual void setDurationNs(int64_t durationNs);
    virtual std::shared_ptr<std::vector<uint8_t>> getBuffer() const;
    virtual std::shared_ptr<MediaDescriptor> getDescriptor() const;

protected:
    std::shared_ptr<std::vector<uint8_t>> buffer;
    std::shared_ptr<MediaDescriptor> descriptor;
    int64_t timestampNs = 0;
    int64_t durationNs = 0;
};

using MediaFramePtr = std::shared_ptr<MediaFrame>;
using MediaDescriptorPtr = std::shared_ptr<MediaDescriptor>;

template <typename F>
class LYRANT_EXPORT FrameConsumerInterface {
public:
    virtual ~FrameConsumerInterface() = default;
    // 0: accepted.
    int putFrame(F frame) { return putFrameImpl(std::move(frame)); }

protected:
    virtual int putFrameImpl(F frame) = 0;
};

template <typename F>
class LYRANT_EXPORT FrameSourceInterface {
public:
    virtual ~FrameSourceInterface() = default;
    // The status's meaning is each source's own.
    int getNextFrame(F &out) { return getNextFrameImpl(out); }

protected:
    virtual int getNextFrameImpl(F &out) = 0;
};

template <typename F, typename D>
class LYRANT_EXPORT FramePoolInterface {
public:
    virtual ~FramePoolInterface() = default;
    // A frame whose buffer holds exactly `size` bytes.
    F obtainFrame(uint32_t size, D descriptor) { return obtainFrameImpl(size, std::move(descriptor)); }

protected:
    virtual F obtainFrameImpl(uint32_t size, D descriptor) = 0;
};

template <typename F, typename D>
class LYRANT_EXPORT FrameQueueInterface : public FrameConsumerInterface<F>,
                                          public FrameSourceInterface<F>,
                                          public FramePoolInterface<F, D> {
public:
    uint32_t size() const { return sizeImpl(); }
    std::chrono::nanoseconds durationNs() const { return durationNsImpl(); }
    void setMaxBufferTime(std::chrono::milliseconds maxBufferTime) { setMaxBufferTimeImpl(maxBufferTime); }
    void flush() { flushImpl(); }

protected:
    virtual uint32_t sizeImpl() const = 0;
    virtual std::chrono::nanoseconds durationNsImpl() const = 0;
    virtual void setMaxBufferTimeImpl(std::chrono::milliseconds maxBufferTime) = 0;
    virtual void flushImpl() = 0;
};

// A consumer that hands each frame to a function (0 without one).
template <typename F>
class LYRANT_EXPORT FrameConsumerCallback : public FrameConsumerInterface<F> {
public:
    explicit FrameConsumerCallback(std::function<int(F)> function) : mFunction(std::move(function)) {}

protected:
    int putFrameImpl(F frame) override { return mFunction ? mFunction(std::move(frame)) : 0; }

private:
    std::function<int(F)> mFunction;
};

using MediaFramePoolInterface = FramePoolInterface<MediaFramePtr, MediaDescriptorPtr>;
using MediaFrameSourceInterface = FrameSourceInterface<MediaFramePtr>;
using MediaFrameConsumerInterface = FrameConsumerInterface<MediaFramePtr>;

// The frame source an elementary-stream fetcher hands out: frames, and a
// seek of its own (refused unless the source offers one).
class LYRANT_EXPORT ElementaryStreamFrameSource : public MediaFrameSourceInterface {
public:
    // false: the seek failed.
    bool seek(int64_t targetMs) { return seekImpl(targetMs); }

protected:
    virtual bool seekImpl(int64_t targetMs);
};

}  // namespace lyrant

#endif
