// The history of an n-gram model state: up to three labels, oldest first,
// and the flag of the start state.
#ifndef COMPACT_FSTEXT_NGRAM_CONTEXT_H
#define COMPACT_FSTEXT_NGRAM_CONTEXT_H

#include <cstdint>

#include "cmpx_export.h"
#include "compact/util/hash_functions.h"

namespace compact {
namespace fstext {

struct NgramContext {
    uint32_t length = 0;
    // Only the first `length` count; the others are 0 in contexts the
    // model makes.
    int32_t labels[3] = {0, 0, 0};
    bool isStart = false;
};

// Equal lengths, equal counted labels and equal start flags.
CMPX_EXPORT bool operator==(const NgramContext &a, const NgramContext &b);
inline bool operator!=(const NgramContext &a, const NgramContext &b) { return !(a == b); }

// Hashes the three label slots (whatever the length) with a seed: odd
// seeds through MurmurHash3, even ones through a shift-add mix. Stored
// perfect hash functions depend on its exact values.
// Both are computed and one kept by a mask: the seed comes from a stored
// table at random, so a branch on its parity would mispredict.
struct CMPX_EXPORT NgramContextHash {
    uint32_t operator()(const NgramContext &context, uint32_t seed) const {
        const uint32_t l0 = static_cast<uint32_t>(context.labels[0]);
        const uint32_t l1 = static_cast<uint32_t>(context.labels[1]);
        const uint32_t l2 = static_cast<uint32_t>(context.labels[2]);
        const uint32_t murmur = util::murmurHash3Words(l0, l1, l2, util::murmurSeed(seed));
        const auto rotr = [](uint32_t x, unsigned r) { return (x >> r) | (x << (32 - r)); };
        constexpr uint32_t kGolden = 0x9e3779b9u;
        uint32_t h = seed;
        h ^= (h << 6) + (h >> 2) + rotr(l0, 12) + kGolden;
        h ^= rotr(l1, 24) + (h << 6) + (h >> 2) + kGolden;
        h ^= l2 + (h << 6) + (h >> 2) + kGolden;
        const uint32_t odd = 0u - (seed & 1u);
        return (murmur & odd) | (h & ~odd);
    }
};

}  // namespace fstext
}  // namespace compact

#endif
