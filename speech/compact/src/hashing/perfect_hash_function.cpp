/*
 * Gives the n-gram contexts of a fixed set distinct numbers without storing the contexts. One of
 * the three functions can be built here from keys: it groups them into buckets and searches,
 * largest bucket first, for a seed and a shift that send a bucket's keys to free positions. The
 * other two are only loaded from records, one using a displacement per bucket, the other a cascade
 * of bit levels. Loading checks sizes and offsets up front, because lookups use them as divisors
 * and indices.
 */
#include "compact/hashing/perfect_hash_function.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "compact/logger.h"
#include "compact/serialization/transform.h"
#include "compact/util/bits.h"

namespace compact {
namespace hashing {
namespace {

StreamLogger gLogger(std::cout, Logger::DEBUG);

using fstext::NgramContext;
using serialization::kHashingUnit;
using serialization::throwNullPointer;

// A fixed seed makes the construction repeatable: the same keys in the same order give the same
// function.
constexpr uint32_t kRandomSeed = 5129388;
constexpr unsigned kProgressEvery = 5000;
const fstext::NgramContextHash kHash{};

// Lookups here hash with kHash alone, so a record made with another hash function would yield
// wrong numbers.
void requireNgramContextHash(serialization::HashFunctionEnum type) {
    if (type != serialization::HashFunctionEnum::NGRAM_CONTEXT) {
        throw std::runtime_error("hashFunctionType != HashFunctionEnum::NGRAM_CONTEXT");
    }
}

// A stored vector of fixed length; a shorter one is refused rather than
// read past.
const flatbuffers::Vector<uint32_t> *requireVector(const flatbuffers::Vector<uint32_t> *vector, size_t length,
                                                   int line, const char *name) {
    if (vector == nullptr) {
        throwNullPointer(kHashingUnit, line);
    }
    if (vector->size() < length) {
        serialization::throwInconsistent(std::string("FchMPHFData: ") + name + " holds " +
                                         std::to_string(vector->size()) + " values, needs " + std::to_string(length));
    }
    return vector;
}

// Uniform draw in 0 .. range - 1: draws masked to the bit length of
// range - 1 until one is below range.
uint32_t uniformBelow(std::mt19937 &rng, uint32_t range) {
    const uint32_t mask = static_cast<uint32_t>(util::lowMask(util::ceilLog2(range)));
    for (;;) {
        const uint32_t draw = static_cast<uint32_t>(rng()) & mask;
        if (draw < range) {
            return draw;
        }
    }
}

// The 64 occupancy bits from position p on, reading on from position 0 past
// the end; for fewer than 64 positions the bits beyond them read as taken.
uint64_t occupancyWindow(const util::BitSetBuilder &occupied, uint32_t n, uint32_t p) {
    const uint64_t *words = occupied.words();
    if (n < 64) {
        // With n = 10, bits 10 to 63 start out set, so the search never picks a displacement of n
        // or more.
        uint64_t window = ~uint64_t(0) << n;
        for (uint32_t j = 0; j < n; ++j) {
            window |= uint64_t(util::getBit(words, (p + j) % n)) << j;
        }
        return window;
    }
    if (uint64_t(p) + 64 <= n) {
        return util::readBits(words, p, 64);
    }
    // Here head lies between 1 and 63, so both shifts and widths are valid. For n = 100 and p =
    // 90, bits 0 to 9 come from the end and bits 10 to 63 from positions 0 to 53.
    const unsigned head = n - p;
    return util::readBits(words, p, head) | (util::readBits(words, 0, 64 - head) << head);
}

// Carries the bucket's own number along, since shuffling and sorting change its place in the list.
// The keys are indices into the key vector.
struct BucketRecord {
    uint32_t bucket;
    std::vector<uint32_t> keys;
};

}  // namespace

FchMPHF::FchMPHF(std::vector<NgramContext>::const_iterator first, std::vector<NgramContext>::const_iterator last) {
    const auto count = std::distance(first, last);
    if (count == 0) {
        throw std::invalid_argument("FchMPHF: cannot create a perfect hash from an empty key set?");
    }
    if (count < 0) {
        throw std::invalid_argument("FchMPHF: input size is negative. Did you swap the iterators?");
    }
    if (count > int64_t(UINT32_MAX)) {
        throw std::invalid_argument("FchMPHF: more than 2^32 - 1 keys");
    }
    numKeys_ = static_cast<uint32_t>(count);
    const double n = static_cast<double>(numKeys_);
    // Uses about 3n / (log2(n) + 1) buckets, split roughly 30 to 70 into two groups. 1000 keys
    // give 274 buckets, 82 lower and 192 upper.
    const uint32_t m =
        static_cast<uint32_t>(std::ceil(static_cast<double>(static_cast<float>(numKeys_) * 3.0f) / (std::log2(n) + 1.0)));
    const uint32_t lower = static_cast<uint32_t>(static_cast<float>(m) * 0.3f);
    const uint32_t upper = m - lower;
    // One or two keys end up here: both give m = 3, and 3 * 0.3 is cut to 0.
    if (lower == 0 || upper == 0) {
        throw std::invalid_argument("Illegal value for num_lower_buckets (" + std::to_string(lower) +
                                    ") or num_upper_buckets (" + std::to_string(upper) + ")");
    }
    bucketOffsets_[0] = 0;
    bucketOffsets_[1] = lower;
    bucketCounts_[0] = lower;
    bucketCounts_[1] = upper;
    // Key and bucket counts stay the same through the attempts, so the divisors are taken once.
    takeDivisors();
    const std::vector<NgramContext> keys(first, last);
    std::mt19937 rng(kRandomSeed);
    // The generator runs on between attempts, so each one draws fresh seeds and a fresh bucket
    // order. If none succeeds the constructor still returns, with success_ false.
    for (unsigned a = 0; a < kMaxAttempts; ++a) {
        if (attempt(keys, rng)) {
            return;
        }
    }
}

// Runs one complete construction with new seeds and stores its outcome in the members, replacing
// those of the attempt before. The result tells whether each bucket found a place.
bool FchMPHF::attempt(const std::vector<NgramContext> &keys, std::mt19937 &rng) {
    const uint32_t n = numKeys_;
    const uint32_t m = bucketCounts_[0] + bucketCounts_[1];
    // Seed 0 is even and the other three are odd, so it can never equal one of them.
    seeds_[0] = static_cast<uint32_t>(rng()) & ~1u;
    for (int s = 1; s < 4; ++s) {
        seeds_[s] = static_cast<uint32_t>(rng()) | 1u;
    }
    std::vector<uint32_t> bucketHashes(n);
    for (uint32_t j = 0; j < n; ++j) {
        bucketHashes[j] = ngramBucketHash(keys[j]);
    }
    std::vector<uint32_t> sorted = bucketHashes;
    // Finds the hash value with about 65% of the keys at or below it, for 1000 keys the one at
    // index 650. nth_element puts just that element in its sorted place, which is enough.
    const size_t at = static_cast<size_t>(static_cast<float>(n) * 0.65f);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
    threshold_ = sorted[at];

    std::vector<BucketRecord> records(m);
    for (uint32_t b = 0; b < m; ++b) {
        records[b].bucket = b;
    }
    for (uint32_t j = 0; j < n; ++j) {
        records[bucketOf(bucketHashes[j])].keys.push_back(j);
    }
    // Shuffles the records by swapping each with a random one at or after it, so the order among
    // buckets of equal size depends on the generator.
    for (uint32_t k = 0; k + 1 < m; ++k) {
        const uint32_t i = uniformBelow(rng, m - k);
        if (i != 0) {
            std::swap(records[k], records[k + i]);
        }
    }
    // Large buckets need many free positions at once, which is easiest while the table is still
    // nearly empty.
    std::sort(records.begin(), records.end(),
              [](const BucketRecord &a, const BucketRecord &b) { return a.keys.size() > b.keys.size(); });

    std::vector<uint32_t> seedIndex(m, 0);
    std::vector<uint32_t> displacement(m, 0);
    util::BitSetBuilder occupied(n);
    std::vector<uint32_t> positions;
    uint32_t placed = 0;
    bool allPlaced = true;
    for (const BucketRecord &record : records) {
        // An empty bucket counts as placed and keeps seed index 0 and displacement 0.
        bool done = record.keys.empty();
        for (uint32_t s = 0; s < 4 && !done; ++s) {
            positions.clear();
            for (uint32_t j : record.keys) {
                positions.push_back(kHash(keys[j], seeds_[s]) % n);
            }
            // Two keys of one bucket at the same position would collide under any shift, so such a
            // seed is given up for the next.
            std::vector<uint32_t> distinct = positions;
            std::sort(distinct.begin(), distinct.end());
            if (std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end()) {
                continue;
            }
            // Tests 64 displacements at a time. Bit j of taken is set when displacement window + j
            // would put at least one key on an occupied position, so the first clear bit is the
            // smallest displacement that fits.
            for (uint32_t window = 0; window < n && !done; window += 64) {
                uint64_t taken = 0;
                for (uint32_t p : positions) {
                    taken |= occupancyWindow(occupied, n, static_cast<uint32_t>((uint64_t(p) + window) % n));
                }
                // This test also keeps __builtin_ctzll from being called with 0, for which its
                // result is undefined.
                if (taken == ~uint64_t(0)) {
                    continue;
                }
                // If taken ends in the bits 0111 and window is 128, d is 131. In a last window
                // that runs past n, the extra bits repeat displacements already found taken, so
                // they are never chosen.
                const uint32_t d = static_cast<uint32_t>((window + __builtin_ctzll(~taken)) % n);
                seedIndex[record.bucket] = s;
                displacement[record.bucket] = d;
                for (uint32_t p : positions) {
                    occupied.set(static_cast<uint32_t>((uint64_t(p) + d) % n), true);
                }
                done = true;
            }
        }
        // One bucket without a place spoils the attempt. The values below are still packed, so the
        // members stay consistent even then.
        if (!done) {
            allPlaced = false;
            break;
        }
        if (++placed % kProgressEvery == 0) {
            gLogger.log(Logger::INFO, "Perfect hash function construction " +
                                          std::to_string(static_cast<double>(placed) / static_cast<double>(m) * 100.0) +
                                          "% complete.");
            gLogger.log(Logger::INFO, "Bucket size = " + std::to_string(record.keys.size()) + ".");
        }
    }
    success_ = allPlaced;
    std::vector<unsigned int> values(m);
    for (uint32_t b = 0; b < m; ++b) {
        // The seed index takes the low two bits and the displacement the rest: index 2 and
        // displacement 5 give 2 + 20 = 22. Displacements are below n, hence a width of ceilLog2(n)
        // + 2, or 12 bits for 1000 keys.
        values[b] = seedIndex[b] | (displacement[b] << 2);
    }
    bucketValues_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(values, util::ceilLog2(n) + 2);
    // values_ refers to the words of bucketValues_, so it must be taken again after each
    // replacement.
    takeValues();
    return success_;
}

FchMPHF::FchMPHF(const serialization::FchMPHFData *record) {
    requireNgramContextHash(record->hash_function_type());
    numKeys_ = record->num_keys();
    threshold_ = record->threshold();
    const auto *offsets = requireVector(record->bucket_offsets(), 2, 218, "bucket_offsets");
    const auto *counts = requireVector(record->bucket_counts(), 2, 221, "bucket_counts");
    const auto *seeds = requireVector(record->seeds(), 4, 224, "seeds");
    for (int g = 0; g < 2; ++g) {
        bucketOffsets_[g] = offsets->Get(g);
        bucketCounts_[g] = counts->Get(g);
    }
    for (int s = 0; s < 4; ++s) {
        seeds_[s] = seeds->Get(s);
    }
    success_ = record->success();
    if (record->bucket_values() == nullptr) {
        throwNullPointer(kHashingUnit, 230);
    }
    bucketValues_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(record->bucket_values());
    takeValues();
    // Lookups divide by the key and bucket counts and read the bucket's value.
    for (int g = 0; g < 2; ++g) {
        if (bucketCounts_[g] == 0 || uint64_t(bucketOffsets_[g]) + bucketCounts_[g] > bucketValues_->size()) {
            serialization::throwInconsistent("FchMPHFData: bucket group " + std::to_string(g) +
                                             " lies outside the bucket values");
        }
    }
    if (numKeys_ == 0) {
        serialization::throwInconsistent("FchMPHFData: no keys");
    }
    // Comes last because the checks above have by now ruled out zero counts.
    takeDivisors();
}

FchMPHF::~FchMPHF() = default;

// Caches a view of the packed values: word pointer, length in bytes and bits per entry. It owns
// nothing and is valid only as long as the present bucketValues_ lives.
void FchMPHF::takeValues() {
    const util::BitSet &bits = bucketValues_->bits();
    values_ = {bits.words(), uint64_t(bits.numWords()) * sizeof(uint64_t), bucketValues_->bitsPerEntry()};
}

void FchMPHF::takeDivisors() {
    keysDivisor_ = util::FixedDivisor(numKeys_);
    for (int g = 0; g < 2; ++g) {
        bucketDivisors_[g] = util::FixedDivisor(bucketCounts_[g]);
    }
}

// Neither the view nor the divisors are written out; the loading constructor derives them again.
serialization::PerfectHashFunctionDataUnion FchMPHF::toPerfectHashFunctionDataT() const {
    serialization::FchMPHFDataT record;
    record.num_keys = numKeys_;
    record.threshold = threshold_;
    record.bucket_offsets.assign(bucketOffsets_, bucketOffsets_ + 2);
    record.bucket_counts.assign(bucketCounts_, bucketCounts_ + 2);
    record.seeds.assign(seeds_, seeds_ + 4);
    record.bucket_values = bucketValues_->toCompactIntegerArrayDataT();
    record.hash_function_type = serialization::HashFunctionEnum::NGRAM_CONTEXT;
    record.success = success_;
    serialization::PerfectHashFunctionDataUnion result;
    result.Set(std::move(record));
    return result;
}

HashDisplaceCompressMPHF::HashDisplaceCompressMPHF(const serialization::HashDisplaceCompressMPHFData *record) {
    requireNgramContextHash(record->hash_function_type());
    displacements_ = std::make_unique<array::FredrikssonNikitinArray<unsigned int>>(record->displacements());
    numKeys_ = record->num_keys();
    numBuckets_ = record->num_buckets();
    // Both counts serve as divisors in a lookup, and each bucket number must have a displacement
    // to read.
    if (numKeys_ == 0 || numBuckets_ == 0 || displacements_->size() < numBuckets_) {
        serialization::throwInconsistent("HashDisplaceCompressMPHFData: " + std::to_string(numBuckets_) +
                                         " buckets, " + std::to_string(displacements_->size()) +
                                         " displacements, " + std::to_string(numKeys_) + " keys");
    }
}

HashDisplaceCompressMPHF::~HashDisplaceCompressMPHF() = default;

// The hash with seed 0 picks a bucket, whose displacement picks the seed of the final hash. If the
// first hash is 57 and there are 10 buckets, bucket 7 is read; a displacement of 4 then means seed
// 5. A key outside the set also gets a number below numKeys_, so the result does not prove
// membership.
uint32_t HashDisplaceCompressMPHF::operator()(const NgramContext &key) const {
    const uint32_t d = displacements_->get(kHash(key, 0) % numBuckets_);
    return kHash(key, d + 1) % numKeys_;
}

serialization::PerfectHashFunctionDataUnion HashDisplaceCompressMPHF::toPerfectHashFunctionDataT() const {
    serialization::HashDisplaceCompressMPHFDataT record;
    record.displacements = displacements_->toFredrikssonNikitinArrayDataT();
    if (!record.displacements) {
        throwNullPointer(kHashingUnit, 344);
    }
    record.num_keys = numKeys_;
    record.num_buckets = numBuckets_;
    record.hash_function_type = serialization::HashFunctionEnum::NGRAM_CONTEXT;
    serialization::PerfectHashFunctionDataUnion result;
    result.Set(std::move(record));
    return result;
}

BBHash::BBHash(const serialization::BBHashData *record) {
    requireNgramContextHash(record->hash_function_type());
    bits_ = std::make_unique<util::RankingBitSet>(record->bits());
    levelOffsets_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(record->level_offsets());
    // Every level must be a non-empty span inside the bits.
    const uint32_t levels = levelOffsets_->size();
    // Neighbouring offsets bound a level, so k offsets describe k - 1 levels. The width of a level
    // is a modulus in lookups and must not be 0. As the offsets rise strictly, testing the last
    // one against the bits is enough.
    for (uint32_t l = 0; l + 1 < levels; ++l) {
        if (levelOffsets_->get(l + 1) <= levelOffsets_->get(l)) {
            serialization::throwInconsistent("BBHashData: level " + std::to_string(l) + " is empty");
        }
    }
    if (levels != 0 && levelOffsets_->get(levels - 1) > bits_->size()) {
        serialization::throwInconsistent("BBHashData: levels reach beyond the bits");
    }
}

BBHash::~BBHash() = default;

// Probes one bit per level, with the level number as hash seed, and stops at the first set bit,
// whose rank is the key's number. With offsets 0, 100 and 150, a hash of 73 at level 1 probes 100
// + 73 % 50 = 123. If no level has a set bit, the rank at the last probe is returned, so an
// unknown key gets a number too.
uint32_t BBHash::operator()(const NgramContext &key) const {
    uint32_t p = 0;
    const uint32_t levels = levelOffsets_->size();
    for (uint32_t l = 0; l + 1 < levels; ++l) {
        const uint32_t start = levelOffsets_->get(l);
        const uint32_t width = levelOffsets_->get(l + 1) - start;
        p = start + kHash(key, l) % width;
        if (bits_->test(p)) {
            break;
        }
    }
    return bits_->rank(p);
}

// The rank at the end of the last level counts the keys. The test for 0 keeps levels - 1 from
// wrapping.
uint32_t BBHash::size() const {
    const uint32_t levels = levelOffsets_->size();
    return levels == 0 ? 0 : bits_->rank(levelOffsets_->get(levels - 1));
}

// The number of keys is not stored, since size() works it out from the bits and offsets.
serialization::PerfectHashFunctionDataUnion BBHash::toPerfectHashFunctionDataT() const {
    serialization::BBHashDataT record;
    record.bits = bits_->toRankingBitSetDataT();
    if (!record.bits) {
        throwNullPointer(kHashingUnit, 174);
    }
    record.level_offsets = levelOffsets_->toCompactIntegerArrayDataT();
    if (!record.level_offsets) {
        throwNullPointer(kHashingUnit, 176);
    }
    record.hash_function_type = serialization::HashFunctionEnum::NGRAM_CONTEXT;
    serialization::PerfectHashFunctionDataUnion result;
    result.Set(std::move(record));
    return result;
}

}  // namespace hashing
}  // namespace compact
