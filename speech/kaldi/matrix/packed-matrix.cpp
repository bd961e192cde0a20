/*
 * Keeps symmetric and triangular matrices as one packed triangle in an aligned buffer that the
 * base class owns. Resize, Cholesky and the triangular Invert each build their result in a
 * separate object and swap it in at the end, so an error on the way leaves the old contents in
 * place. The symmetric Invert instead goes through a full matrix and packs the result again.
 */
#include "kaldi/matrix/packed-matrix.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kaldi/base/kaldi-error.h"
#include "matrix/instantiation.h"
#include "matrix/matrix-io.h"

namespace kaldi {

template <typename Real>
PackedMatrix<Real>::PackedMatrix(MatrixIndexT rows, MatrixResizeType resize_type) {
  // The members must already describe an empty matrix here, because Resize swaps them into a
  // temporary whose destructor frees the pointer.
  Resize(rows, resize_type);
}

template <typename Real>
PackedMatrix<Real>::PackedMatrix(const PackedMatrix<Real> &other) {
  Resize(other.num_rows_, kUndefined);
  std::copy(other.data_, other.data_ + SizeInValues(), data_);
}

template <typename Real>
PackedMatrix<Real> &PackedMatrix<Real>::operator=(const PackedMatrix<Real> &other) {
  // Without this test, Resize would replace the buffer that is about to be copied from.
  if (this == &other) return *this;
  Resize(other.num_rows_, kUndefined);
  std::copy(other.data_, other.data_ + SizeInValues(), data_);
  return *this;
}

template <typename Real>
PackedMatrix<Real>::~PackedMatrix() {
  internal::FreeAligned(data_);
}

// Allocates a new buffer even when the size is unchanged, so earlier pointers into the data become
// invalid. The old buffer is freed when `fresh` goes out of scope.
template <typename Real>
void PackedMatrix<Real>::Resize(MatrixIndexT rows, MatrixResizeType resize_type) {
  KALDI_ASSERT(rows >= 0);
  PackedMatrix<Real> fresh;
  fresh.num_rows_ = rows;
  if (rows > 0) fresh.data_ = static_cast<Real *>(internal::AllocateAligned(sizeof(Real) * fresh.SizeInValues()));
  // kCopyData is zeroed too, which clears the rows gained by growing.
  if (resize_type != kUndefined) fresh.SetZero();
  if (resize_type == kCopyData) {
    // Copying a prefix works because the triangle is packed row by row, so a value's place does
    // not depend on the row count. Growing from 2 to 3 rows keeps 3 values and leaves 3 zeros.
    const size_t keep = std::min(SizeInValues(), fresh.SizeInValues());
    std::copy(data_, data_ + keep, fresh.data_);
  }
  Swap(&fresh);
}

template <typename Real>
void PackedMatrix<Real>::Swap(PackedMatrix<Real> *other) {
  std::swap(data_, other->data_);
  std::swap(num_rows_, other->num_rows_);
}

template <typename Real>
void PackedMatrix<Real>::SetZero() {
  std::fill(data_, data_ + SizeInValues(), Real(0));
}

template <typename Real>
void PackedMatrix<Real>::SetUnit() {
  SetZero();
  for (MatrixIndexT i = 0; i < num_rows_; i++) data_[Index(i, i)] = 1.0;
}

template <typename Real>
void PackedMatrix<Real>::Scale(Real alpha) {
  for (size_t i = 0; i < SizeInValues(); i++) data_[i] *= alpha;
}

// ---- SpMatrix ----

template <typename Real>
SpMatrix<Real>::SpMatrix(const MatrixBase<Real> &M, SpCopyType copy_type) {
  CopyFromMat(M, copy_type);
}

// Fills the lower triangle from either half, or from the mean of both: M(1, 0) = 2 and M(0, 1) = 4
// are stored as 3.
template <typename Real>
void SpMatrix<Real>::CopyFromMat(const MatrixBase<Real> &M, SpCopyType copy_type) {
  KALDI_ASSERT(M.NumRows() == M.NumCols());
  this->Resize(M.NumRows(), kUndefined);
  for (MatrixIndexT r = 0; r < M.NumRows(); r++)
    for (MatrixIndexT c = 0; c <= r; c++) {
      Real value = copy_type == kTakeLower ? M(r, c) : copy_type == kTakeUpper ? M(c, r) : (M(r, c) + M(c, r)) / 2;
      (*this)(r, c) = value;
    }
}

// Adds alpha v v^T. With alpha = 2 and v = (1, 3), the stored values grow by 2, 6 and 18.
template <typename Real>
void SpMatrix<Real>::AddVec2(Real alpha, const VectorBase<Real> &v) {
  KALDI_ASSERT(v.Dim() == this->num_rows_);
  for (MatrixIndexT r = 0; r < this->num_rows_; r++)
    for (MatrixIndexT c = 0; c <= r; c++) (*this)(r, c) += alpha * v(r) * v(c);
}

template <typename Real>
void SpMatrix<Real>::Invert(Real *log_det, Real *det_sign) {
  Matrix<Real> full(*this);
  full.Invert(log_det, det_sign);
  // Rounding can make the two halves of the inverse differ slightly; the mean makes them one value
  // again.
  CopyFromMat(full, kTakeMean);
}

// ---- TpMatrix ----

template <typename Real>
void TpMatrix<Real>::Cholesky(const SpMatrix<Real> &orig) {
  // Finds L with L L^T = orig, row by row, each entry using only entries already computed. The
  // rows (4) and (2, 5) give (2) and (1, 2): 2 / 2 = 1, then sqrt(5 - 1) = 2.
  const MatrixIndexT n = orig.NumRows();
  TpMatrix<Real> L(n);
  for (MatrixIndexT j = 0; j < n; j++) {
    double d = 0.0;
    for (MatrixIndexT k = 0; k < j; k++) {
      double s = 0.0;
      for (MatrixIndexT i = 0; i < k; i++) s += static_cast<double>(L(k, i)) * L(j, i);
      s = (orig(j, k) - s) / L(k, k);
      L(j, k) = static_cast<Real>(s);
      d += s * s;
    }
    // A zero passes and becomes the diagonal entry. A later row would divide by it, and the
    // infinity or NaN this gives then fails the test below.
    d = orig(j, j) - d;
    // NaN fails here too, since it is not >= 0.
    if (!(d >= 0.0))
      LogErrorAndThrow(__func__, __FILE__, __LINE__,
                       "Cholesky decomposition failed. Maybe matrix is not positive definite. Throwing error",
                       "Cholesky decomposition failed.");
    L(j, j) = static_cast<Real>(std::sqrt(d));
  }
  this->Swap(&L);
}

template <typename Real>
void TpMatrix<Real>::Invert() {
  const MatrixIndexT n = this->num_rows_;
  TpMatrix<Real> inv(n);
  for (MatrixIndexT j = 0; j < n; j++) {
    // Checked for the whole diagonal first, since the loops below divide by these entries.
    if ((*this)(j, j) == 0.0) KALDI_ERR << "Cannot invert: triangular matrix is singular";
  }
  // Forward substitution, one column of the inverse at a time.
  for (MatrixIndexT c = 0; c < n; c++) {
    inv(c, c) = 1.0 / (*this)(c, c);
    for (MatrixIndexT r = c + 1; r < n; r++) {
      double s = 0.0;
      // Uses entries of this column from the rows above, so r has to increase. For the rows (2)
      // and (1, 2), inv(1, 0) = -(1 * 0.5) / 2 = -0.25.
      for (MatrixIndexT k = c; k < r; k++) s += static_cast<double>((*this)(r, k)) * inv(k, c);
      inv(r, c) = static_cast<Real>(-s / (*this)(r, r));
    }
  }
  this->Swap(&inv);
}

template class KALDI_INSTANTIATION PackedMatrix<float>;
template class KALDI_INSTANTIATION PackedMatrix<double>;
template class KALDI_INSTANTIATION SpMatrix<float>;
template class KALDI_INSTANTIATION SpMatrix<double>;
template class KALDI_INSTANTIATION TpMatrix<float>;
template class KALDI_INSTANTIATION TpMatrix<double>;

}  // namespace kaldi
