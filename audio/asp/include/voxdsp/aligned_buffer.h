// Aligned, zero-filled storage of the configuration records, frames and
// blocks. An allocation that cannot be satisfied ends the process: the audio
// path has no way to continue without its buffers.
#ifndef VOXDSP_ALIGNED_BUFFER_H
#define VOXDSP_ALIGNED_BUFFER_H

#include <cstddef>
#include <cstdint>

#include "voxdsp_export.h"

namespace voxdsp {

// Zero-filled block of `bytes` with `alignment`. Sizes that do not fit in
// 32 bits, like a failed allocation, log "Fatal : couldn't allocate %ld
// bytes\n" and end the process with exit code 1; the result is never null.
VOXDSP_API void *afeAlignedAlloc(int64_t bytes, size_t alignment);
VOXDSP_API void afeAlignedFree(void *block);

// The most storage one block may be given from the counts of "AFE.cfg":
// 256 MiB, far beyond any tuning of the device. A block whose counts ask
// for more (an FFT of 1e12 points, a tail of 1e8 samples) ends the process
// when it is built, before anything is sized from them, with the line and
// exit code of a failed allocation of that many bytes.
constexpr double kMaxBlockBytes = 268435456.0;
VOXDSP_API void afeRequireBlockBytes(double bytes);

// Owned array of 32-bit elements (floats, or ints for index lists).
class VOXDSP_API AlignedBuffer {
public:
    AlignedBuffer() = default;
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer &) = delete;
    AlignedBuffer &operator=(const AlignedBuffer &) = delete;
    AlignedBuffer(AlignedBuffer &&other) noexcept;
    AlignedBuffer &operator=(AlignedBuffer &&other) noexcept;

    // Frees the old storage and allocates `count` zeroed elements.
    void resize(int32_t count, size_t alignment);
    void release();

    float *floats() { return static_cast<float *>(data); }
    const float *floats() const { return static_cast<const float *>(data); }
    int32_t *ints() { return static_cast<int32_t *>(data); }
    const int32_t *ints() const { return static_cast<const int32_t *>(data); }
    float &operator[](int32_t i) { return floats()[i]; }
    float operator[](int32_t i) const { return floats()[i]; }

    void *data = nullptr;
    int32_t count = 0;
    bool owns = true;
};

// The front end's name for the same buffer.
using AlignedFloatBuffer = AlignedBuffer;

// Owned array of bytes (boolean arrays).
class VOXDSP_API AlignedByteBuffer {
public:
    AlignedByteBuffer() = default;
    ~AlignedByteBuffer();
    AlignedByteBuffer(const AlignedByteBuffer &) = delete;
    AlignedByteBuffer &operator=(const AlignedByteBuffer &) = delete;

    void resize(int32_t count, size_t alignment);
    void release();
    uint8_t &operator[](int32_t i) { return data[i]; }
    uint8_t operator[](int32_t i) const { return data[i]; }

    uint8_t *data = nullptr;
    int32_t count = 0;
    bool owns = true;
};

// Owned array of buffers, each starting empty and owning.
class VOXDSP_API AlignedBufferArray {
public:
    AlignedBufferArray() = default;
    ~AlignedBufferArray();
    AlignedBufferArray(const AlignedBufferArray &) = delete;
    AlignedBufferArray &operator=(const AlignedBufferArray &) = delete;

    // Frees every owning entry and makes `count` empty entries.
    void resize(int32_t count, size_t alignment);
    void release();
    AlignedBuffer &operator[](int32_t i) { return entries[i]; }
    const AlignedBuffer &operator[](int32_t i) const { return entries[i]; }

    static constexpr int32_t kElementSize = 12;  // size of one entry on the device
    int32_t elementSize = kElementSize;
    int32_t count = 0;
    AlignedBuffer *entries = nullptr;
};

}  // namespace voxdsp

#endif
