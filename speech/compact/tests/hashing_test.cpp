/*
 * Checks the hash functions against independent results and the cuckoo builder against the rule
 * that lookups depend on. Murmur hashes are compared with libmurmurhash and the integer hash with
 * fixed values; the bucket and filter hashes built on them are then checked for range and seed
 * use. expectLookupInvariant replays a lookup for each key over the finished buckets, from primary
 * bucket through filter to secondary bucket. The remaining tests cover repeatable builds, table
 * sizes and refused parameters.
 */
#include <gtest/gtest.h>

#include <murmurhash.h>

#include <cmath>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "compact/hashing/cuckoo_hashing.h"
#include "compact/util/hash_functions.h"

namespace compact {
namespace hashing {
namespace {

using util::FastIntegerHash;
using util::MurmurHashFun;

// libmurmurhash is an independent implementation of the published function.
TEST(HashFunctions, MurmurHashMatchesLibmurmurhash) {
    std::mt19937 rng(7);
    // MurmurHash3 works on four-byte blocks plus a tail, so these lengths cover each tail size
    // from 0 to 3 many times, including the empty key.
    for (int length = 0; length <= 41; ++length) {
        for (int round = 0; round < 20; ++round) {
            std::string key(static_cast<size_t>(length), '\0');
            for (char &c : key) {
                // Bytes above 127 occur too; they are negative where char is signed and would
                // expose a sign extension in the hash.
                c = static_cast<char>(rng());
            }
            const uint32_t seed = rng();
            uint32_t expected[1];
            lmmh_x86_32(key.data(), static_cast<unsigned>(key.size()), seed, expected);
            ASSERT_EQ(util::murmurHash3X86_32(key.data(), length, seed), expected[0]) << length;

            const uint32_t seedIndex = rng() % 5;
            // A seed index i stands for the seed 179426549 * (i + 1), and the functor reduces the
            // hash modulo its third argument.
            lmmh_x86_32(key.data(), static_cast<unsigned>(key.size()), 179426549u * (seedIndex + 1), expected);
            ASSERT_EQ(MurmurHashFun()(key, seedIndex, 1000003), expected[0] % 1000003) << length;
        }
    }
    EXPECT_EQ(util::murmurSeed(0), 179426549u);
    // The product 4485663725 exceeds 32 bits and must wrap to 190696429.
    EXPECT_EQ(util::murmurSeed(24), static_cast<uint32_t>(179426549ull * 25));
}

TEST(HashFunctions, FastIntegerHashValues) {
    // From a transcription of the mixing steps in Python.
    struct Case {
        uint32_t key, seedIndex, value;
    };
    const Case cases[] = {
        {0u, 0u, 0xa2ec9539u},          {1u, 0u, 0xcab25b81u},          {1u, 1u, 0xce60f6b1u},
        {12345u, 2u, 0x4c80a545u},      {4294967295u, 3u, 0x6026a134u}, {4000000000u, 7u, 0x3cc0e684u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FastIntegerHash()(c.key, c.seedIndex), c.value) << c.key << " " << c.seedIndex;
    }
    // Index 4 selects the same function as index 0, so raising the seed index does not by itself
    // give a new hash.
    for (uint32_t key : {0u, 99u, 0xdeadbeefu}) {
        EXPECT_EQ(FastIntegerHash()(key, 4), FastIntegerHash()(key, 0));
    }
}

TEST(CuckooHashing, SecondaryBucketsStayInTheirBlock) {
    using Ints = CuckooHashing<unsigned int, FastIntegerHash>;
    // Blocks are 15013 buckets long. This primary bucket, 45046, lies in block 3, which starts at
    // 45039 and is cut short by the table's end at 45100, leaving 61 buckets.
    const uint32_t primary = 15013 * 3 + 7;
    std::unordered_set<uint32_t> seen;
    for (uint32_t key = 0; key < 20000; ++key) {
        const uint32_t b = Ints::secondaryBucketHash(key, 1 + key % 3, primary, 45100);
        ASSERT_GE(b, 45039u);
        ASSERT_LE(b, 45099u);
        seen.insert(b);
    }
    // With 20000 keys for 61 buckets, each one has to turn up, so the cut block is used in full.
    EXPECT_EQ(seen.size(), 61u);
    using Strings = CuckooHashing<std::string, MurmurHashFun>;
    EXPECT_EQ(Strings::primaryBucketHash("word", 97), MurmurHashFun()("word", 0, 97));
    EXPECT_EQ(Strings::filterHash("word", 31), MurmurHashFun()("word", 0, 31));
    EXPECT_EQ(Ints::filterHash(5, 31), FastIntegerHash()(5, 0) % 31);
    // Bucket 20000 lies in block 1, which is complete here, so the hash ranges over all 15013
    // buckets and is added to the block's start.
    const uint32_t b = Strings::secondaryBucketHash("word", 2, 20000, 40000);
    EXPECT_EQ(b, 15013 + MurmurHashFun()("word", 2, 15013));
}

// Every key is found by reading its primary bucket and, when it is not
// there, the one secondary bucket the primary bucket's filter names.
template <typename K, typename H>
void expectLookupInvariant(const std::vector<CuckooBucket<K>> &buckets, const std::unordered_set<K> &keys,
                           unsigned bucketSize, unsigned filterSize) {
    using Hashing = CuckooHashing<K, H>;
    const uint32_t n = static_cast<uint32_t>(buckets.size());
    size_t stored = 0;
    for (const auto &bucket : buckets) {
        stored += bucket.keys.size();
        ASSERT_EQ(bucket.filter.size(), filterSize);
        // An overflowed bucket gives up one slot to its filter, so with eight slots it may hold
        // only seven keys.
        ASSERT_LE(bucket.keys.size(), bucket.overflowed ? bucketSize - 1 : bucketSize);
    }
    // Together with the search below this shows that each key is stored exactly once and nothing
    // else is stored.
    ASSERT_EQ(stored, keys.size());
    for (const K &key : keys) {
        const uint32_t b = Hashing::primaryBucketHash(key, n);
        if (buckets[b].keys.count(key) != 0) {
            continue;
        }
        ASSERT_TRUE(buckets[b].overflowed);
        const uint32_t seed = buckets[b].filter[Hashing::filterHash(key, filterSize)];
        // Index 0 is the primary hash itself, so a filter cell that a displaced key maps to must
        // name a secondary seed of 1 or more.
        ASSERT_NE(seed, 0u);
        ASSERT_EQ(buckets[Hashing::secondaryBucketHash(key, seed, b, n)].keys.count(key), 1u);
    }
}

TEST(CuckooHashing, BuildsFindEveryKeyAndRepeatExactly) {
    const RandomizedGreedyCuckooHashingBuilder<unsigned int, FastIntegerHash> ints;
    std::mt19937 rng(11);
    // Each retry adds a single bucket and starts over, so large sets at 0.95
    // take many attempts; these sizes keep the test fast.
    for (size_t count : {1u, 100u, 3000u}) {
        std::unordered_set<unsigned int> keys;
        while (keys.size() < count) {
            keys.insert(rng());
        }
        const auto buckets = ints.buildCuckooHash(keys, 0.95f, 8, 31, 3);
        expectLookupInvariant<unsigned int, FastIntegerHash>(buckets, keys, 8, 31);
        // This is the starting size, for example ceil(3000 / 0.95 / 8) = 395 buckets; retries can
        // only make the table larger.
        EXPECT_GE(buckets.size(), static_cast<size_t>(std::ceil(count / 0.95f / 8))) << count;
        const auto again = ints.buildCuckooHash(keys, 0.95f, 8, 31, 3);
        ASSERT_EQ(again.size(), buckets.size());
        for (size_t b = 0; b < buckets.size(); ++b) {
            ASSERT_EQ(again[b].keys, buckets[b].keys);
            ASSERT_EQ(again[b].filter, buckets[b].filter);
            ASSERT_EQ(again[b].overflowed, buckets[b].overflowed);
        }
    }

    const RandomizedGreedyCuckooHashingBuilder<std::string, MurmurHashFun> strings;
    std::unordered_set<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        words.insert("w" + std::to_string(i * 7919));
    }
    // Four slots make overflow cost a quarter of a bucket instead of an eighth, and seven filter
    // cells make displaced keys share seeds more often.
    for (unsigned bucketSize : {4u, 8u}) {
        const auto buckets = strings.buildCuckooHash(words, 0.9f, bucketSize, 7, 2);
        expectLookupInvariant<std::string, MurmurHashFun>(buckets, words, bucketSize, 7);
    }
}

TEST(CuckooHashing, SizesAndLimits) {
    const RandomizedGreedyCuckooHashingBuilder<unsigned int, FastIntegerHash> ints;
    EXPECT_TRUE(ints.buildCuckooHash({}, 0.95f, 8, 31, 3).empty());
    // 100 keys: ceilf(100 / 0.95 / 8) = 14 buckets first, then 15, ...
    std::unordered_set<unsigned int> hundred;
    for (unsigned k = 0; k < 100; ++k) {
        // The multiplier is odd, so the products stay distinct modulo 2^32 and the set really gets
        // 100 keys.
        hundred.insert(k * 2654435761u);
    }
    EXPECT_GE(ints.buildCuckooHash(hundred, 0.95f, 8, 31, 3).size(), 14u);
    // A loose table never needs a retry.
    EXPECT_EQ(ints.buildCuckooHash(hundred, 0.25f, 8, 31, 3).size(), 50u);
    const std::unordered_set<unsigned int> one = {42};
    EXPECT_EQ(ints.buildCuckooHash(one, 0.95f, 8, 31, 3).size(), 1u);
    // A zero load would divide by zero, a single slot would leave an overflowed bucket none, and
    // an empty filter has no cell to hash into.
    EXPECT_THROW(ints.buildCuckooHash(one, 0.0f, 8, 31, 3), std::invalid_argument);
    EXPECT_THROW(ints.buildCuckooHash(one, 0.95f, 1, 31, 3), std::invalid_argument);
    EXPECT_THROW(ints.buildCuckooHash(one, 0.95f, 8, 0, 3), std::invalid_argument);
    EXPECT_THROW(ints.buildCuckooHash(one, 0.95f, 8, 31, 0), std::invalid_argument);
}

}  // namespace
}  // namespace hashing
}  // namespace compact
