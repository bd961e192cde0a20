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
#include "compact/util/rank_select_kernels.h"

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

// Select index over the ones or the zeros: groups of 4096 targets with the
// first position of each and every 64th position after it, or, for a group
// spread too far, every position explicitly.
struct CMPX_EXPORT SelectIndex {
    static constexpr uint32_t kGroupTargets = 4096;
    static constexpr uint32_t kSubBlockTargets = 64;
    static constexpr uint32_t kSubBlocksPerGroup = kGroupTargets / kSubBlockTargets - 1;

    std::shared_ptr<InterleavedIntegerTable> table;
    std::shared_ptr<array::CompactIntegerArray<unsigned long long>> positions;
    uint64_t marker = 0;
    // Number of targets, counted over the bits (a stored count is not used).
    uint32_t targets = 0;

    bool isExplicitGroup(uint32_t group) const { return table->getFirstLevelEntry(group) == marker; }
};

// Bits with a select index of ones and, when asked, of zeros.
class CMPX_EXPORT SelectingBitSet : public BitSet {
public:
    static constexpr uint32_t kBlockOnes = SelectIndex::kGroupTargets;
    static constexpr uint32_t kSampleOnes = SelectIndex::kSubBlockTargets;
    static constexpr uint32_t kSamplesPerBlock = SelectIndex::kSubBlocksPerGroup;

    explicit SelectingBitSet(const BitSet &bits, bool withZeros = false);
    // Reads the bits and indexes in place; indexes that do not match their
    // bits are refused.
    explicit SelectingBitSet(const serialization::SelectingBitSetData *record,
                             std::shared_ptr<serialization::DataHolder> holder = nullptr);
    ~SelectingBitSet() override;

    // Position of the k-th set bit (k from 1); size() for k = 0 or k beyond
    // the set bits.
    uint32_t select(uint32_t k) const;
    uint32_t select1(uint32_t k) const { return select(k); }
    // Position of the k-th zero; size() for k = 0 or beyond the zeros. Fails
    // without the index of zeros.
    uint32_t select0(uint32_t k) const;
    // Position of the j-th set bit (j from 1) at or after position p; size()
    // when there is none.
    uint32_t selectFrom(uint32_t j, uint32_t p) const;
    uint32_t select_from(uint32_t j, uint32_t p) const { return selectFrom(j, p); }

    bool hasSelectZeros() const { return hasSelectZeros_; }
    uint64_t marker() const { return ones_.marker; }
    uint32_t countedOnes() const { return ones_.targets; }
    bool isExplicitBlock(uint32_t block) const { return ones_.isExplicitGroup(block); }
    const SelectIndex &onesIndex() const { return ones_; }
    const SelectIndex &zerosIndex() const { return zeros_; }

    std::unique_ptr<serialization::SelectingBitSetDataT> toSelectingBitSetDataT() const;
    void write(const std::string &path) const override;
    void write(std::ostream &out) const override;

private:
    SelectIndex ones_;
    SelectIndex zeros_;
    bool hasSelectZeros_ = false;
};

// Bits with a rank table, a select index of ones and, when asked, of zeros.
class CMPX_EXPORT RankSelectBitSet : public BitSet {
public:
    RankSelectBitSet(const BitSet &bits, bool withZeros);
    explicit RankSelectBitSet(const serialization::RankSelectBitSetData *record,
                              std::shared_ptr<serialization::DataHolder> holder = nullptr);
    // Loads a file written by write(path); the mapping lives with the set.
    explicit RankSelectBitSet(const std::string &path);
    ~RankSelectBitSet() override;

    // Inline, so that a caller's loop of independent queries keeps many
    // reads in flight; a caller whose loop is hot compiles it CMPX_COUNTING
    // to count with the population count instruction where there is one.
    CMPX_QUERY uint32_t rank1(uint32_t position) const { return kernels::rank(rankView_, data_, position); }
    uint32_t rank0(uint32_t position) const { return position - rank1(position); }
    CMPX_QUERY uint32_t select1(uint32_t k) const {
        if (k == 0 || k > ones_.targets) {
            return numBits_;
        }
        const uint64_t rowStart = kernels::selectRowStart(onesView_, k);
        if (rowStart == ones_.marker) {
            return selectListed(k, false);
        }
        return kernels::selectSampled(onesView_, rowStart, data_, uint64_t(numBits_) / 64 + 1, k, 0);
    }
    uint32_t select0(uint32_t k) const;

    bool hasSelectZeros() const { return hasSelectZeros_; }
    const InterleavedIntegerTable &rankTable() const { return *rankTable_; }
    const SelectIndex &onesIndex() const { return ones_; }
    const SelectIndex &zerosIndex() const { return zeros_; }

    std::unique_ptr<serialization::RankSelectBitSetDataT> toRankSelectBitSetDataT() const;
    void write(const std::string &path) const override;
    void write(std::ostream &out) const override;

private:
    void initialize(const serialization::RankSelectBitSetData *record);
    void takeViews();
    // Select in a row whose positions are listed one by one.
    uint32_t selectListed(uint32_t k, bool zeros) const;

    std::shared_ptr<InterleavedIntegerTable> rankTable_;
    SelectIndex ones_;
    SelectIndex zeros_;
    bool hasSelectZeros_ = false;
    // Words and widths of the shared tables above, read by the inline queries.
    TableView rankView_;
    TableView onesView_;
};

}  // namespace util
}  // namespace compact

#endif
