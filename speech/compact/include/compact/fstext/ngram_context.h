// The history of an n-gram model state: up to three labels, oldest first,
// and the flag of the start state.
#ifndef COMPACT_FSTEXT_NGRAM_CONTEXT_H
#define COMPACT_FSTEXT_NGRAM_CONTEXT_H

#include <cstdint>

#include "cmpx_export.h"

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
struct CMPX_EXPORT NgramContextHash {
    uint32_t operator()(const NgramContext &context, uint32_t seed) const;
};

}  // namespace fstext
}  // namespace compact

#endif
