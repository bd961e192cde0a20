// Packed lower-triangle storage: symmetric matrices (SpMatrix) and lower
// triangular matrices (TpMatrix), n(n+1)/2 values row by row.
#ifndef KALDI_MATRIX_PACKED_MATRIX_H_
#define KALDI_MATRIX_PACKED_MATRIX_H_

#include <cstddef>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"

namespace kaldi {

template <typename Real>
class KALDI_API PackedMatrix {
 public:
  PackedMatrix() = default;
  explicit PackedMatrix(MatrixIndexT rows, MatrixResizeType resize_type = kSetZero);
  PackedMatrix(const PackedMatrix<Real> &other);
  PackedMatrix<Real> &operator=(const PackedMatrix<Real> &other);
  ~PackedMatrix();

  MatrixIndexT NumRows() const { return num_rows_; }
  MatrixIndexT NumCols() const { return num_rows_; }
  // Number of stored values, n(n+1)/2.
  size_t SizeInValues() const { return static_cast<size_t>(num_rows_) * (num_rows_ + 1) / 2; }
  Real *Data() { return data_; }
  const Real *Data() const { return data_; }

  void Resize(MatrixIndexT rows, MatrixResizeType resize_type = kSetZero);
  void Swap(PackedMatrix<Real> *other);
  void SetZero();
  void SetUnit();
  void Scale(Real alpha);

 protected:
  static size_t Index(MatrixIndexT r, MatrixIndexT c) { return static_cast<size_t>(r) * (r + 1) / 2 + c; }

  Real *data_ = nullptr;
  MatrixIndexT num_rows_ = 0;
};

template <typename Real>
class KALDI_API SpMatrix : public PackedMatrix<Real> {
 public:
  SpMatrix() = default;
  explicit SpMatrix(MatrixIndexT rows, MatrixResizeType resize_type = kSetZero)
      : PackedMatrix<Real>(rows, resize_type) {}
  explicit SpMatrix(const MatrixBase<Real> &M, SpCopyType copy_type = kTakeMean);

  // Either triangle: (r, c) and (c, r) are the same value.
  Real &operator()(MatrixIndexT r, MatrixIndexT c) {
    return r >= c ? this->data_[this->Index(r, c)] : this->data_[this->Index(c, r)];
  }
  Real operator()(MatrixIndexT r, MatrixIndexT c) const {
    return r >= c ? this->data_[this->Index(r, c)] : this->data_[this->Index(c, r)];
  }

  void CopyFromMat(const MatrixBase<Real> &M, SpCopyType copy_type = kTakeMean);
  // this += alpha * v v^T
  void AddVec2(Real alpha, const VectorBase<Real> &v);
  // In-place inverse; a singular matrix is an error.
  void Invert(Real *log_det = nullptr, Real *det_sign = nullptr);
};

template <typename Real>
class KALDI_API TpMatrix : public PackedMatrix<Real> {
 public:
  TpMatrix() = default;
  explicit TpMatrix(MatrixIndexT rows, MatrixResizeType resize_type = kSetZero)
      : PackedMatrix<Real>(rows, resize_type) {}

  // Lower triangle only: r >= c.
  Real &operator()(MatrixIndexT r, MatrixIndexT c) { return this->data_[this->Index(r, c)]; }
  Real operator()(MatrixIndexT r, MatrixIndexT c) const {
    return r >= c ? this->data_[this->Index(r, c)] : Real(0);
  }

  // Sets this to the lower Cholesky factor L of `orig` (L L^T = orig). A
  // matrix that is not positive (semi)definite fails with "Cholesky
  // decomposition failed." after logging the longer explanation.
  void Cholesky(const SpMatrix<Real> &orig);
  // In-place inverse of the triangular matrix; a zero diagonal is an error.
  void Invert();
};

}  // namespace kaldi

#endif  // KALDI_MATRIX_PACKED_MATRIX_H_
