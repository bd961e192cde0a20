/*
 * Packs a fingerprint into its binary form and reads it back. Serializing replaces whatever the
 * output held with a 14-byte header, followed by the bits of the masks as one continuous stream
 * with no padding between masks. Deserializing checks the header fields in order, compares the
 * blob length with the size they imply, then unpacks the bits in the same order. The cursor is
 * assigned last, so a read that throws leaves it where it was.
 */
#include "ravix/lookaheadmetadata/fingerprint.h"

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "ravix/util/located_error.h"

namespace ravix {
namespace lookaheadmetadata {
namespace {

constexpr char kMagic[4] = {'K', 'W', 'F', 'P'};
constexpr size_t kHeaderSize = 14;
// Covers the id and the version byte, so both can be checked before the rest of the header is
// demanded.
constexpr size_t kMinimumSize = 5;
// Distance from the version byte to the bitmask data; with the 4-byte id in front, 4 + 10 gives
// kHeaderSize.
constexpr size_t kAfterVersion = 10;
constexpr uint8_t kVersion = 1;
constexpr uint32_t kValueBits = 32;

void put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>((value >> 8) & 0xFF);
  out[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

uint16_t get16(const std::vector<uint8_t>& in, size_t at) {
  return static_cast<uint16_t>((in[at] << 8) | in[at + 1]);
}

// The bit at position `bit` (0 = least significant) of a value, with bits
// beyond 32 reading as zero.
uint32_t bitOf(uint32_t value, uint32_t bit) { return bit < kValueBits ? (value >> bit) & 1u : 0u; }

}  // namespace

void Fingerprint::serialize(std::vector<uint8_t>& out) const {
  out.clear();
  // Without bitmasks the output stays empty, with no header either.
  if (bitmasks.empty()) return;
  const uint64_t totalBits = static_cast<uint64_t>(bitmaskBitLength) * bitmasks.size();
  // Rounds the bit count up to whole bytes: 3 masks of 12 bits make 36 bits, so 5 data bytes and
  // 19 bytes in all. The zero fill lets the loop below set just the 1 bits.
  out.assign(kHeaderSize + (totalBits + 7) / 8, 0);
  for (size_t i = 0; i < sizeof kMagic; ++i) out[i] = static_cast<uint8_t>(kMagic[i]);
  out[4] = kVersion;
  out[5] = static_cast<uint8_t>(bitmaskBitLength);
  put16(out, 6, static_cast<uint32_t>(bitmasks.size()));
  put16(out, 8, static_cast<uint32_t>(wwStartIdx));
  put16(out, 10, static_cast<uint32_t>(wwEndIdx));
  put16(out, 12, frameShiftMsec);
  uint64_t bitPos = 0;
  for (uint32_t mask : bitmasks) {
    for (uint32_t bit = bitmaskBitLength; bit-- > 0; ++bitPos) {
      // For example, bitPos 10 falls in data byte 1 under the mask 0x80 >> 2 = 0x20.
      if (bitOf(mask, bit)) out[kHeaderSize + bitPos / 8] |= static_cast<uint8_t>(0x80u >> (bitPos % 8));
    }
  }
  const uint64_t trailingBitsCount = totalBits % 8;
  const uint64_t serializedBitPos = bitPos % 8;
  RAVIX_ASSERT(trailingBitsCount == serializedBitPos);
}

boost::shared_ptr<Fingerprint> Fingerprint::deserialize(const std::vector<uint8_t>& fingerprintBlob, size_t& cursor) {
  const size_t blobCursorIdx = cursor;
  const size_t n = fingerprintBlob.size();
  RAVIX_ASSERT(blobCursorIdx < fingerprintBlob.size());
  if (n - cursor < kMinimumSize) throw std::runtime_error("Invalid fingerprint size: " + std::to_string(n - cursor));
  const std::string id(fingerprintBlob.begin() + static_cast<std::ptrdiff_t>(cursor),
                       fingerprintBlob.begin() + static_cast<std::ptrdiff_t>(cursor + 4));
  if (id != std::string(kMagic, sizeof kMagic)) {
    throw std::runtime_error("Invalid fingerprint header id. Expected: KWFP Got: " + id);
  }
  const size_t v = cursor + 4;
  if (fingerprintBlob[v] != kVersion) {
    throw std::runtime_error("Invalid fingerprint version: " + std::to_string(fingerprintBlob[v]));
  }
  if (n < v + kAfterVersion) {
    throw std::runtime_error("Invalid fingerprint size for version >= 1. Must be at least " +
                             std::to_string(v + kAfterVersion));
  }
  auto fp = boost::make_shared<Fingerprint>();
  const uint32_t bitmaskBitLength = fingerprintBlob[v + 1];
  RAVIX_ASSERT(bitmaskBitLength > 0);
  const int32_t numBitmaskElements = get16(fingerprintBlob, v + 2);
  RAVIX_ASSERT(numBitmaskElements > 0);
  // Both indices are signed 16-bit values, so 0xFFFF reads as -1, while the element count above is
  // unsigned and can reach 65535.
  const int32_t wwStartIdx = static_cast<int16_t>(get16(fingerprintBlob, v + 4));
  const int32_t wwEndIdx = static_cast<int16_t>(get16(fingerprintBlob, v + 6));
  RAVIX_ASSERT(wwStartIdx <= wwEndIdx);
  RAVIX_ASSERT(wwEndIdx <= numBitmaskElements);
  const uint32_t frameShiftMsec = get16(fingerprintBlob, v + 8);
  RAVIX_ASSERT(frameShiftMsec > 0);
  const uint64_t totalBits = static_cast<uint64_t>(bitmaskBitLength) * static_cast<uint64_t>(numBitmaskElements);
  // An offset from the start of the blob, not from the cursor. Bytes beyond it are accepted and
  // left for the caller.
  const size_t e = v + kAfterVersion + static_cast<size_t>((totalBits + 7) / 8);
  if (n < e) {
    throw std::runtime_error("Fingerprint size does not match header information. Expected: " + std::to_string(e) +
                             " Got: " + std::to_string(n));
  }
  const size_t data = v + kAfterVersion;
  fp->bitmasks.assign(static_cast<size_t>(numBitmaskElements), 0);
  uint64_t bitPos = 0;
  for (auto& value : fp->bitmasks) {
    for (uint32_t bit = bitmaskBitLength; bit-- > 0; ++bitPos) {
      const bool set = fingerprintBlob[data + bitPos / 8] & (0x80u >> (bitPos % 8));
      // Bits from position 32 up still use up stream positions but are dropped, since shifting 1u
      // by 32 or more is undefined.
      if (set && bit < kValueBits) value |= 1u << bit;
    }
  }
  fp->version = kVersion;
  fp->bitmaskBitLength = bitmaskBitLength;
  fp->wwStartIdx = wwStartIdx;
  fp->wwEndIdx = wwEndIdx;
  fp->frameShiftMsec = frameShiftMsec;
  cursor = e;
  return fp;
}

}  // namespace lookaheadmetadata
}  // namespace ravix
