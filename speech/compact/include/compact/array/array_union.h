// Any integer array named through the DataArrayData union, and the
// quantised float and vector arrays that keep their codes in one.
#ifndef COMPACT_ARRAY_ARRAY_UNION_H
#define COMPACT_ARRAY_ARRAY_UNION_H

#include <cstdint>
#include <memory>
#include <vector>

#include "cmpx_export.h"
#include "compact/array/data_array.h"
#include "compact_generated.h"

namespace compact {
namespace array {

// The array of 32-bit unsigned integers that a union member holds; reads
// the record in place, so the caller keeps its buffer alive.
CMPX_EXPORT std::unique_ptr<DataArray<unsigned int>> loadDataArray(serialization::DataArrayData type,
                                                                   const void *record);

// Floats as integer codes: value = min + step * code, in single precision.
class CMPX_EXPORT QuantizedFloatArray {
public:
    // Codes of numBins (at least 2) equal bins from the smallest value to
    // the largest, each value rounded to the nearest bin.
    QuantizedFloatArray(const std::vector<float> &values, unsigned int numBins);
    explicit QuantizedFloatArray(const serialization::QuantizedFloatArrayData *record);
    QuantizedFloatArray(std::unique_ptr<DataArray<unsigned int>> codes, float min, float step);

    float get(uint32_t index) const { return min_ + step_ * static_cast<float>(codes_->get(index)); }
    uint32_t size() const { return codes_->size(); }
    float min() const { return min_; }
    float step() const { return step_; }
    const DataArray<unsigned int> &codes() const { return *codes_; }

    std::shared_ptr<serialization::QuantizedFloatArrayDataT> toQuantizedFloatArrayDataT() const;

private:
    std::unique_ptr<DataArray<unsigned int>> codes_;
    float min_ = 0.0f;
    float step_ = 0.0f;
};

// Vectors of `dimension` floats, all coordinates in one quantised array.
class CMPX_EXPORT GeometricVectorArray {
public:
    // Vectors of one length, all their components quantized together.
    GeometricVectorArray(std::vector<std::vector<float>>::const_iterator first,
                         std::vector<std::vector<float>>::const_iterator last, unsigned int numBins);
    explicit GeometricVectorArray(const serialization::GeometricVectorArrayData *record);

    // Vector i, dequantized.
    std::vector<float> get(unsigned int i) const;

    uint32_t dimension() const { return dimension_; }
    // Number of whole vectors.
    uint32_t size() const { return dimension_ == 0 ? 0 : values_->size() / dimension_; }
    const QuantizedFloatArray &values() const { return *values_; }

    std::shared_ptr<serialization::GeometricVectorArrayDataT> toGeometricVectorArrayDataT() const;

private:
    uint32_t dimension_ = 0;
    std::unique_ptr<QuantizedFloatArray> values_;
};

}  // namespace array

namespace geometric {

// Vector v (below size()) of the array.
CMPX_EXPORT std::vector<float> readQuantizedVector(const array::GeometricVectorArray &array, uint32_t v);

}  // namespace geometric
}  // namespace compact

#endif
