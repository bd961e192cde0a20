#include "compact/util/hash_functions.h"

#include <cstring>

namespace compact {
namespace util {
namespace {

constexpr uint32_t kC1 = 0xcc9e2d51u;
constexpr uint32_t kC2 = 0x1b873593u;

constexpr uint32_t rotl32(uint32_t x, unsigned r) { return (x << r) | (x >> (32 - r)); }

constexpr uint32_t finalMix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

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
        uint32_t k = readLe32(data + 4 * i);
        k *= kC1;
        k = rotl32(k, 15);
        k *= kC2;
        h ^= k;
        h = rotl32(h, 13);
        h = h * 5 + 0xe6546b64u;
    }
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
            k *= kC1;
            k = rotl32(k, 15);
            k *= kC2;
            h ^= k;
            break;
        default:
            break;
    }
    h ^= static_cast<uint32_t>(length);
    return finalMix(h);
}

uint32_t MurmurHashFun::operator()(const std::string &key, uint32_t seedIndex, uint32_t range) const {
    return murmurHash3X86_32(key.data(), static_cast<int32_t>(key.size()), murmurSeed(seedIndex)) % range;
}

}  // namespace util
}  // namespace compact
