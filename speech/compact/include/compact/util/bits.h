// Word-level bit helpers shared by every compact structure. Bits are numbered
// least significant first within 64-bit words: bit p is bit p % 64 of word
// p / 64. None of them checks bounds; callers keep reads inside the words.
#ifndef COMPACT_UTIL_BITS_H
#define COMPACT_UTIL_BITS_H

#include <cstdint>

#include "cmpx_export.h"

namespace compact {
namespace util {

// Number of bits needed for the values 0 .. x - 1: 0 when x <= 1, else the
// smallest w with 2^w >= x.
CMPX_EXPORT unsigned ceilLog2(uint64_t x);

// Parallel bit count on each 32-bit half (the stored directories are
// defined over this count; any exact count gives the same result).
inline unsigned popcount32(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return (v * 0x01010101u) >> 24;
}

inline unsigned popcount64(uint64_t v) {
    return popcount32(static_cast<uint32_t>(v)) + popcount32(static_cast<uint32_t>(v >> 32));
}

// Mask of the low `width` bits, 0 <= width <= 64.
inline uint64_t lowMask(unsigned width) {
    return width == 0 ? 0 : (~uint64_t(0) >> (64 - width));
}

// The `width` bits (0 .. 64) at bit position p.
inline uint64_t readBits(const uint64_t *words, uint64_t p, unsigned width) {
    const uint64_t w = p / 64;
    const unsigned s = p % 64;
    uint64_t v = words[w] >> s;
    if (s != 0 && s > 64 - width) {
        v |= words[w + 1] << (64 - s);
    }
    return v & lowMask(width);
}

inline bool getBit(const uint64_t *words, uint64_t i) {
    return (words[i / 64] >> (i % 64)) & 1u;
}

// Number of set bits among the first n bits.
CMPX_EXPORT uint64_t popcountPrefix(const uint64_t *words, uint64_t n);

// Position (0 .. 63) of the r-th set bit (r from 1) of v.
CMPX_EXPORT unsigned selectInWord(uint64_t v, unsigned r);

}  // namespace util
}  // namespace compact

#endif
