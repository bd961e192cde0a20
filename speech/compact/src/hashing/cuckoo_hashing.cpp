/*
 * Builds bucketed cuckoo tables in which a lookup needs at most two buckets. A key goes to its
 * primary bucket; when that is full, randomly chosen primary keys move to a second bucket, and a
 * small filter in the bucket they leave records the seed that leads there. Moved keys stay put, so
 * a chain of moves can only push out further primary keys. When an insertion fails, the whole
 * table is thrown away and built again with one more bucket.
 */
#include "compact/hashing/cuckoo_hashing.h"

#include <cmath>
#include <stdexcept>

namespace compact {
namespace hashing {

// Removes a random primary key and returns it with the seed for its second bucket. Keys that share
// a filter entry must share its seed, because a lookup finds just one there, so a seed is drawn
// only while the entry is 0. With 3 hash functions the draw gives 1, 2 or 3. The bucket needs at
// least one primary key, or the modulus is 0.
template <typename K, typename H>
std::pair<K, unsigned> RandomizedGreedyCuckooHashingBuilder<K, H>::AugmentedBucket::evict(CuckooRandomEngine &engine,
                                                                                           unsigned numHashFunctions) {
    const size_t i = engine() % primaryKeys.size();
    K key = primaryKeys[i];
    primaryKeys.erase(primaryKeys.begin() + static_cast<std::ptrdiff_t>(i));
    const uint32_t f = CuckooHashing<K, H>::filterHash(key, static_cast<uint32_t>(filter.size()));
    if (filter[f] == 0) {
        filter[f] = engine() % numHashFunctions + 1;
    }
    return {std::move(key), filter[f]};
}

// Places a key in bucket b, moving others if needed. A false result can leave the construction
// half changed, so attempt() drops it instead of going on.
template <typename K, typename H>
bool RandomizedGreedyCuckooHashingBuilder<K, H>::insert(CuckooConstruction &construction, CuckooRandomEngine &engine,
                                                        const K &key, unsigned b, bool isPrimary,
                                                        unsigned depth) const {
    if (depth > kMaxDepth) {
        return false;
    }
    AugmentedBucket &bucket = construction.buckets[b];
    const uint32_t capacity = construction.bucketSize;
    if (bucket.secondaryKeys.size() == capacity - 1) {
        return false;
    }
    auto &place = isPrimary ? bucket.primaryKeys : bucket.secondaryKeys;
    // A bucket that has overflowed never takes this path again, even if it looks short of
    // capacity, because its last slot now belongs to the filter.
    if (bucket.evictedKeys.empty() && bucket.primaryKeys.size() + bucket.secondaryKeys.size() < capacity) {
        place.push_back(key);
        return true;
    }
    // Only primary keys can move; the secondary limit above keeps at least
    // one (two at the first overflow), so this holds for valid sizes.
    if (bucket.primaryKeys.size() < (bucket.evictedKeys.empty() ? 2u : 1u)) {
        return false;
    }
    const std::pair<K, unsigned> first = bucket.evict(engine, construction.numHashFunctions);
    bucket.evictedKeys.push_back(first.first);
    const bool firstOverflow = bucket.evictedKeys.size() == 1;
    std::pair<K, unsigned> second;
    // The first overflow evicts two keys: one for the new key, one to free the slot for the
    // filter. With capacity 4, that is 4 - 2 + 1 = 3 keys; later insertions swap one for one and
    // stay at 3.
    if (firstOverflow) {
        second = bucket.evict(engine, construction.numHashFunctions);
        bucket.evictedKeys.push_back(second.first);
    }
    // Added after the evictions, so the new key cannot be the one drawn.
    place.push_back(key);
    // `bucket` may not be used below: the recursion does not resize the
    // list, but keep the reads to the construction for clarity.
    const uint32_t n = construction.numBuckets;
    // b is the primary bucket of the evicted key, which is what a lookup will pass to the same
    // hash. The key arrives as a secondary one and so cannot be evicted again.
    const bool r1 = insert(construction, engine, first.first,
                           CuckooHashing<K, H>::secondaryBucketHash(first.first, first.second, b, n), false,
                           depth + 1);
    if (!firstOverflow) {
        return r1;
    }
    const bool r2 = insert(construction, engine, second.first,
                           CuckooHashing<K, H>::secondaryBucketHash(second.first, second.second, b, n), false,
                           depth + 1);
    return r1 && r2;
}

template <typename K, typename H>
bool RandomizedGreedyCuckooHashingBuilder<K, H>::attempt(const std::unordered_set<K> &keys, uint32_t numBuckets,
                                                         unsigned bucketSize, unsigned filterSize,
                                                         unsigned numHashFunctions,
                                                         std::vector<CuckooBucket<K>> &result) const {
    CuckooConstruction construction;
    construction.buckets.resize(numBuckets);
    for (auto &bucket : construction.buckets) {
        bucket.filter.assign(filterSize, 0);
    }
    construction.numBuckets = numBuckets;
    construction.bucketSize = bucketSize;
    construction.numHashFunctions = numHashFunctions;
    CuckooRandomEngine engine;
    // Each attempt starts the engine in the same state, so what changes between retries is the
    // bucket count.
    engine.seed(kCuckooEngineState);
    for (const K &key : keys) {
        if (!insert(construction, engine, key, CuckooHashing<K, H>::primaryBucketHash(key, numBuckets), true, 0)) {
            return false;
        }
    }
    result.clear();
    result.reserve(numBuckets);
    for (auto &bucket : construction.buckets) {
        CuckooBucket<K> out;
        // Both kinds of key are merged, as a lookup compares them alike. evictedKeys only tells
        // that the bucket overflowed; those keys are stored in their second buckets.
        out.keys.insert(bucket.primaryKeys.begin(), bucket.primaryKeys.end());
        out.keys.insert(bucket.secondaryKeys.begin(), bucket.secondaryKeys.end());
        out.overflowed = !bucket.evictedKeys.empty();
        out.filter = std::move(bucket.filter);
        result.push_back(std::move(out));
    }
    return true;
}

template <typename K, typename H>
std::vector<CuckooBucket<K>> RandomizedGreedyCuckooHashingBuilder<K, H>::buildCuckooHash(
    const std::unordered_set<K> &keys, float loadFactor, unsigned bucketSize, unsigned filterSize,
    unsigned numHashFunctions) const {
    // The retries would never end (bucket size 1) or a modulus would be 0.
    if (!(loadFactor > 0.0f) || bucketSize < 2 || filterSize == 0 || numHashFunctions == 0) {
        throw std::invalid_argument("buildCuckooHash: needs loadFactor > 0, bucketSize >= 2, filterSize >= 1 and "
                                    "numHashFunctions >= 1");
    }
    std::vector<CuckooBucket<K>> result;
    if (keys.empty()) {
        return result;
    }
    const float r = 1.0f / loadFactor;
    // 1000 keys at load factor 0.95 in buckets of 4 give 1000 / 0.95 / 4, about 263.2, so the
    // first attempt uses 264 buckets. Retries add to this, so the final load can be lower than
    // asked.
    const float c = std::ceil(r * static_cast<float>(keys.size()) / static_cast<float>(bucketSize));
    uint32_t numBuckets = (c > 1.0f ? static_cast<uint32_t>(c - 1.0f) : 0u) + 1;
    while (!attempt(keys, numBuckets, bucketSize, filterSize, numHashFunctions, result)) {
        ++numBuckets;
    }
    return result;
}

// The member templates are defined in this source file, so other files can link only against the
// instantiations listed here.
template class RandomizedGreedyCuckooHashingBuilder<std::string, util::MurmurHashFun>;
template class RandomizedGreedyCuckooHashingBuilder<unsigned int, util::FastIntegerHash>;

}  // namespace hashing
}  // namespace compact
