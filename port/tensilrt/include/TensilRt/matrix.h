#pragma once
// The runtime's float matrices and vectors: aligned storage, rows padded to
// the alignment unless the matrix is made with equal stride and columns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include "TensilRt_export.h"

namespace TensilRt {
namespace kaldi {

constexpr size_t kMemAlignment = 32;

}  // namespace kaldi
}  // namespace TensilRt

// Aligned allocation: `out` is null when the allocation fails.
#define TENSILRT_MEMALIGN(size, out)                                                           \
  do {                                                                                         \
    void* tensilrt_p_ = nullptr;                                                               \
    const size_t tensilrt_size_ = (size);                                                      \
    (out) = posix_memalign(&tensilrt_p_, ::TensilRt::kaldi::kMemAlignment,                     \
                           tensilrt_size_ != 0 ? tensilrt_size_ : 1)                           \
                ? nullptr                                                                      \
                : tensilrt_p_;                                                                 \
  } while (0)
#define TENSILRT_MEMALIGN_FREE(p) free(p)

namespace TensilRt {
namespace kaldi {

enum MatrixStrideType { kDefaultStride, kStrideEqualNumCols };

// Exported here too: clang takes a template's visibility from its first
// declaration.
template <class Real>
class TENSILRT_EXPORT Vector;

template <class Real>
class TENSILRT_EXPORT Matrix {
 public:
  Matrix() = default;
  Matrix(int rows, int cols, MatrixStrideType strideType = kDefaultStride) { Resize(rows, cols, strideType); }
  Matrix(const Matrix& other);
  Matrix& operator=(const Matrix& other);
  Matrix(Matrix&& other) noexcept { swap(other); }
  Matrix& operator=(Matrix&& other) noexcept {
    Matrix(std::move(other)).swap(*this);
    return *this;
  }
  ~Matrix() { TENSILRT_MEMALIGN_FREE(data_); }

  // Zeroed rows x cols; negative extents throw std::invalid_argument.
  void Resize(int rows, int cols, MatrixStrideType strideType = kDefaultStride);

  int NumRows() const { return rows_; }
  int NumCols() const { return cols_; }
  int Stride() const { return stride_; }
  Real* Data() { return data_; }
  const Real* Data() const { return data_; }
  Real* RowData(int r) { return data_ + static_cast<size_t>(r) * stride_; }
  const Real* RowData(int r) const { return data_ + static_cast<size_t>(r) * stride_; }
  Real& operator()(int r, int c) { return RowData(r)[c]; }
  Real operator()(int r, int c) const { return RowData(r)[c]; }

  // Rows of a vector of rows * cols values, in order. Throws
  // std::invalid_argument "SubMatrix reshaping ctor: rows * cols != vector dimension".
  static Matrix FromVector(const Vector<Real>& v, int rows, int cols);

  void swap(Matrix& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(rows_, other.rows_);
    std::swap(cols_, other.cols_);
    std::swap(stride_, other.stride_);
  }

 private:
  Real* data_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
  int stride_ = 0;
};

template <class Real>
class TENSILRT_EXPORT Vector {
 public:
  Vector() = default;
  explicit Vector(int dim) { Resize(dim); }
  Vector(const Vector& other);
  Vector& operator=(const Vector& other);
  Vector(Vector&& other) noexcept { swap(other); }
  Vector& operator=(Vector&& other) noexcept {
    Vector(std::move(other)).swap(*this);
    return *this;
  }
  ~Vector() { TENSILRT_MEMALIGN_FREE(data_); }

  // The matrix's values row after row. Throws std::invalid_argument
  // "Cannot convert matrix with stride != num_cols to subvector" when its
  // rows are not contiguous.
  static Vector FromMatrix(const Matrix<Real>& m);

  void Resize(int dim);
  int Dim() const { return dim_; }
  Real* Data() { return data_; }
  const Real* Data() const { return data_; }
  Real& operator()(int i) { return data_[i]; }
  Real operator()(int i) const { return data_[i]; }

  void swap(Vector& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(dim_, other.dim_);
  }

 private:
  Real* data_ = nullptr;
  int dim_ = 0;
};

extern template class Matrix<float>;
extern template class Matrix<int32_t>;
extern template class Matrix<int64_t>;
extern template class Vector<float>;
extern template class Vector<int32_t>;
extern template class Vector<int64_t>;

}  // namespace kaldi
}  // namespace TensilRt
