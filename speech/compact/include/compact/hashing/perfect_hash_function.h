// Minimal perfect hash functions over n-gram contexts: n keys map to
// distinct numbers 0 .. n - 1 without storing the keys. FchMPHF is built
// here; the other two kinds are only loaded from stored tables.
#ifndef COMPACT_HASHING_PERFECT_HASH_FUNCTION_H
#define COMPACT_HASHING_PERFECT_HASH_FUNCTION_H

#include <cstdint>
#include <iterator>
#include <random>
#include <memory>
#include <vector>

#include "cmpx_export.h"
#include "compact/array/compact_integer_array.h"
#include "compact/array/encoded_arrays.h"
#include "compact/fstext/ngram_context.h"
#include "compact/util/bits.h"
#include "compact/util/ranking_bit_set.h"
#include "compact_generated.h"

namespace compact {
namespace hashing {

template <typename K, typename H>
class PerfectHashFunction {
public:
    virtual ~PerfectHashFunction() = default;
    // A number below size(); distinct for distinct keys of the built set.
    virtual uint32_t operator()(const K &key) const = 0;
    virtual uint32_t size() const = 0;
    virtual serialization::PerfectHashFunctionDataUnion toPerfectHashFunctionDataT() const = 0;
};

using NgramPerfectHash = PerfectHashFunction<fstext::NgramContext, fstext::NgramContextHash>;

// The seedless bucket hash of FchMPHF (lookup2's mix over l2, l1, l0).
inline uint32_t ngramBucketHash(const fstext::NgramContext &key) {
    uint32_t a = static_cast<uint32_t>(key.labels[2]);
    uint32_t b = static_cast<uint32_t>(key.labels[1]);
    uint32_t c = static_cast<uint32_t>(key.labels[0]);
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
    return c;
}

class CMPX_EXPORT FchMPHF : public NgramPerfectHash {
public:
    static constexpr unsigned kMaxAttempts = 100;

    FchMPHF(std::vector<fstext::NgramContext>::const_iterator first,
            std::vector<fstext::NgramContext>::const_iterator last);
    // Refuses tables whose lookups would divide by zero or read past them.
    explicit FchMPHF(const serialization::FchMPHFData *record);
    ~FchMPHF() override;

    uint32_t operator()(const fstext::NgramContext &key) const override { return index(key); }
    uint32_t size() const override { return numKeys_; }
    serialization::PerfectHashFunctionDataUnion toPerfectHashFunctionDataT() const override;

    // The same number, inline for callers that hold the function as this
    // kind (an n-gram find computes one per query).
    uint32_t index(const fstext::NgramContext &key) const {
        const uint32_t v = static_cast<uint32_t>(util::readField(
            values_.words, values_.bytes, uint64_t(bucketOf(ngramBucketHash(key))) * values_.width, values_.width));
        const uint32_t h = fstext::NgramContextHash()(key, seeds_[v & 3u]);
        // (h + v / 4) mod n from the two remainders, each below n.
        const uint64_t sum = uint64_t(keysDivisor_.remainder(h)) + keysDivisor_.remainder(v >> 2);
        return static_cast<uint32_t>(sum >= numKeys_ ? sum - numKeys_ : sum);
    }

    // Whether the last construction attempt placed every bucket.
    bool success() const { return success_; }
    uint32_t threshold() const { return threshold_; }
    uint32_t numLowerBuckets() const { return bucketCounts_[0]; }
    uint32_t numUpperBuckets() const { return bucketCounts_[1]; }
    const array::CompactIntegerArray<unsigned int> &bucketValues() const { return *bucketValues_; }

private:
    uint32_t bucketOf(uint32_t bucketHash) const {
        const unsigned g = bucketHash > threshold_ ? 1 : 0;
        return bucketOffsets_[g] + bucketDivisors_[g].remainder(bucketHash);
    }
    bool attempt(const std::vector<fstext::NgramContext> &keys, std::mt19937 &rng);

    // Sets the divisors lookups use, once the counts are known.
    void takeDivisors();
    // Keeps the bucket values' words and width for index(), which then
    // reads one without following the array's pointers.
    void takeValues();

    uint32_t numKeys_ = 0;
    uint32_t threshold_ = 0;
    uint32_t bucketOffsets_[2] = {0, 0};
    uint32_t bucketCounts_[2] = {0, 0};
    uint32_t seeds_[4] = {0, 0, 0, 0};
    bool success_ = false;
    util::FixedDivisor keysDivisor_;
    util::FixedDivisor bucketDivisors_[2];
    std::unique_ptr<array::CompactIntegerArray<unsigned int>> bucketValues_;
    struct {
        const uint64_t *words = nullptr;
        uint64_t bytes = 0;
        unsigned width = 0;
    } values_;
};

class CMPX_EXPORT HashDisplaceCompressMPHF : public NgramPerfectHash {
public:
    explicit HashDisplaceCompressMPHF(const serialization::HashDisplaceCompressMPHFData *record);
    ~HashDisplaceCompressMPHF() override;

    uint32_t operator()(const fstext::NgramContext &key) const override;
    uint32_t size() const override { return numKeys_; }
    serialization::PerfectHashFunctionDataUnion toPerfectHashFunctionDataT() const override;

private:
    std::unique_ptr<array::FredrikssonNikitinArray<unsigned int>> displacements_;
    uint32_t numKeys_ = 0;
    uint32_t numBuckets_ = 0;
};

class CMPX_EXPORT BBHash : public NgramPerfectHash {
public:
    explicit BBHash(const serialization::BBHashData *record);
    ~BBHash() override;

    uint32_t operator()(const fstext::NgramContext &key) const override;
    uint32_t size() const override;
    serialization::PerfectHashFunctionDataUnion toPerfectHashFunctionDataT() const override;

private:
    std::unique_ptr<array::CompactIntegerArray<unsigned int>> levelOffsets_;
    std::unique_ptr<util::RankingBitSet> bits_;
};

}  // namespace hashing
}  // namespace compact

#endif
