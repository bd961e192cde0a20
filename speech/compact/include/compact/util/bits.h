// Word-level bit helpers shared by every compact structure. Bits are numbered
// least significant first within 64-bit words: bit p is bit p % 64 of word
// p / 64. None of them checks bounds; callers keep reads inside the words.
#ifndef COMPACT_UTIL_BITS_H
#define COMPACT_UTIL_BITS_H

#include <array>
#include <cstdint>

#include "cmpx_export.h"

namespace compact {
namespace util {

// Number of bits needed for the values 0 .. x - 1: 0 when x <= 1, else the
// smallest w with 2^w >= x.
CMPX_EXPORT unsigned ceilLog2(uint64_t x);

// Parallel (SWAR) bit count of a 32-bit value.
inline unsigned popcount32(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return (v * 0x01010101u) >> 24;
}

// Byte i: the number of set bits in bytes 0..i of v (the top byte holds
// the count of the word).
inline uint64_t runningByteCounts(uint64_t v) {
    uint64_t s = v - ((v >> 1) & 0x5555555555555555ull);
    s = (s & 0x3333333333333333ull) + ((s >> 2) & 0x3333333333333333ull);
    s = (s + (s >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return s * 0x0101010101010101ull;
}

// The same count over all 64 bits at once: the stored directories are
// defined over exact counts, so any exact method gives the same result.
inline unsigned popcount64(uint64_t v) { return static_cast<unsigned>(runningByteCounts(v) >> 56); }

// popcount64(a) + popcount64(b), the two counts summed halfway through
// (each 4-bit field of the sum holds at most 8), which saves one word's
// last steps: a rank counts two words of its 128-bit block.
inline unsigned popcount64Pair(uint64_t a, uint64_t b) {
    a = a - ((a >> 1) & 0x5555555555555555ull);
    b = b - ((b >> 1) & 0x5555555555555555ull);
    uint64_t v = (a & 0x3333333333333333ull) + ((a >> 2) & 0x3333333333333333ull) +
                 (b & 0x3333333333333333ull) + ((b >> 2) & 0x3333333333333333ull);
    v = (v & 0x0F0F0F0F0F0F0F0Full) + ((v >> 4) & 0x0F0F0F0F0F0F0F0Full);
    return static_cast<unsigned>((v * 0x0101010101010101ull) >> 56);
}

// Remainders by a fixed non-zero 32-bit divisor in two multiplications
// instead of a division (the reciprocal ceil(2^64 / d) kept; exact for
// every 32-bit dividend), where the compiler has 128-bit products.
class FixedDivisor {
public:
    FixedDivisor() = default;
    explicit FixedDivisor(uint32_t d) : divisor_(d), reciprocal_(d == 0 ? 0 : ~uint64_t(0) / d + 1) {}

    uint32_t remainder(uint32_t a) const {
#ifdef __SIZEOF_INT128__
        const uint64_t fraction = reciprocal_ * a;
        return static_cast<uint32_t>((static_cast<unsigned __int128>(fraction) * divisor_) >> 64);
#else
        return a % divisor_;
#endif
    }
    uint32_t divisor() const { return divisor_; }

private:
    uint32_t divisor_ = 1;
    uint64_t reciprocal_ = 0;
};

// Mask of the low `width` bits, 0 <= width <= 64.
inline uint64_t lowMask(unsigned width) {
    return width == 0 ? 0 : (~uint64_t(0) >> (64 - width));
}

// The `width` bits (0 .. 64) at bit position p. Without branches: random
// positions would mispredict them, and the second word is read only when
// the field reaches into it (else the first word is read twice).
inline uint64_t readBits(const uint64_t *words, uint64_t p, unsigned width) {
    const uint64_t w = p / 64;
    const unsigned s = p % 64;
    const uint64_t next = w + (s + width > 64 ? 1 : 0);
    const uint64_t high = (words[next] << 1) << (63 - s);
    return ((words[w] >> s) | high) & lowMask(width);
}

inline bool getBit(const uint64_t *words, uint64_t i) {
    return (words[i / 64] >> (i % 64)) & 1u;
}

// Number of set bits among the first n bits.
CMPX_EXPORT uint64_t popcountPrefix(const uint64_t *words, uint64_t n);

// Entry b: the positions of the set bits of byte b in ascending order, one
// per 4-bit nibble from the lowest nibble up.
CMPX_EXPORT extern const std::array<uint32_t, 256> kByteSelectTable;

// Position (0 .. 63) of the r-th set bit (r from 1 to the number of set
// bits) of v, given v's running byte counts. Broadword: the running byte
// counts locate the byte that holds the bit, the byte table its position
// there; no branches.
inline unsigned selectInWord(uint64_t v, uint64_t running, unsigned r) {
    constexpr uint64_t kOnesStep8 = 0x0101010101010101ull;
    constexpr uint64_t kHighBits8 = 0x80ull * kOnesStep8;
    const uint64_t before = uint64_t(r - 1) * kOnesStep8;
    // High bit of byte i set when bytes 0..i hold fewer than r set bits.
    const uint64_t passed = ((before | kHighBits8) - running) & kHighBits8;
    const unsigned place = static_cast<unsigned>(((passed >> 7) * kOnesStep8) >> 56) * 8;
    const unsigned rankInByte = (r - 1) - static_cast<unsigned>(((running << 8) >> place) & 0xFFu);
    return place + ((kByteSelectTable[(v >> place) & 0xFFu] >> (4 * rankInByte)) & 0xFu);
}

inline unsigned selectInWord(uint64_t v, unsigned r) { return selectInWord(v, runningByteCounts(v), r); }

}  // namespace util
}  // namespace compact

#endif
