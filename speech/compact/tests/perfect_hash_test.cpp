/*
 * Checks the hashing of n-gram contexts and three kinds of perfect hash function over them, which
 * map n known keys onto 0 to n - 1 without collisions. FchMPHF is built here from keys, stored and
 * loaded again; the other two are loaded from tables that the tests construct by hand with the
 * same context hash. The common test is that the values stay below n and that none repeats. Hash
 * values are pinned as well, because a stored table works only as long as the hash gives the
 * values it was built with.
 */
#include <gtest/gtest.h>

#include <murmurhash.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compact/hashing/perfect_hash_function.h"
#include "compact/serialization/transform.h"
#include "encoding_helpers.h"

namespace compact {
namespace hashing {
namespace {

using fstext::NgramContext;
using fstext::NgramContextHash;

// The three labels are filled whatever the length says, so a test can put different values behind
// the held ones and see whether they matter.
NgramContext context(int32_t l0, int32_t l1, int32_t l2, uint32_t length = 3, bool isStart = false) {
    NgramContext c;
    c.length = length;
    c.labels[0] = l0;
    c.labels[1] = l1;
    c.labels[2] = l2;
    c.isStart = isStart;
    return c;
}

// Returns n contexts with distinct labels, in the order they were drawn; the set drops repeated
// triples. Labels lie between 0 and 49999, so a context with negative labels is certain to be
// outside the key set.
std::vector<NgramContext> distinctContexts(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::set<std::tuple<int32_t, int32_t, int32_t>> seen;
    std::vector<NgramContext> keys;
    while (keys.size() < n) {
        const auto t = std::make_tuple(int32_t(rng() % 50000), int32_t(rng() % 50000), int32_t(rng() % 50000));
        if (seen.insert(t).second) {
            keys.push_back(context(std::get<0>(t), std::get<1>(t), std::get<2>(t)));
        }
    }
    return keys;
}

// The marker text for a call that does not throw makes a missing exception show up as an ordinary
// mismatch. Exceptions not derived from std::exception pass through.
template <typename F>
std::string messageOf(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no exception)";
}

// Writes an object and returns a pointer to the record that was read back. FlatBuffers records are
// read in place, so the holder filled here has to live as long as the record and the functions
// built on it.
template <typename R, typename ObjectT>
const R *stored(const ObjectT &object, std::shared_ptr<serialization::DataHolder> &holder) {
    std::stringstream stream;
    // No identifier is written, because these records are normally parts of a larger table and not
    // files of their own.
    serialization::writeToStream(object, nullptr, stream);
    return serialization::loadFromStream<R>(stream, holder);
}

// With n keys, values below n and no value hit twice, each value from 0 to n - 1 is taken exactly
// once. ASSERT leaves only this helper, so the calling test continues after a failure.
void expectBijection(const NgramPerfectHash &f, const std::vector<NgramContext> &keys) {
    ASSERT_EQ(f.size(), keys.size());
    std::vector<bool> hit(keys.size(), false);
    for (const auto &key : keys) {
        const uint32_t v = f(key);
        ASSERT_LT(v, keys.size());
        ASSERT_FALSE(hit[v]) << v;
        hit[v] = true;
    }
}

// The hash has two branches, chosen by the lowest bit of the seed. The even one is checked against
// fixed values, the odd one against an independent MurmurHash3, so neither is compared with
// itself.
TEST(NgramContextHash, ValuesOfBothSeedKinds) {
    // Even seeds: from a Python transcription of the mix.
    struct Even {
        NgramContext key;
        uint32_t seed, value;
    };
    const Even evens[] = {
        {context(0, 0, 0), 0u, 0xfb581eeeu},          {context(1, 2, 3), 0u, 0x813cac6du},
        {context(1, 2, 3), 2u, 0x8134feb7u},          {context(-1, 7, 100000), 123456u, 0x1080e176u},
        {context(5, 0, 0, 1), 4294967294u, 0x3e523d68u},
    };
    for (const auto &c : evens) {
        EXPECT_EQ(NgramContextHash()(c.key, c.seed), c.value) << c.seed;
    }
    // Odd seeds: MurmurHash3 of the 12 label bytes, by libmurmurhash.
    std::mt19937 rng(1);
    for (int round = 0; round < 200; ++round) {
        const NgramContext key = context(int32_t(rng()), int32_t(rng()), int32_t(rng()), rng() % 4, rng() % 2);
        // Setting the lowest bit makes the seed odd and so selects the MurmurHash3 branch.
        const uint32_t seed = rng() | 1u;
        uint8_t bytes[12];
        for (int i = 0; i < 12; ++i) {
            // The labels are laid out lowest byte first by shifting, which does not depend on the
            // byte order of the machine. For i = 5 this is label 1 shifted right by 8, its second
            // byte.
            bytes[i] = static_cast<uint8_t>(uint32_t(key.labels[i / 4]) >> (8 * (i % 4)));
        }
        uint32_t expected[1];
        // The seed is spread by a multiplication in unsigned arithmetic, which wraps modulo 2^32,
        // before it goes to MurmurHash3.
        lmmh_x86_32(bytes, 12, 179426549u * (seed + 1), expected);
        ASSERT_EQ(NgramContextHash()(key, seed), expected[0]);
    }
    // Length and start flag do not enter.
    EXPECT_EQ(NgramContextHash()(context(4, 5, 6, 1, true), 7), NgramContextHash()(context(4, 5, 6), 7));
    EXPECT_EQ(ngramBucketHash(context(0, 0, 0)), 0u);
    // The bucket hash takes no seed: it decides the bucket of a key, so a changed value here would
    // send keys of stored tables to other buckets.
    EXPECT_EQ(ngramBucketHash(context(1, 2, 3)), 0x07a30547u);
    EXPECT_EQ(ngramBucketHash(context(-1, 7, 100000)), 0xf8946ed1u);
}

// With length 2 the third label, 9 or 7, is ignored, while length and start flag do count. The
// hash does the opposite: it reads the three labels and ignores length and flag. Equal contexts
// hash alike only if their unheld labels agree as well, so keys should fill those in the same way.
TEST(NgramContext, EqualityCountsOnlyTheHeldLabels) {
    EXPECT_EQ(context(1, 2, 9, 2), context(1, 2, 7, 2));
    EXPECT_NE(context(1, 2, 9, 3), context(1, 2, 7, 3));
    EXPECT_NE(context(0, 0, 0, 0, true), context(0, 0, 0, 0, false));
    EXPECT_NE(context(1, 0, 0, 1), context(1, 0, 0, 2));
}

TEST(FchMPHF, BucketCountsAndRejectedSizes) {
    // One or two keys give no lower bucket at all, and the constructor refuses that instead of
    // building a table with an empty half.
    for (size_t n : {1u, 2u}) {
        const auto keys = distinctContexts(n, 2);
        EXPECT_EQ(messageOf([&] { FchMPHF(keys.begin(), keys.end()); }),
                  "Illegal value for num_lower_buckets (0) or num_upper_buckets (3)");
    }
    const std::vector<NgramContext> none;
    EXPECT_EQ(messageOf([&] { FchMPHF(none.begin(), none.end()); }),
              "FchMPHF: cannot create a perfect hash from an empty key set?");
    const auto three = distinctContexts(3, 2);
    // Swapped iterators give a distance of -3. It has to be caught before it is used as an
    // unsigned size, where it would become a huge number.
    EXPECT_EQ(messageOf([&] { FchMPHF(three.end(), three.begin()); }),
              "FchMPHF: input size is negative. Did you swap the iterators?");

    // Three keys are the smallest set accepted. Their 1 lower and 3 upper buckets share one array,
    // hence 4 entries.
    const FchMPHF small(three.begin(), three.end());
    EXPECT_EQ(small.numLowerBuckets(), 1u);
    EXPECT_EQ(small.numUpperBuckets(), 3u);
    EXPECT_EQ(small.bucketValues().size(), 4u);
    EXPECT_EQ(small.bucketValues().bitsPerEntry(), 4u);

    struct Sizes {
        size_t n;
        uint32_t lower, upper;
        size_t thresholdIndex;
    };
    // Lower buckets make up about 30% of the total, 12 of 40 and 82 of 274. The threshold is the
    // bucket hash at 65% of the sorted list, index 65 of 100 and 650 of 1000.
    for (const Sizes &c : {Sizes{100, 12, 28, 65}, Sizes{1000, 82, 192, 650}}) {
        const auto keys = distinctContexts(c.n, 4);
        const FchMPHF f(keys.begin(), keys.end());
        EXPECT_EQ(f.numLowerBuckets(), c.lower) << c.n;
        EXPECT_EQ(f.numUpperBuckets(), c.upper) << c.n;
        std::vector<uint32_t> hashes;
        for (const auto &k : keys) {
            hashes.push_back(ngramBucketHash(k));
        }
        // Sorting the hashes here finds the expected threshold independently. It depends only on
        // the hashes of the keys and not on their order.
        std::sort(hashes.begin(), hashes.end());
        EXPECT_EQ(f.threshold(), hashes[c.thresholdIndex]) << c.n;
    }
}

TEST(FchMPHF, MapsItsKeysOntoARangeAndSurvivesStorage) {
    for (size_t n : {3u, 100u, 1000u, 30000u}) {
        const auto keys = distinctContexts(n, static_cast<uint32_t>(n));
        const FchMPHF f(keys.begin(), keys.end());
        ASSERT_TRUE(f.success()) << n;
        expectBijection(f, keys);
        // This context is not among the keys but still gets a value below n. The function cannot
        // tell whether a key is known, so a caller has to compare the key stored at that position.
        EXPECT_LT(f(context(-5, -6, -7)), n);

        auto object = f.toPerfectHashFunctionDataT();
        ASSERT_EQ(object.type, serialization::PerfectHashFunctionData::FchMPHFData);
        std::shared_ptr<serialization::DataHolder> holder;
        // The loaded function has to give the same value for each key, not just some other
        // collision-free numbering, because data stored by position relies on it.
        const FchMPHF loaded(stored<serialization::FchMPHFData>(*object.AsFchMPHFData(), holder));
        EXPECT_TRUE(loaded.success());
        for (const auto &key : keys) {
            ASSERT_EQ(loaded(key), f(key));
        }
    }
    // Same keys, same function.
    const auto keys = distinctContexts(500, 8);
    const FchMPHF a(keys.begin(), keys.end());
    const FchMPHF b(keys.begin(), keys.end());
    // Comparing the bucket entries is stricter than comparing results, and it shows that building
    // from the same keys involves no randomness that changes between runs.
    for (uint32_t i = 0; i < a.bucketValues().size(); ++i) {
        ASSERT_EQ(a.bucketValues().get(i), b.bucketValues().get(i));
    }
}

TEST(FchMPHF, KeysEqualInTheirLabelsCannotBeSeparated) {
    auto keys = distinctContexts(10, 6);
    // The added context differs from the first key only in its start flag, which the hash ignores.
    // The two are unequal as contexts but collide under any seed, so no search for seeds can
    // separate them.
    keys.push_back(context(keys[0].labels[0], keys[0].labels[1], keys[0].labels[2], 3, true));
    const FchMPHF f(keys.begin(), keys.end());
    // Such a failure is reported through success() and not by an exception, so whoever builds a
    // table has to ask. Lookups still stay below the 11 keys.
    EXPECT_FALSE(f.success());
    for (const auto &key : keys) {
        EXPECT_LT(f(key), keys.size());
    }
}

TEST(FchMPHF, IncompleteOrForeignTablesAreRefused) {
    const auto keys = distinctContexts(100, 3);
    const FchMPHF f(keys.begin(), keys.end());
    using Object = serialization::FchMPHFDataT;
    struct Damage {
        const char *name;
        void (*apply)(Object &);
        std::string error;
    };
    // Cleared vectors come back as absent fields and give null pointer errors, while shortened or
    // altered ones reach the size and range checks. A group with count 0 is refused like one that
    // starts at 1000, far beyond the 40 bucket values that 100 keys have.
    const std::vector<Damage> damages = {
        {"no hash type", [](Object &o) { o.hash_function_type = serialization::HashFunctionEnum::NONE; },
         "hashFunctionType != HashFunctionEnum::NGRAM_CONTEXT"},
        {"no offsets", [](Object &o) { o.bucket_offsets.clear(); }, "Null pointer in src/hashing/transform line 218"},
        {"no counts", [](Object &o) { o.bucket_counts.clear(); }, "Null pointer in src/hashing/transform line 221"},
        {"no seeds", [](Object &o) { o.seeds.clear(); }, "Null pointer in src/hashing/transform line 224"},
        {"no values", [](Object &o) { o.bucket_values.reset(); }, "Null pointer in src/hashing/transform line 230"},
        {"short seeds", [](Object &o) { o.seeds.resize(3); }, "FchMPHFData: seeds holds 3 values, needs 4"},
        {"empty group", [](Object &o) { o.bucket_counts[1] = 0; },
         "FchMPHFData: bucket group 1 lies outside the bucket values"},
        {"group past the values", [](Object &o) { o.bucket_offsets[1] = 1000; },
         "FchMPHFData: bucket group 1 lies outside the bucket values"},
        {"no keys", [](Object &o) { o.num_keys = 0; }, "FchMPHFData: no keys"},
    };
    for (const auto &d : damages) {
        // A fresh object for each case keeps the damages apart, so each error has a single cause.
        auto object = f.toPerfectHashFunctionDataT();
        Object record = *object.AsFchMPHFData();
        d.apply(record);
        std::shared_ptr<serialization::DataHolder> holder;
        // An empty vector is still written; drop it to make it absent.
        flatbuffers::FlatBufferBuilder builder;
        auto root = serialization::FchMPHFData::Pack(builder, &record);
        // The size prefix is needed because loadFromStream takes the length of the record from it.
        builder.FinishSizePrefixed(root);
        std::string bytes(reinterpret_cast<const char *>(builder.GetBufferPointer()), builder.GetSize());
        std::istringstream in(bytes);
        const auto *loaded = serialization::loadFromStream<serialization::FchMPHFData>(in, holder);
        EXPECT_EQ(messageOf([&] { FchMPHF{loaded}; }), d.error) << d.name;
    }
}

// A hash-and-displace table built the simple way: buckets by seed 0, each
// given the first displacement whose positions are all free.
TEST(HashDisplaceCompressMPHF, LoadedTablesAnswerAsBuilt) {
    const auto keys = distinctContexts(400, 11);
    const uint32_t n = 400;
    const uint32_t r = 100;
    std::vector<std::vector<NgramContext>> buckets(r);
    for (const auto &k : keys) {
        // Seed 0 is used for choosing the bucket, and with 100 buckets for 400 keys a bucket holds
        // 4 keys on average.
        buckets[NgramContextHash()(k, 0) % r].push_back(k);
    }
    std::vector<uint32_t> order(r);
    std::iota(order.begin(), order.end(), 0);
    // Large buckets go first, while many positions are still free, since their keys must be placed
    // together. Buckets with one key fit into whatever is left at the end.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return buckets[a].size() > buckets[b].size(); });
    std::vector<bool> taken(n, false);
    std::vector<uint32_t> displacements(r, 0);
    for (uint32_t b : order) {
        for (uint32_t d = 0;; ++d) {
            std::set<uint32_t> positions;
            for (const auto &k : buckets[b]) {
                // Displacement d is used as seed d + 1, which keeps it apart from seed 0 that
                // chose the bucket. The loaded function has to use the same shift.
                positions.insert(NgramContextHash()(k, d + 1) % n);
            }
            // Fewer positions than keys means that two keys of this bucket collided with each
            // other. An empty bucket passes at once, as 0 equals 0, and keeps displacement 0.
            bool free = positions.size() == buckets[b].size();
            for (uint32_t p : positions) {
                free = free && !taken[p];
            }
            if (free) {
                for (uint32_t p : positions) {
                    taken[p] = true;
                }
                displacements[b] = d;
                break;
            }
        }
    }
    serialization::HashDisplaceCompressMPHFDataT object;
    object.displacements = testing::fredrikssonNikitin(displacements);
    object.num_keys = n;
    object.num_buckets = r;
    object.hash_function_type = serialization::HashFunctionEnum::NGRAM_CONTEXT;
    std::shared_ptr<serialization::DataHolder> holder;
    const HashDisplaceCompressMPHF f(stored<serialization::HashDisplaceCompressMPHFData>(object, holder));
    expectBijection(f, keys);
    EXPECT_EQ(f.toPerfectHashFunctionDataT().type, serialization::PerfectHashFunctionData::HashDisplaceCompressMPHFData);

    // A bucket number is a remainder by num_buckets, so zero has to be refused on construction,
    // before a lookup could divide by it. The second holder leaves the record behind f untouched.
    object.num_buckets = 0;
    std::shared_ptr<serialization::DataHolder> other;
    const auto *zero = stored<serialization::HashDisplaceCompressMPHFData>(object, other);
    EXPECT_THROW(HashDisplaceCompressMPHF{zero}, std::invalid_argument);
}

// A BBHash built level by level: keys alone at their position in a level
// of twice the remaining keys stay there, the others go one level down.
TEST(BBHash, LoadedTablesAnswerAsBuilt) {
    const auto keys = distinctContexts(1000, 12);
    std::vector<NgramContext> remaining = keys;
    // Entry i is the first bit of level i, and a last entry marks the end, so there is one offset
    // more than there are levels. With 1000 keys, level 0 covers bits 0 to 1999 and the list
    // becomes 0, 2000.
    std::vector<unsigned int> offsets{0};
    util::BitSetBuilder bits;
    for (uint32_t level = 0; !remaining.empty(); ++level) {
        const uint32_t width = static_cast<uint32_t>(2 * remaining.size());
        std::map<uint32_t, int> count;
        // The keys are counted for each position first, because a key can stay only if no other
        // one lands on its position, and that is known only after the whole pass.
        for (const auto &k : remaining) {
            ++count[NgramContextHash()(k, level) % width];
        }
        const uint32_t start = offsets.back();
        for (uint32_t i = 0; i < width; ++i) {
            bits.push_back(false);
        }
        std::vector<NgramContext> next;
        for (const auto &k : remaining) {
            const uint32_t p = NgramContextHash()(k, level) % width;
            if (count[p] == 1) {
                // One bit is set for each placed key, so 1000 bits in the end. The rank of a key's
                // bit among the set ones is its value, which gives the numbers 0 to 999.
                bits.set(start + p, true);
            } else {
                next.push_back(k);
            }
        }
        offsets.push_back(start + width);
        // Keys that shared a position move on together. The level number is the seed, so the next
        // level spreads them differently, and the loop ends when none is left.
        remaining = next;
    }
    serialization::BBHashDataT object;
    object.bits = util::RankingBitSet(*bits.build()).toRankingBitSetDataT();
    object.level_offsets = array::CompactIntegerArray<unsigned int>(offsets).toCompactIntegerArrayDataT();
    object.hash_function_type = serialization::HashFunctionEnum::NGRAM_CONTEXT;
    std::shared_ptr<serialization::DataHolder> holder;
    const BBHash f(stored<serialization::BBHashData>(object, holder));
    expectBijection(f, keys);

    // One level offset: no level at all, every key gives 0.
    object.level_offsets = array::CompactIntegerArray<unsigned int>(std::vector<unsigned int>{0}).toCompactIntegerArrayDataT();
    std::shared_ptr<serialization::DataHolder> single;
    // Levels lie between two neighbouring offsets, so a single offset leaves nothing to search.
    // The answer is then 0 for different keys alike, without reading a bit.
    const BBHash empty(stored<serialization::BBHashData>(object, single));
    EXPECT_EQ(empty(keys[0]), 0u);
    EXPECT_EQ(empty(keys[1]), 0u);

    // The record names the hash it was built with. A table made with another one would give wrong
    // positions without any sign of it, so the type is checked when the function is constructed.
    object.hash_function_type = serialization::HashFunctionEnum::NONE;
    std::shared_ptr<serialization::DataHolder> foreign;
    const auto *record = stored<serialization::BBHashData>(object, foreign);
    EXPECT_EQ(messageOf([&] { BBHash{record}; }), "hashFunctionType != HashFunctionEnum::NGRAM_CONTEXT");
}

}  // namespace
}  // namespace hashing
}  // namespace compact
