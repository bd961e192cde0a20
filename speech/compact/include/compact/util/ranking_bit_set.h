// Bit sets with constant-time rank, and with select over a directory that
// is rebuilt whenever the bits are loaded.
#ifndef COMPACT_UTIL_RANKING_BIT_SET_H
#define COMPACT_UTIL_RANKING_BIT_SET_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "cmpx_export.h"
#include "compact/util/bit_set.h"
#include "compact/util/interleaved_integer_table.h"

namespace compact {
namespace array {
template <typename T> class CompactIntegerArray;
}

namespace util {

// Rank directory: superblocks of 1024 bits with the count before each
// (first level, up to and including position num_bits) and 7 blocks of 128
// bits with the count from the superblock start (second level, 10 bits).
class CMPX_EXPORT RankingBitSet : public BitSet {
public:
    static constexpr uint32_t kSuperblockBits = 1024;
    static constexpr uint32_t kBlockBits = 128;
    static constexpr uint32_t kBlocksPerSuperblock = kSuperblockBits / kBlockBits;

    explicit RankingBitSet(const BitSet &bits);
    // Reads the bits and the directory in place; a directory that does not
    // match its bits is refused.
    explicit RankingBitSet(const serialization::RankingBitSetData *record,
                           std::shared_ptr<serialization::DataHolder> holder = nullptr);
    ~RankingBitSet() override;

    // Number of set bits below position, 0 <= position <= size().
    uint32_t rank(uint32_t position) const;
    uint32_t rank1(uint32_t position) const { return rank(position); }

    const InterleavedIntegerTable &rankTable() const { return *rankTable_; }

    std::unique_ptr<serialization::RankingBitSetDataT> toRankingBitSetDataT() const;
    void write(const std::string &path) const override;
    void write(std::ostream &out) const override;

private:
    void checkDirectory() const;

    std::shared_ptr<serialization::DataHolder> holder_;
    std::shared_ptr<InterleavedIntegerTable> rankTable_;
};

// Select directory over the set bits, taken in blocks of 4096: the first
// position of each block and every 64th position after it, or, for a block
// spread too far, every position explicitly.
class CMPX_EXPORT SelectingBitSet : public BitSet {
public:
    static constexpr uint32_t kBlockOnes = 4096;
    static constexpr uint32_t kSampleOnes = 64;
    static constexpr uint32_t kSamplesPerBlock = kBlockOnes / kSampleOnes - 1;

    explicit SelectingBitSet(const BitSet &bits);
    ~SelectingBitSet() override;

    // Position of the k-th set bit (k from 1); size() for k = 0 or k beyond
    // the set bits.
    uint32_t select(uint32_t k) const;
    // Position of the j-th set bit (j from 1) at or after position p; size()
    // when there is none.
    uint32_t selectFrom(uint32_t j, uint32_t p) const;
    uint32_t select_from(uint32_t j, uint32_t p) const { return selectFrom(j, p); }

    uint64_t marker() const { return marker_; }
    // Set bits counted over the bits themselves (a stored count is not used).
    uint32_t countedOnes() const { return countedOnes_; }
    bool isExplicitBlock(uint32_t block) const { return table_->getFirstLevelEntry(block) == marker_; }

private:
    std::shared_ptr<serialization::DataHolder> holder_;
    std::shared_ptr<InterleavedIntegerTable> table_;
    std::shared_ptr<array::CompactIntegerArray<unsigned long long>> explicitPositions_;
    uint64_t marker_ = 0;
    uint32_t countedOnes_ = 0;
};

}  // namespace util
}  // namespace compact

#endif
