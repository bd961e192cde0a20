/*
 * Does dense row-major matrix arithmetic, inversion, stream input and output, and storage handling
 * for float and double. MatrixBase computes on a pointer, two dimensions and a stride without
 * caring who owns the values; Matrix allocates and frees them, while SubMatrix points into storage
 * held elsewhere. Rows lie a stride apart and may end in padding, so work goes row by row over
 * num_cols_ values. Resize, Transpose and Read build their result in a second Matrix and swap it
 * in last, which keeps the old contents whole until then. The copying and arithmetic methods check
 * shapes and never change them, so a target must be sized first.
 */
#include "kaldi/matrix/kaldi-matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"
#include "matrix/instantiation.h"
#include "kaldi/matrix/packed-matrix.h"
#include "matrix/matrix-io.h"

namespace kaldi {
namespace {

// Rows of a default-stride matrix start on 16-byte boundaries.
constexpr MatrixIndexT kRowAlignBytes = 16;

// Rounds cols up to a whole number of 16-byte blocks. For float a block holds 4 values, so 5
// columns give (5 + 3) / 4 * 4 = 8; for double it holds 2, giving 6. Zero columns give stride 0.
template <typename Real>
MatrixIndexT PaddedStride(MatrixIndexT cols, MatrixStrideType stride_type) {
  if (stride_type == kStrideEqualNumCols) return cols;
  const MatrixIndexT per_block = kRowAlignBytes / static_cast<MatrixIndexT>(sizeof(Real));
  return (cols + per_block - 1) / per_block * per_block;
}

}  // namespace

template <typename Real>
void MatrixBase<Real>::SetZero() {
  // Filled a row at a time because a view's rows are separated by values of the parent matrix,
  // which must stay as they are.
  for (MatrixIndexT r = 0; r < num_rows_; r++) std::fill(RowData(r), RowData(r) + num_cols_, Real(0));
}

template <typename Real>
void MatrixBase<Real>::Set(Real value) {
  for (MatrixIndexT r = 0; r < num_rows_; r++) std::fill(RowData(r), RowData(r) + num_cols_, value);
}

template <typename Real>
void MatrixBase<Real>::SetUnit() {
  SetZero();
  // The shorter side bounds the diagonal, so a matrix that is not square is accepted: 2 x 3 gets
  // ones at (0, 0) and (1, 1).
  for (MatrixIndexT i = 0; i < std::min(num_rows_, num_cols_); i++) (*this)(i, i) = 1.0;
}

// Converts between precisions as well as copying; double to float rounds. With kTrans the shape
// check is crossed: a 2 x 3 source needs a 3 x 2 target.
template <typename Real>
template <typename Other>
void MatrixBase<Real>::CopyFromMat(const MatrixBase<Other> &M, MatrixTransposeType trans) {
  if (trans == kNoTrans) {
    KALDI_ASSERT(num_rows_ == M.NumRows() && num_cols_ == M.NumCols());
    for (MatrixIndexT r = 0; r < num_rows_; r++) {
      const Other *src = M.RowData(r);
      Real *dst = RowData(r);
      for (MatrixIndexT c = 0; c < num_cols_; c++) dst[c] = static_cast<Real>(src[c]);
    }
    return;
  }
  KALDI_ASSERT(num_rows_ == M.NumCols() && num_cols_ == M.NumRows());
  // Transposing onto the same storage would overwrite elements before they are read at their
  // mirrored position. Transpose() avoids this by going through a second matrix.
  KALDI_ASSERT(static_cast<const void *>(M.Data()) != static_cast<const void *>(data_) || num_rows_ == 0);
  for (MatrixIndexT r = 0; r < num_rows_; r++)
    for (MatrixIndexT c = 0; c < num_cols_; c++) (*this)(r, c) = static_cast<Real>(M(c, r));
}

template <typename Real>
void MatrixBase<Real>::CopyFromSp(const SpMatrix<Real> &S) {
  KALDI_ASSERT(num_rows_ == S.NumRows() && num_cols_ == S.NumRows());
  // Visits both triangles, so S(r, c) has to accept its indices in either order.
  for (MatrixIndexT r = 0; r < num_rows_; r++)
    for (MatrixIndexT c = 0; c < num_cols_; c++) (*this)(r, c) = S(r, c);
}

template <typename Real>
void MatrixBase<Real>::CopyFromTp(const TpMatrix<Real> &T, MatrixTransposeType trans) {
  KALDI_ASSERT(num_rows_ == T.NumRows() && num_cols_ == T.NumRows());
  // The loop below writes one triangle, diagonal included; the other gets its zeros here.
  // Constructors rely on this when they pass in uninitialised storage.
  SetZero();
  for (MatrixIndexT r = 0; r < num_rows_; r++)
    for (MatrixIndexT c = 0; c <= r; c++) {
      // T is read with c <= r in both cases. Transposing just changes where the value lands,
      // filling the upper triangle instead of the lower.
      if (trans == kNoTrans) (*this)(r, c) = T(r, c); else (*this)(c, r) = T(r, c);
    }
}

// The vector holds the rows end to end without padding: for a 2 x 3 matrix, row 1 comes from v[3]
// to v[5].
template <typename Real>
void MatrixBase<Real>::CopyRowsFromVec(const VectorBase<Real> &v) {
  KALDI_ASSERT(v.Dim() == num_rows_ * num_cols_);
  const Real *src = v.Data();
  for (MatrixIndexT r = 0; r < num_rows_; r++, src += num_cols_) std::copy(src, src + num_cols_, RowData(r));
}

template <typename Real>
void MatrixBase<Real>::AddMat(Real alpha, const MatrixBase<Real> &A, MatrixTransposeType trans) {
  if (trans == kNoTrans) {
    KALDI_ASSERT(A.num_rows_ == num_rows_ && A.num_cols_ == num_cols_);
    for (MatrixIndexT r = 0; r < num_rows_; r++)
      for (MatrixIndexT c = 0; c < num_cols_; c++) (*this)(r, c) += alpha * A(r, c);
    return;
  }
  KALDI_ASSERT(A.num_cols_ == num_rows_ && A.num_rows_ == num_cols_);
  // The transposed copy lets a square matrix be added to itself transposed: no element is read
  // after it has been updated. The second call takes the kNoTrans branch, so the recursion stops
  // there.
  Matrix<Real> copy(A, kTrans);
  AddMat(alpha, copy, kNoTrans);
}

template <typename Real>
void MatrixBase<Real>::AddMatMat(Real alpha, const MatrixBase<Real> &A, MatrixTransposeType transA,
                                 const MatrixBase<Real> &B, MatrixTransposeType transB, Real beta) {
  // Work on plain copies so that transposes and aliasing need no cases.
  Matrix<Real> a(A, transA), b(B, transB);
  // Checked after the transposes are applied, so one set of conditions covers the four
  // combinations of transA and transB.
  KALDI_ASSERT(a.NumCols() == b.NumRows() && a.NumRows() == num_rows_ && b.NumCols() == num_cols_);
  // A zero beta clears instead of multiplying, because 0 times a NaN or infinity is NaN. The
  // target may therefore hold undefined values when beta is 0.
  if (beta == 0) SetZero(); else if (beta != 1) Scale(beta);
  for (MatrixIndexT r = 0; r < num_rows_; r++) {
    Real *out = RowData(r);
    // Builds row r of the product as a weighted sum of rows of b, which walks memory in storage
    // order. With a = [1 2] and b rows [3 4] and [5 6], out becomes 1 * [3 4] + 2 * [5 6] = [13
    // 16].
    for (MatrixIndexT k = 0; k < a.NumCols(); k++) {
      const Real scale = alpha * a(r, k);
      // A zero weight drops row k of b altogether, so a NaN or infinity in that row does not reach
      // the output here.
      if (scale == 0) continue;
      const Real *brow = b.RowData(k);
      for (MatrixIndexT c = 0; c < num_cols_; c++) out[c] += scale * brow[c];
    }
  }
}

// Adds the outer product: with alpha 2, a(0) = 3 and b(1) = 4, element (0, 1) grows by 24.
template <typename Real>
void MatrixBase<Real>::AddVecVec(Real alpha, const VectorBase<Real> &a, const VectorBase<Real> &b) {
  KALDI_ASSERT(a.Dim() == num_rows_ && b.Dim() == num_cols_);
  for (MatrixIndexT r = 0; r < num_rows_; r++)
    for (MatrixIndexT c = 0; c < num_cols_; c++) (*this)(r, c) += alpha * a(r) * b(c);
}

template <typename Real>
void MatrixBase<Real>::AddVecToRows(Real alpha, const VectorBase<Real> &v) {
  KALDI_ASSERT(v.Dim() == num_cols_);
  for (MatrixIndexT r = 0; r < num_rows_; r++)
    for (MatrixIndexT c = 0; c < num_cols_; c++) (*this)(r, c) += alpha * v(c);
}

template <typename Real>
void MatrixBase<Real>::MulColsVec(const VectorBase<Real> &scale) {
  KALDI_ASSERT(scale.Dim() == num_cols_);
  for (MatrixIndexT r = 0; r < num_rows_; r++)
    for (MatrixIndexT c = 0; c < num_cols_; c++) (*this)(r, c) *= scale(c);
}

template <typename Real>
void MatrixBase<Real>::Scale(Real alpha) {
  for (MatrixIndexT r = 0; r < num_rows_; r++)
    for (MatrixIndexT c = 0; c < num_cols_; c++) (*this)(r, c) *= alpha;
}

template <typename Real>
void MatrixBase<Real>::MulElements(const MatrixBase<Real> &A) {
  KALDI_ASSERT(A.num_rows_ == num_rows_ && A.num_cols_ == num_cols_);
  for (MatrixIndexT r = 0; r < num_rows_; r++)
    for (MatrixIndexT c = 0; c < num_cols_; c++) (*this)(r, c) *= A(r, c);
}

// Row(r) is a view onto this matrix, so changing it changes the matrix. A negative element is
// reported by the vector's ApplyLog, at which point the elements before it have already been
// replaced.
template <typename Real>
void MatrixBase<Real>::ApplyLog() {
  for (MatrixIndexT r = 0; r < num_rows_; r++) Row(r).ApplyLog();
}

template <typename Real>
void MatrixBase<Real>::ApplyExp() {
  for (MatrixIndexT r = 0; r < num_rows_; r++) Row(r).ApplyExp();
}

template <typename Real>
void MatrixBase<Real>::ApplyPow(Real power) {
  for (MatrixIndexT r = 0; r < num_rows_; r++) Row(r).ApplyPow(power);
}

template <typename Real>
void MatrixBase<Real>::ApplyFloor(Real floor) {
  for (MatrixIndexT r = 0; r < num_rows_; r++) Row(r).ApplyFloor(floor);
}

// Adds the row sums in double to limit rounding error, though each row's sum has already been
// rounded to Real by then.
template <typename Real>
Real MatrixBase<Real>::Sum() const {
  double sum = 0.0;
  for (MatrixIndexT r = 0; r < num_rows_; r++) sum += Row(r).Sum();
  return static_cast<Real>(sum);
}

template <typename Real>
Real MatrixBase<Real>::FrobeniusNorm() const {
  double sum = 0.0;
  // One factor is widened before multiplying, so the product is formed in double. A float of 1e20
  // squared would overflow float but is 1e40 here.
  for (MatrixIndexT r = 0; r < num_rows_; r++)
    for (MatrixIndexT c = 0; c < num_cols_; c++) sum += static_cast<double>((*this)(r, c)) * (*this)(r, c);
  return static_cast<Real>(std::sqrt(sum));
}

// The tolerance is relative to the norm of this matrix, not of other, so swapping the two can
// change the answer. With a norm of 100 and tol 0.01, the difference may have a norm of up to 1.
// Different sizes are an error, not a false result.
template <typename Real>
bool MatrixBase<Real>::ApproxEqual(const MatrixBase<Real> &other, float tol) const {
  if (num_rows_ != other.num_rows_ || num_cols_ != other.num_cols_)
    KALDI_ERR << "ApproxEqual: size mismatch " << num_rows_ << "x" << num_cols_ << " vs. " << other.num_rows_
              << "x" << other.num_cols_;
  KALDI_ASSERT(tol >= 0.0);
  Matrix<Real> diff(*this);
  diff.AddMat(-1.0, other);
  return diff.FrobeniusNorm() <= static_cast<Real>(tol) * FrobeniusNorm();
}

// Compares the largest deviation from the unit matrix with cutoff: at 0.01 a diagonal value of
// 1.005 passes and an off-diagonal 0.02 does not. An empty matrix has deviation 0.
template <typename Real>
bool MatrixBase<Real>::IsUnit(Real cutoff) const {
  Real bad_max = 0.0;
  for (MatrixIndexT r = 0; r < num_rows_; r++)
    for (MatrixIndexT c = 0; c < num_cols_; c++)
      bad_max = std::max(bad_max, static_cast<Real>(std::abs((*this)(r, c) - (r == c ? 1.0 : 0.0))));
  return bad_max <= cutoff;
}

template <typename Real>
void MatrixBase<Real>::Invert(Real *log_det, Real *det_sign, bool inverse_needed) {
  KALDI_ASSERT(num_rows_ == num_cols_);
  const MatrixIndexT n = num_rows_;
  // Gauss-Jordan elimination with partial pivoting, in double precision.
  Matrix<double> a(*this);
  // Starts as the unit matrix and receives the same row operations as a. Once a has been reduced
  // to the unit matrix, inv holds the inverse.
  Matrix<double> inv(n, n);
  inv.SetUnit();
  double log_abs_det = 0.0, sign = 1.0;
  for (MatrixIndexT col = 0; col < n; col++) {
    // Takes the largest remaining value in the column as pivot, which keeps the multipliers small
    // and limits rounding error. Rows above col have had their turn and are not candidates.
    MatrixIndexT pivot = col;
    for (MatrixIndexT r = col + 1; r < n; r++)
      if (std::abs(a(r, col)) > std::abs(a(pivot, col))) pivot = r;
    if (a(pivot, col) == 0.0) {
      // A caller that wants just the determinant gets log 0 = -infinity and sign 0. When the
      // inverse is needed a singular matrix is an error, and neither output has been written.
      if (!inverse_needed) {
        if (log_det) *log_det = -std::numeric_limits<Real>::infinity();
        if (det_sign) *det_sign = 0;
        return;
      }
      KALDI_ERR << "Cannot invert: matrix is singular";
    }
    if (pivot != col) {
      // Both matrices must swap the same rows to stay in step. Each swap negates the determinant,
      // hence the sign change.
      std::swap_ranges(a.RowData(col), a.RowData(col) + n, a.RowData(pivot));
      std::swap_ranges(inv.RowData(col), inv.RowData(col) + n, inv.RowData(pivot));
      sign = -sign;
    }
    // Held in a local because the division loop turns a(col, col) itself into 1 when c reaches
    // col; later columns would then be divided by 1. The determinant is the product of these
    // pivots, summed as logs so that it cannot overflow.
    const double p = a(col, col);
    log_abs_det += std::log(std::abs(p));
    if (p < 0) sign = -sign;
    for (MatrixIndexT c = 0; c < n; c++) {
      a(col, c) /= p;
      inv(col, c) /= p;
    }
    // Clears the column above the pivot as well as below, so no back substitution is needed.
    for (MatrixIndexT r = 0; r < n; r++) {
      // Copied first, since the inner loop sets a(r, col) to zero while f is still needed for the
      // remaining columns.
      const double f = a(r, col);
      if (r == col || f == 0.0) continue;
      for (MatrixIndexT c = 0; c < n; c++) {
        a(r, c) -= f * a(col, c);
        inv(r, c) -= f * inv(col, c);
      }
    }
  }
  // For rows [0 2] and [3 0], the swap gives sign -1 and pivots 3 and 2, so the result is log 6
  // with sign -1: determinant -6. An empty matrix gives 0 and 1.
  if (log_det) *log_det = static_cast<Real>(log_abs_det);
  if (det_sign) *det_sign = static_cast<Real>(sign);
  // First write to this matrix: a determinant-only call or a singular matrix leaves it as it was.
  if (inverse_needed) CopyFromMat(inv);
}

template <typename Real>
void MatrixBase<Real>::Write(std::ostream &os, bool binary) const {
  if (!os.good()) KALDI_ERR << "Failed to write matrix to stream: stream not good";
  if (binary) {
    WriteToken(os, binary, std::string(internal::TypeLetter<Real>()) + "M");
    WriteBasicType<int32_t>(os, binary, num_rows_);
    WriteBasicType<int32_t>(os, binary, num_cols_);
    // Row by row, so that padding stays out of the stream and the format does not depend on the
    // stride.
    for (MatrixIndexT r = 0; r < num_rows_; r++) internal::WriteRawValues(os, RowData(r), num_cols_);
  } else if (num_cols_ == 0) {
    os << " [ ]\n";
  } else {
    os << " [";
    for (MatrixIndexT r = 0; r < num_rows_; r++) {
      // The line breaks carry meaning: Read takes the row structure of the text form from them.
      os << "\n  ";
      for (MatrixIndexT c = 0; c < num_cols_; c++) os << (*this)(r, c) << " ";
    }
    os << "]\n";
  }
  // Stream failures persist, so one check here catches an error from any of the writes above.
  if (!os.good()) KALDI_ERR << "Failed to write matrix to stream";
}

// ---- Matrix ----

template <typename Real>
Matrix<Real>::Matrix(MatrixIndexT rows, MatrixIndexT cols, MatrixResizeType resize_type,
                     MatrixStrideType stride_type) {
  Resize(rows, cols, resize_type, stride_type);
}

// The constructor from MatrixBase does not count as a copy constructor, so this one forwards to
// it. The values are copied into new storage; the source's stride is not passed on.
template <typename Real>
Matrix<Real>::Matrix(const Matrix<Real> &other) : Matrix(static_cast<const MatrixBase<Real> &>(other)) {}

template <typename Real>
Matrix<Real>::Matrix(const MatrixBase<Real> &other, MatrixTransposeType trans) {
  // kUndefined skips clearing, as the copy that follows writes each element.
  if (trans == kNoTrans) Resize(other.NumRows(), other.NumCols(), kUndefined);
  else Resize(other.NumCols(), other.NumRows(), kUndefined);
  this->CopyFromMat(other, trans);
}

template <typename Real>
template <typename Other>
Matrix<Real>::Matrix(const MatrixBase<Other> &other, MatrixTransposeType trans) {
  if (trans == kNoTrans) Resize(other.NumRows(), other.NumCols(), kUndefined);
  else Resize(other.NumCols(), other.NumRows(), kUndefined);
  this->CopyFromMat(other, trans);
}

template <typename Real>
Matrix<Real>::Matrix(const SpMatrix<Real> &S) {
  Resize(S.NumRows(), S.NumRows(), kUndefined);
  this->CopyFromSp(S);
}

template <typename Real>
Matrix<Real>::Matrix(const TpMatrix<Real> &T) {
  Resize(T.NumRows(), T.NumRows(), kUndefined);
  this->CopyFromTp(T);
}

// Trades places with other, which is left with this object's empty state.
template <typename Real>
Matrix<Real>::Matrix(Matrix<Real> &&other) noexcept {
  Swap(&other);
}

template <typename Real>
Matrix<Real>::~Matrix() {
  Destroy();
}

template <typename Real>
Matrix<Real> &Matrix<Real>::operator=(const Matrix<Real> &other) {
  // The cast selects the MatrixBase overload; without it this operator would call itself without
  // end.
  return *this = static_cast<const MatrixBase<Real> &>(other);
}

template <typename Real>
Matrix<Real> &Matrix<Real>::operator=(const MatrixBase<Real> &other) {
  if (this == &other) return *this;
  // Resize can release the old buffer before the copy runs, so other needs storage of its own.
  Resize(other.NumRows(), other.NumCols(), kUndefined);
  this->CopyFromMat(other);
  return *this;
}

// The old buffer passes to other, and is freed when other is destroyed or resized.
template <typename Real>
Matrix<Real> &Matrix<Real>::operator=(Matrix<Real> &&other) noexcept {
  Swap(&other);
  return *this;
}

template <typename Real>
void Matrix<Real>::Destroy() {
  internal::FreeAligned(this->data_);
  this->data_ = nullptr;
  this->num_rows_ = this->num_cols_ = this->stride_ = 0;
}

template <typename Real>
void Matrix<Real>::Resize(MatrixIndexT rows, MatrixIndexT cols, MatrixResizeType resize_type,
                          MatrixStrideType stride_type) {
  KALDI_ASSERT(rows >= 0 && cols >= 0);
  // Keeps 0 x 0 as the one empty shape: a request for 3 x 0 becomes 0 x 0.
  if (rows == 0 || cols == 0) rows = cols = 0;
  const MatrixIndexT stride = PaddedStride<Real>(cols, stride_type);
  // With shape and stride unchanged the buffer is reused, and kUndefined and kCopyData both leave
  // the values in place. A different stride alone is enough to reallocate.
  if (rows == this->num_rows_ && cols == this->num_cols_ && stride == this->stride_) {
    if (resize_type == kSetZero) this->SetZero();
    return;
  }
  Matrix<Real> fresh;
  if (rows > 0) {
    // Sized by stride, not cols, to make room for padding; the cast has the product computed in
    // size_t.
    fresh.data_ = static_cast<Real *>(internal::AllocateAligned(sizeof(Real) * static_cast<size_t>(rows) * stride));
    fresh.num_rows_ = rows;
    fresh.num_cols_ = cols;
    fresh.stride_ = stride;
  }
  // Clearing comes before the copy, so cells outside the kept corner end up zero. Growing 2 x 2 to
  // 3 x 3 keeps 4 values and leaves 5 zeros.
  if (resize_type == kSetZero || resize_type == kCopyData) fresh.SetZero();
  if (resize_type == kCopyData) {
    const MatrixIndexT keep_rows = std::min(rows, this->num_rows_), keep_cols = std::min(cols, this->num_cols_);
    for (MatrixIndexT r = 0; r < keep_rows; r++)
      std::copy(this->RowData(r), this->RowData(r) + keep_cols, fresh.RowData(r));
  }
  // Hands the old buffer to fresh, whose destructor frees it on return.
  Swap(&fresh);
}

template <typename Real>
void Matrix<Real>::Swap(Matrix<Real> *other) {
  std::swap(this->data_, other->data_);
  std::swap(this->num_rows_, other->num_rows_);
  std::swap(this->num_cols_, other->num_cols_);
  std::swap(this->stride_, other->stride_);
}

template <typename Real>
void Matrix<Real>::Transpose() {
  Matrix<Real> transposed(*this, kTrans);
  Swap(&transposed);
}

template <typename Real>
void Matrix<Real>::Read(std::istream &is, bool binary) {
  Matrix<Real> fresh;
  if (binary) {
    const bool stored_double = internal::ReadStorageToken(is, 'M', "Matrix::Read");
    int32_t rows, cols;
    ReadBasicType(is, binary, &rows);
    ReadBasicType(is, binary, &cols);
    // Accepts 0 x 0 but not a single zero dimension, in line with the shape Resize keeps.
    if (rows < 0 || cols < 0 || ((rows == 0) != (cols == 0)))
      KALDI_ERR << "Matrix::Read, bad dimensions " << rows << " x " << cols;
    std::vector<Real> values;
    // stored_double describes the stream, not Real, so either precision can be read into either
    // matrix type.
    if (!internal::ReadRawValues(is, stored_double, static_cast<size_t>(rows) * static_cast<size_t>(cols), &values))
      KALDI_ERR << "Matrix::Read, failed to read " << rows << " x " << cols << " values: end of stream";
    fresh.Resize(rows, cols, kUndefined);
    // The values arrive packed, while rows of fresh may be padded, so one copy over the whole
    // block would misplace them.
    for (MatrixIndexT r = 0; r < rows; r++)
      std::copy(values.begin() + static_cast<size_t>(r) * cols, values.begin() + static_cast<size_t>(r + 1) * cols,
                fresh.RowData(r));
  } else {
    std::vector<std::vector<Real>> rows;
    internal::ReadTextRows(is, "Matrix::Read", &rows);
    // The first row sets the width, and a row of another length is an error.
    const size_t cols = rows.empty() ? 0 : rows[0].size();
    for (const auto &row : rows)
      if (row.size() != cols)
        KALDI_ERR << "Matrix::Read, text form has rows of " << cols << " and " << row.size() << " values";
    fresh.Resize(static_cast<MatrixIndexT>(rows.size()), static_cast<MatrixIndexT>(cols), kUndefined);
    for (size_t r = 0; r < rows.size(); r++) std::copy(rows[r].begin(), rows[r].end(), fresh.RowData(r));
  }
  Swap(&fresh);
}

// ---- SubMatrix ----

template <typename Real>
SubMatrix<Real>::SubMatrix(const MatrixBase<Real> &M, MatrixIndexT row_offset, MatrixIndexT rows,
                           MatrixIndexT col_offset, MatrixIndexT cols) {
  // Subtracting avoids the overflow that row_offset + rows could cause. Of 4 rows, offset 2 with 3
  // rows fails, since 2 <= 1 is false.
  KALDI_ASSERT(row_offset >= 0 && rows >= 0 && row_offset <= M.NumRows() - rows);
  KALDI_ASSERT(col_offset >= 0 && cols >= 0 && col_offset <= M.NumCols() - cols);
  if (rows == 0 || cols == 0) {
    rows = cols = 0;
  } else {
    // The view shares M's values and can write them even though M is const here. M's storage must
    // outlive the view, and a resize of M can leave it dangling.
    this->data_ = const_cast<Real *>(M.RowData(row_offset)) + col_offset;
  }
  this->num_rows_ = rows;
  this->num_cols_ = cols;
  // Keeps the parent's stride, so stepping to the next row skips the columns outside the view.
  this->stride_ = M.Stride();
}

// Wraps a caller's buffer without taking ownership. The stride counts values, not bytes.
template <typename Real>
SubMatrix<Real>::SubMatrix(Real *data, MatrixIndexT rows, MatrixIndexT cols, MatrixIndexT stride) {
  KALDI_ASSERT(rows >= 0 && cols >= 0 && stride >= cols);
  this->data_ = data;
  this->num_rows_ = rows;
  this->num_cols_ = cols;
  this->stride_ = stride;
}

// The member bodies are in this file, so other translation units can link against just the types
// instantiated here.
template class KALDI_INSTANTIATION MatrixBase<float>;
template class KALDI_INSTANTIATION MatrixBase<double>;
template class KALDI_INSTANTIATION Matrix<float>;
template class KALDI_INSTANTIATION Matrix<double>;
template class KALDI_INSTANTIATION SubMatrix<float>;
template class KALDI_INSTANTIATION SubMatrix<double>;
// Instantiating a class does not instantiate its member templates, so each pair of types is
// listed, including equal ones, which go through the same template.
template void MatrixBase<float>::CopyFromMat(const MatrixBase<float> &, MatrixTransposeType);
template void MatrixBase<float>::CopyFromMat(const MatrixBase<double> &, MatrixTransposeType);
template void MatrixBase<double>::CopyFromMat(const MatrixBase<float> &, MatrixTransposeType);
template void MatrixBase<double>::CopyFromMat(const MatrixBase<double> &, MatrixTransposeType);
template Matrix<float>::Matrix(const MatrixBase<double> &, MatrixTransposeType);
template Matrix<double>::Matrix(const MatrixBase<float> &, MatrixTransposeType);

}  // namespace kaldi
