// Dense row-major matrices of float or double: MatrixBase (a view), Matrix
// (owning, rows padded to an aligned stride unless asked otherwise) and
// SubMatrix (a block of another matrix or of raw memory).
//
// File forms: binary "FM " or "DM ", rows and columns as binary int32, then
// the raw little-endian values row by row; text " [\n  1 2 \n  3 4 ]\n"
// (an empty matrix " [ ]\n").
#ifndef KALDI_MATRIX_KALDI_MATRIX_H_
#define KALDI_MATRIX_KALDI_MATRIX_H_

#include <istream>
#include <ostream>

#include "kaldi/matrix/kaldi-vector.h"
#include "kaldi/matrix/matrix-common.h"

namespace kaldi {

template <typename Real>
class KALDI_API MatrixBase {
 public:
  MatrixIndexT NumRows() const { return num_rows_; }
  MatrixIndexT NumCols() const { return num_cols_; }
  MatrixIndexT Stride() const { return stride_; }
  Real *Data() { return data_; }
  const Real *Data() const { return data_; }
  Real *RowData(MatrixIndexT r) { return data_ + static_cast<size_t>(r) * stride_; }
  const Real *RowData(MatrixIndexT r) const { return data_ + static_cast<size_t>(r) * stride_; }
  Real &operator()(MatrixIndexT r, MatrixIndexT c) { return RowData(r)[c]; }
  Real operator()(MatrixIndexT r, MatrixIndexT c) const { return RowData(r)[c]; }

  SubVector<Real> Row(MatrixIndexT r) const { return SubVector<Real>(*this, r); }
  SubMatrix<Real> Range(MatrixIndexT row_offset, MatrixIndexT rows, MatrixIndexT col_offset,
                        MatrixIndexT cols) const {
    return SubMatrix<Real>(*this, row_offset, rows, col_offset, cols);
  }
  SubMatrix<Real> RowRange(MatrixIndexT row_offset, MatrixIndexT rows) const {
    return Range(row_offset, rows, 0, num_cols_);
  }
  SubMatrix<Real> ColRange(MatrixIndexT col_offset, MatrixIndexT cols) const {
    return Range(0, num_rows_, col_offset, cols);
  }

  void SetZero();
  void Set(Real value);
  // Zero with ones on the diagonal.
  void SetUnit();
  template <typename Other>
  void CopyFromMat(const MatrixBase<Other> &M, MatrixTransposeType trans = kNoTrans);
  void CopyFromSp(const SpMatrix<Real> &S);
  void CopyFromTp(const TpMatrix<Real> &T, MatrixTransposeType trans = kNoTrans);
  // Fills the rows from a vector of NumRows() * NumCols() values.
  void CopyRowsFromVec(const VectorBase<Real> &v);

  // this += alpha * op(A)
  void AddMat(Real alpha, const MatrixBase<Real> &A, MatrixTransposeType trans = kNoTrans);
  // this = beta * this + alpha * op(A) * op(B)
  void AddMatMat(Real alpha, const MatrixBase<Real> &A, MatrixTransposeType transA,
                 const MatrixBase<Real> &B, MatrixTransposeType transB, Real beta);
  // this += alpha * a * b^T
  void AddVecVec(Real alpha, const VectorBase<Real> &a, const VectorBase<Real> &b);
  // Adds alpha * v to every row.
  void AddVecToRows(Real alpha, const VectorBase<Real> &v);
  // Multiplies column j by scale(j).
  void MulColsVec(const VectorBase<Real> &scale);
  void Scale(Real alpha);
  void MulElements(const MatrixBase<Real> &A);

  // In-place natural log; a negative element is an error.
  void ApplyLog();
  void ApplyExp();
  void ApplyPow(Real power);
  void ApplyFloor(Real floor);

  Real Sum() const;
  Real FrobeniusNorm() const;
  // |this - other|_F <= tol * |this|_F; sizes must match.
  bool ApproxEqual(const MatrixBase<Real> &other, float tol = 0.01) const;
  // Every element within `cutoff` of the unit matrix (an empty matrix is one).
  bool IsUnit(Real cutoff = 1.0e-05) const;

  // In-place inverse of a square matrix by LU with partial pivoting; a
  // singular matrix is an error. Gives log|det| and the determinant's sign
  // when asked; with inverse_needed false the matrix is left factored.
  void Invert(Real *log_det = nullptr, Real *det_sign = nullptr, bool inverse_needed = true);

  void Write(std::ostream &os, bool binary) const;

 protected:
  MatrixBase() = default;
  ~MatrixBase() = default;
  MatrixBase(const MatrixBase &) = default;
  MatrixBase &operator=(const MatrixBase &) = delete;

  Real *data_ = nullptr;
  MatrixIndexT num_cols_ = 0;
  MatrixIndexT num_rows_ = 0;
  MatrixIndexT stride_ = 0;
};

template <typename Real>
class KALDI_API Matrix : public MatrixBase<Real> {
 public:
  Matrix() = default;
  Matrix(MatrixIndexT rows, MatrixIndexT cols, MatrixResizeType resize_type = kSetZero,
         MatrixStrideType stride_type = kDefaultStride);
  Matrix(const Matrix<Real> &other);
  explicit Matrix(const MatrixBase<Real> &other, MatrixTransposeType trans = kNoTrans);
  template <typename Other>
  explicit Matrix(const MatrixBase<Other> &other, MatrixTransposeType trans = kNoTrans);
  explicit Matrix(const SpMatrix<Real> &S);
  explicit Matrix(const TpMatrix<Real> &T);
  Matrix(Matrix<Real> &&other) noexcept;
  ~Matrix();

  Matrix<Real> &operator=(const Matrix<Real> &other);
  Matrix<Real> &operator=(const MatrixBase<Real> &other);
  Matrix<Real> &operator=(Matrix<Real> &&other) noexcept;

  void Resize(MatrixIndexT rows, MatrixIndexT cols, MatrixResizeType resize_type = kSetZero,
              MatrixStrideType stride_type = kDefaultStride);
  void Swap(Matrix<Real> *other);
  void Transpose();
  // Reads either form (binary "FM"/"DM", converting the element type); on
  // failure throws and leaves the matrix as it was.
  void Read(std::istream &is, bool binary);

 private:
  void Destroy();
};

template <typename Real>
class KALDI_API SubMatrix : public MatrixBase<Real> {
 public:
  SubMatrix(const MatrixBase<Real> &M, MatrixIndexT row_offset, MatrixIndexT rows,
            MatrixIndexT col_offset, MatrixIndexT cols);
  SubMatrix(Real *data, MatrixIndexT rows, MatrixIndexT cols, MatrixIndexT stride);
  SubMatrix(const SubMatrix &other) : MatrixBase<Real>(other) {}
};

}  // namespace kaldi

#endif  // KALDI_MATRIX_KALDI_MATRIX_H_
