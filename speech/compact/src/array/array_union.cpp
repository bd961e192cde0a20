/*
 * Loads integer arrays from stored union records and builds on them a lossy array of floats and an
 * array of equal-length float vectors. Floats are rounded to evenly spaced levels, whose numbers
 * sit in an integer array beside one min and one step. Vectors are laid end to end in one such
 * float array, so they all share the same min and step. Loading goes from the vector record to its
 * float record to loadDataArray, which picks the encoding by tag; the toDataT methods follow the
 * same nesting outwards.
 */
#include "compact/array/array_union.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "compact/array/compact_integer_array.h"
#include "compact/array/encoded_arrays.h"
#include "compact/array/sparse_array.h"
#include "compact/serialization/transform.h"

namespace compact {
namespace array {

using serialization::DataArrayData;
using serialization::kArrayUnit;
using serialization::throwNullPointer;

namespace {

constexpr int kLineUnionValue = 174;
constexpr int kLineVectorRecord = 350;
constexpr int kLineCoordinates = 458;

// The cast is unchecked: the record's real type must be R, which holds when the tag and the
// pointer come from the same union field.
template <typename R>
const R *as(const void *record) {
    return static_cast<const R *>(record);
}

}  // namespace

// Values are read as unsigned int whatever the encoding. Only the bare record is handed on,
// without a data holder, so nothing here keeps its buffer alive.
std::unique_ptr<DataArray<unsigned int>> loadDataArray(DataArrayData type, const void *record) {
    if (record == nullptr) {
        throwNullPointer(kArrayUnit, kLineUnionValue);
    }
    switch (type) {
    case DataArrayData::CompactIntegerArrayData:
        return std::make_unique<CompactIntegerArray<unsigned int>>(
            as<serialization::CompactIntegerArrayData>(record));
    case DataArrayData::CompactIntegerArrayWithOffsetData:
        return std::make_unique<CompactIntegerArrayWithOffset<unsigned int>>(
            as<serialization::CompactIntegerArrayWithOffsetData>(record));
    case DataArrayData::EliasFanoData:
        return std::make_unique<EliasFanoArray<unsigned int>>(as<serialization::EliasFanoData>(record));
    case DataArrayData::FredrikssonNikitinArrayData:
        return std::make_unique<FredrikssonNikitinArray<unsigned int>>(
            as<serialization::FredrikssonNikitinArrayData>(record));
    case DataArrayData::PforData:
        return std::make_unique<Pfor<unsigned int>>(as<serialization::PforData>(record));
    case DataArrayData::SparseArrayData:
        return std::make_unique<SparseArray<unsigned int>>(as<serialization::SparseArrayData>(record));
    // Reached by a non-null record whose tag has no case above, such as the union's NONE.
    default:
        throw std::logic_error("Missing case for one of the DataArrayData enum values (" +
                               std::to_string(static_cast<int>(type)) + ")");
    }
}

QuantizedFloatArray::QuantizedFloatArray(const std::vector<float> &values, unsigned int numBins) {
    // One bin would divide by zero in the step below, and zero bins would wrap numBins - 1 around.
    if (numBins < 2) {
        throw std::invalid_argument("Quantized Float Array: num_bins must be greater than 1.");
    }
    std::vector<unsigned int> codes(values.size(), 0);
    if (!values.empty()) {
        const auto range = std::minmax_element(values.begin(), values.end());
        min_ = *range.first;
        step_ = (*range.second - min_) / static_cast<float>(numBins - 1);
    }
    // The step is zero when all values are equal; the division is then skipped and the codes stay
    // 0, which stands for min_.
    if (step_ != 0.0f) {
        for (size_t i = 0; i < values.size(); ++i) {
            // Rounds to the nearest level. With values {-1, 0.2, 1} and 5 bins the step is 0.5,
            // and 0.2 gives 1.2 / 0.5 = 2.4, hence code 2; the extremes get 0 and 4.
            codes[i] = static_cast<unsigned int>(std::roundf((values[i] - min_) / step_));
        }
    }
    codes_ = std::make_unique<CompactIntegerArray<unsigned int>>(codes);
}

QuantizedFloatArray::QuantizedFloatArray(const serialization::QuantizedFloatArrayData *record) {
    if (record == nullptr) {
        throwNullPointer(kArrayUnit, kLineCoordinates);
    }
    min_ = record->min();
    step_ = record->step();
    // An absent codes field comes back as a null pointer, which loadDataArray refuses.
    codes_ = loadDataArray(record->codes_type(), record->codes());
}

QuantizedFloatArray::QuantizedFloatArray(std::unique_ptr<DataArray<unsigned int>> codes, float min, float step)
    : codes_(std::move(codes)), min_(min), step_(step) {}

std::shared_ptr<serialization::QuantizedFloatArrayDataT> QuantizedFloatArray::toQuantizedFloatArrayDataT() const {
    auto record = std::make_shared<serialization::QuantizedFloatArrayDataT>();
    record->step = step_;
    record->min = min_;
    // The concrete array fills in its own union, so the encoding chosen for the codes survives a
    // save and a load.
    record->codes = codes_->toDataArrayDataUnion();
    return record;
}

namespace {

// Sets dimension from the first vector, or to 0 for an empty range, before any size is compared.
std::vector<float> concatenate(std::vector<std::vector<float>>::const_iterator first,
                               std::vector<std::vector<float>>::const_iterator last, uint32_t &dimension) {
    dimension = first == last ? 0 : static_cast<uint32_t>(first->size());
    std::vector<float> values;
    values.reserve(static_cast<size_t>(std::distance(first, last)) * dimension);
    for (auto it = first; it != last; ++it) {
        // Vectors are later found by multiplication alone, so one of another length would shift
        // all that follow it.
        if (it->size() != dimension) {
            throw std::invalid_argument("Geometric Vector Array: all vectors in input must be the same size.");
        }
        values.insert(values.end(), it->begin(), it->end());
    }
    return values;
}

}  // namespace

GeometricVectorArray::GeometricVectorArray(std::vector<std::vector<float>>::const_iterator first,
                                           std::vector<std::vector<float>>::const_iterator last,
                                           unsigned int numBins) {
    // This call also sets dimension_, through its reference parameter.
    const std::vector<float> values = concatenate(first, last, dimension_);
    values_ = std::make_unique<QuantizedFloatArray>(values, numBins);
}

std::vector<float> GeometricVectorArray::get(unsigned int i) const {
    return geometric::readQuantizedVector(*this, i);
}

GeometricVectorArray::GeometricVectorArray(const serialization::GeometricVectorArrayData *record) {
    if (record == nullptr) {
        throwNullPointer(kArrayUnit, kLineVectorRecord);
    }
    dimension_ = record->dimension();
    values_ = std::make_unique<QuantizedFloatArray>(record->values());
}

std::shared_ptr<serialization::GeometricVectorArrayDataT> GeometricVectorArray::toGeometricVectorArrayDataT() const {
    auto record = std::make_shared<serialization::GeometricVectorArrayDataT>();
    record->dimension = dimension_;
    record->values = values_->toQuantizedFloatArrayDataT();
    return record;
}

}  // namespace array

namespace geometric {

// Vector 2 of dimension 3 is read from flat positions 6, 7 and 8. The index v is not checked
// against the number of vectors.
std::vector<float> readQuantizedVector(const array::GeometricVectorArray &vectors, uint32_t v) {
    const uint32_t dimension = vectors.dimension();
    std::vector<float> result(dimension);
    const uint64_t first = uint64_t(v) * dimension;
    for (uint32_t k = 0; k < dimension; ++k) {
        result[k] = vectors.values().get(static_cast<uint32_t>(first + k));
    }
    return result;
}

}  // namespace geometric
}  // namespace compact
