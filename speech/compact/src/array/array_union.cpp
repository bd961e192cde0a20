#include "compact/array/array_union.h"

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

template <typename R>
const R *as(const void *record) {
    return static_cast<const R *>(record);
}

}  // namespace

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
    default:
        throw std::logic_error("Missing case for one of the DataArrayData enum values (" +
                               std::to_string(static_cast<int>(type)) + ")");
    }
}

QuantizedFloatArray::QuantizedFloatArray(const serialization::QuantizedFloatArrayData *record) {
    if (record == nullptr) {
        throwNullPointer(kArrayUnit, kLineCoordinates);
    }
    min_ = record->min();
    step_ = record->step();
    codes_ = loadDataArray(record->codes_type(), record->codes());
}

QuantizedFloatArray::QuantizedFloatArray(std::unique_ptr<DataArray<unsigned int>> codes, float min, float step)
    : codes_(std::move(codes)), min_(min), step_(step) {}

std::shared_ptr<serialization::QuantizedFloatArrayDataT> QuantizedFloatArray::toQuantizedFloatArrayDataT() const {
    auto record = std::make_shared<serialization::QuantizedFloatArrayDataT>();
    record->step = step_;
    record->min = min_;
    record->codes = codes_->toDataArrayDataUnion();
    return record;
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
