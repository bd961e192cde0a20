/*
 * Stores an array that is mostly zeros as a bit per position plus the packed 4-byte values of the
 * nonzero positions. A lookup tests the position's bit in present_, then uses ranking_ to count
 * the stored values before it, which is the index into valuesData_. That pointer refers either to
 * the owned values_ or to the bytes of a loaded record, so reading and writing work the same for
 * both origins. Loading checks that the two bit sets agree, because one decides presence and the
 * other the index.
 */
#include "compact/array/sparse_array.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "compact/serialization/transform.h"

namespace compact {
namespace array {

using serialization::kArrayUnit;
using serialization::throwNullPointer;

namespace {

constexpr int kLineRecord = 513;
constexpr int kLineBitset = 524;
constexpr int kLineRanking = 526;
constexpr size_t kValueBytes = 4;

template <typename T>
bool isStored(T value) {
    return value != 0;
}

// Magnitudes up to the float epsilon, about 1.19e-7, count as zero: 1e-8 is dropped and reads back
// as 0. NaN fails the comparison too and is not stored.
template <>
bool isStored<float>(float value) {
    return std::fabs(value) > std::numeric_limits<float>::epsilon();
}

util::BitSet presentBits(const std::vector<bool> &flags) {
    util::BitSetBuilder builder;
    for (bool flag : flags) {
        builder.push_back(flag);
    }
    return *builder.build();
}

}  // namespace

template <typename T>
SparseArray<T>::SparseArray(std::vector<T> values) : ranking_(util::BitSet()) {
    static_assert(sizeof(T) == kValueBytes, "sparse values are stored in 4 bytes");
    std::vector<bool> flags;
    flags.reserve(values.size());
    for (T v : values) {
        const bool stored = isStored(v);
        flags.push_back(stored);
        if (stored) {
            values_.push_back(v);
        }
    }
    if (values.size() > std::numeric_limits<uint32_t>::max()) {
        throw std::invalid_argument("SparseArray: too many positions");
    }
    size_ = static_cast<uint32_t>(values.size());
    // Taken only after the last push_back, which may move the buffer; values_ must not grow
    // afterwards.
    valuesData_ = reinterpret_cast<const uint8_t *>(values_.data());
    present_ = presentBits(flags);
    ranking_ = util::RankingBitSet(present_);
}

template <typename T>
SparseArray<T>::SparseArray(const std::string &path) : ranking_(util::BitSet()) {
    initialize(serialization::loadFromHolder<serialization::SparseArrayData>(path, holder_));
}

template <typename T>
SparseArray<T>::SparseArray(std::istream &in) : ranking_(util::BitSet()) {
    initialize(serialization::loadFromStream<serialization::SparseArrayData>(in, holder_));
}

// No holder is set here and valuesData_ will point into the record, so the caller must keep the
// record's memory alive while the array is in use.
template <typename T>
SparseArray<T>::SparseArray(const serialization::SparseArrayData *record) : ranking_(util::BitSet()) {
    initialize(record);
}

template <typename T>
SparseArray<T>::~SparseArray() = default;

template <typename T>
void SparseArray<T>::initialize(const serialization::SparseArrayData *record) {
    if (record == nullptr) {
        throwNullPointer(kArrayUnit, kLineRecord);
    }
    // get() copies the raw 4 bytes without converting them, so the element type has to match
    // exactly.
    if (record->type() != serialization::elementTypeCode<T>()) {
        throw std::runtime_error("You are trying to read an array of type " +
                                 serialization::valueTypeName(static_cast<int>(record->type())) +
                                 " into a sparse array of type " + typeid(T).name());
    }
    size_ = static_cast<uint32_t>(record->size());
    if (record->bitset() == nullptr) {
        throwNullPointer(kArrayUnit, kLineBitset);
    }
    present_ = util::BitSet(record->bitset(), holder_);
    if (record->ranking() == nullptr) {
        throwNullPointer(kArrayUnit, kLineRanking);
    }
    ranking_ = util::RankingBitSet(record->ranking(), holder_);
    // get() tests `present` and counts with `ranking`: both must cover every
    // position, and the values every one that `ranking` counts.
    const uint64_t counted = util::popcountPrefix(ranking_.words(), std::min(size_, ranking_.size()));
    // Surplus bits or values are accepted, a shortage is not: 3 counted positions need at least 12
    // bytes.
    if (present_.size() < size_ || ranking_.size() < size_ || record->values() == nullptr ||
        record->values()->size() < counted * kValueBytes) {
        serialization::throwInconsistent("SparseArrayData: bits or values do not cover its " + std::to_string(size_) +
                                         " positions");
    }
    // A set bit of `present` whose `ranking` bit is clear would count to one
    // past the values: the two copies must agree.
    for (uint32_t w = 0; uint64_t(w) * 64 < size_; ++w) {
        // Limits the last word to positions below size_. With 70 positions, word 1 is compared in
        // its low 6 bits, and whatever the bits above hold is ignored.
        const uint64_t mask = util::lowMask(static_cast<unsigned>(std::min<uint64_t>(64, size_ - uint64_t(w) * 64)));
        if ((present_.words()[w] & mask) != (ranking_.words()[w] & mask)) {
            serialization::throwInconsistent("SparseArrayData: bitset and ranking hold different bits");
        }
    }
    valuesData_ = record->values()->data();
}

// Example: with positions 1 and 2 stored, index 2 has one stored value before it, so bytes 4 to 7
// are read, and index 0 returns 0 without a rank. The caller keeps index below size_.
template <typename T>
T SparseArray<T>::get(unsigned int index) const {
    if (!present_.test(index)) {
        return T(0);
    }
    T value;
    // memcpy because the record's bytes need not be aligned for T.
    std::memcpy(&value, valuesData_ + size_t(ranking_.rank(index)) * kValueBytes, kValueBytes);
    return value;
}

template <typename T>
std::unique_ptr<serialization::SparseArrayDataT> SparseArray<T>::toSparseArrayDataT() const {
    auto record = std::make_unique<serialization::SparseArrayDataT>();
    record->type = serialization::elementTypeCode<T>();
    record->size = size_;
    const size_t stored = storedCount();
    // Copies through valuesData_ and not values_, which stays empty in a loaded array.
    record->values.assign(valuesData_, valuesData_ + stored * kValueBytes);
    record->bitset = present_.toBitSetDataT();
    record->ranking = ranking_.toRankingBitSetDataT();
    return record;
}

template <typename T>
void SparseArray<T>::write(const std::string &path) const {
    serialization::writeToPath(*toSparseArrayDataT(), serialization::kSparseArrayId, path);
}

template <typename T>
void SparseArray<T>::write(std::ostream &out) const {
    serialization::writeToStream(*toSparseArrayDataT(), serialization::kSparseArrayId, out);
}

template <typename T>
serialization::DataArrayDataUnion SparseArray<T>::toDataArrayDataUnion() const {
    serialization::DataArrayDataUnion result;
    result.Set(std::move(*toSparseArrayDataT()));
    return result;
}

template class SparseArray<float>;
template class SparseArray<int>;
template class SparseArray<unsigned int>;

}  // namespace array
}  // namespace compact
