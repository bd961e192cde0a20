#include "compact/util/ranking_bit_set.h"

#include <vector>

#include "compact/serialization/transform.h"

namespace compact {
namespace util {
namespace {

struct RankDirectory {
    std::vector<uint32_t> first;
    std::vector<uint32_t> second;
};

RankDirectory buildDirectory(const uint64_t *words, uint32_t n) {
    RankDirectory dir;
    const size_t superblocks = n / RankingBitSet::kSuperblockBits + 1;
    dir.first.reserve(superblocks);
    dir.second.assign(superblocks * (RankingBitSet::kBlocksPerSuperblock - 1), 0);
    size_t nextSecond = 0;
    uint32_t count = 0;
    uint32_t atSuperblock = 0;
    // Walk block by block (128 bits): the counts only change there.
    for (uint64_t p = 0; p <= n; p += RankingBitSet::kBlockBits) {
        if (p % RankingBitSet::kSuperblockBits == 0) {
            dir.first.push_back(count);
            atSuperblock = count;
        } else {
            dir.second[nextSecond++] = count - atSuperblock;
        }
        const uint64_t end = std::min<uint64_t>(p + RankingBitSet::kBlockBits, n);
        for (uint64_t w = p / 64; w * 64 < end; ++w) {
            const uint64_t bitsHere = std::min<uint64_t>(64, end - w * 64);
            count += popcount64(words[w] & lowMask(static_cast<unsigned>(bitsHere)));
        }
    }
    // The last superblock's unused blocks stay 0, as do those past n.
    return dir;
}

}  // namespace

RankingBitSet::RankingBitSet(const BitSet &bits) : BitSet(bits) {
    const RankDirectory dir = buildDirectory(data_, numBits_);
    rankTable_ = std::make_shared<InterleavedIntegerTable>(dir.first, dir.second, ceilLog2(uint64_t(numBits_) + 1));
}

RankingBitSet::RankingBitSet(const serialization::RankingBitSetData *record,
                             std::shared_ptr<serialization::DataHolder> holder)
    : holder_(holder) {
    if (record == nullptr) {
        serialization::throwNullPointer(serialization::kUtilUnit, 95);
    }
    if (record->bitset() == nullptr) {
        throw std::invalid_argument("rankingBitSetData->bitset is null");
    }
    static_cast<BitSet &>(*this) = BitSet(record->bitset(), holder);
    if (record->rank_table() == nullptr) {
        throw std::invalid_argument("rankingBitSetData->rank_table is null");
    }
    rankTable_ = std::make_shared<InterleavedIntegerTable>(record->rank_table(), holder);
    checkDirectory();
}

RankingBitSet::~RankingBitSet() = default;

void RankingBitSet::checkDirectory() const {
    const uint32_t rows = numBits_ / kSuperblockBits + 1;
    rankTable_->requireShape(rows, kBlocksPerSuperblock - 1);
    // rank() trusts the directory to index other arrays (a sparse array's
    // values): a stored one must agree with its bits.
    const RankDirectory dir = buildDirectory(data_, numBits_);
    for (uint32_t row = 0; row < rows; ++row) {
        bool same = rankTable_->getFirstLevelEntry(row) == dir.first[row];
        for (uint32_t k = 0; same && k + 1 < kBlocksPerSuperblock; ++k) {
            same = rankTable_->getSecondLevelEntry(row, k) == dir.second[row * (kBlocksPerSuperblock - 1) + k];
        }
        if (!same) {
            serialization::throwInconsistent("RankingBitSetData: rank table does not match its bits");
        }
    }
}

uint32_t RankingBitSet::rank(uint32_t i) const {
    const uint32_t superblock = i / kSuperblockBits;
    uint64_t r = rankTable_->getFirstLevelEntry(superblock);
    const uint32_t k = (i / kBlockBits) % kBlocksPerSuperblock;
    if (k != 0) {
        r += rankTable_->getSecondLevelEntry(superblock, k - 1);
    }
    const uint32_t w = i / 64;
    if (i & 64u) {
        r += popcount64(data_[w - 1]);
    }
    r += popcount64(data_[w] & ~(~uint64_t(0) << (i % 64)));
    return static_cast<uint32_t>(r);
}

std::unique_ptr<serialization::RankingBitSetDataT> RankingBitSet::toRankingBitSetDataT() const {
    auto record = std::make_unique<serialization::RankingBitSetDataT>();
    record->bitset = toBitSetDataT();
    record->rank_table = rankTable_->toInterleavedIntegerTableDataT();
    return record;
}

void RankingBitSet::write(const std::string &path) const {
    serialization::writeToPath(*toRankingBitSetDataT(), serialization::kRankingBitSetId, path);
}

void RankingBitSet::write(std::ostream &out) const {
    serialization::writeToStream(*toRankingBitSetDataT(), serialization::kRankingBitSetId, out);
}

}  // namespace util
}  // namespace compact
