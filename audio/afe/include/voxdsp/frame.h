// Frames: the sample matrices every block of the front end exchanges.
// Time-domain frames hold floats (the service also hands 16- and 32-bit
// integer frames of the same layout); sub-band frames hold groups of four
// complex bins (vcplx), bin k in lane k mod 4 of value k / 4.
#ifndef VOXDSP_FRAME_H
#define VOXDSP_FRAME_H

#include <cstdint>
#include <cstring>
#include <utility>

#include "voxdsp/aligned_buffer.h"

namespace voxdsp {

// Four complex values: four real parts, then four imaginary parts.
struct alignas(16) vcplx {
    float re[4];
    float im[4];
};
static_assert(sizeof(vcplx) == 32, "vcplx is 32 bytes");

constexpr size_t kFrameAlignment = 16;
constexpr int32_t kBinsPerVcplx = 4;

template <typename T>
class Frame {
public:
    // An empty frame: no channels, no storage.
    Frame() = default;
    // channels × capacity elements; owned storage is zero-filled and 16-byte aligned.
    Frame(int32_t channelCount, int32_t capacityPerChannel, int32_t interleavedFlag = 0, bool owns = true)
        : channels(channelCount), capacity(capacityPerChannel),
          total(static_cast<int32_t>(static_cast<int64_t>(channelCount) * capacityPerChannel)),
          length(capacityPerChannel), interleaved(interleavedFlag), ownsData(owns) {
        if (ownsData) data = static_cast<T *>(afeAlignedAlloc(storageBytes(channels, capacity), kFrameAlignment));
    }
    // A view into `source` starting `offset` elements into each channel's
    // storage, `viewLength` elements long; it never frees what it points at.
    static Frame view(const Frame &source, int32_t offset, int32_t viewLength) {
        Frame v;
        v.channels = source.channels;
        v.capacity = source.capacity;
        v.total = source.total;
        v.interleaved = source.interleaved;
        v.ownsData = false;
        v.data = source.data + offset;
        v.length = viewLength;
        return v;
    }
    virtual ~Frame() { release(); }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
    Frame(Frame &&other) noexcept { *this = std::move(other); }
    Frame &operator=(Frame &&other) noexcept {
        if (this == &other) return *this;
        release();
        channels = other.channels;
        capacity = other.capacity;
        total = other.total;
        length = other.length;
        interleaved = other.interleaved;
        ownsData = std::exchange(other.ownsData, false);
        data = std::exchange(other.data, nullptr);
        return *this;
    }

    T &at(int32_t channel, int32_t index) { return data[offsetOf(channel, index)]; }
    const T &at(int32_t channel, int32_t index) const { return data[offsetOf(channel, index)]; }

    // Copies `count` elements of every destination channel from `source`
    // (same channel) at `sourceOffset` to `destinationOffset`. Only
    // channel-major destinations are handled; others stay unchanged.
    void copyBlock(const Frame &source, int32_t sourceOffset, int32_t destinationOffset, int32_t count) {
        if (interleaved != 0 || channels <= 0) return;
        for (int32_t c = 0; c < channels; ++c)
            std::memmove(data + c * capacity + destinationOffset, source.data + c * source.capacity + sourceOffset,
                         static_cast<size_t>(count) * sizeof(T));
    }

    // Copies one whole channel (capacity elements) between frames of the
    // same capacity and layout.
    void copyChannel(const Frame &source, int32_t sourceChannel, int32_t destinationChannel) {
        if (interleaved == 0 && source.interleaved == 0) {
            std::memmove(data + destinationChannel * capacity, source.data + sourceChannel * source.capacity,
                         static_cast<size_t>(capacity) * sizeof(T));
            return;
        }
        for (int32_t j = 0; j < capacity; ++j) at(destinationChannel, j) = source.at(sourceChannel, j);
    }

    int32_t channels = 0;
    int32_t capacity = 0;
    int32_t total = 0;
    int32_t length = 0;
    int32_t interleaved = 0;
    bool ownsData = false;
    T *data = nullptr;

private:
    static int64_t storageBytes(int32_t channelCount, int32_t capacityPerChannel) {
        return static_cast<int64_t>(channelCount) * capacityPerChannel * static_cast<int64_t>(sizeof(T));
    }
    int32_t offsetOf(int32_t channel, int32_t index) const {
        return interleaved ? channel + index * channels : channel * capacity + index;
    }
    void release() {
        if (ownsData) afeAlignedFree(data);
        data = nullptr;
        ownsData = false;
    }
};

// In-place mono mix of a float frame: below `length`, every channel's
// element becomes the mean over the channels.
inline void averageChannels(Frame<float> &frame) {
    if (frame.channels <= 1) return;
    for (int32_t j = 0; j < frame.length; ++j) {
        float sum = 0.0f;
        for (int32_t c = 0; c < frame.channels; ++c) sum += frame.at(c, j);
        float mean = sum / static_cast<float>(frame.channels);
        for (int32_t c = 0; c < frame.channels; ++c) frame.at(c, j) = mean;
    }
}

// One channel of a planar frame as a frame of its own (no copy).
inline Frame<float> channelView(const Frame<float> &frame, int32_t channel) {
    Frame<float> view;
    view.channels = 1;
    view.capacity = frame.capacity;
    view.total = frame.capacity;
    view.length = frame.length;
    view.data = frame.data + channel * frame.capacity;
    return view;
}

// A sub-band frame of `bins` complex bins per channel (bins a multiple of 4),
// element-major so the values of all channels for one group lie together.
class SBFrame : public Frame<vcplx> {
public:
    SBFrame() { ownsData = true; }
    SBFrame(int32_t channelCount, int32_t bins) : Frame<vcplx>(channelCount, bins / kBinsPerVcplx, 1, true) {}

    // Sizes an empty frame: channelCount × bands/4 groups, group-major, zeroed.
    void init(int32_t channelCount, int32_t bands) { *this = SBFrame(channelCount, bands); }

    // Σ re² + im² of bands first … end − 1 of `channel`, in increasing band
    // order; 0 for an empty range.
    float bandEnergy(int32_t channel, int32_t first, int32_t end) const {
        float sum = 0.0f;
        for (int32_t b = first; b < end; ++b) {
            const vcplx &v = at(channel, b / kBinsPerVcplx);
            const int32_t lane = b % kBinsPerVcplx;
            sum += v.re[lane] * v.re[lane] + v.im[lane] * v.im[lane];
        }
        return sum;
    }

    // this(c, g) = a(c, g) − b(c, g) over this frame's channels and groups,
    // each frame addressed with its own organisation; may alias a or b.
    void subtract(const Frame<vcplx> &a, const Frame<vcplx> &b) {
        for (int32_t c = 0; c < channels; ++c) {
            for (int32_t g = 0; g < capacity; ++g) {
                const vcplx &x = a.at(c, g);
                const vcplx &y = b.at(c, g);
                vcplx &d = at(c, g);
                for (int32_t lane = 0; lane < kBinsPerVcplx; ++lane) {
                    d.re[lane] = x.re[lane] - y.re[lane];
                    d.im[lane] = x.im[lane] - y.im[lane];
                }
            }
        }
    }
};

// Owned aligned arrays of complex pairs (8 bytes each) and of vcplx values.
struct ComplexBuffer {
    ComplexBuffer() = default;
    ~ComplexBuffer() { afeAlignedFree(data); }
    ComplexBuffer(const ComplexBuffer &) = delete;
    ComplexBuffer &operator=(const ComplexBuffer &) = delete;
    void resizeComplexBuffer(int32_t newCount, size_t alignment) {
        afeAlignedFree(data);
        data = static_cast<float *>(afeAlignedAlloc(static_cast<int64_t>(newCount) * 8, alignment));
        count = newCount;
    }
    float *data = nullptr;  // re, im pairs
    int32_t count = 0;
};

struct VcplxBuffer {
    VcplxBuffer() = default;
    ~VcplxBuffer() { afeAlignedFree(data); }
    VcplxBuffer(const VcplxBuffer &) = delete;
    VcplxBuffer &operator=(const VcplxBuffer &) = delete;
    void resizeVcplxBuffer(int32_t newCount, size_t alignment) {
        afeAlignedFree(data);
        data = static_cast<vcplx *>(afeAlignedAlloc(static_cast<int64_t>(newCount) * sizeof(vcplx), alignment));
        count = newCount;
    }
    vcplx *data = nullptr;
    int32_t count = 0;
};

}  // namespace voxdsp

#endif
