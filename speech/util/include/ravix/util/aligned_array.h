// The numeric array of 4-byte elements that model files of several parts
// of the engine are read into: a one-dimensional array that owns its
// storage from construction on, 16-byte aligned and zero-filled on request.
#pragma once

#include <cstdint>

#include "ravix/util/one_dim_array.h"

namespace ravix {

template <typename T = float>
class AlignedArray : public OneDimArray<T> {
  static_assert(sizeof(T) == 4, "elements of 4 bytes");

 public:
  using Base = OneDimArray<T>;

  AlignedArray() = default;
  // Owned storage for `count` elements; with `kAligned` 16-byte aligned,
  // with `kZeroFill` zeroed. std::bad_alloc when it cannot be had (counts
  // above 0x3fffffff never can).
  AlignedArray(uint64_t count, uint32_t flags) { allocate(count, flags); }

  void allocate(uint64_t count, uint32_t flags) { Base::allocate(count, flags); }
};

}  // namespace ravix
