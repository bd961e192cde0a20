/*
 * Scores feature vectors against a mixture of Gaussians with diagonal covariances. The parameters
 * are stored as inverse variances and means times inverse variances, which makes a component's log
 * likelihood a constant plus two dot products that BLAS can run. ComputeGconsts derives those
 * constants and sets valid_gconsts_, and scoring and writing refuse to run until it has. SetParams
 * and Read call it themselves, and LogLikelihood and ComponentPosteriors build on the
 * per-component scores of LogLikelihoods.
 */
#include "kaldi/gmm/diag-gmm.h"

#include <cblas.h>

#include <cmath>
#include <limits>
#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"
#include "kaldi/base/kaldi-math.h"

namespace kaldi {

void DiagGmm::Resize(int32_t num_comp, int32_t dim) {
  KALDI_ASSERT(num_comp >= 0 && dim >= 0);
  gconsts_.Resize(num_comp);
  weights_.Resize(num_comp);
  inv_vars_.Resize(num_comp, dim);
  means_invvars_.Resize(num_comp, dim);
  // The constants no longer match the resized parameters, so scoring is blocked until
  // ComputeGconsts runs.
  valid_gconsts_ = false;
}

// Converts plain means and variances to the stored form. If a value is rejected midway the object
// is partly filled, but Resize has already cleared valid_gconsts_, so it cannot be scored.
void DiagGmm::SetParams(const VectorBase<float> &weights, const MatrixBase<float> &means,
                        const MatrixBase<float> &vars) {
  KALDI_ASSERT(weights.Dim() == means.NumRows() && means.NumRows() == vars.NumRows() &&
               means.NumCols() == vars.NumCols());
  Resize(means.NumRows(), means.NumCols());
  weights_.CopyFromVec(weights);
  for (int32_t m = 0; m < NumGauss(); ++m) {
    for (int32_t d = 0; d < Dim(); ++d) {
      // Written as a negated comparison so that NaN is rejected along with zero and negative
      // values.
      if (!(vars(m, d) > 0)) KALDI_ERR << "Non-positive variance " << vars(m, d) << " in component " << m;
      inv_vars_(m, d) = 1.0f / vars(m, d);
      means_invvars_(m, d) = means(m, d) * inv_vars_(m, d);
    }
  }
  ComputeGconsts();
}

// Gathers the parts of each component's log density that don't depend on the data: log weight,
// normaliser and the squared-mean term. For weight 1, mean 2 and variance 4 in one dimension that
// is 0 - 0.919 - 0.693 - 0.5 = -2.112. Returns how many components came out infinite. Must be run
// again after any change to weights, means or variances.
int32_t DiagGmm::ComputeGconsts() {
  const int32_t num_mix = NumGauss(), dim = Dim();
  const double offset = -0.5 * std::log(2 * kPi) * dim;
  int32_t num_bad = 0;
  gconsts_.Resize(num_mix);
  for (int32_t m = 0; m < num_mix; ++m) {
    double gc = std::log(static_cast<double>(weights_(m))) + offset;
    for (int32_t d = 0; d < dim; ++d) {
      const double iv = inv_vars_(m, d);
      // The mean is recovered by division, so inverse variances must be non-zero here; SetParams
      // and Read both check this first.
      const double mean = means_invvars_(m, d) / iv;
      gc += 0.5 * std::log(iv) - 0.5 * mean * mean * iv;
    }
    // A negative weight, for instance, ends up here, as its logarithm is NaN.
    if (std::isnan(gc)) KALDI_ERR << "At component " << m << ", not a number in gconst computation";
    if (std::isinf(gc)) {
      ++num_bad;
      // A zero-weight component can never win; keep it out of every sum.
      if (gc > 0) gc = -std::numeric_limits<double>::infinity();
    }
    gconsts_(m) = static_cast<float>(gc);
  }
  valid_gconsts_ = true;
  return num_bad;
}

void DiagGmm::LogLikelihoods(const VectorBase<float> &data, Vector<float> *loglikes) const {
  if (!valid_gconsts_) KALDI_ERR << "Must call ComputeGconsts() before computing likelihood";
  if (data.Dim() != Dim())
    KALDI_ERR << "DiagGmm::ComponentLogLikelihood, dimension " << "mismatch " << data.Dim() << " vs. "
              << Dim();
  // The scores start out as the constants, and the BLAS calls below add to them because their beta
  // is 1. Continuing the one-dimensional example, x = 2 adds 0.5 * 2 and subtracts 0.5 * 0.25 * 4,
  // giving -1.612.
  loglikes->Resize(gconsts_.Dim(), kUndefined);
  loglikes->CopyFromVec(gconsts_);
  // With no components or no dimensions there is nothing to add, and BLAS is not called with empty
  // shapes.
  if (NumGauss() == 0 || Dim() == 0) return;
  Vector<float> data_sq(data);
  data_sq.MulElements(data);
  // l = gconsts + means_invvars * x - 0.5 * inv_vars * x^2, by BLAS.
  cblas_sgemv(CblasRowMajor, CblasNoTrans, NumGauss(), Dim(), 1.0f, means_invvars_.Data(), means_invvars_.Stride(),
              data.Data(), 1, 1.0f, loglikes->Data(), 1);
  cblas_sgemv(CblasRowMajor, CblasNoTrans, NumGauss(), Dim(), -0.5f, inv_vars_.Data(), inv_vars_.Stride(),
              data_sq.Data(), 1, 1.0f, loglikes->Data(), 1);
}

// Batch form: one row per frame and one column per component. It computes the same sums as the
// vector form, with matrix products of the data and the transposed parameters.
void DiagGmm::LogLikelihoods(const MatrixBase<float> &data, Matrix<float> *loglikes) const {
  if (!valid_gconsts_) KALDI_ERR << "Must call ComputeGconsts() before computing likelihood";
  if (data.NumCols() != Dim())
    KALDI_ERR << "DiagGmm::ComponentLogLikelihood, dimension " << "mismatch " << data.NumCols() << " vs. "
              << Dim();
  loglikes->Resize(data.NumRows(), NumGauss(), kUndefined);
  // Each frame's row begins as the constants, which the two products then add to.
  for (int32_t r = 0; r < data.NumRows(); ++r) loglikes->Row(r).CopyFromVec(gconsts_);
  if (data.NumRows() == 0 || NumGauss() == 0 || Dim() == 0) return;
  Matrix<float> data_sq(data);
  data_sq.MulElements(data);
  // The strides go in as leading dimensions, since a matrix row may take more room in memory than
  // its column count.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, data.NumRows(), NumGauss(), Dim(), 1.0f, data.Data(),
              data.Stride(), means_invvars_.Data(), means_invvars_.Stride(), 1.0f, loglikes->Data(),
              loglikes->Stride());
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, data.NumRows(), NumGauss(), Dim(), -0.5f, data_sq.Data(),
              data_sq.Stride(), inv_vars_.Data(), inv_vars_.Stride(), 1.0f, loglikes->Data(), loglikes->Stride());
}

float DiagGmm::LogLikelihood(const VectorBase<float> &data) const {
  Vector<float> loglikes;
  LogLikelihoods(data, &loglikes);
  float log_sum = loglikes.LogSumExp();
  // If every component has weight 0, all scores are minus infinity and so is the sum, which is
  // reported as an error here.
  if (std::isnan(log_sum) || std::isinf(log_sum))
    KALDI_ERR << "Invalid answer (overflow or invalid variances/features?)";
  return log_sum;
}

// Returns the total log likelihood and fills in each component's share of it, the shares summing
// to 1 up to rounding.
float DiagGmm::ComponentPosteriors(const VectorBase<float> &data, Vector<float> *posteriors) const {
  if (!valid_gconsts_) KALDI_ERR << "Must call ComputeGconsts() before computing likelihood";
  Vector<float> loglikes;
  LogLikelihoods(data, &loglikes);
  const float max = loglikes.Max();
  double sum = 0;
  // Taking out the maximum first stops the exponentials from all underflowing to 0. Scores of
  // -1000 and -1001 give 1 + 0.368, a log sum of about -999.687 and posteriors of 0.731 and 0.269.
  for (int32_t m = 0; m < loglikes.Dim(); ++m) sum += std::exp(static_cast<double>(loglikes(m)) - max);
  const double log_sum = max + std::log(sum);
  if (std::isnan(log_sum) || std::isinf(log_sum))
    KALDI_ERR << "Invalid answer (overflow or invalid variances/features?)";
  posteriors->Resize(loglikes.Dim(), kUndefined);
  for (int32_t m = 0; m < loglikes.Dim(); ++m)
    (*posteriors)(m) = static_cast<float>(std::exp(static_cast<double>(loglikes(m)) - log_sum));
  return static_cast<float>(log_sum);
}

void DiagGmm::GetMeans(Matrix<float> *means) const {
  means->Resize(NumGauss(), Dim(), kUndefined);
  means->CopyFromMat(means_invvars_);
  // Undoes the stored product: dividing by the inverse variance leaves the mean.
  for (int32_t m = 0; m < NumGauss(); ++m)
    for (int32_t d = 0; d < Dim(); ++d) (*means)(m, d) /= inv_vars_(m, d);
}

void DiagGmm::GetVars(Matrix<float> *vars) const {
  vars->Resize(NumGauss(), Dim(), kUndefined);
  for (int32_t m = 0; m < NumGauss(); ++m)
    for (int32_t d = 0; d < Dim(); ++d) (*vars)(m, d) = 1.0f / inv_vars_(m, d);
}

void DiagGmm::Write(std::ostream &os, bool binary) const {
  // Stops a model with unset or outdated-by-resize constants from being saved.
  if (!valid_gconsts_) KALDI_ERR << "Must call ComputeGconsts() before writing the model.";
  WriteToken(os, binary, "<DiagGMM>");
  if (!binary) os << "\n";
  WriteToken(os, binary, "<GCONSTS>");
  gconsts_.Write(os, binary);
  WriteToken(os, binary, "<WEIGHTS>");
  weights_.Write(os, binary);
  WriteToken(os, binary, "<MEANS_INVVARS>");
  means_invvars_.Write(os, binary);
  WriteToken(os, binary, "<INV_VARS>");
  inv_vars_.Write(os, binary);
  WriteToken(os, binary, "</DiagGMM>");
  if (!binary) os << "\n";
}

void DiagGmm::Read(std::istream &is, bool binary) {
  std::string token;
  ReadToken(is, binary, &token);
  if (token != "<DiagGMM>" && token != "<DiagGMMBegin>")
    KALDI_ERR << "Expected <DiagGMM>, got " << token;
  // Everything is parsed into a temporary, so a bad stream leaves this object's parameters as they
  // were.
  DiagGmm read;
  bool have_weights = false, have_means = false, have_vars = false;
  // Sections may come in any order, and a repeated one replaces the earlier. Either closing token
  // ends the loop, whichever opening token was used.
  for (ReadToken(is, binary, &token); token != "</DiagGMM>" && token != "<DiagGMMEnd>";
       ReadToken(is, binary, &token)) {
    if (token == "<GCONSTS>") {
      read.gconsts_.Read(is, binary);  // recomputed below
    } else if (token == "<WEIGHTS>") {
      read.weights_.Read(is, binary);
      have_weights = true;
    } else if (token == "<MEANS_INVVARS>") {
      read.means_invvars_.Read(is, binary);
      have_means = true;
    } else if (token == "<INV_VARS>") {
      read.inv_vars_.Read(is, binary);
      have_vars = true;
    } else {
      KALDI_ERR << "DiagGmm::Read, unexpected token " << token;
    }
  }
  // The constants are not required, as they are derived from the other three.
  if (!have_weights || !have_means || !have_vars) KALDI_ERR << "DiagGmm::Read, incomplete model";
  const int32_t num_comp = read.weights_.Dim();
  // The sizes must agree before the loops below index all three by the same component and
  // dimension.
  if (read.means_invvars_.NumRows() != num_comp || read.inv_vars_.NumRows() != num_comp ||
      read.means_invvars_.NumCols() != read.inv_vars_.NumCols())
    KALDI_ERR << "DiagGmm::Read, inconsistent sizes: " << num_comp << " weights, means "
              << read.means_invvars_.NumRows() << "x" << read.means_invvars_.NumCols() << ", inverse variances "
              << read.inv_vars_.NumRows() << "x" << read.inv_vars_.NumCols();
  for (int32_t m = 0; m < num_comp; ++m)
    for (int32_t d = 0; d < read.inv_vars_.NumCols(); ++d)
      if (!(read.inv_vars_(m, d) > 0)) KALDI_ERR << "DiagGmm::Read, non-positive inverse variance";
  // The count of infinite components is ignored, so a model with zero-weight components still
  // loads.
  read.ComputeGconsts();
  gconsts_.Swap(&read.gconsts_);
  weights_.Swap(&read.weights_);
  means_invvars_.Swap(&read.means_invvars_);
  inv_vars_.Swap(&read.inv_vars_);
  // The flag was set on the temporary and is not swapped, so it has to be set here as well.
  valid_gconsts_ = true;
}

}  // namespace kaldi
