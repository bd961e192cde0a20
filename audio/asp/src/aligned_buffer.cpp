/*
 * Hands out zeroed, aligned blocks and wraps them in buffers that free what they own. A request
 * that is out of range or cannot be met logs a message and ends the process, so callers need not
 * test for null. Each resize() releases the old block first, so earlier contents are lost.
 */
#include "voxdsp/aligned_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr int64_t kMaxBytes = 0xFFFFFFFFLL;  // sizes are 32-bit on the device
constexpr size_t kElementBytes = 4;

[[noreturn]] void allocationFailed(int64_t bytes) {
    vizivOraLog("Fatal : couldn't allocate %ld bytes\n", static_cast<long>(bytes));
    std::exit(1);
}

}  // namespace

void *afeAlignedAlloc(int64_t bytes, size_t alignment) {
    if (bytes < 0 || bytes > kMaxBytes) allocationFailed(bytes);
    // posix_memalign rejects alignments smaller than a pointer, so small ones are raised. Larger
    // ones must still be powers of two.
    if (alignment < sizeof(void *)) alignment = sizeof(void *);
    // Zero bytes still take a one-byte block, so the result is not null.
    size_t size = bytes == 0 ? 1 : static_cast<size_t>(bytes);
    void *block = nullptr;
    if (posix_memalign(&block, alignment, size) != 0 || !block) allocationFailed(bytes);
    std::memset(block, 0, size);
    return block;
}

void afeAlignedFree(void *block) { std::free(block); }

void afeRequireBlockBytes(double bytes) {
    if (bytes <= kMaxBlockBytes) return;
    // NaN and sizes past 64 bits are reported as the largest size.
    constexpr double kLargest = 9.2e18;
    allocationFailed(bytes < kLargest ? static_cast<int64_t>(bytes) : INT64_MAX);
}

AlignedBuffer::~AlignedBuffer() { release(); }

AlignedBuffer::AlignedBuffer(AlignedBuffer &&other) noexcept
    : data(std::exchange(other.data, nullptr)), count(std::exchange(other.count, 0)), owns(other.owns) {
    // The emptied source goes back to owning, so a later resize() on it frees its block properly.
    other.owns = true;
}

AlignedBuffer &AlignedBuffer::operator=(AlignedBuffer &&other) noexcept {
    if (this == &other) return *this;
    release();
    data = std::exchange(other.data, nullptr);
    count = std::exchange(other.count, 0);
    owns = std::exchange(other.owns, true);
    return *this;
}

void AlignedBuffer::release() {
    if (owns) afeAlignedFree(data);
    data = nullptr;
    count = 0;
    owns = true;
}

void AlignedBuffer::resize(int32_t newCount, size_t alignment) {
    release();
    // Widening before multiplying keeps large counts from overflowing 32 bits. A negative count
    // gives negative bytes, which the allocator refuses.
    data = afeAlignedAlloc(static_cast<int64_t>(newCount) * static_cast<int64_t>(kElementBytes), alignment);
    count = newCount;
}

AlignedByteBuffer::~AlignedByteBuffer() { release(); }

void AlignedByteBuffer::release() {
    if (owns) afeAlignedFree(data);
    data = nullptr;
    count = 0;
    owns = true;
}

void AlignedByteBuffer::resize(int32_t newCount, size_t alignment) {
    release();
    data = static_cast<uint8_t *>(afeAlignedAlloc(newCount, alignment));
    count = newCount;
}

AlignedBufferArray::~AlignedBufferArray() { release(); }

void AlignedBufferArray::release() {
    delete[] entries;  // each entry frees its own storage when it owns it
    entries = nullptr;
    count = 0;
}

void AlignedBufferArray::resize(int32_t newCount, size_t /*alignment*/) {
    release();
    // Checked before new[], which must not see a negative count.
    if (newCount < 0 || static_cast<int64_t>(newCount) * kElementSize > kMaxBytes) allocationFailed(static_cast<int64_t>(newCount) * kElementSize);
    entries = new (std::nothrow) AlignedBuffer[newCount];
    if (!entries) allocationFailed(static_cast<int64_t>(newCount) * kElementSize);
    count = newCount;
}

}  // namespace voxdsp
