#include "ravix/fstext/bit_packer.h"

#include <stdexcept>

namespace ravix {

uint64_t readPackedBits(const uint64_t* words, uint64_t offset, uint32_t width) {
  if (width == 0) return 0;
  const uint64_t index = offset / 64;
  const uint32_t shift = static_cast<uint32_t>(offset % 64);
  uint64_t value = words[index] >> shift;
  if (shift > 64 - width) value |= words[index + 1] << (64 - shift);
  return value & lowBits(width);
}

BitPacker::BitPacker(const void* data, uint64_t bitCount)
    : flags_(reinterpret_cast<uintptr_t>(data) % MEMALIGN == 0 ? kAligned : 0),
      wordCount_(bitCount / 64 + 1),
      data_(static_cast<const uint64_t*>(data)),
      bitCount_(bitCount) {}

void BitWriter::put(uint64_t position, uint32_t width, uint64_t value) {
  if (width == 0) return;
  if (width > 64 || position > bitCount_ || width > bitCount_ - position) {
    throw std::out_of_range("bit field beyond the array");
  }
  value &= lowBits(width);
  const uint64_t index = position / 64;
  const uint32_t shift = static_cast<uint32_t>(position % 64);
  words_[index] = (words_[index] & ~(lowBits(width) << shift)) | (value << shift);
  if (shift > 64 - width) {
    const uint32_t spill = width - (64 - shift);
    words_[index + 1] = (words_[index + 1] & ~lowBits(spill)) | (value >> (64 - shift));
  }
}

}  // namespace ravix
