// Seeded hash functors of the compact structures. Their values decide where
// keys lie in stored hash tables: they are part of the stored format.
#ifndef COMPACT_UTIL_HASH_FUNCTIONS_H
#define COMPACT_UTIL_HASH_FUNCTIONS_H

#include <cstdint>
#include <string>

#include "cmpx_export.h"

namespace compact {
namespace util {

// MurmurHash3, 32-bit x86 variant, over `length` bytes.
CMPX_EXPORT uint32_t murmurHash3X86_32(const void *key, int32_t length, uint32_t seed);

// The seed of seed index i: 179426549 * (i + 1), modulo 2^32.
constexpr uint32_t murmurSeed(uint32_t index) {
    return static_cast<uint32_t>(179426549u * (uint64_t(index) + 1));
}

// MurmurHash3's steps, shared by the byte-string hash and its inline form
// over words.
namespace murmur {
constexpr uint32_t rotl32(uint32_t x, unsigned r) { return (x << r) | (x >> (32 - r)); }
constexpr uint32_t scrambleBlock(uint32_t k) { return rotl32(k * 0xcc9e2d51u, 15) * 0x1b873593u; }
constexpr uint32_t mixBlock(uint32_t h, uint32_t k) { return rotl32(h ^ scrambleBlock(k), 13) * 5 + 0xe6546b64u; }
constexpr uint32_t finalMix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}
}  // namespace murmur

// murmurHash3X86_32 of the 12 bytes of three words, each little-endian:
// the blocks are the words themselves, there is no tail. Inline, for the
// hashes of n-gram contexts on every look-up.
inline uint32_t murmurHash3Words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t seed) {
    const uint32_t h = murmur::mixBlock(murmur::mixBlock(murmur::mixBlock(seed, w0), w1), w2);
    return murmur::finalMix(h ^ 12u);
}

struct CMPX_EXPORT MurmurHashFun {
    // The key's MurmurHash3 with the seed of `seedIndex`, reduced modulo `range`.
    uint32_t operator()(const std::string &key, uint32_t seedIndex, uint32_t range) const;
};

// Inline: the cuckoo tables of the hash map series hash every key looked up.
struct CMPX_EXPORT FastIntegerHash {
    uint32_t operator()(uint32_t key, uint32_t seedIndex) const {
        // Seed words by seed index modulo 4.
        constexpr uint32_t kSeeds[4] = {0x861814f0u, 0x5dcef95au, 0xc71db819u, 0x314b9845u};
        const uint32_t t = kSeeds[seedIndex % 4];
        uint32_t x = key ^ (key >> 16) ^ 61u;
        x *= 9u;
        x ^= x >> 4;
        x *= 0x27d4eb2du;
        const uint32_t y = t ^ x ^ (x >> 15);
        return y * 65u + (y >> 2) + 0x9e3779b9u;
    }
};

}  // namespace util
}  // namespace compact

#endif
