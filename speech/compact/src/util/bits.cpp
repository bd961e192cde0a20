/*
 * Provides a lookup table of set-bit positions for each byte value, a rounded-up base-2 logarithm
 * and a count of the ones in a bit prefix.
 */
#include "compact/util/bits.h"

#include <array>

namespace compact {
namespace util {
namespace {

constexpr std::array<uint32_t, 256> makeByteSelectTable() {
    std::array<uint32_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        uint32_t entry = 0;
        unsigned nibble = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (b & (1u << bit)) {
                // Nibble n holds the position of the n-th one, counting from 0, so b = 0x12 (bits
                // 1 and 4) gives 0x41.
                entry |= bit << (4 * nibble);
                ++nibble;
            }
        }
        table[b] = entry;
    }
    return table;
}

}  // namespace

const std::array<uint32_t, 256> kByteSelectTable = makeByteSelectTable();

unsigned ceilLog2(uint64_t x) {
    if (x <= 1) {
        return 0;
    }
    // Subtracting 1 keeps exact powers from rounding up: 8 gives 3, 9 gives 4.
    return 64 - static_cast<unsigned>(__builtin_clzll(x - 1));
}

uint64_t popcountPrefix(const uint64_t *words, uint64_t n) {
    uint64_t count = 0;
    const uint64_t whole = n / 64;
    for (uint64_t w = 0; w < whole; ++w) {
        count += popcount64(words[w]);
    }
    // A multiple of 64 must not touch words[whole], which may lie past the end.
    if (n % 64 != 0) {
        count += popcount64(words[whole] & lowMask(n % 64));
    }
    return count;
}

}  // namespace util
}  // namespace compact
