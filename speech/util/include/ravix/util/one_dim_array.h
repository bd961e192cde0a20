// The one-dimensional numeric arrays of model files: a flags word, a
// 64-bit count and the elements, either owned (read from a stream) or
// pointing into a mapped model image.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "ravix/system/binary_io.h"

namespace ravix {

template <typename T>
class OneDimArray {
 public:
  static constexpr uint32_t kOwnsStorage = 0x1;
  static constexpr uint32_t kOwnsStorageToo = 0x2;
  static constexpr uint32_t kRuntimeBits = kOwnsStorage | kOwnsStorageToo;
  static constexpr uint32_t kAligned = 0x10;
  static constexpr uint32_t kZeroFill = 0x100;
  static constexpr uint32_t kEmptyFlags = 0x13;
  static constexpr size_t kAlignment = 16;

  OneDimArray() = default;
  ~OneDimArray() { release(); }
  OneDimArray(const OneDimArray&) = delete;
  OneDimArray& operator=(const OneDimArray&) = delete;

  uint32_t flags() const { return flags_; }
  uint64_t size() const { return count_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  const T& operator[](uint64_t i) const { return data_[i]; }
  T& operator[](uint64_t i) { return data_[i]; }
  bool ownsStorage() const { return (flags_ & kOwnsStorage) != 0; }

  // Frees owned storage and leaves the empty state.
  void release() {
    if (flags_ & kOwnsStorage) {
      if (alignedBlock_ != nullptr) {
        std::free(alignedBlock_);
      } else {
        delete[] data_;
      }
    }
    flags_ = kEmptyFlags;
    count_ = 0;
    data_ = nullptr;
    alignedBlock_ = nullptr;
  }

  // Owned storage for `count` elements; std::bad_alloc when it cannot be had.
  void allocate(uint64_t count, uint32_t flags) {
    release();
    const uint64_t bytes = checkedBytes(count);
    if (flags & kAligned) {
      void* block = nullptr;
      if (posix_memalign(&block, kAlignment, bytes != 0 ? bytes : 1) != 0) throw std::bad_alloc();
      alignedBlock_ = block;
      data_ = static_cast<T*>(block);
    } else {
      data_ = new T[count];
    }
    count_ = count;
    flags_ = flags | kRuntimeBits;
    if (flags & kZeroFill) std::memset(static_cast<void*>(data_), 0, bytes);
  }

  void readFlags(BinaryReader& reader) { flags_ = reader.readUInt32() | kOwnsStorage; }

  // Replaces the contents by a private copy of the next stored block.
  BinaryReader& read(BinaryReader& reader) {
    release();
    const uint32_t stored = reader.readUInt32() | kOwnsStorage;
    const uint64_t count = reader.readUInt64();
    allocate(count, stored);
    reader.readBytes(data_, static_cast<uint32_t>(count * sizeof(T)), (stored & kAligned) != 0);
    return reader;
  }

  // Points at the next stored block of the image, copying nothing; the
  // image must outlive the array. A block past a sized image's end throws.
  MemoryMapper& map(MemoryMapper& mapper) {
    release();
    const uint32_t stored = mapper.readUInt32() & ~kRuntimeBits;
    const uint64_t count = mapper.readUInt64();
    if (stored & kAligned) mapper.align();
    const uint64_t bytes = checkedBytes(count);
    data_ = reinterpret_cast<T*>(const_cast<char*>(mapper.takeBlock(bytes, false)));
    count_ = count;
    flags_ = stored;
    return mapper;
  }

 private:
  // The byte size must fit the readers' 32-bit block size.
  static uint64_t checkedBytes(uint64_t count) {
    if (count > std::numeric_limits<uint32_t>::max() / sizeof(T)) throw std::bad_alloc();
    return count * sizeof(T);
  }

  uint32_t flags_ = kEmptyFlags;
  uint64_t count_ = 0;
  T* data_ = nullptr;
  void* alignedBlock_ = nullptr;
};

}  // namespace ravix
