/*
 * Pairs a bit set with a rank table, either built from the bits or loaded from a record and
 * checked against them before the constructor returns. Rank queries then use the table together
 * with the raw words.
 */
#include "compact/util/ranking_bit_set.h"

#include <vector>

#include "bit_set_indexes.h"
#include "compact/serialization/transform.h"

namespace compact {
namespace util {

RankingBitSet::RankingBitSet(const BitSet &bits) : BitSet(bits) {
    rankTable_ = detail::buildRankTable(data_, numBits_);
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
    // The bits must be in place before checkDirectory() runs, as it compares the loaded table with
    // data_ and numBits_.
    static_cast<BitSet &>(*this) = BitSet(record->bitset(), holder);
    if (record->rank_table() == nullptr) {
        throw std::invalid_argument("rankingBitSetData->rank_table is null");
    }
    // The table receives the same holder as the bits, since both come from one serialized record.
    rankTable_ = std::make_shared<InterleavedIntegerTable>(record->rank_table(), holder);
    checkDirectory();
}

RankingBitSet::~RankingBitSet() = default;

void RankingBitSet::checkDirectory() const {
    detail::checkRankTable(*rankTable_, data_, numBits_, "RankingBitSetData");
}

// Passes i on as it is, so any limit on the position is a matter for rankWith().
uint32_t RankingBitSet::rank(uint32_t i) const {
    return detail::rankWith(*rankTable_, data_, i);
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
