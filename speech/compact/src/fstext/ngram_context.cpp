#include "compact/fstext/ngram_context.h"

#include "compact/util/hash_functions.h"

namespace compact {
namespace fstext {
namespace {

constexpr uint32_t kGolden = 0x9e3779b9u;

constexpr uint32_t rotr32(uint32_t x, unsigned r) { return (x >> r) | (x << (32 - r)); }

}  // namespace

bool operator==(const NgramContext &a, const NgramContext &b) {
    if (a.length != b.length || a.isStart != b.isStart) {
        return false;
    }
    for (uint32_t i = 0; i < a.length && i < 3; ++i) {
        if (a.labels[i] != b.labels[i]) {
            return false;
        }
    }
    return true;
}

uint32_t NgramContextHash::operator()(const NgramContext &context, uint32_t seed) const {
    const uint32_t l0 = static_cast<uint32_t>(context.labels[0]);
    const uint32_t l1 = static_cast<uint32_t>(context.labels[1]);
    const uint32_t l2 = static_cast<uint32_t>(context.labels[2]);
    if (seed & 1u) {
        uint8_t bytes[12];
        const uint32_t words[3] = {l0, l1, l2};
        for (int w = 0; w < 3; ++w) {
            for (int b = 0; b < 4; ++b) {
                bytes[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
            }
        }
        return util::murmurHash3X86_32(bytes, sizeof bytes, util::murmurSeed(seed));
    }
    uint32_t h = seed;
    h ^= (h << 6) + (h >> 2) + rotr32(l0, 12) + kGolden;
    h ^= rotr32(l1, 24) + (h << 6) + (h >> 2) + kGolden;
    h ^= l2 + (h << 6) + (h >> 2) + kGolden;
    return h;
}

}  // namespace fstext
}  // namespace compact
