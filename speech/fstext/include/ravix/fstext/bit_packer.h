// Bit-packed fields in arrays of little-endian 64-bit words: bit p is bit
// (p mod 64) of word (p / 64); a field of width w may straddle two words.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ravix_export.h"

namespace ravix {

// Table sections of the engine's FST files start at multiples of this.
constexpr uint64_t MEMALIGN = 16;

// Mask of the low `width` bits (0 to 64).
inline uint64_t lowBits(uint32_t width) { return width == 0 ? 0 : ~uint64_t{0} >> (64 - width); }

// The `width` bits (0 to 64) at bit `offset`; the next word is read only
// when the field straddles it. Inline: lookups read fields in their inner
// loops.
inline uint64_t readPackedBits(const uint64_t* words, uint64_t offset, uint32_t width) {
  if (width == 0) return 0;
  const uint64_t index = offset / 64;
  const auto shift = static_cast<uint32_t>(offset % 64);
  uint64_t value = words[index] >> shift;
  if (shift > 64 - width) value |= words[index + 1] << (64 - shift);
  return value & lowBits(width);
}

// readPackedBits without a branch on straddling, for searches whose fields
// straddle at random (a mispredicted branch costs more than a load from the
// same or the next word): the word after the field's first is read only
// when the field reaches into it, else the first word is read again.
inline uint64_t readPackedBitsUnbranched(const uint64_t* words, uint64_t offset, uint32_t width) {
  const uint64_t index = offset / 64;
  const auto shift = static_cast<uint32_t>(offset % 64);
  const uint64_t straddles = shift + width > 64 ? 1 : 0;
  const uint64_t next = words[index + straddles] << 1 << (63 - shift);
  return ((words[index] >> shift) | (next & (0 - straddles))) & lowBits(width);
}

// Bytes a section of `bitCount` bits takes: whole 64-bit words.
inline uint64_t packedBytes(uint64_t bitCount) { return (bitCount + 63) / 64 * 8; }

// Smallest multiple of MEMALIGN at or after `position`.
inline uint64_t alignedOffset(uint64_t position) { return (position + MEMALIGN - 1) / MEMALIGN * MEMALIGN; }

// A read-only view of a bit array in mapped memory; the owner of the
// memory keeps it alive.
class RAVIX_API BitPacker {
 public:
  static constexpr uint32_t kAligned = 16;
  static constexpr uint32_t kZeroFill = 256;

  BitPacker() = default;
  // `data` must be 8-byte aligned and hold packedBytes(bitCount) bytes.
  BitPacker(const void* data, uint64_t bitCount);

  // An owned, 16-byte aligned, zero-filled array of (bitCount / 64) + 1
  // words holding bitCount bits.
  static BitPacker zeroed(uint64_t bitCount);
  // Replaces the storage by `wordCount` owned words (kAligned: 16-byte
  // aligned; kZeroFill: zero-filled); std::bad_alloc when it cannot be had.
  void allocate(uint64_t wordCount, uint32_t flags);
  // ORs the low `width` (1 to 64) bits of `value` in at `position`, growing
  // the owned storage by doubling; the high part of a straddling field
  // replaces its word, so writes come in increasing position order.
  // Returns position + width.
  uint64_t appendBits(uint64_t position, uint64_t value, uint32_t width);
  // The serialized array at `*cursor` (an int32 distance to its header,
  // the bit count at header + 8, an int32 data skip at header + 16, data at
  // header + 24 + skip), viewed in place when it starts 8-byte aligned and
  // its whole last word lies within [begin, end); otherwise its ceil(N / 8)
  // bytes are copied, as lookups read whole words. Every offset is checked
  // against [begin, end) and the cursor moves past the array's bits. Throws
  // std::runtime_error when the array does not lie within.
  static BitPacker readFrom(const char** cursor, const char* begin, const char* end);

  uint32_t flags() const { return flags_; }
  uint64_t wordCount() const { return wordCount_; }
  uint64_t bitCount() const { return bitCount_; }
  const uint64_t* data() const { return data_; }

  // The field at `position`; the caller keeps position + width within
  // bitCount().
  uint64_t get(uint64_t position, uint32_t width) const { return readPackedBits(data_, position, width); }

 private:
  uint32_t flags_ = 0;
  uint64_t wordCount_ = 1;
  const uint64_t* data_ = nullptr;
  uint64_t bitCount_ = 0;
  std::shared_ptr<uint64_t> owned_;  // null for a view
};

// Builds a bit array field by field.
class RAVIX_API BitWriter {
 public:
  explicit BitWriter(uint64_t bitCount) : bitCount_(bitCount), words_((bitCount + 63) / 64, 0) {}
  // Stores the low `width` bits of `value` at `position`.
  void put(uint64_t position, uint32_t width, uint64_t value);
  uint64_t bitCount() const { return bitCount_; }
  const std::vector<uint64_t>& words() const { return words_; }

 private:
  uint64_t bitCount_;
  std::vector<uint64_t> words_;
};

}  // namespace ravix
