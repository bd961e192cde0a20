/*
 * Stores bit fields back to back in 64-bit words, lowest bit first. A bit array either borrows
 * words from a caller's buffer or owns a padded allocation. appendBits moves the array to owned
 * memory when needed and expects rising positions, because it ORs into words without clearing
 * them. readFrom decodes a header found through a relative offset and then borrows or copies the
 * data. BitWriter clears each field before storing it, so its fields can be put in any order and
 * put again.
 */
#include "ravix/fstext/bit_packer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "ravix/util/located_error.h"

namespace ravix {

// Borrows the words: owned_ stays empty, so the caller must keep the memory alive.
BitPacker::BitPacker(const void* data, uint64_t bitCount)
    : flags_(reinterpret_cast<uintptr_t>(data) % MEMALIGN == 0 ? kAligned : 0),
      wordCount_(bitCount / 64 + 1),
      data_(static_cast<const uint64_t*>(data)),
      bitCount_(bitCount) {}

BitPacker BitPacker::zeroed(uint64_t bitCount) {
  BitPacker array;
  array.allocate(bitCount / 64 + 1, kAligned | kZeroFill);
  array.bitCount_ = bitCount;
  return array;
}

void BitPacker::allocate(uint64_t wordCount, uint32_t flags) {
  // The cap keeps wordCount * 8 plus the rounding from wrapping: 2^58 words are 2^61 bytes.
  if (wordCount > (uint64_t{1} << 58)) throw std::bad_alloc();
  const uint64_t bytes = (wordCount * 8 + MEMALIGN - 1) / MEMALIGN * MEMALIGN;
  void* memory = (flags & kAligned) != 0 ? std::aligned_alloc(MEMALIGN, bytes == 0 ? MEMALIGN : bytes)
                                         : std::malloc(bytes == 0 ? 8 : bytes);
  if (memory == nullptr) throw std::bad_alloc();
  if ((flags & kZeroFill) != 0) std::memset(memory, 0, bytes);
  // The words come from malloc or aligned_alloc, so the deleter must be free and not delete[].
  owned_.reset(static_cast<uint64_t*>(memory), [](uint64_t* words) { std::free(words); });
  data_ = owned_.get();
  wordCount_ = wordCount;
  flags_ = flags;
}

uint64_t BitPacker::appendBits(uint64_t position, uint64_t value, uint32_t width) {
  if (width < 1 || width > 64) throw std::invalid_argument("bit width " + std::to_string(width) + " out of range");
  value &= lowBits(width);
  const uint64_t end = position + width;
  const uint64_t last = (end - 1) / 64;
  // Borrowed words are const, so the first append moves to an owned array even if the field would
  // fit.
  if (owned_ == nullptr || last >= wordCount_) {
    uint64_t words = std::max<uint64_t>(wordCount_, 1);
    while (words <= last) words *= 2;
    // Keeps the old words alive until the copy, since allocate replaces owned_ while oldData still
    // points into them.
    const std::shared_ptr<uint64_t> old = owned_;
    const uint64_t* oldData = data_;
    const uint64_t oldWords = data_ == nullptr ? 0 : wordCount_;
    if (oldWords > words) RAVIX_THROW_AT("assertion \"dstBegin + srcVec.size() <= mSize\" failed");
    allocate(words, kAligned | kZeroFill);
    if (oldWords > 0) std::memcpy(owned_.get(), oldData, oldWords * 8);
  }
  uint64_t* words = owned_.get();
  const uint64_t index = position / 64;
  const uint32_t shift = static_cast<uint32_t>(position % 64);
  if (index == last) {
    words[index] |= value << shift;
  } else {
    words[index] |= value << shift;
    // Reached only with a nonzero shift, so the right shift stays below 64. At position 60 with
    // width 10, four bits go to the first word and value >> 4 leaves six for the next.
    words[last] = value >> (64 - shift);
  }
  if (end > bitCount_) bitCount_ = end;
  return end;
}

BitPacker BitPacker::readFrom(const char** cursor, const char* begin, const char* end) {
  auto refused = [](const std::string& what) { return std::runtime_error("bit array refused: " + what); };
  const int64_t size = end - begin;
  auto readAt = [&](int64_t at, int64_t bytes) {
    if (at < 0 || at > size || size - at < bytes) throw refused("header beyond the file");
    uint64_t value = 0;
    for (int64_t k = 0; k < bytes; ++k) value |= uint64_t{static_cast<uint8_t>(begin[at + k])} << (8 * k);
    return value;
  };
  const int64_t cursorAt = *cursor - begin;
  // Both offsets are signed and relative. A distance of 16 read at byte 100 puts the header at
  // 116, the bit count at 124 and the skip at 132; a skip of 0 puts the data at 140.
  const auto distance = static_cast<int32_t>(static_cast<uint32_t>(readAt(cursorAt, 4)));
  const int64_t headerAt = cursorAt + int64_t{distance};
  const uint64_t bits = readAt(headerAt + 8, 8);
  const auto skip = static_cast<int32_t>(static_cast<uint32_t>(readAt(headerAt + 16, 4)));
  const int64_t dataAt = headerAt + 24 + int64_t{skip};
  if (dataAt < 0 || dataAt > size) throw refused("data beyond the file");
  // Bounding bits by the file size first keeps bits + 7 below from wrapping.
  if (bits > static_cast<uint64_t>(size) * 8) throw refused("bits beyond the file");
  const auto dataBytes = static_cast<int64_t>((bits + 7) / 8);
  if (dataBytes > size - dataAt) throw refused("bits beyond the file");
  *cursor = begin + dataAt + dataBytes;
  const auto wordBytes = static_cast<int64_t>(packedBytes(bits));
  if (dataAt % 8 == 0 && wordBytes <= size - dataAt) return BitPacker(begin + dataAt, bits);
  // Words that would be read past the file's end or unaligned: a copy.
  BitPacker copy = zeroed(bits);
  std::memcpy(copy.owned_.get(), begin + dataAt, static_cast<size_t>(dataBytes));
  return copy;
}

void BitWriter::put(uint64_t position, uint32_t width, uint64_t value) {
  if (width == 0) return;
  if (width > 64 || position > bitCount_ || width > bitCount_ - position) {
    throw std::out_of_range("bit field beyond the array");
  }
  value &= lowBits(width);
  const uint64_t index = position / 64;
  const uint32_t shift = static_cast<uint32_t>(position % 64);
  words_[index] = (words_[index] & ~(lowBits(width) << shift)) | (value << shift);
  // The field runs into the next word: with shift 60 and width 10, 60 > 54, and spill is 10 - 4 =
  // 6 bits.
  if (shift > 64 - width) {
    const uint32_t spill = width - (64 - shift);
    words_[index + 1] = (words_[index + 1] & ~lowBits(spill)) | (value >> (64 - shift));
  }
}

}  // namespace ravix
