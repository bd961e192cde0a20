// Mostly-zero sequences: a bit set marks the positions that hold a value,
// the values lie densely in position order and are found by rank.
#ifndef COMPACT_ARRAY_SPARSE_ARRAY_H
#define COMPACT_ARRAY_SPARSE_ARRAY_H

#include <algorithm>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "cmpx_export.h"
#include "compact/array/data_array.h"
#include "compact/serialization/data_holder.h"
#include "compact/util/bit_set.h"
#include "compact/util/ranking_bit_set.h"

namespace compact {
namespace array {

// Instances: float (values above the float epsilon in magnitude are
// stored), int (non-zero values are stored) and unsigned int (loaded only).
template <typename T>
class CMPX_EXPORT SparseArray : public DataArray<T> {
public:
    explicit SparseArray(std::vector<T> values);
    explicit SparseArray(const std::string &path);
    explicit SparseArray(std::istream &in);
    explicit SparseArray(const serialization::SparseArrayData *record);
    ~SparseArray() override;
    // The stored values may live in this object: no copies.
    SparseArray(const SparseArray &) = delete;
    SparseArray &operator=(const SparseArray &) = delete;

    T get(unsigned int index) const override;
    void write(const std::string &path) const override;
    void write(std::ostream &out) const override;
    serialization::DataArrayDataUnion toDataArrayDataUnion() const override;
    uint32_t size() const override { return size_; }

    // Number of stored (non-zero) values.
    uint32_t storedCount() const { return ranking_.rank(std::min(present_.size(), ranking_.size())); }
    std::unique_ptr<serialization::SparseArrayDataT> toSparseArrayDataT() const;

private:
    void initialize(const serialization::SparseArrayData *record);

    std::shared_ptr<serialization::DataHolder> holder_;
    uint32_t size_ = 0;
    std::vector<T> values_;
    const uint8_t *valuesData_ = nullptr;
    util::BitSet present_;
    util::RankingBitSet ranking_;
};

extern template class SparseArray<float>;
extern template class SparseArray<int>;
extern template class SparseArray<unsigned int>;

}  // namespace array
}  // namespace compact

#endif
