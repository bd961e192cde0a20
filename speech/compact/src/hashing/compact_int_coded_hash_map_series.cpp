/*
 * Packs many unsigned-to-unsigned maps into one bit string and looks keys up in it without
 * unpacking. A small map becomes a sorted list of key and value pairs, a larger one a cuckoo table
 * whose overflowed buckets carry a filter of hash seeds. Offsets, counted in entries rather than
 * bits, mark where each map starts, and the distance between two offsets tells a reader which of
 * the two layouts it faces. The tables are built on several threads first and then written out in
 * map order by one. A series loaded from a record is checked at once, because lookups compute
 * their bit positions straight from its numbers.
 */
#include "compact/hashing/compact_int_coded_hash_map_series.h"

#include <algorithm>
#include <deque>
#include <iostream>
#include <mutex>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "compact/logger.h"
#include "compact/serialization/transform.h"
#include "compact/util/bits.h"

namespace compact {
namespace hashing {
namespace {

StreamLogger gLogger(std::cout, Logger::DEBUG);

using Hashing = CuckooHashing<unsigned int, util::FastIntegerHash>;
using Buckets = std::vector<CuckooBucket<unsigned int>>;

constexpr float kLoadFactor = 0.95f;
// Evicted keys get a seed from 1 to 3, while 0 marks a filter entry without a seed, so
// kFilterEntryBits must have room for the value 3.
constexpr unsigned kHashFunctions = 3;
constexpr unsigned kMinWorkers = 4;

// Builds the cuckoo tables of the large maps, largest first, on worker
// threads; each worker writes only the bucket list of the map it took.
std::vector<Buckets> buildLargeTables(const std::vector<std::unordered_map<unsigned, unsigned>> &maps,
                                      const CompactIntCodedHashMapSeries::Builder &builder) {
    // Indexed like maps; a small map keeps an empty bucket list here. The vector has its full size
    // before the threads start, so workers can fill different elements without the lock.
    std::vector<Buckets> tables(maps.size());
    std::vector<size_t> order;
    for (size_t i = 0; i < maps.size(); ++i) {
        if (maps[i].size() > CompactIntCodedHashMapSeries::kLargestSortedMap) {
            order.push_back(i);
        }
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return maps[a].size() > maps[b].size(); });
    std::deque<size_t> queue(order.begin(), order.end());
    std::mutex lock;
    auto work = [&] {
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (queue.empty()) {
                    return;
                }
                i = queue.front();
                // Small maps count as done from the start: with 10 maps of which 2 are large, the
                // messages say 80% and then 90%. Logging under the lock also keeps the workers
                // from using gLogger at the same time.
                std::ostringstream message;
                message << "Hash map series construction "
                        << (1.0 - static_cast<double>(queue.size()) / static_cast<double>(maps.size())) * 100
                        << "% complete.";
                gLogger.log(Logger::INFO, message.str());
                queue.pop_front();
            }
            // The builder sees only the keys; the constructor fetches each value from the source
            // map when it writes the bucket.
            std::unordered_set<unsigned> keys;
            keys.reserve(maps[i].size());
            for (const auto &entry : maps[i]) {
                keys.insert(entry.first);
            }
            tables[i] = builder.buildCuckooHash(keys, kLoadFactor, CompactIntCodedHashMapSeries::kBucketSize,
                                                CompactIntCodedHashMapSeries::kFilterSize, kHashFunctions);
        }
    };
    // hardware_concurrency() may return 0 when the count is unknown; the minimum covers that case
    // too.
    const unsigned count = std::max(kMinWorkers, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    // A worker that cannot start leaves the started ones to finish the
    // queue before the error goes on.
    try {
        for (unsigned t = 0; t < count; ++t) {
            workers.emplace_back(work);
        }
    } catch (...) {
        // Destroying a thread that is still joinable ends the program, and the workers use this
        // function's locals by reference, so they must be joined before the stack unwinds.
        for (auto &worker : workers) {
            worker.join();
        }
        throw;
    }
    for (auto &worker : workers) {
        worker.join();
    }
    return tables;
}

}  // namespace

CompactIntCodedHashMapSeries::CompactIntCodedHashMapSeries(
    const std::vector<std::unordered_map<unsigned, unsigned>> &maps, unsigned emptyKey, unsigned keyBits,
    unsigned valueBits, const Builder &builder)
    : emptyKey_(emptyKey), keyBits_(keyBits), valueBits_(valueBits) {
    // An overflowed bucket gives up its last slot for the filter, so an entry may not need more
    // bits than the filter has. The sum is made in 64 bits so that huge widths cannot wrap past
    // the check.
    const uint64_t e = uint64_t(keyBits) + valueBits;
    if (e > kMaxEntryBits) {
        throw std::invalid_argument("The filter size (in bits) must be at least as large as an entry (in bits)." +
                                    std::to_string(kMaxEntryBits) + "<" + std::to_string(e));
    }
    bucketSize_ = kBucketSize;
    filterEntryBits_ = kFilterEntryBits;
    filterSize_ = kFilterSize;
    // A bucket is one overflow flag, kBucketSize - 1 slots, and a tail that holds either the
    // filter or the last slot plus padding. With 4 slots, 20-bit entries and a 32-bit filter that
    // would be 1 + 60 + 32 = 93 bits.
    bucketBits_ = static_cast<uint32_t>(1 + (kBucketSize - 1) * e + kFilterEntryBits * kFilterSize);

    const std::vector<Buckets> tables = buildLargeTables(maps, builder);

    util::BitSetBuilder out;
    // Counted in 64 bits so that the limit check in append sees the true total; the finished bit
    // set stores its size in 32 bits.
    uint64_t written = 0;
    auto append = [&](uint64_t value, unsigned width) {
        if (written + width > UINT32_MAX) {
            throw std::length_error("CompactIntCodedHashMapSeries: more than 2^32 - 1 bits");
        }
        out.appendBits(value, width);
        written += width;
    };
    auto appendEntry = [&](unsigned key, unsigned value) {
        append(key, keyBits_);
        append(value, valueBits_);
    };
    // Map i spans offsets[i] to offsets[i + 1], hence the leading 0 and one element more than
    // there are maps.
    std::vector<unsigned> offsets{0};
    offsets.reserve(maps.size() + 1);
    for (size_t i = 0; i < maps.size(); ++i) {
        const auto &map = maps[i];
        if (map.size() <= kLargestSortedMap) {
            std::vector<std::pair<unsigned, unsigned>> sorted(map.begin(), map.end());
            std::sort(sorted.begin(), sorted.end());
            for (const auto &entry : sorted) {
                appendEntry(entry.first, entry.second);
            }
        } else {
            for (const auto &bucket : tables[i]) {
                append(bucket.overflowed ? 1 : 0, 1);
                // The flag is already written, so the bucket began one bit earlier.
                const uint64_t bucketStart = written - 1;
                unsigned slots = 0;
                for (unsigned key : bucket.keys) {
                    appendEntry(key, map.at(key));
                    ++slots;
                }
                const unsigned slotCount = bucket.overflowed ? kBucketSize - 1 : kBucketSize;
                // Free slots come after the used ones and hold emptyKey_, which lets searchBucket
                // stop at the first of them. A large map therefore cannot carry emptyKey_ as a
                // real key.
                for (; slots < slotCount; ++slots) {
                    appendEntry(emptyKey_, 0);
                }
                if (bucket.overflowed) {
                    for (uint32_t seed : bucket.filter) {
                        append(seed, kFilterEntryBits);
                    }
                }
                // Only a bucket that has not overflowed needs padding, since the filter fills the
                // tail exactly. In the 93-bit example four 20-bit slots and the flag take 81 bits,
                // leaving 12 zeros, written in pieces of at most 64 bits.
                while (written - bucketStart < bucketBits_) {
                    append(0, static_cast<unsigned>(std::min<uint64_t>(64, bucketStart + bucketBits_ - written)));
                }
            }
            // Offsets count entries, so the table is rounded up to a whole entry. Three 93-bit
            // buckets take 279 bits and one more makes 280, or 14 entries of 20 bits; a reader
            // gets the 3 back from 280 / 93, as the padding is shorter than a bucket.
            if (written % e != 0) {
                append(0, static_cast<unsigned>(e - written % e));
            }
        }
        const uint64_t end = e == 0 ? 0 : written / e;
        if (end > UINT32_MAX) {
            throw std::length_error("CompactIntCodedHashMapSeries: more than 2^32 - 1 entries");
        }
        offsets.push_back(static_cast<unsigned>(end));
    }
    std::vector<uint64_t> words;
    const uint32_t numBits = out.size();
    out.takeWords(words);
    bits_ = std::make_unique<util::BitSet>(words, numBits);
    // Offsets never decrease, so the last one sets the width: 14 needs 4 bits. If it is 0 the
    // width is 0 as well, the case that checkLoaded handles separately.
    mapOffsets_ = std::make_unique<array::CompactIntegerArray<unsigned int>>(
        offsets, util::ceilLog2(uint64_t(offsets.back()) + 1));
}

CompactIntCodedHashMapSeries::CompactIntCodedHashMapSeries(
    const serialization::CompactIntCodedHashMapSeriesData *record)
    : bits_(std::make_unique<util::BitSet>(record->bits())),
      mapOffsets_(std::make_unique<array::CompactIntegerArray<unsigned int>>(record->map_offsets())),
      emptyKey_(record->empty_key()),
      keyBits_(record->key_bits()),
      valueBits_(record->value_bits()),
      bucketSize_(record->bucket_size()),
      bucketBits_(record->bucket_bits()),
      filterEntryBits_(record->filter_entry_bits()),
      filterSize_(record->filter_size()) {
    // The bucket layout comes from the record, not from the constants used when building, so it
    // must be checked once the members are set.
    checkLoaded();
}

CompactIntCodedHashMapSeries::~CompactIntCodedHashMapSeries() = default;

// Refuses a record whose numbers would send a lookup outside the bits or make it divide by zero.
// The order matters: later checks rely on the widths and on offsets that do not decrease.
void CompactIntCodedHashMapSeries::checkLoaded() const {
    auto refuse = [](const std::string &why) {
        serialization::throwInconsistent("CompactIntCodedHashMapSeriesData: " + why);
    };
    const uint64_t e = entryBits();
    if (keyBits_ > 32 || valueBits_ > 32 || e == 0 || e > kMaxEntryBits) {
        refuse("entry widths out of range");
    }
    if (mapOffsets_->size() == 0 || mapOffsets_->get(0) != 0) {
        refuse("offsets do not start at 0");
    }
    // Offsets of width 0 are all 0: every map is empty and nothing is read
    // (their count may still be in the billions, so do not walk them).
    if (mapOffsets_->bitsPerEntry() == 0) {
        return;
    }
    bool anyLarge = false;
    for (uint32_t i = 1; i < mapOffsets_->size(); ++i) {
        const unsigned first = mapOffsets_->get(i - 1);
        const unsigned end = mapOffsets_->get(i);
        // locate() subtracts neighbouring offsets as unsigned numbers, so a decrease would wrap to
        // a huge count.
        if (end < first) {
            refuse("offsets decrease");
        }
        if (end - first > kLargestSortedMap) {
            anyLarge = true;
            // Every large map needs at least one bucket.
            if (bucketBits_ == 0 || e * (end - first) < bucketBits_) {
                refuse("a large map holds no bucket");
            }
        }
    }
    // The offsets are known not to decrease by now, so checking the last one covers the others.
    if (e * mapOffsets_->get(mapOffsets_->size() - 1) > bits_->size()) {
        refuse("offsets reach beyond the bits");
    }
    // Sorted maps never use the bucket fields, so these may hold anything when no map is large.
    if (!anyLarge) {
        return;
    }
    // Slots and filter must lie inside their bucket.
    const uint64_t slotsEnd = 1 + uint64_t(bucketSize_) * e;
    const uint64_t filterEnd = 1 + (uint64_t(bucketSize_) - 1) * e + uint64_t(filterEntryBits_) * filterSize_;
    if (bucketSize_ == 0 || filterSize_ == 0 || filterEntryBits_ > 32 || slotsEnd > bucketBits_ ||
        filterEnd > bucketBits_) {
        refuse("bucket layout out of range");
    }
}

// Gives the first entry and the entry count of a map. Offsets 0, 3, 3, 17 yield {3, 0} for map 1,
// which is empty, and {3, 14} for map 2. The caller must keep mapIndex below the number of maps,
// as no check is made here.
std::pair<unsigned, unsigned> CompactIntCodedHashMapSeries::locate(unsigned mapIndex) const {
    // The offsets are a plain bit-packed array: read it without the virtual call.
    const auto &offsets = *mapOffsets_;
    const unsigned first = offsets.CompactIntegerArray<unsigned int>::get(mapIndex);
    return {first, offsets.CompactIntegerArray<unsigned int>::get(mapIndex + 1) - first};
}

// Scans the bucket whose flag bit lies at bit o. A set flag shortens the scan by one slot, because
// the filter occupies the place of the last: with 4 slots, j runs from 0 to 2.
std::pair<bool, unsigned> CompactIntCodedHashMapSeries::searchBucket(unsigned key, uint64_t o) const {
    const uint64_t e = entryBits();
    const unsigned flag = util::getBit(bits_->words(), o) ? 1 : 0;
    for (uint32_t j = 0; j + flag < bucketSize_; ++j) {
        const uint64_t at = o + 1 + e * j;
        const uint64_t k = field(at, keyBits_);
        if (k == key) {
            return {true, static_cast<unsigned>(field(at + keyBits_, valueBits_))};
        }
        if (k == emptyKey_) {
            break;
        }
    }
    return {false, 0};
}

// Looks in the key's primary bucket first and goes to a second one only if the filter there names
// a seed. At most two buckets are read, since a key pushed out of its primary bucket is never
// moved again.
std::pair<bool, unsigned> CompactIntCodedHashMapSeries::lookupHashed(unsigned key, unsigned first,
                                                                     unsigned count) const {
    const uint64_t e = entryBits();
    const uint64_t base = e * first;
    const uint32_t n = static_cast<uint32_t>(e * count / bucketBits_);
    const uint32_t b = Hashing::primaryBucketHash(key, n);
    const uint64_t o = base + uint64_t(bucketBits_) * b;
    const auto primary = searchBucket(key, o);
    if (primary.first) {
        return primary;
    }
    const uint32_t f = Hashing::filterHash(key, filterSize_);
    // The seed is read before the flag is tested. In a bucket without overflow these bits belong
    // to the last slot or the padding, still inside the bucket, and the flag test below discards
    // them. With 20-bit entries, 4 slots and 8-bit seeds, f = 2 reads at o + 60 + 1 + 16.
    const uint32_t seed =
        static_cast<uint32_t>(field(o + e * (bucketSize_ - 1) + 1 + uint64_t(filterEntryBits_) * f, filterEntryBits_));
    if (!util::getBit(bits_->words(), o) || seed == 0) {
        return {false, 0};
    }
    // Must get the same b and n as the build did, or the key is sought in the wrong bucket.
    const uint32_t secondary = Hashing::secondaryBucketHash(key, seed, b, n);
    return searchBucket(key, base + uint64_t(bucketBits_) * secondary);
}

// Lists the pairs of one map: in key order for a sorted map, in bucket order for a hashed one. The
// size test must match the one in the building constructor, which picks the layout by the same
// limit.
std::vector<std::pair<unsigned, unsigned>> CompactIntCodedHashMapSeries::entries(unsigned first,
                                                                                 unsigned count) const {
    const uint64_t e = entryBits();
    const uint64_t base = e * first;
    std::vector<std::pair<unsigned, unsigned>> result;
    if (count <= kLargestSortedMap) {
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t at = base + e * i;
            result.emplace_back(static_cast<unsigned>(field(at, keyBits_)),
                                static_cast<unsigned>(field(at + keyBits_, valueBits_)));
        }
        return result;
    }
    const uint32_t n = static_cast<uint32_t>(e * count / bucketBits_);
    for (uint32_t b = 0; b < n; ++b) {
        const uint64_t o = base + uint64_t(bucketBits_) * b;
        const unsigned flag = util::getBit(bits_->words(), o) ? 1 : 0;
        for (uint32_t j = 0; j + flag < bucketSize_; ++j) {
            const uint64_t at = o + 1 + e * j;
            const unsigned k = static_cast<unsigned>(field(at, keyBits_));
            if (k != emptyKey_) {
                result.emplace_back(k, static_cast<unsigned>(field(at + keyBits_, valueBits_)));
            }
        }
    }
    return result;
}

serialization::CompactIntCodedHashMapSeriesDataT CompactIntCodedHashMapSeries::toCompactIntCodedHashMapSeriesDataT()
    const {
    serialization::CompactIntCodedHashMapSeriesDataT record;
    record.bits = bits_->toBitSetDataT();
    record.map_offsets = mapOffsets_->toCompactIntegerArrayDataT();
    record.empty_key = emptyKey_;
    record.key_bits = keyBits_;
    record.value_bits = valueBits_;
    record.bucket_size = bucketSize_;
    record.bucket_bits = bucketBits_;
    record.filter_entry_bits = filterEntryBits_;
    record.filter_size = filterSize_;
    return record;
}

}  // namespace hashing
}  // namespace compact
