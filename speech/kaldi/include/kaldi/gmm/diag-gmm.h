// Diagonal-covariance Gaussian mixtures in Kaldi's storage: per component a
// constant term (gconsts), the mean times the inverse variance and the
// inverse variance, so that a frame's log-likelihoods are
//   l = gconsts + means_invvars * x - 0.5 * inv_vars * x^2.
//
// File form: "<DiagGMM>" then "<GCONSTS>" FV, "<WEIGHTS>" FV,
// "<MEANS_INVVARS>" FM, "<INV_VARS>" FM and "</DiagGMM>"; the constants are
// recomputed after reading rather than trusted.
#ifndef KALDI_GMM_DIAG_GMM_H_
#define KALDI_GMM_DIAG_GMM_H_

#include <cstdint>
#include <istream>
#include <ostream>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"

namespace kaldi {

class KALDI_API DiagGmm {
 public:
  DiagGmm() = default;
  DiagGmm(int32_t num_comp, int32_t dim) { Resize(num_comp, dim); }

  void Resize(int32_t num_comp, int32_t dim);
  int32_t NumGauss() const { return weights_.Dim(); }
  int32_t Dim() const { return means_invvars_.NumCols(); }

  // Sets the parameters from weights, means and variances (rows per
  // component) and computes the constants.
  void SetParams(const VectorBase<float> &weights, const MatrixBase<float> &means,
                 const MatrixBase<float> &vars);
  // Recomputes gconsts from weights, means and inverse variances; a
  // non-positive weight gives -inf for its component.
  int32_t ComputeGconsts();

  // Per-component log-likelihoods of `data` into `loglikes`.
  void LogLikelihoods(const VectorBase<float> &data, Vector<float> *loglikes) const;
  // Log-likelihoods of every row of `data`: one row of results per frame.
  void LogLikelihoods(const MatrixBase<float> &data, Matrix<float> *loglikes) const;
  // The mixture's log-likelihood of `data`.
  float LogLikelihood(const VectorBase<float> &data) const;
  // Component posteriors of `data` into `posteriors`; returns the
  // log-likelihood.
  float ComponentPosteriors(const VectorBase<float> &data, Vector<float> *posteriors) const;

  const Vector<float> &gconsts() const { return gconsts_; }
  const Vector<float> &weights() const { return weights_; }
  const Matrix<float> &means_invvars() const { return means_invvars_; }
  const Matrix<float> &inv_vars() const { return inv_vars_; }
  bool valid_gconsts() const { return valid_gconsts_; }
  // Means (components x dimension).
  void GetMeans(Matrix<float> *means) const;
  void GetVars(Matrix<float> *vars) const;

  void Write(std::ostream &os, bool binary) const;
  // Reads the form above; fails on a wrong token, inconsistent sizes or
  // non-positive inverse variances and leaves the model as it was.
  void Read(std::istream &is, bool binary);

 protected:
  Vector<float> gconsts_;
  bool valid_gconsts_ = false;
  Vector<float> weights_;
  Matrix<float> inv_vars_;
  Matrix<float> means_invvars_;

 private:
  void CheckDim(const VectorBase<float> &data) const;
};

}  // namespace kaldi

#endif  // KALDI_GMM_DIAG_GMM_H_
