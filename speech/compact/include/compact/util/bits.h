// Word-level bit helpers shared by every compact structure. Bits are numbered
// least significant first within 64-bit words: bit p is bit p % 64 of word
// p / 64. None of them checks bounds; callers keep reads inside the words.
#ifndef COMPACT_UTIL_BITS_H
#define COMPACT_UTIL_BITS_H

#include <array>
#include <cstdint>
#include <cstring>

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

// Number of set bits of v. A function whose work is mostly such counts is
// marked CMPX_COUNTING: it is compiled twice, with and without the
// population count instruction (baseline x86-64 lacks it), and the loader
// picks the one this machine runs. Both are the same C++, written in the
// form each compiler turns into the instruction where it has one and keeps
// inline where it has not: clang expands the builtin inline; GCC would call
// a library routine for it, but recognises these parallel steps as the
// count.
inline unsigned popcount64(uint64_t v) {
#if defined(__clang__)
    return static_cast<unsigned>(__builtin_popcountll(v));
#else
    return static_cast<unsigned>(runningByteCounts(v) >> 56);
#endif
}

#if defined(__x86_64__) && !defined(__POPCNT__) && (defined(__GNUC__) || defined(__clang__))
#define CMPX_COUNTING __attribute__((target_clones("popcnt", "default")))
#else
#define CMPX_COUNTING
#endif

// Queries inlined whatever their size, so that they take the counting of
// the caller's compilation and a loop of them keeps its reads in flight.
#if defined(__GNUC__) || defined(__clang__)
#define CMPX_QUERY inline __attribute__((always_inline))
#else
#define CMPX_QUERY inline
#endif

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

// readBits of a field of at most 57 bits that lies within the first
// `bytes` (at least 8) bytes of the words. Such a field lies in the 8 bytes
// from its first byte: on a little-endian machine it is one unaligned load,
// a shift and a mask instead of two loads merged. Near the end of the words
// the load starts at their last 8 bytes instead, which still hold the field.
constexpr unsigned kOneLoadBits = 57;
inline uint64_t readShortField(const uint64_t *words, uint64_t bytes, uint64_t p, unsigned width) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t last = bytes - sizeof(uint64_t);
    const uint64_t byte = p / 8 < last ? p / 8 : last;
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char *>(words) + byte, sizeof v);
    return (v >> (p - 8 * byte)) & ~(~uint64_t(0) << width);
#else
    (void)bytes;
    return readBits(words, p, width);
#endif
}

// The same for a field of any width (0 .. 64): callers' widths are fixed
// per structure, so the branch always goes the same way.
inline uint64_t readField(const uint64_t *words, uint64_t bytes, uint64_t p, unsigned width) {
    if (width <= kOneLoadBits && bytes >= sizeof(uint64_t)) {
        return readShortField(words, bytes, p, width);
    }
    return readBits(words, p, width);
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
