#include "compact/util/bits.h"

#include <array>

namespace compact {
namespace util {
namespace {

// Entry b lists the positions of the set bits of byte b in ascending order,
// one per 4-bit nibble from the lowest nibble up.
constexpr std::array<uint32_t, 256> makeByteSelectTable() {
    std::array<uint32_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        uint32_t entry = 0;
        unsigned nibble = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (b & (1u << bit)) {
                entry |= bit << (4 * nibble);
                ++nibble;
            }
        }
        table[b] = entry;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kByteSelect = makeByteSelectTable();

}  // namespace

unsigned ceilLog2(uint64_t x) {
    if (x <= 1) {
        return 0;
    }
    return 64 - static_cast<unsigned>(__builtin_clzll(x - 1));
}

uint64_t popcountPrefix(const uint64_t *words, uint64_t n) {
    uint64_t count = 0;
    const uint64_t whole = n / 64;
    for (uint64_t w = 0; w < whole; ++w) {
        count += popcount64(words[w]);
    }
    if (n % 64 != 0) {
        count += popcount64(words[whole] & lowMask(n % 64));
    }
    return count;
}

unsigned selectInWord(uint64_t v, unsigned r) {
    unsigned base = 0;
    const unsigned low32 = popcount32(static_cast<uint32_t>(v));
    if (low32 < r) {
        r -= low32;
        v >>= 32;
        base += 32;
    }
    const unsigned low16 = popcount32(static_cast<uint32_t>(v & 0xFFFFu));
    if (low16 < r) {
        r -= low16;
        v >>= 16;
        base += 16;
    }
    const unsigned low8 = popcount32(static_cast<uint32_t>(v & 0xFFu));
    if (low8 < r) {
        r -= low8;
        v >>= 8;
        base += 8;
    }
    return base + ((kByteSelect[v & 0xFFu] >> (4 * (r - 1))) & 0xFu);
}

}  // namespace util
}  // namespace compact
