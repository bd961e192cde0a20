/*
 * Storage for the dense Matrix and Vector types: sizing, deep copies and conversion between the
 * two. Buffers come from one zeroing helper, and both Resize methods replace the buffer and drop
 * the old values, so copying always means sizing first and filling afterwards. A matrix may pad
 * its rows, while a vector has no gaps, which is why the conversions insist on packed rows.
 */
#include "TensilRt/matrix.h"

#include <cstring>

namespace TensilRt {
namespace kaldi {

namespace {

template <class Real>
Real* allocate(size_t count) {
  void* p = nullptr;
  TENSILRT_MEMALIGN(count * sizeof(Real), p);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, count * sizeof(Real));
  return static_cast<Real*>(p);
}

}  // namespace

template <class Real>
void Matrix<Real>::Resize(int rows, int cols, MatrixStrideType strideType) {
  if (rows < 0 || cols < 0) throw std::invalid_argument("Matrix: negative dimension");
  constexpr int kUnit = static_cast<int>(kMemAlignment / sizeof(Real));  // values per aligned block
  // Rounds up to whole blocks: with 4 values per block, 5 columns give (5 + 3) / 4 * 4 = 8, and 8
  // stay 8.
  const int stride = strideType == kStrideEqualNumCols ? cols : (cols + kUnit - 1) / kUnit * kUnit;
  Real* data = allocate<Real>(static_cast<size_t>(rows) * stride);
  // Freed only once the new buffer exists, so a failed allocation leaves the old contents and
  // sizes intact.
  TENSILRT_MEMALIGN_FREE(data_);
  data_ = data;
  rows_ = rows;
  cols_ = cols;
  stride_ = stride;
}

template <class Real>
Matrix<Real>::Matrix(const Matrix& other) {
  Resize(other.rows_, other.cols_, other.stride_ == other.cols_ ? kStrideEqualNumCols : kDefaultStride);
  // Row by row, because only cols_ values per row matter; padding keeps the zeros from allocate.
  for (int r = 0; r < rows_; ++r) std::memcpy(RowData(r), other.RowData(r), sizeof(Real) * cols_);
}

template <class Real>
Matrix<Real>& Matrix<Real>::operator=(const Matrix& other) {
  // The copy is complete before the swap, so a throw leaves the target unchanged.
  if (this != &other) Matrix(other).swap(*this);
  return *this;
}

template <class Real>
Matrix<Real> Matrix<Real>::FromVector(const Vector<Real>& v, int rows, int cols) {
  // Widened before multiplying: 65536 * 65536 does not fit an int.
  if (rows < 0 || cols < 0 || static_cast<long long>(rows) * cols != v.Dim())
    throw std::invalid_argument("SubMatrix reshaping ctor: rows * cols != vector dimension");
  Matrix m(rows, cols, kStrideEqualNumCols);
  if (v.Dim() > 0) std::memcpy(m.Data(), v.Data(), sizeof(Real) * v.Dim());
  return m;
}

template <class Real>
void Vector<Real>::Resize(int dim) {
  if (dim < 0) throw std::invalid_argument("Vector: negative dimension");
  Real* data = allocate<Real>(static_cast<size_t>(dim));
  TENSILRT_MEMALIGN_FREE(data_);
  data_ = data;
  dim_ = dim;
}

template <class Real>
Vector<Real>::Vector(const Vector& other) {
  Resize(other.dim_);
  if (dim_ > 0) std::memcpy(data_, other.data_, sizeof(Real) * dim_);
}

template <class Real>
Vector<Real>& Vector<Real>::operator=(const Vector& other) {
  if (this != &other) Vector(other).swap(*this);
  return *this;
}

template <class Real>
Vector<Real> Vector<Real>::FromMatrix(const Matrix<Real>& m) {
  if (m.Stride() != m.NumCols() && m.NumRows() > 0)
    throw std::invalid_argument("Cannot convert matrix with stride != num_cols to subvector");
  Vector v(m.NumRows() * m.NumCols());
  if (v.Dim() > 0) std::memcpy(v.Data(), m.Data(), sizeof(Real) * v.Dim());
  return v;
}

// The template bodies live in this source file, so another element type needs its own line here to
// link.
template class Matrix<float>;
template class Matrix<int32_t>;
template class Matrix<int64_t>;
template class Vector<float>;
template class Vector<int32_t>;
template class Vector<int64_t>;

}  // namespace kaldi
}  // namespace TensilRt
