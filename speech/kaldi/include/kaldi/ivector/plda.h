// PLDA model for i-vector scoring: the mean, a transform that makes the
// within-class covariance unit and the between-class covariance diagonal
// (psi), and the derived offset -transform * mean.
//
// File form: "<Plda>", the mean (DV), the transform (DM), psi (DV),
// "</Plda>".
#ifndef KALDI_IVECTOR_PLDA_H_
#define KALDI_IVECTOR_PLDA_H_

#include <cstdint>
#include <istream>
#include <ostream>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"

namespace kaldi {

class KALDI_API Plda {
 public:
  Plda() = default;
  // Builds a model from its parameters and computes the derived offset.
  Plda(const VectorBase<double> &mean, const MatrixBase<double> &transform, const VectorBase<double> &psi);

  int32_t Dim() const { return mean_.Dim(); }
  const Vector<double> &mean() const { return mean_; }
  const Matrix<double> &transform() const { return transform_; }
  const Vector<double> &psi() const { return psi_; }
  const Vector<double> &offset() const { return offset_; }

  void Write(std::ostream &os, bool binary) const;
  // Replaces the model; fails on a missing or misplaced token, sizes that
  // do not agree or a negative psi, and leaves the model as it was.
  void Read(std::istream &is, bool binary);

 protected:
  void ComputeDerivedVars();

  Vector<double> mean_;
  Matrix<double> transform_;
  Vector<double> psi_;
  Vector<double> offset_;
};

}  // namespace kaldi

#endif  // KALDI_IVECTOR_PLDA_H_
