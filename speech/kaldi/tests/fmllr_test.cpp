// fMLLR statistics and estimators: the auxiliary function never falls, each
// estimate is a stationary point of its free entries, the identity case
// stays the unit transform, and the errors and warning.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kaldi/gmm/diag-gmm.h"
#include "kaldi/transform/fmllr-diag-gmm.h"
#include "log_capture.h"

namespace {

using kaldi::AffineXformStats;
using kaldi::DiagGmm;
using kaldi::FmllrDiagGmmAccs;
using kaldi::Matrix;
using kaldi::Vector;
using kaldi_test::EndsWith;
using kaldi_test::ErrorOf;

// Transforms are kDim by kDim + 1: a square matrix A and, in column kDim, the offset.
constexpr int32_t kDim = 4;

DiagGmm RandomGmm(std::mt19937 *rng, int32_t comps) {
  std::normal_distribution<float> normal;
  // The lower bound of 0.3 keeps weights and variances well away from zero, where inverse
  // variances would become huge.
  std::uniform_real_distribution<float> uniform(0.3f, 2.0f);
  Vector<float> w(comps);
  Matrix<float> means(comps, kDim), vars(comps, kDim);
  for (int32_t m = 0; m < comps; ++m) {
    w(m) = uniform(*rng);
    for (int32_t d = 0; d < kDim; ++d) {
      means(m, d) = 2 * normal(*rng);
      vars(m, d) = uniform(*rng);
    }
  }
  // Mixture weights must sum to 1.
  w.Scale(1.0f / w.Sum());
  DiagGmm gmm;
  gmm.SetParams(w, means, vars);
  return gmm;
}

// Statistics of frames drawn around the model, then skewed by an affine
// map, so that the best transform is far from the unit one.
FmllrDiagGmmAccs RandomStats(std::mt19937 *rng, const DiagGmm &gmm, int32_t frames) {
  std::normal_distribution<float> normal;
  FmllrDiagGmmAccs accs(kDim);
  Matrix<float> means;
  gmm.GetMeans(&means);
  for (int32_t t = 0; t < frames; ++t) {
    Vector<float> x(kDim);
    // Goes round the components in turn, so that each one gets its share of the frames.
    const int32_t m = t % gmm.NumGauss();
    // For d = 0 the x(0) on the right is still the initial zero; for the later dimensions it is
    // the value just drawn. This ties the dimensions together, so the best transform needs entries
    // off the diagonal.
    for (int32_t d = 0; d < kDim; ++d) x(d) = 1.5f * means(m, d) + 0.7f + normal(*rng) + 0.3f * x(0);
    accs.AccumulateForGmm(gmm, x, 1.0f);
  }
  return accs;
}

Matrix<float> Unit() {
  Matrix<float> w(kDim, kDim + 1);
  w.SetUnit();
  return w;
}

// dF/dW = beta [A^-T 0] + K - rows G_i w_i.
Matrix<double> Gradient(const Matrix<float> &xform, const AffineXformStats &stats) {
  // Works in double, starting from a copy of the linear statistics; the square part of the
  // transform must be invertible.
  Matrix<double> W(xform), grad(stats.K_);
  Matrix<double> a_inv(W.Range(0, kDim, 0, kDim));
  a_inv.Invert();
  for (int32_t i = 0; i < kDim; ++i) {
    // The swapped indices read the inverse as its transpose. The offset column gets no such term,
    // because an offset does not change the determinant of A.
    for (int32_t j = 0; j < kDim; ++j) grad(i, j) += stats.beta_ * a_inv(j, i);
    for (int32_t j = 0; j <= kDim; ++j)
      for (int32_t l = 0; l <= kDim; ++l) grad(i, j) -= stats.G_[i](j, l) * W(i, l);
  }
  return grad;
}

// One way of estimating, with the entries it may touch, so that the same checks run over all of
// them.
struct Estimator {
  const char *name;
  // Takes the start transform and the statistics, writes the result to the last argument and
  // returns the gain it claims in the auxiliary function.
  std::function<float(const Matrix<float> &, const AffineXformStats &, Matrix<float> *)> run;
  // Entries of W the estimator may change.
  std::function<bool(int32_t row, int32_t col)> free;
};

// Built on the first call and kept for the whole run, so the returned reference stays valid.
const std::vector<Estimator> &Estimators() {
  static const std::vector<Estimator> all = {
      {"full",
       [](const Matrix<float> &in, const AffineXformStats &s, Matrix<float> *out) {
         // The full estimate improves the rows in repeated passes, as they depend on each other
         // through the determinant. 300 passes bring it close enough to the optimum for the
         // gradient check; the other two take no count.
         return kaldi::ComputeFmllrMatrixDiagGmmFull(in, s, 300, out);
       },
       [](int32_t, int32_t) { return true; }},
      {"diagonal",
       [](const Matrix<float> &in, const AffineXformStats &s, Matrix<float> *out) {
         return kaldi::ComputeFmllrMatrixDiagGmmDiagonal(in, s, out);
       },
       [](int32_t r, int32_t c) { return c == r || c == kDim; }},
      {"offset",
       [](const Matrix<float> &in, const AffineXformStats &s, Matrix<float> *out) {
         return kaldi::ComputeFmllrMatrixDiagGmmOffset(in, s, out);
       },
       [](int32_t, int32_t c) { return c == kDim; }},
  };
  return all;
}

class KaldiFmllr : public kaldi_test::KaldiLogTest {};

TEST_F(KaldiFmllr, EstimatorsRaiseTheAuxiliaryFunctionToAStationaryPoint) {
  std::mt19937 rng(7);
  const DiagGmm gmm = RandomGmm(&rng, 3);
  const FmllrDiagGmmAccs accs = RandomStats(&rng, gmm, 400);
  // Differs from the unit transform off the diagonal, on it and in the offset. An estimator that
  // reset its fixed entries to unit values would pass from the unit start, but not from this one.
  Matrix<float> skewed = Unit();
  skewed(0, 1) = 0.2f;
  skewed(2, 2) = 1.3f;
  skewed(3, kDim) = -0.4f;
  for (const Matrix<float> &start : {Unit(), skewed}) {
    for (const Estimator &e : Estimators()) {
      Matrix<float> out(kDim, kDim + 1);
      const float before = kaldi::FmllrAuxFuncDiagGmm(start, accs);
      const float impr = e.run(start, accs, &out);
      const float after = kaldi::FmllrAuxFuncDiagGmm(out, accs);
      EXPECT_GT(impr, 0.0f) << e.name;
      // The gain is the small difference of two large floats, so the allowance grows with the size
      // of the function.
      EXPECT_NEAR(after - before, impr, 1e-3f * std::abs(after) + 1e-2f) << e.name;
      // Fixed entries stay; the free ones have zero gradient.
      const Matrix<double> grad = Gradient(out, accs);
      for (int32_t r = 0; r < kDim; ++r)
        for (int32_t c = 0; c <= kDim; ++c) {
          if (!e.free(r, c)) {
            // Exact equality: entries that are not free must be copied, not computed again.
            EXPECT_EQ(out(r, c), start(r, c)) << e.name << " " << r << "," << c;
          } else {
            // The gradient grows with the frame count, so the limit does too: 400 frames of weight
            // 1 allow 2e-2 * 400 / 100 = 0.08.
            EXPECT_NEAR(grad(r, c), 0.0, 2e-2 * accs.beta_ / 100) << e.name << " " << r << "," << c;
          }
        }
      // Estimating again from the result gains (almost) nothing.
      Matrix<float> again(kDim, kDim + 1);
      // A second run may find a sliver more through rounding, but it must not report a loss.
      EXPECT_LT(e.run(out, accs, &again), 1e-2f) << e.name;
      EXPECT_GE(e.run(out, accs, &again), 0.0f) << e.name;
    }
  }
}

TEST_F(KaldiFmllr, StatisticsOfTheModelItselfGiveTheUnitTransform) {
  // Frames mean +- sqrt(D) sigma_d e_d have exactly the model's mean and
  // variances, so the unit transform is optimal.
  Vector<float> w(1);
  w(0) = 1.0f;
  Matrix<float> means(1, kDim), vars(1, kDim);
  for (int32_t d = 0; d < kDim; ++d) {
    means(0, d) = 0.5f * d - 1.0f;
    vars(0, d) = 0.5f + d;
  }
  DiagGmm gmm;
  gmm.SetParams(w, means, vars);
  FmllrDiagGmmAccs accs(kDim);
  for (int32_t d = 0; d < kDim; ++d)
    for (float sign : {-1.0f, 1.0f}) {
      Vector<float> x(means.Row(0));
      // In each dimension 2 of the 8 frames lie off the mean, by a squared distance of 4 times the
      // variance. The average is 2 * 4 / 8 = 1 times the variance, as in the model.
      x(d) += sign * std::sqrt(static_cast<float>(kDim) * vars(0, d));
      accs.AccumulateForGmm(gmm, x, 5.0f);
    }
  // Each frame is added with weight 5 and there is a single component, so the count is 5 * 2 * 4 =
  // 40.
  EXPECT_FLOAT_EQ(static_cast<float>(accs.beta_), 5.0f * 2 * kDim);
  for (const Estimator &e : Estimators()) {
    Matrix<float> out(kDim, kDim + 1);
    EXPECT_NEAR(e.run(Unit(), accs, &out), 0.0f, 1e-4f) << e.name;
    // The lambda prints the whole matrix, and runs when the check fails.
    EXPECT_TRUE(out.IsUnit(1e-4f)) << e.name << [&] { std::ostringstream os; out.Write(os, false); return os.str(); }();
  }
}

TEST_F(KaldiFmllr, UpdateChecksItsStartAndCountAndRunsTheChosenEstimator) {
  std::mt19937 rng(3);
  const DiagGmm gmm = RandomGmm(&rng, 2);
  const FmllrDiagGmmAccs accs = RandomStats(&rng, gmm, 50);
  kaldi::FmllrOptions opts;
  // Starting at -1 makes it visible that Update really writes 0 and 50 when it declines to update.
  float impr = -1, count = -1;

  // A new matrix is all zeros and so singular; its log determinant, from which a gain would be
  // measured, does not exist.
  Matrix<float> zero(kDim, kDim + 1);
  EXPECT_TRUE(EndsWith(ErrorOf([&] { accs.Update(opts, &zero, &impr, &count); }), "FmllrDiagGmmAccs::Update(), you must initialize the fMLLR matrix to a non-singular value (so we can "
            "report objective function changes); e.g. call SetUnit()"));

  // Above the 50 frames of weight 1, so Update must warn, leave the transform exactly as it was
  // and report a gain of 0.
  opts.min_count = 60.0f;
  Matrix<float> unit = Unit();
  accs.Update(opts, &unit, &impr, &count);
  EXPECT_TRUE(Logged("Not updating fMLLR since below min-count: count is 50")) << Lines().back();
  EXPECT_EQ(Lines().back().rfind("WARNING (", 0), 0u);
  EXPECT_TRUE(unit.IsUnit(0.0f));
  EXPECT_EQ(impr, 0.0f);
  EXPECT_EQ(count, 50.0f);

  opts.min_count = 20.0f;
  for (const char *type : {"full", "diag", "offset", "none"}) {
    opts.update_type = type;
    Matrix<float> xform = Unit();
    accs.Update(opts, &xform, &impr, &count);
    // "none" must leave the unit transform untouched bit for bit, and the other three must move
    // it.
    EXPECT_EQ(xform.IsUnit(0.0f), std::string(type) == "none") << type;
    // The reported gain is the total over all frames, not an average per frame.
    EXPECT_NEAR(kaldi::FmllrAuxFuncDiagGmm(xform, accs) - kaldi::FmllrAuxFuncDiagGmm(Unit(), accs), impr, 1e-2)
        << type;
  }
  // An unknown type is an error and does not fall back to one of the estimators.
  opts.update_type = "fancy";
  EXPECT_FALSE(ErrorOf([&] { accs.Update(opts, &unit, &impr, &count); }).empty());
}

TEST_F(KaldiFmllr, QuadraticStatisticsThatAreNotPositiveDefiniteFailInCholesky) {
  FmllrDiagGmmAccs accs(kDim);
  // The statistics are set by hand, as frames with positive weights could not produce a matrix
  // that is not positive semidefinite.
  accs.beta_ = 100;
  for (int32_t d = 0; d < kDim; ++d) accs.G_[d].SetUnit();
  // Row 2's G is indefinite in the entries each estimator frees.
  accs.G_[2](2, 2) = -1.0;
  // Two entries are needed: the offset estimator meets the last diagonal entry alone, while the
  // diagonal and full ones use both.
  accs.G_[2](kDim, kDim) = -1.0;
  for (const Estimator &e : Estimators()) {
    // Empties the log for each estimator, so that a line left by the one before cannot satisfy the
    // check.
    Lines().clear();
    Matrix<float> out(kDim, kDim + 1);
    EXPECT_TRUE(EndsWith(ErrorOf([&] { e.run(Unit(), accs, &out); }), "Cholesky decomposition failed.")) << e.name;
    EXPECT_TRUE(Logged("Cholesky decomposition failed. Maybe matrix is not positive definite. Throwing error"))
        << e.name;
  }
}

TEST_F(KaldiFmllr, AccumulationFollowsTheStatedSums) {
  std::mt19937 rng(11);
  const DiagGmm gmm = RandomGmm(&rng, 2);
  Vector<float> x(kDim), post(2);
  for (int32_t d = 0; d < kDim; ++d) x(d) = 0.5f * d - 0.3f;
  // 0.25 and 0.5 add up to 0.75 exactly in binary, which lets the count be compared so strictly.
  post(0) = 0.25f;
  post(1) = 0.5f;
  FmllrDiagGmmAccs accs(kDim);
  accs.AccumulateFromPosteriors(gmm, x, post);
  EXPECT_DOUBLE_EQ(accs.beta_, 0.75);
  for (int32_t d = 0; d < kDim; ++d) {
    // The expected sums are worked out here from the model's own parameters: both components
    // weighted by their posteriors, then multiplied by the frame with a 1 appended for the offset.
    const double mu = 0.25 * gmm.means_invvars()(0, d) + 0.5 * gmm.means_invvars()(1, d);
    const double iv = 0.25 * gmm.inv_vars()(0, d) + 0.5 * gmm.inv_vars()(1, d);
    for (int32_t j = 0; j <= kDim; ++j) {
      const double xj = j < kDim ? x(j) : 1.0;
      EXPECT_NEAR(accs.K_(d, j), mu * xj, 1e-6);
      for (int32_t l = 0; l <= kDim; ++l)
        EXPECT_NEAR(accs.G_[d](j, l), iv * xj * (l < kDim ? x(l) : 1.0), 1e-6);
    }
  }
  // A frame of 3 values against a model of 4 dimensions must be refused.
  Vector<float> short_frame(kDim - 1);
  EXPECT_FALSE(ErrorOf([&] { accs.AccumulateFromPosteriors(gmm, short_frame, post); }).empty());
}

}  // namespace
