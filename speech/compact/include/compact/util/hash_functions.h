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

struct CMPX_EXPORT MurmurHashFun {
    // The key's MurmurHash3 with the seed of `seedIndex`, reduced modulo `range`.
    uint32_t operator()(const std::string &key, uint32_t seedIndex, uint32_t range) const;
};

struct CMPX_EXPORT FastIntegerHash {
    uint32_t operator()(uint32_t key, uint32_t seedIndex) const;
};

}  // namespace util
}  // namespace compact

#endif
