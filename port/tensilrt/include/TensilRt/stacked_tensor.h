#pragma once
// Rank-3 and rank-4 tensors over one matrix whose columns are the last
// dimension: element (i, j, k[, l]) is row (i*d1 + j)[*d2 + k], column k[ l].
#include <array>
#include <stdexcept>

#include "TensilRt/matrix.h"

namespace TensilRt {
namespace kernel {

template <class M, class... Dims>
class StackedTensor {
  static_assert(sizeof...(Dims) == 3 || sizeof...(Dims) == 4, "rank 3 or 4");

 public:
  static constexpr size_t kRank = sizeof...(Dims);

  StackedTensor() { dims_.fill(0); }

  // Zeroed tensor of these dimensions.
  explicit StackedTensor(Dims... dims) : dims_{{static_cast<int>(dims)...}} {
    checkDims();
    matrix_.Resize(rows(), dims_[kRank - 1], kaldi::kStrideEqualNumCols);
  }

  // The matrix's values, row after row, read as a tensor of these
  // dimensions. Its rows must be contiguous and its size match.
  StackedTensor(const M& matrix, Dims... dims) : dims_{{static_cast<int>(dims)...}} {
    checkDims();
    const auto flat = kaldi::Vector<float>::FromMatrix(matrix);
    matrix_ = M::FromVector(flat, rows(), dims_[kRank - 1]);
  }

  StackedTensor(const StackedTensor&) = default;
  StackedTensor& operator=(const StackedTensor&) = default;
  StackedTensor(StackedTensor&& other) noexcept : dims_(other.dims_), matrix_(std::move(other.matrix_)) {
    other.dims_.fill(0);
  }
  StackedTensor& operator=(StackedTensor&& other) noexcept {
    dims_ = other.dims_;
    matrix_ = std::move(other.matrix_);
    other.dims_.fill(0);
    return *this;
  }

  const std::array<int, kRank>& Dims_() const { return dims_; }
  int Dim(size_t axis) const { return dims_.at(axis); }
  const M& GetMatrix() const { return matrix_; }
  M& GetMatrix() { return matrix_; }

 private:
  void checkDims() const {
    for (int d : dims_)
      if (d < 0) throw std::invalid_argument("StackedTensor: negative dimension");
  }
  int rows() const {
    long long product = 1;
    for (size_t i = 0; i + 1 < kRank; ++i) product *= dims_[i];
    return static_cast<int>(product);
  }

  std::array<int, kRank> dims_;
  M matrix_;
};

using Tensor3 = StackedTensor<kaldi::Matrix<float>, int, int, int>;
using Tensor4 = StackedTensor<kaldi::Matrix<float>, int, int, int, int>;

}  // namespace kernel
}  // namespace TensilRt
