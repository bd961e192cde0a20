/*
 * Extends a bit set with a rank table and a select index for its ones, plus an optional select
 * index for its zeros. The constructor from bits derives these from the words; the loading
 * constructors read them from a record and check them against the same words. Both paths finish
 * with takeViews(), which can run only once the tables are in place. Writing collects the bits,
 * tables, explicit positions and markers into one record.
 */
#include <stdexcept>

#include "bit_set_indexes.h"
#include "compact/array/compact_integer_array.h"
#include "compact/serialization/transform.h"
#include "compact/util/ranking_bit_set.h"

namespace compact {
namespace util {
namespace {

constexpr const char *kWho = "RankSelectBitSetData";

}  // namespace

// The BitSet base is initialized before the members, so data_ and numBits_ are already set when
// the two builders read them.
RankSelectBitSet::RankSelectBitSet(const BitSet &bits, bool withZeros)
    : BitSet(bits),
      rankTable_(detail::buildRankTable(data_, numBits_)),
      ones_(detail::buildSelectIndex(data_, numBits_, false)),
      hasSelectZeros_(withZeros) {
    if (withZeros) {
        zeros_ = detail::buildSelectIndex(data_, numBits_, true);
    }
    takeViews();
}

// The views are taken from the tables held at this moment, so this must run again after rankTable_
// or ones_ is replaced. Zeros have no view here and are queried through zeros_.
void RankSelectBitSet::takeViews() {
    rankView_ = rankTable_->view();
    onesView_ = ones_.table->view();
}

RankSelectBitSet::RankSelectBitSet(const serialization::RankSelectBitSetData *record,
                                   std::shared_ptr<serialization::DataHolder> holder) {
    // The nested checks run from the inside out: a null record is refused before its bitset is
    // asked for.
    static_cast<BitSet &>(*this) =
        BitSet(serialization::requireNotNull(serialization::requireNotNull(record, serialization::kUtilUnit, 343)
                                                 ->bitset(),
                                             serialization::kUtilUnit, 344),
               std::move(holder));
    initialize(record);
}

RankSelectBitSet::RankSelectBitSet(const std::string &path) {
    std::shared_ptr<serialization::DataHolder> holder;
    const auto *record = serialization::loadFromHolder<serialization::RankSelectBitSetData>(path, holder);
    static_cast<BitSet &>(*this) =
        BitSet(serialization::requireNotNull(record->bitset(), serialization::kUtilUnit, 344), holder);
    initialize(record);
}

RankSelectBitSet::~RankSelectBitSet() = default;

// Expects the BitSet base to be assigned already, because each loaded table is compared with data_
// and numBits_.
void RankSelectBitSet::initialize(const serialization::RankSelectBitSetData *record) {
    using serialization::kUtilUnit;
    using serialization::requireNotNull;
    rankTable_ = std::make_shared<InterleavedIntegerTable>(requireNotNull(record->rank_table(), kUtilUnit, 346),
                                                           holder_);
    detail::checkRankTable(*rankTable_, data_, numBits_, kWho);
    const auto *explicitOnes = requireNotNull(record->select_explicit_array(), kUtilUnit, 348);
    ones_ = detail::loadSelectIndex(requireNotNull(record->select_table(), kUtilUnit, 350), explicitOnes,
                                    record->select_explicit_marker(), holder_, data_, numBits_, false, kWho);
    hasSelectZeros_ = record->has_select_zeros();
    if (hasSelectZeros_) {
        // The parts for zeros are required only under the flag, so a record without them loads as
        // long as has_select_zeros is false.
        const auto *table = requireNotNull(record->select_zeros_table(), kUtilUnit, 356);
        zeros_ = detail::loadSelectIndex(table, requireNotNull(record->select_zeros_explicit_array(), kUtilUnit, 358),
                                         record->select_zeros_explicit_marker(), holder_, data_, numBits_, true, kWho);
    }
    takeViews();
}

// Does no range check, unlike select0(): the caller must ensure that k lies between 1 and the
// number of targets and, when zeros is true, that the index of zeros exists.
uint32_t RankSelectBitSet::selectListed(uint32_t k, bool zeros) const {
    return detail::selectWith(zeros ? zeros_ : ones_, data_, numBits_, k, zeros);
}

uint32_t RankSelectBitSet::select0(uint32_t k) const {
    if (!hasSelectZeros_) {
        throw std::logic_error("RankSelectBitSet: select0 needs the index of zeros");
    }
    // k counts from 1, and a k without a matching zero gives numBits_, one past the last position.
    // With 5 zeros, both k = 0 and k = 6 take this path.
    if (k == 0 || k > zeros_.targets) {
        return numBits_;
    }
    return detail::selectWith(zeros_, data_, numBits_, k, true);
}

std::unique_ptr<serialization::RankSelectBitSetDataT> RankSelectBitSet::toRankSelectBitSetDataT() const {
    auto record = std::make_unique<serialization::RankSelectBitSetDataT>();
    record->bitset = toBitSetDataT();
    record->rank_table = rankTable_->toInterleavedIntegerTableDataT();
    record->select_table = ones_.table->toInterleavedIntegerTableDataT();
    record->select_explicit_array = ones_.positions->toCompactIntegerArrayDataT();
    record->select_explicit_marker = ones_.marker;
    record->has_select_zeros = hasSelectZeros_;
    // zeros_ is filled only when the flag is set, so its table and positions may be dereferenced
    // only inside this branch.
    if (hasSelectZeros_) {
        record->select_zeros_table = zeros_.table->toInterleavedIntegerTableDataT();
        record->select_zeros_explicit_array = zeros_.positions->toCompactIntegerArrayDataT();
        record->select_zeros_explicit_marker = zeros_.marker;
    }
    return record;
}

void RankSelectBitSet::write(const std::string &path) const {
    serialization::writeToPath(*toRankSelectBitSetDataT(), serialization::kRankSelectBitSetId, path);
}

void RankSelectBitSet::write(std::ostream &out) const {
    serialization::writeToStream(*toRankSelectBitSetDataT(), serialization::kRankSelectBitSetId, out);
}

}  // namespace util
}  // namespace compact
