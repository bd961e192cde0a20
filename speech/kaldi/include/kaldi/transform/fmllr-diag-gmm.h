// Feature-space MLLR (constrained MLLR) for diagonal-covariance GMMs: the
// statistics accumulated from component posteriors and the three
// estimators of the transform W = [A b] that raise Kaldi's auxiliary
// function
//   F(W) = beta log|det A| + tr(W K^T) - 0.5 sum_i w_i^T G_i w_i
// (w_i the i-th row of W). Each G_i is inverted through its Cholesky
// factor, so statistics whose G_i is not positive definite fail with the
// Cholesky error.
#ifndef KALDI_TRANSFORM_FMLLR_DIAG_GMM_H_
#define KALDI_TRANSFORM_FMLLR_DIAG_GMM_H_

#include <cstdint>
#include <string>

#include "kaldi/gmm/diag-gmm.h"
#include "kaldi/transform/transform-common.h"

namespace kaldi {

struct KALDI_API FmllrOptions {
  // "full", "diag", "offset" or "none".
  std::string update_type = "full";
  // No update below this count.
  float min_count = 20.0f;
  // Iterations of the full update.
  int32_t num_iters = 40;
};

class KALDI_API FmllrDiagGmmAccs : public AffineXformStats {
 public:
  FmllrDiagGmmAccs() = default;
  explicit FmllrDiagGmmAccs(int32_t dim) { Init(dim); }
  void Init(int32_t dim) { AffineXformStats::Init(dim, dim); }

  // Adds frame `data` with the given component posteriors of `gmm`:
  // beta += sum p, K += sum_m p_m (mu_m / sigma_m^2) [x;1]^T,
  // G_d += (sum_m p_m / sigma_m^2(d)) [x;1][x;1]^T.
  void AccumulateFromPosteriors(const DiagGmm &gmm, const VectorBase<float> &data,
                                const VectorBase<float> &posteriors);
  // The same from a model's means-times-inverse-variances and inverse
  // variances (components x dimension) directly.
  void AccumulateFromPosteriors(const MatrixBase<float> &means_invvars, const MatrixBase<float> &inv_vars,
                                const VectorBase<float> &data, const VectorBase<float> &posteriors);
  // Computes the posteriors of `gmm` for `data`, accumulates them with
  // `weight`; returns weight times the frame's log-likelihood.
  float AccumulateForGmm(const DiagGmm &gmm, const VectorBase<float> &data, float weight);

  // Re-estimates `fmllr_mat` (D x (D+1), which must be non-singular, e.g.
  // the unit transform) with the chosen update; below the minimum count
  // it warns and leaves the matrix. Gives the auxiliary-function
  // improvement and the count.
  void Update(const FmllrOptions &opts, MatrixBase<float> *fmllr_mat, float *objf_impr, float *count) const;
};

// Estimators: each starts from `in_xform` and writes `out_xform` (which
// may be the same matrix), returning the improvement of the auxiliary
// function (never negative).
KALDI_API float ComputeFmllrMatrixDiagGmmFull(const MatrixBase<float> &in_xform, const AffineXformStats &stats,
                                              int32_t num_iters, MatrixBase<float> *out_xform);
// Only the diagonal of A and the offset change.
KALDI_API float ComputeFmllrMatrixDiagGmmDiagonal(const MatrixBase<float> &in_xform,
                                                  const AffineXformStats &stats, MatrixBase<float> *out_xform);
// Only the offset changes.
KALDI_API float ComputeFmllrMatrixDiagGmmOffset(const MatrixBase<float> &in_xform, const AffineXformStats &stats,
                                                MatrixBase<float> *out_xform);

// F(W) above.
KALDI_API float FmllrAuxFuncDiagGmm(const MatrixBase<float> &xform, const AffineXformStats &stats);
KALDI_API double FmllrAuxFuncDiagGmm(const MatrixBase<double> &xform, const AffineXformStats &stats);

}  // namespace kaldi

#endif  // KALDI_TRANSFORM_FMLLR_DIAG_GMM_H_
