// A numbered series of maps from unsigned keys to unsigned values in one bit
// set. Maps of up to 64 entries are sorted runs searched by bisection;
// larger ones are cuckoo tables of 8-slot buckets, read at most two buckets
// per lookup.
#ifndef COMPACT_HASHING_COMPACT_INT_CODED_HASH_MAP_SERIES_H
#define COMPACT_HASHING_COMPACT_INT_CODED_HASH_MAP_SERIES_H

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cmpx_export.h"
#include "compact/array/compact_integer_array.h"
#include "compact/hashing/cuckoo_hashing.h"
#include "compact/util/bit_set.h"
#include "compact_generated.h"

namespace compact {
namespace hashing {

class CMPX_EXPORT CompactIntCodedHashMapSeries {
public:
    using Builder = CuckooHashingBuilder<unsigned int, util::FastIntegerHash>;

    static constexpr uint32_t kLargestSortedMap = 64;
    static constexpr uint32_t kBucketSize = 8;
    static constexpr uint32_t kFilterEntryBits = 2;
    static constexpr uint32_t kFilterSize = 31;
    static constexpr uint32_t kMaxEntryBits = kFilterEntryBits * kFilterSize;

    // Map i of `maps` becomes map i of the series; keys must fit in keyBits
    // bits and differ from emptyKey, values must fit in valueBits bits.
    // The large maps' tables are built on worker threads.
    CompactIntCodedHashMapSeries(const std::vector<std::unordered_map<unsigned, unsigned>> &maps, unsigned emptyKey,
                                 unsigned keyBits, unsigned valueBits, const Builder &builder);
    // Reads the record in place (its holder must outlive the series); a
    // record whose layout would make lookups read outside its bits is refused.
    explicit CompactIntCodedHashMapSeries(const serialization::CompactIntCodedHashMapSeriesData *record);
    virtual ~CompactIntCodedHashMapSeries();

    // (first entry, entry count) of map i.
    std::pair<unsigned, unsigned> locate(unsigned mapIndex) const;
    // (found, value) of a key in the map at (first, count). The sorted maps'
    // search is inline: an n-gram find runs one per query.
    std::pair<bool, unsigned> lookup(unsigned key, unsigned first, unsigned count) const {
        if (count > kLargestSortedMap) {
            return lookupHashed(key, first, count);
        }
        if (count == 0) {
            return {false, 0};
        }
        // Lower bound over the sorted keys with a fixed number of steps for a
        // given size and no branch on the keys read: random keys would
        // mispredict every comparison.
        const uint64_t e = entryBits();
        uint64_t at = e * first;
        for (unsigned length = count; length > 1;) {
            const unsigned half = length / 2;
            const uint64_t middle = at + e * half;
            at = field(middle, keyBits_) <= key ? middle : at;
            length -= half;
        }
        if (field(at, keyBits_) != key) {
            return {false, 0};
        }
        return {true, static_cast<unsigned>(field(at + keyBits_, valueBits_))};
    }
    std::vector<std::pair<unsigned, unsigned>> entries(unsigned first, unsigned count) const;

    uint32_t numMaps() const { return mapOffsets_->size() == 0 ? 0 : mapOffsets_->size() - 1; }
    uint32_t emptyKey() const { return emptyKey_; }
    uint32_t bucketBits() const { return bucketBits_; }
    const util::BitSet &bits() const { return *bits_; }

    serialization::CompactIntCodedHashMapSeriesDataT toCompactIntCodedHashMapSeriesDataT() const;

private:
    uint32_t entryBits() const { return keyBits_ + valueBits_; }
    uint64_t field(uint64_t position, unsigned width) const {
        return util::readField(bits_->words(), uint64_t(bits_->numWords()) * sizeof(uint64_t), position, width);
    }
    std::pair<bool, unsigned> searchBucket(unsigned key, uint64_t bucketStart) const;
    // lookup in a cuckoo table.
    std::pair<bool, unsigned> lookupHashed(unsigned key, unsigned first, unsigned count) const;
    void checkLoaded() const;

    std::unique_ptr<util::BitSet> bits_;
    std::unique_ptr<array::CompactIntegerArray<unsigned int>> mapOffsets_;
    uint32_t emptyKey_ = 0;
    uint32_t keyBits_ = 0;
    uint32_t valueBits_ = 0;
    uint32_t bucketSize_ = 0;
    uint32_t bucketBits_ = 0;
    uint32_t filterEntryBits_ = 0;
    uint32_t filterSize_ = 0;
};

}  // namespace hashing
}  // namespace compact

#endif
