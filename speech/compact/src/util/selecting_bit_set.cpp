/*
 * Answers select queries over a bit set: the position of the k-th one and, if requested at
 * construction, of the k-th zero. Each index is built from the bits or loaded from a record and
 * checked against them. Queries by count go through an index, while selectFrom() scans the words
 * from a given position and needs none.
 */
#include <stdexcept>

#include "bit_set_indexes.h"
#include "compact/array/compact_integer_array.h"
#include "compact/serialization/transform.h"
#include "compact/util/ranking_bit_set.h"

namespace compact {
namespace util {
namespace {

constexpr const char *kWho = "SelectingBitSetData";

}  // namespace

// ones_ is built in the initializer list, which works because the BitSet base has set data_ and
// numBits_ by then.
SelectingBitSet::SelectingBitSet(const BitSet &bits, bool withZeros)
    : BitSet(bits), ones_(detail::buildSelectIndex(data_, numBits_, false)), hasSelectZeros_(withZeros) {
    if (withZeros) {
        zeros_ = detail::buildSelectIndex(data_, numBits_, true);
    }
}

SelectingBitSet::SelectingBitSet(const serialization::SelectingBitSetData *record,
                                 std::shared_ptr<serialization::DataHolder> holder)
    : BitSet(serialization::requireNotNull(serialization::requireNotNull(record, serialization::kUtilUnit, 343)->bitset(),
                                           serialization::kUtilUnit, 344),
             holder) {
    using serialization::kUtilUnit;
    using serialization::requireNotNull;
    // The base has already taken the bits, so the stored index can be compared with them here.
    ones_ = detail::loadSelectIndex(requireNotNull(record->select_table(), kUtilUnit, 350),
                                    requireNotNull(record->select_explicit_array(), kUtilUnit, 348),
                                    record->select_explicit_marker(), holder, data_, numBits_, false, kWho);
    hasSelectZeros_ = record->has_select_zeros();
    // A record without the flag may lack the fields for zeros; with it, both the table and the
    // explicit array are required.
    if (hasSelectZeros_) {
        zeros_ = detail::loadSelectIndex(requireNotNull(record->select_zeros_table(), kUtilUnit, 356),
                                         requireNotNull(record->select_zeros_explicit_array(), kUtilUnit, 358),
                                         record->select_zeros_explicit_marker(), holder, data_, numBits_, true, kWho);
    }
}

SelectingBitSet::~SelectingBitSet() = default;

uint32_t SelectingBitSet::select(uint32_t k) const {
    // selectWith() expects k from 1 to targets, so other values are answered here with numBits_,
    // which no real position can equal.
    if (k == 0 || k > ones_.targets) {
        return numBits_;
    }
    return detail::selectWith(ones_, data_, numBits_, k, false);
}

uint32_t SelectingBitSet::select0(uint32_t k) const {
    // Asking for zeros without their index is a caller error and throws, whereas a k out of range
    // merely returns numBits_.
    if (!hasSelectZeros_) {
        throw std::logic_error("SelectingBitSet: select0 needs the index of zeros");
    }
    if (k == 0 || k > zeros_.targets) {
        return numBits_;
    }
    return detail::selectWith(zeros_, data_, numBits_, k, true);
}

// Counts j from 1 and includes p itself. With ones at 1, 4 and 6, j = 2 and p = 2 give 6, j = 1
// and p = 4 give 4, and j = 3 and p = 2 give numBits_.
uint32_t SelectingBitSet::selectFrom(uint32_t j, uint32_t p) const {
    return detail::scanFrom(data_, numBits_, j, p, false);
}

std::unique_ptr<serialization::SelectingBitSetDataT> SelectingBitSet::toSelectingBitSetDataT() const {
    auto record = std::make_unique<serialization::SelectingBitSetDataT>();
    record->bitset = toBitSetDataT();
    record->select_table = ones_.table->toInterleavedIntegerTableDataT();
    record->select_explicit_array = ones_.positions->toCompactIntegerArrayDataT();
    record->select_explicit_marker = ones_.marker;
    record->has_select_zeros = hasSelectZeros_;
    // Mirrors loading: the fields for zeros are written only when the flag saved above tells a
    // reader to expect them.
    if (hasSelectZeros_) {
        record->select_zeros_table = zeros_.table->toInterleavedIntegerTableDataT();
        record->select_zeros_explicit_array = zeros_.positions->toCompactIntegerArrayDataT();
        record->select_zeros_explicit_marker = zeros_.marker;
    }
    return record;
}

void SelectingBitSet::write(const std::string &path) const {
    serialization::writeToPath(*toSelectingBitSetDataT(), serialization::kSelectingBitSetId, path);
}

void SelectingBitSet::write(std::ostream &out) const {
    serialization::writeToStream(*toSelectingBitSetDataT(), serialization::kSelectingBitSetId, out);
}

}  // namespace util
}  // namespace compact
