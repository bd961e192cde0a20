/*
 * Computes the 32-bit x86 variant of MurmurHash3 over a byte string, and wraps it in a function
 * object that picks a seed by index and reduces the hash to a given range.
 */
#include "compact/util/hash_functions.h"

#include <cstring>

namespace compact {
namespace util {
namespace {

// Blocks are read as little-endian words, whatever the host's order.
uint32_t readLe32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t murmurHash3X86_32(const void *key, int32_t length, uint32_t seed) {
    const auto *data = static_cast<const uint8_t *>(key);
    const int32_t blocks = length / 4;
    uint32_t h = seed;
    for (int32_t i = 0; i < blocks; ++i) {
        h = murmur::mixBlock(h, readLe32(data + 4 * i));
    }
    // One to three bytes may follow the last full block. The cases fall through, so a 3-byte tail
    // folds bytes 2, 1 and 0 into k before the single scramble.
    const uint8_t *tail = data + 4 * blocks;
    uint32_t k = 0;
    switch (length & 3) {
        case 3:
            k ^= uint32_t(tail[2]) << 16;
            [[fallthrough]];
        case 2:
            k ^= uint32_t(tail[1]) << 8;
            [[fallthrough]];
        case 1:
            k ^= tail[0];
            h ^= murmur::scrambleBlock(k);
            break;
        default:
            break;
    }
    h ^= static_cast<uint32_t>(length);
    return murmur::finalMix(h);
}

// range is a divisor and must not be 0; results lie in 0 to range - 1.
uint32_t MurmurHashFun::operator()(const std::string &key, uint32_t seedIndex, uint32_t range) const {
    return murmurHash3X86_32(key.data(), static_cast<int32_t>(key.size()), murmurSeed(seedIndex)) % range;
}

}  // namespace util
}  // namespace compact
