/*
 * Does dense vector arithmetic, reductions, stream input and output, and storage handling for
 * float and double. VectorBase computes on a pointer and a length; Vector owns its buffer, while
 * SubVector points into a vector, a matrix row or a caller's memory. Elements are contiguous, so a
 * single loop over dim_ suffices. Operations on two vectors check that the lengths agree and never
 * resize. Resize and Read fill a second Vector and swap it in last, so the old contents survive
 * until the new ones are complete.
 */
#include "kaldi/matrix/kaldi-vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"
#include "matrix/instantiation.h"
#include "kaldi/base/kaldi-math.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "matrix/matrix-io.h"

namespace kaldi {

template <typename Real>
void VectorBase<Real>::SetZero() {
  // All-zero bytes represent 0.0 in both types. The test keeps a null pointer away from memset
  // when the vector is empty.
  if (dim_ > 0) std::memset(data_, 0, sizeof(Real) * dim_);
}

template <typename Real>
void VectorBase<Real>::Set(Real value) {
  std::fill(data_, data_ + dim_, value);
}

template <typename Real>
template <typename Other>
void VectorBase<Real>::CopyFromVec(const VectorBase<Other> &other) {
  KALDI_ASSERT(dim_ == other.Dim());
  const Other *src = other.Data();
  for (MatrixIndexT i = 0; i < dim_; i++) data_[i] = static_cast<Real>(src[i]);
}

// Lays the matrix rows end to end and drops their padding, the reverse of
// MatrixBase::CopyRowsFromVec. A 2 x 3 matrix needs a vector of 6.
template <typename Real>
void VectorBase<Real>::CopyRowsFromMat(const MatrixBase<Real> &matrix) {
  KALDI_ASSERT(dim_ == matrix.NumRows() * matrix.NumCols());
  Real *out = data_;
  for (MatrixIndexT r = 0; r < matrix.NumRows(); r++, out += matrix.NumCols())
    std::copy(matrix.RowData(r), matrix.RowData(r) + matrix.NumCols(), out);
}

template <typename Real>
void VectorBase<Real>::AddVec(Real alpha, const VectorBase<Real> &v) {
  KALDI_ASSERT(dim_ == v.dim_);
  // Each element depends on its own index alone, so v may be this vector: with alpha 1 it doubles.
  for (MatrixIndexT i = 0; i < dim_; i++) data_[i] += alpha * v.data_[i];
}

template <typename Real>
void VectorBase<Real>::AddVec2(Real alpha, const VectorBase<Real> &v) {
  KALDI_ASSERT(dim_ == v.dim_);
  for (MatrixIndexT i = 0; i < dim_; i++) data_[i] += alpha * v.data_[i] * v.data_[i];
}

// Sets this vector to alpha * M * v + beta * this, with M transposed on request. For M rows [1 2]
// and [3 4], v = [1 1], alpha 1 and beta 0, the result is [3 7], or [4 6] with kTrans.
template <typename Real>
void VectorBase<Real>::AddMatVec(Real alpha, const MatrixBase<Real> &M, MatrixTransposeType trans,
                                 const VectorBase<Real> &v, Real beta) {
  const bool plain = trans == kNoTrans;
  KALDI_ASSERT((plain ? M.NumCols() : M.NumRows()) == v.Dim());
  KALDI_ASSERT((plain ? M.NumRows() : M.NumCols()) == dim_);
  // v is read after the beta step and during the updates, so it must not be the output vector.
  KALDI_ASSERT(data_ != v.data_ || dim_ == 0);
  // Clearing for beta 0 discards old NaN or infinite values, which a multiplication by 0 would
  // turn into NaN.
  if (beta == 0) SetZero(); else if (beta != 1) Scale(beta);
  if (plain) {
    for (MatrixIndexT r = 0; r < dim_; r++) {
      const Real *row = M.RowData(r);
      Real sum = 0;
      for (MatrixIndexT c = 0; c < v.dim_; c++) sum += row[c] * v.data_[c];
      data_[r] += alpha * sum;
    }
    return;
  }
  // Adds scaled rows of M instead of taking a dot product per column, so memory is still read
  // along rows. It relies on the beta step having prepared data_.
  for (MatrixIndexT r = 0; r < v.dim_; r++) {
    const Real *row = M.RowData(r);
    const Real scale = alpha * v.data_[r];
    for (MatrixIndexT c = 0; c < dim_; c++) data_[c] += scale * row[c];
  }
}

template <typename Real>
void VectorBase<Real>::Scale(Real alpha) {
  for (MatrixIndexT i = 0; i < dim_; i++) data_[i] *= alpha;
}

template <typename Real>
void VectorBase<Real>::Add(Real c) {
  for (MatrixIndexT i = 0; i < dim_; i++) data_[i] += c;
}

template <typename Real>
void VectorBase<Real>::MulElements(const VectorBase<Real> &v) {
  KALDI_ASSERT(dim_ == v.dim_);
  for (MatrixIndexT i = 0; i < dim_; i++) data_[i] *= v.data_[i];
}

// Zero divisors are not checked for: under IEEE rules they give an infinity, or NaN for 0 / 0.
template <typename Real>
void VectorBase<Real>::DivElements(const VectorBase<Real> &v) {
  KALDI_ASSERT(dim_ == v.dim_);
  for (MatrixIndexT i = 0; i < dim_; i++) data_[i] /= v.data_[i];
}

template <typename Real>
void VectorBase<Real>::ApplyLog() {
  for (MatrixIndexT i = 0; i < dim_; i++) {
    // Zero passes and becomes -infinity. When a negative value is found, the elements before it
    // have already been replaced by their logs.
    if (data_[i] < 0.0) KALDI_ERR << "Trying to take log of a negative number.";
    data_[i] = std::log(data_[i]);
  }
}

template <typename Real>
void VectorBase<Real>::ApplyExp() {
  for (MatrixIndexT i = 0; i < dim_; i++) data_[i] = std::exp(data_[i]);
}

template <typename Real>
void VectorBase<Real>::ApplyPow(Real power) {
  // A negative element with a fractional power gives NaN.
  for (MatrixIndexT i = 0; i < dim_; i++) data_[i] = std::pow(data_[i], power);
}

// Returns how many elements were raised: [1 5 2] with floor 3 becomes [3 5 3] and returns 2.
// Values equal to the floor are not counted.
template <typename Real>
MatrixIndexT VectorBase<Real>::ApplyFloor(Real floor) {
  MatrixIndexT raised = 0;
  for (MatrixIndexT i = 0; i < dim_; i++) {
    if (data_[i] < floor) {
      data_[i] = floor;
      raised++;
    }
  }
  return raised;
}

template <typename Real>
Real VectorBase<Real>::Sum() const {
  // Accumulates in double so that long float vectors lose less to rounding.
  double sum = 0.0;
  for (MatrixIndexT i = 0; i < dim_; i++) sum += data_[i];
  return static_cast<Real>(sum);
}

template <typename Real>
Real VectorBase<Real>::Max() const {
  // The starting value is also the result for an empty vector, which LogSumExp depends on; Min
  // mirrors it with +infinity.
  Real ans = -std::numeric_limits<Real>::infinity();
  for (MatrixIndexT i = 0; i < dim_; i++) ans = std::max(ans, data_[i]);
  return ans;
}

template <typename Real>
Real VectorBase<Real>::Min() const {
  Real ans = std::numeric_limits<Real>::infinity();
  for (MatrixIndexT i = 0; i < dim_; i++) ans = std::min(ans, data_[i]);
  return ans;
}

// For [3 -4], p = 0 gives 2, p = 1 gives 7 and p = 2 gives 5.
template <typename Real>
Real VectorBase<Real>::Norm(Real p) const {
  KALDI_ASSERT(p >= 0.0);
  double sum = 0.0;
  // Counts the nonzero elements. It needs its own branch because the general formula divides by p.
  if (p == 0.0) {
    for (MatrixIndexT i = 0; i < dim_; i++) sum += data_[i] != 0.0 ? 1.0 : 0.0;
    return static_cast<Real>(sum);
  }
  // The general formula would give the same norm up to rounding; this branch avoids calling pow
  // for each element.
  if (p == 2.0) {
    for (MatrixIndexT i = 0; i < dim_; i++) sum += static_cast<double>(data_[i]) * data_[i];
    return static_cast<Real>(std::sqrt(sum));
  }
  for (MatrixIndexT i = 0; i < dim_; i++) sum += std::pow(std::abs(static_cast<double>(data_[i])), p);
  return static_cast<Real>(std::pow(sum, 1.0 / p));
}

// Computes log(sum of exp(x)) with the maximum factored out, so the exponents are at most 0 and
// exp cannot overflow. For [1000 1000] the relative sum is 2 and the result 1000 + log 2, about
// 1000.693, while exp(1000) overflows even double.
template <typename Real>
Real VectorBase<Real>::LogSumExp(Real prune) const {
  const Real max_elem = Max();
  // An infinite maximum has to leave here, since infinity minus itself below would be NaN. An
  // empty vector returns -infinity, the log of an empty sum.
  if (dim_ == 0 || std::isinf(max_elem)) return max_elem;
  const Real min_diff = sizeof(Real) == 4 ? kMinLogDiffFloat : static_cast<Real>(kMinLogDiffDouble);
  Real cutoff = max_elem + min_diff;
  // A positive prune can raise the cutoff but not lower it; zero or less leaves the default. With
  // a maximum of 10, prune 5 ignores elements below 5, provided the default cutoff is lower.
  if (prune > 0.0 && max_elem - prune > cutoff) cutoff = max_elem - prune;
  double sum_relto_max = 0.0;
  for (MatrixIndexT i = 0; i < dim_; i++)
    if (data_[i] >= cutoff) sum_relto_max += std::exp(static_cast<double>(data_[i] - max_elem));
  // The maximum itself contributes exp(0) = 1, so the log is taken of at least 1.
  return static_cast<Real>(max_elem + std::log(sum_relto_max));
}

template <typename Real>
bool VectorBase<Real>::ApproxEqual(const VectorBase<Real> &other, float tol) const {
  if (dim_ != other.dim_)
    KALDI_ERR << "ApproxEqual: size mismatch " << dim_ << " vs. " << other.dim_;
  KALDI_ASSERT(tol >= 0.0);
  // Zero tolerance means element-by-element equality, decided without the temporary copy.
  if (tol == 0.0) return std::equal(data_, data_ + dim_, other.data_);
  Vector<Real> diff(*this);
  diff.AddVec(-1.0, other);
  // Relative to the norm of this vector, not of other: with norm 10 and tol 0.1 the difference may
  // have norm 1. If this vector is all zeros, other must be too.
  return diff.Norm(2.0) <= static_cast<Real>(tol) * Norm(2.0);
}

template <typename Real>
void VectorBase<Real>::Write(std::ostream &os, bool binary) const {
  if (!os.good()) KALDI_ERR << "Failed to write vector to stream: stream not good";
  if (binary) {
    // The binary form is a type letter with V, a 32-bit length and the raw values, the order in
    // which Read takes them.
    WriteToken(os, binary, std::string(internal::TypeLetter<Real>()) + "V");
    WriteBasicType<int32_t>(os, binary, dim_);
    internal::WriteRawValues(os, data_, dim_);
  } else {
    os << " [ ";
    for (MatrixIndexT i = 0; i < dim_; i++) os << data_[i] << " ";
    os << "]\n";
  }
  if (!os.good()) KALDI_ERR << "Failed to write vector to stream";
}

// Sums in Real, unlike Sum and Norm, so float products are accumulated in float. Empty vectors
// give 0.
template <typename Real>
Real VecVec(const VectorBase<Real> &a, const VectorBase<Real> &b) {
  KALDI_ASSERT(a.Dim() == b.Dim());
  Real sum = 0;
  for (MatrixIndexT i = 0; i < a.Dim(); i++) sum += a(i) * b(i);
  return sum;
}

// ---- Vector ----

template <typename Real>
Vector<Real>::Vector(MatrixIndexT dim, MatrixResizeType resize_type) {
  Resize(dim, resize_type);
}

// A constructor from VectorBase is not a copy constructor, so this one forwards to it and gets a
// buffer of its own.
template <typename Real>
Vector<Real>::Vector(const Vector<Real> &other) : Vector(static_cast<const VectorBase<Real> &>(other)) {}

template <typename Real>
Vector<Real>::Vector(const VectorBase<Real> &other) {
  Resize(other.Dim(), kUndefined);
  this->CopyFromVec(other);
}

template <typename Real>
template <typename Other>
Vector<Real>::Vector(const VectorBase<Other> &other) {
  Resize(other.Dim(), kUndefined);
  this->CopyFromVec(other);
}

template <typename Real>
Vector<Real>::Vector(Vector<Real> &&other) noexcept {
  Swap(&other);
}

template <typename Real>
Vector<Real>::~Vector() {
  Destroy();
}

template <typename Real>
Vector<Real> &Vector<Real>::operator=(const Vector<Real> &other) {
  // The cast picks the VectorBase overload; without it the operator would call itself endlessly.
  return *this = static_cast<const VectorBase<Real> &>(other);
}

template <typename Real>
Vector<Real> &Vector<Real>::operator=(const VectorBase<Real> &other) {
  if (this == &other) return *this;
  Resize(other.Dim(), kUndefined);
  this->CopyFromVec(other);
  return *this;
}

// Leaves the former contents in other, which then owns and frees them.
template <typename Real>
Vector<Real> &Vector<Real>::operator=(Vector<Real> &&other) noexcept {
  Swap(&other);
  return *this;
}

template <typename Real>
void Vector<Real>::Destroy() {
  internal::FreeAligned(this->data_);
  this->data_ = nullptr;
  // Pointer and length are reset together, so the object is a valid empty vector afterwards.
  this->dim_ = 0;
}

template <typename Real>
void Vector<Real>::Resize(MatrixIndexT dim, MatrixResizeType resize_type) {
  KALDI_ASSERT(dim >= 0);
  // At equal length the buffer is kept, and with it the values, for kCopyData and kUndefined
  // alike. Any change of length, even to a shorter one, allocates anew.
  if (dim == this->dim_ && resize_type != kSetZero) return;
  if (dim == this->dim_) {
    this->SetZero();
    return;
  }
  Vector<Real> fresh;
  if (dim > 0) {
    fresh.data_ = static_cast<Real *>(internal::AllocateAligned(sizeof(Real) * dim));
    fresh.dim_ = dim;
  }
  if (resize_type == kCopyData) {
    // Going from 3 to 5 keeps 3 values and zeroes indices 3 and 4; going from 5 to 3 keeps 3 and
    // has nothing to fill.
    MatrixIndexT keep = std::min(dim, this->dim_);
    std::copy(this->data_, this->data_ + keep, fresh.data_);
    std::fill(fresh.data_ + keep, fresh.data_ + dim, Real(0));
  } else if (resize_type == kSetZero) {
    fresh.SetZero();
  }
  Swap(&fresh);
}

template <typename Real>
void Vector<Real>::Swap(Vector<Real> *other) {
  std::swap(this->data_, other->data_);
  std::swap(this->dim_, other->dim_);
}

template <typename Real>
void Vector<Real>::Read(std::istream &is, bool binary) {
  Vector<Real> fresh;
  if (binary) {
    bool stored_double = internal::ReadStorageToken(is, 'V', "Vector::Read");
    int32_t dim;
    ReadBasicType(is, binary, &dim);
    if (dim < 0) KALDI_ERR << "Vector::Read, bad dimension " << dim;
    std::vector<Real> values;
    if (!internal::ReadRawValues(is, stored_double, static_cast<size_t>(dim), &values))
      KALDI_ERR << "Vector::Read, failed to read " << dim << " values: end of stream";
    fresh.Resize(dim, kUndefined);
    std::copy(values.begin(), values.end(), fresh.data_);
  } else {
    std::vector<std::vector<Real>> rows;
    internal::ReadTextRows(is, "Vector::Read", &rows);
    std::vector<Real> values;
    // Joins the text rows into one vector, so values may be spread over several lines and line
    // lengths need not match, unlike in Matrix::Read.
    for (const auto &row : rows) values.insert(values.end(), row.begin(), row.end());
    fresh.Resize(static_cast<MatrixIndexT>(values.size()), kUndefined);
    std::copy(values.begin(), values.end(), fresh.data_);
  }
  Swap(&fresh);
}

// ---- SubVector ----

template <typename Real>
SubVector<Real>::SubVector(const VectorBase<Real> &vector, MatrixIndexT origin, MatrixIndexT length) {
  // Written as a subtraction so that origin + length cannot overflow. An empty view at the very
  // end is allowed: origin 5 and length 0 in a vector of 5.
  KALDI_ASSERT(origin >= 0 && length >= 0 && origin <= vector.Dim() - length);
  // Shares the values and allows writing even through a const source, whose storage must outlive
  // the view.
  this->data_ = const_cast<Real *>(vector.Data()) + origin;
  this->dim_ = length;
}

// Views one matrix row. The length is the column count, so the row's padding stays out of reach.
template <typename Real>
SubVector<Real>::SubVector(const MatrixBase<Real> &matrix, MatrixIndexT row) {
  KALDI_ASSERT(row >= 0 && row < matrix.NumRows());
  this->data_ = const_cast<Real *>(matrix.RowData(row));
  this->dim_ = matrix.NumCols();
}

template <typename Real>
SubVector<Real>::SubVector(Real *data, MatrixIndexT length) {
  KALDI_ASSERT(length >= 0);
  this->data_ = data;
  this->dim_ = length;
}

template class KALDI_INSTANTIATION VectorBase<float>;
template class KALDI_INSTANTIATION VectorBase<double>;
template class KALDI_INSTANTIATION Vector<float>;
template class KALDI_INSTANTIATION Vector<double>;
template class KALDI_INSTANTIATION SubVector<float>;
template class KALDI_INSTANTIATION SubVector<double>;
// Member templates need their own instantiation for each pair of types; the class instantiations
// above do not cover them.
template void VectorBase<float>::CopyFromVec(const VectorBase<float> &);
template void VectorBase<float>::CopyFromVec(const VectorBase<double> &);
template void VectorBase<double>::CopyFromVec(const VectorBase<double> &);
template void VectorBase<double>::CopyFromVec(const VectorBase<float> &);
template Vector<float>::Vector(const VectorBase<double> &);
template Vector<double>::Vector(const VectorBase<float> &);
// A free function is not part of any class instantiation, so it is listed here and carries the
// export attribute itself.
template KALDI_API float VecVec(const VectorBase<float> &, const VectorBase<float> &);
template KALDI_API double VecVec(const VectorBase<double> &, const VectorBase<double> &);

}  // namespace kaldi
