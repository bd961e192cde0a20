// Dense vectors of float or double: VectorBase (a view), Vector (owning),
// SubVector (a range of a vector or a matrix row).
//
// File forms: binary "FV " or "DV ", the dimension as a binary int32, then
// the raw little-endian values; text " [ 1 2 3 ]\n".
#ifndef KALDI_MATRIX_KALDI_VECTOR_H_
#define KALDI_MATRIX_KALDI_VECTOR_H_

#include <istream>
#include <ostream>

#include "kaldi/matrix/matrix-common.h"

namespace kaldi {

template <typename Real>
class KALDI_API VectorBase {
 public:
  MatrixIndexT Dim() const { return dim_; }
  Real *Data() { return data_; }
  const Real *Data() const { return data_; }
  Real &operator()(MatrixIndexT i) { return data_[i]; }
  Real operator()(MatrixIndexT i) const { return data_[i]; }

  SubVector<Real> Range(MatrixIndexT origin, MatrixIndexT length) const {
    return SubVector<Real>(*this, origin, length);
  }

  void SetZero();
  void Set(Real value);
  template <typename Other>
  void CopyFromVec(const VectorBase<Other> &other);
  // Copies the rows of `matrix` one after the other.
  void CopyRowsFromMat(const MatrixBase<Real> &matrix);

  // this += alpha * v
  void AddVec(Real alpha, const VectorBase<Real> &v);
  // this += alpha * v .^ 2
  void AddVec2(Real alpha, const VectorBase<Real> &v);
  // this = beta * this + alpha * op(M) * v
  void AddMatVec(Real alpha, const MatrixBase<Real> &M, MatrixTransposeType trans,
                 const VectorBase<Real> &v, Real beta);
  void Scale(Real alpha);
  void Add(Real c);
  void MulElements(const VectorBase<Real> &v);
  void DivElements(const VectorBase<Real> &v);

  // In-place natural log; a negative element is an error.
  void ApplyLog();
  void ApplyExp();
  void ApplyPow(Real power);
  // Raises elements below `floor` to it; returns how many were raised.
  MatrixIndexT ApplyFloor(Real floor);

  Real Sum() const;
  Real Max() const;
  Real Min() const;
  // The p-norm (p >= 0).
  Real Norm(Real p) const;
  // log(sum(exp(x))), skipping elements more than `prune` below the
  // largest when prune > 0, and always those below the precision cut-off.
  Real LogSumExp(Real prune = -1.0) const;
  // |this - other| <= tol * |this| (2-norms); sizes must match.
  bool ApproxEqual(const VectorBase<Real> &other, float tol = 0.01) const;

  void Write(std::ostream &os, bool binary) const;

 protected:
  VectorBase() = default;
  ~VectorBase() = default;
  VectorBase(const VectorBase &) = default;
  VectorBase &operator=(const VectorBase &) = delete;

  Real *data_ = nullptr;
  MatrixIndexT dim_ = 0;
};

template <typename Real>
class KALDI_API Vector : public VectorBase<Real> {
 public:
  Vector() = default;
  explicit Vector(MatrixIndexT dim, MatrixResizeType resize_type = kSetZero);
  Vector(const Vector<Real> &other);
  explicit Vector(const VectorBase<Real> &other);
  template <typename Other>
  explicit Vector(const VectorBase<Other> &other);
  Vector(Vector<Real> &&other) noexcept;
  ~Vector();

  Vector<Real> &operator=(const Vector<Real> &other);
  Vector<Real> &operator=(const VectorBase<Real> &other);
  Vector<Real> &operator=(Vector<Real> &&other) noexcept;

  void Resize(MatrixIndexT dim, MatrixResizeType resize_type = kSetZero);
  void Swap(Vector<Real> *other);
  // Reads either form (binary "FV"/"DV", converting the element type);
  // on failure throws and leaves the vector as it was.
  void Read(std::istream &is, bool binary);

 private:
  void Destroy();
};

template <typename Real>
class KALDI_API SubVector : public VectorBase<Real> {
 public:
  SubVector(const VectorBase<Real> &vector, MatrixIndexT origin, MatrixIndexT length);
  // Row `row` of a matrix.
  SubVector(const MatrixBase<Real> &matrix, MatrixIndexT row);
  SubVector(Real *data, MatrixIndexT length);
  SubVector(const SubVector &other) : VectorBase<Real>(other) {}
};

template <typename Real>
KALDI_API Real VecVec(const VectorBase<Real> &a, const VectorBase<Real> &b);

}  // namespace kaldi

#endif  // KALDI_MATRIX_KALDI_VECTOR_H_
