// Cuckoo hashing over buckets of fixed capacity: each key sits in its
// primary bucket or, once evicted, in one secondary bucket named by a small
// filter of the primary bucket. Lookups read at most two buckets.
#ifndef COMPACT_HASHING_CUCKOO_HASHING_H
#define COMPACT_HASHING_CUCKOO_HASHING_H

#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cmpx_export.h"
#include "compact/util/hash_functions.h"

namespace compact {
namespace hashing {

// Secondary buckets stay within blocks of this many (a prime) buckets.
constexpr uint32_t kSecondaryBlock = 15013;

template <typename K, typename H>
class CuckooHashing {
public:
    static const H kHashFunction;

    static uint32_t primaryBucketHash(const K &key, const uint32_t &numBuckets) {
        return hash(key, 0, numBuckets);
    }
    static uint32_t filterHash(const K &key, const uint32_t &filterSize) { return hash(key, 0, filterSize); }
    // In the block of the primary bucket (the last block may be shorter);
    // may equal the primary bucket.
    static uint32_t secondaryBucketHash(const K &key, const uint32_t &seed, const uint32_t &primaryBucket,
                                        const uint32_t &numBuckets) {
        const uint32_t base = primaryBucket - primaryBucket % kSecondaryBlock;
        const uint32_t span = numBuckets - base < kSecondaryBlock ? numBuckets - base : kSecondaryBlock;
        return base + hash(key, seed, span);
    }

private:
    static uint32_t hash(const std::string &key, uint32_t seed, uint32_t range) {
        return kHashFunction(key, seed, range);
    }
    static uint32_t hash(unsigned int key, uint32_t seed, uint32_t range) { return kHashFunction(key, seed) % range; }
};

template <typename K, typename H>
const H CuckooHashing<K, H>::kHashFunction{};

template <typename K>
struct CuckooBucket {
    std::unordered_set<K> keys;
    // At least one key was evicted: the bucket holds at most bucketSize - 1
    // keys and its last slot belongs to the filter.
    bool overflowed = false;
    // By filterHash: 0, or the secondary seed index (1..numHashFunctions) of
    // every key evicted from this bucket with that filter hash.
    std::vector<uint32_t> filter;
};

// The minimal standard engine; every build attempt starts from one state.
using CuckooRandomEngine = std::linear_congruential_engine<uint32_t, 48271, 0, 2147483647>;
constexpr uint32_t kCuckooEngineState = 2135039741u;

template <typename K, typename H>
class CuckooHashingBuilder {
public:
    virtual ~CuckooHashingBuilder() = default;
    virtual std::vector<CuckooBucket<K>> buildCuckooHash(const std::unordered_set<K> &keys, float loadFactor,
                                                         unsigned bucketSize, unsigned filterSize,
                                                         unsigned numHashFunctions) const = 0;
};

// Places keys greedily, evicting random primary keys of a full bucket to
// their secondary buckets, and retries with one more bucket until all fit.
// Deterministic for a given key order; safe to call from several threads.
template <typename K, typename H>
class CMPX_EXPORT RandomizedGreedyCuckooHashingBuilder : public CuckooHashingBuilder<K, H> {
public:
    // Recursion limit of one insertion's eviction chain.
    static constexpr unsigned kMaxDepth = 1000;

    struct AugmentedBucket {
        std::vector<K> primaryKeys;
        std::vector<K> secondaryKeys;
        std::vector<K> evictedKeys;
        std::vector<uint32_t> filter;

        // Removes a random primary key; returns it with its filter slot's
        // seed, drawing the seed when the slot has none yet.
        std::pair<K, unsigned> evict(CuckooRandomEngine &engine, unsigned numHashFunctions);
    };

    struct CuckooConstruction {
        std::vector<AugmentedBucket> buckets;
        uint32_t numBuckets = 0;
        uint32_t bucketSize = 0;
        uint32_t numHashFunctions = 0;
    };

    ~RandomizedGreedyCuckooHashingBuilder() override = default;

    // Fails (std::invalid_argument) on a load factor that is not above 0, a
    // bucket size below 2, or a filter size or seed count of 0.
    std::vector<CuckooBucket<K>> buildCuckooHash(const std::unordered_set<K> &keys, float loadFactor,
                                                 unsigned bucketSize, unsigned filterSize,
                                                 unsigned numHashFunctions) const override;

protected:
    bool insert(CuckooConstruction &construction, CuckooRandomEngine &engine, const K &key, unsigned bucketIndex,
                bool isPrimary, unsigned depth) const;

private:
    bool attempt(const std::unordered_set<K> &keys, uint32_t numBuckets, unsigned bucketSize, unsigned filterSize,
                 unsigned numHashFunctions, std::vector<CuckooBucket<K>> &result) const;
};

extern template class RandomizedGreedyCuckooHashingBuilder<std::string, util::MurmurHashFun>;
extern template class RandomizedGreedyCuckooHashingBuilder<unsigned int, util::FastIntegerHash>;

}  // namespace hashing
}  // namespace compact

#endif
