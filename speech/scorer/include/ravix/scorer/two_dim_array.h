// A row-major matrix with rows optionally padded to 16 bytes: owned,
// 16-byte aligned and zero-filled storage, or a view into memory that
// someone else keeps alive (a mapped model file).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "ravix/util/located_error.h"

namespace ravix {

template <typename T>
class TwoDimArray {
 public:
  static constexpr uint32_t kAligned = 0x10;
  static constexpr uint32_t kZeroFill = 0x100;
  static constexpr uint32_t kWindowFlags = kAligned | kZeroFill;
  static constexpr size_t kAlignment = 16;

  TwoDimArray() = default;
  TwoDimArray(int32_t rows, int32_t cols, uint32_t flags = kWindowFlags) { allocate(rows, cols, flags); }
  ~TwoDimArray() { release(); }
  TwoDimArray(const TwoDimArray&) = delete;
  TwoDimArray& operator=(const TwoDimArray&) = delete;
  TwoDimArray(TwoDimArray&& other) noexcept { swap(other); }
  TwoDimArray& operator=(TwoDimArray&& other) noexcept {
    if (this != &other) {
      release();
      swap(other);
    }
    return *this;
  }

  // Owned storage; with kAligned the stride is the column count rounded up
  // to 16 bytes' worth of elements. Always zero-filled.
  void allocate(int32_t rows, int32_t cols, uint32_t flags = kWindowFlags) {
    const int32_t perBlock = static_cast<int32_t>(kAlignment / sizeof(T));
    allocate(rows, cols, (flags & kAligned) ? (cols + perBlock - 1) / perBlock * perBlock : cols, flags);
  }

  // Owned storage with the given row stride (a stored matrix's own).
  void allocate(int32_t rows, int32_t cols, int32_t stride, uint32_t flags) {
    release();
    RAVIX_ASSERT(rows >= 0 && cols >= 0 && stride >= cols);
    const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(stride) * sizeof(T);
    void* block = nullptr;
    if (posix_memalign(&block, kAlignment, bytes != 0 ? bytes : kAlignment) != 0) throw std::bad_alloc();
    std::memset(block, 0, bytes);
    owned_ = block;
    data_ = static_cast<T*>(block);
    rows_ = rows;
    cols_ = cols;
    stride_ = stride;
    flags_ = flags | kZeroFill;
  }

  // A view of memory kept alive elsewhere.
  void view(T* data, int32_t rows, int32_t cols, int32_t stride, uint32_t flags) {
    release();
    data_ = data;
    rows_ = rows;
    cols_ = cols;
    stride_ = stride;
    flags_ = flags;
  }

  void release() {
    std::free(owned_);
    owned_ = nullptr;
    data_ = nullptr;
    rows_ = cols_ = stride_ = 0;
    flags_ = 0;
  }

  bool empty() const { return data_ == nullptr; }
  uint32_t flags() const { return flags_; }
  int32_t numRows() const { return rows_; }
  int32_t numCols() const { return cols_; }
  int32_t stride() const { return stride_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* row(int32_t r) { return data_ + static_cast<size_t>(r) * static_cast<size_t>(stride_); }
  const T* row(int32_t r) const { return data_ + static_cast<size_t>(r) * static_cast<size_t>(stride_); }
  T& operator()(int32_t r, int32_t c) { return row(r)[c]; }
  const T& operator()(int32_t r, int32_t c) const { return row(r)[c]; }

  // Copies the rows of `src` into this matrix from row `dstRowBegin` on.
  void copyRowsFrom(const TwoDimArray& src, int32_t dstRowBegin) {
    const TwoDimArray& srcMatrix = src;
    RAVIX_ASSERT(srcMatrix.numCols() == cols_);
    RAVIX_ASSERT(srcMatrix.numRows() <= rows_ - dstRowBegin);
    for (int32_t r = 0; r < srcMatrix.numRows(); ++r) {
      std::memcpy(row(dstRowBegin + r), srcMatrix.row(r), static_cast<size_t>(cols_) * sizeof(T));
    }
  }

 private:
  void swap(TwoDimArray& other) noexcept {
    std::swap(flags_, other.flags_);
    std::swap(rows_, other.rows_);
    std::swap(cols_, other.cols_);
    std::swap(stride_, other.stride_);
    std::swap(data_, other.data_);
    std::swap(owned_, other.owned_);
  }

  uint32_t flags_ = 0;
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  int32_t stride_ = 0;
  T* data_ = nullptr;
  void* owned_ = nullptr;
};

}  // namespace ravix
