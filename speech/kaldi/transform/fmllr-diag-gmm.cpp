#include "kaldi/transform/fmllr-diag-gmm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
// Relative gain below which a sign-flipping root does not replace one that
// keeps the sign.
constexpr double kTieMargin = 1e-9;

// log|det M| by LU with partial pivoting; -inf for a singular matrix.
double LogAbsDet(const MatrixBase<double> &M) {
  Matrix<double> a(M);
  const int32_t n = a.NumRows();
  double log_det = 0;
  for (int32_t c = 0; c < n; ++c) {
    int32_t pivot = c;
    for (int32_t r = c + 1; r < n; ++r)
      if (std::fabs(a(r, c)) > std::fabs(a(pivot, c))) pivot = r;
    if (a(pivot, c) == 0) return kNegInf;
    if (pivot != c)
      for (int32_t k = 0; k < n; ++k) std::swap(a(c, k), a(pivot, k));
    log_det += std::log(std::fabs(a(c, c)));
    for (int32_t r = c + 1; r < n; ++r) {
      const double f = a(r, c) / a(c, c);
      for (int32_t k = c; k < n; ++k) a(r, k) -= f * a(c, k);
    }
  }
  return log_det;
}

// Inverse of a symmetric positive definite matrix through its Cholesky
// factor G = L L^T, G^-1 = L^-T L^-1; fails with the Cholesky error.
Matrix<double> InvertSpd(const SpMatrix<double> &G) {
  TpMatrix<double> L(G.NumRows());
  L.Cholesky(G);
  L.Invert();
  Matrix<double> l_inv(L), inv(G.NumRows(), G.NumRows());
  inv.AddMatMat(1.0, l_inv, kTrans, l_inv, kNoTrans, 0.0);
  return inv;
}

// The linear part A of W = [A b].
Matrix<double> LinearPart(const MatrixBase<double> &W) {
  return Matrix<double>(W.Range(0, W.NumRows(), 0, W.NumRows()));
}

void CheckShape(const MatrixBase<float> &xform, const AffineXformStats &stats) {
  const int32_t dim = stats.dim_;
  if (xform.NumRows() != dim || xform.NumCols() != dim + 1 || static_cast<int32_t>(stats.G_.size()) != dim)
    KALDI_ERR << "fMLLR transform of size " << xform.NumRows() << "x" << xform.NumCols()
              << " does not fit statistics of dimension " << dim;
}

// Maximises the auxiliary function over the entries `free` of row `row`
// of W, the rest of W fixed. With p the row's cofactor direction (column
// `row` of A^-1, zero offset), c = p.w0, H = G restricted to `free`, h =
// (k - G w0) restricted to `free`, the optimum is u = H^-1 (alpha q + h)
// with q = p restricted to `free` and a alpha^2 + (b + c) alpha - beta = 0,
// a = q^T H^-1 q, b = q^T H^-1 h. Of the two roots the better one is taken,
// and the row is kept when neither improves it.
class RowUpdater {
 public:
  RowUpdater(const AffineXformStats &stats, Matrix<double> *W) : stats_(stats), W_(*W) {}

  void Update(int32_t row, const std::vector<int32_t> &free) {
    const int32_t dim = stats_.dim_, n = static_cast<int32_t>(free.size());
    const SpMatrix<double> &G = stats_.G_[row];
    Vector<double> p(dim + 1);
    if (stats_.beta_ > 0) {
      Matrix<double> a_inv = LinearPart(W_);
      a_inv.Invert();
      for (int32_t j = 0; j < dim; ++j) p(j) = a_inv(j, row);
    }
    Vector<double> w0(W_.Row(row));
    SpMatrix<double> H(n);
    Vector<double> h(n), q(n);
    for (int32_t x = 0; x < n; ++x) {
      double gw = 0;
      for (int32_t j = 0; j <= dim; ++j) gw += G(free[x], j) * w0(j);
      h(x) = stats_.K_(row, free[x]) - gw;
      q(x) = p(free[x]);
      for (int32_t y = 0; y <= x; ++y) H(x, y) = G(free[x], free[y]);
    }
    const Matrix<double> H_inv = InvertSpd(H);
    Vector<double> Hq(n), Hh(n);
    Hq.AddMatVec(1.0, H_inv, kNoTrans, q, 0.0);
    Hh.AddMatVec(1.0, H_inv, kNoTrans, h, 0.0);
    const double a = VecVec(q, Hq), b = VecVec(q, Hh), c = VecVec(p, w0);
    const double beta = stats_.beta_;
    std::vector<double> alphas;
    if (a > 0) {
      const double disc = std::sqrt((b + c) * (b + c) + 4 * a * beta);
      alphas = {(-(b + c) + disc) / (2 * a), (-(b + c) - disc) / (2 * a)};
    } else {
      alphas = {0.0};  // the log term does not depend on the free entries
    }
    // The root that keeps the sign of the determinant comes first; the
    // other is taken only when clearly better (with data symmetric about
    // the mean both are equally good, and the transform should not flip).
    std::sort(alphas.begin(), alphas.end(), [&](double x, double y) {
      return KeepsSign(x, a, b, c) > KeepsSign(y, a, b, c);
    });
    double best = RowObjective(row, p, w0);
    Vector<double> best_row(w0);
    for (double alpha : alphas) {
      Vector<double> w(w0);
      for (int32_t x = 0; x < n; ++x) w(free[x]) += alpha * Hq(x) + Hh(x);
      const double objf = RowObjective(row, p, w);
      const double margin = KeepsSign(alpha, a, b, c) ? 0.0 : kTieMargin * std::fabs(best);
      if (objf > best + margin) {
        best = objf;
        best_row.CopyFromVec(w);
      }
    }
    W_.Row(row).CopyFromVec(best_row);
  }

 private:
  // The terms of the auxiliary function that depend on row `row`, up to a
  // constant: beta log|p.w| + k.w - 0.5 w^T G w.
  double RowObjective(int32_t row, const VectorBase<double> &p, const VectorBase<double> &w) const {
    const int32_t dim = stats_.dim_;
    const SpMatrix<double> &G = stats_.G_[row];
    double objf = 0;
    if (stats_.beta_ > 0) objf += stats_.beta_ * std::log(std::fabs(VecVec(p, w)));
    for (int32_t j = 0; j <= dim; ++j) {
      objf += stats_.K_(row, j) * w(j);
      for (int32_t l = 0; l <= dim; ++l) objf -= 0.5 * w(j) * G(j, l) * w(l);
    }
    return objf;
  }

  // p.w after the update is c + alpha a + b; its sign is the
  // determinant's.
  static bool KeepsSign(double alpha, double a, double b, double c) { return (c + alpha * a + b) * c > 0; }

  const AffineXformStats &stats_;
  MatrixBase<double> &W_;
};

using FreeEntries = std::vector<int32_t> (*)(int32_t row, int32_t dim);

std::vector<int32_t> AllEntries(int32_t, int32_t dim) {
  std::vector<int32_t> free(dim + 1);
  for (int32_t j = 0; j <= dim; ++j) free[j] = j;
  return free;
}
std::vector<int32_t> DiagonalAndOffset(int32_t row, int32_t dim) { return {row, dim}; }
std::vector<int32_t> OffsetOnly(int32_t, int32_t dim) { return {dim}; }

float Estimate(const MatrixBase<float> &in_xform, const AffineXformStats &stats, int32_t num_iters,
               FreeEntries free_entries, MatrixBase<float> *out_xform) {
  CheckShape(in_xform, stats);
  Matrix<double> W(in_xform);
  const double objf_before = FmllrAuxFuncDiagGmm(W, stats);
  for (int32_t iter = 0; iter < num_iters; ++iter) {
    RowUpdater updater(stats, &W);
    for (int32_t row = 0; row < stats.dim_; ++row) updater.Update(row, free_entries(row, stats.dim_));
  }
  const double objf_after = FmllrAuxFuncDiagGmm(W, stats);
  if (!(objf_after >= objf_before)) {
    // Rounding only; never hand back a worse transform.
    if (out_xform != &in_xform) out_xform->CopyFromMat(in_xform);
    return 0.0f;
  }
  out_xform->CopyFromMat(W);
  return static_cast<float>(objf_after - objf_before);
}

}  // namespace

void FmllrDiagGmmAccs::AccumulateFromPosteriors(const DiagGmm &gmm, const VectorBase<float> &data,
                                                const VectorBase<float> &posteriors) {
  AccumulateFromPosteriors(gmm.means_invvars(), gmm.inv_vars(), data, posteriors);
}

void FmllrDiagGmmAccs::AccumulateFromPosteriors(const MatrixBase<float> &means_invvars,
                                                const MatrixBase<float> &inv_vars, const VectorBase<float> &data,
                                                const VectorBase<float> &posteriors) {
  const int32_t dim = dim_;
  if (data.Dim() != dim || means_invvars.NumCols() != dim || inv_vars.NumCols() != dim ||
      means_invvars.NumRows() != posteriors.Dim() || inv_vars.NumRows() != posteriors.Dim())
    KALDI_ERR << "FmllrDiagGmmAccs: dimension mismatch: data " << data.Dim() << ", statistics " << dim
              << ", model " << means_invvars.NumRows() << "x" << means_invvars.NumCols() << ", "
              << posteriors.Dim() << " posteriors";
  Vector<double> extended(dim + 1);
  for (int32_t d = 0; d < dim; ++d) extended(d) = data(d);
  extended(dim) = 1.0;
  Vector<double> post(posteriors);
  Vector<double> mean_scaled(dim), inv_var_sum(dim);
  mean_scaled.AddMatVec(1.0, Matrix<double>(means_invvars), kTrans, post, 0.0);
  inv_var_sum.AddMatVec(1.0, Matrix<double>(inv_vars), kTrans, post, 0.0);
  beta_ += post.Sum();
  K_.AddVecVec(1.0, mean_scaled, extended);
  for (int32_t d = 0; d < dim; ++d) G_[d].AddVec2(inv_var_sum(d), extended);
}

float FmllrDiagGmmAccs::AccumulateForGmm(const DiagGmm &gmm, const VectorBase<float> &data, float weight) {
  Vector<float> posteriors;
  const float loglike = gmm.ComponentPosteriors(data, &posteriors);
  posteriors.Scale(weight);
  AccumulateFromPosteriors(gmm, data, posteriors);
  return loglike * weight;
}

void FmllrDiagGmmAccs::Update(const FmllrOptions &opts, MatrixBase<float> *fmllr_mat, float *objf_impr,
                              float *count) const {
  CheckShape(*fmllr_mat, *this);
  if (LogAbsDet(LinearPart(Matrix<double>(*fmllr_mat))) == kNegInf)
    KALDI_ERR << "FmllrDiagGmmAccs::Update(), you must initialize the fMLLR matrix to a non-singular value "
                 "(so we can report objective function changes); e.g. call SetUnit()";
  float impr = 0.0f;
  if (opts.update_type != "full" && opts.update_type != "diag" && opts.update_type != "offset" &&
      opts.update_type != "none")
    KALDI_ERR << "Unknown fMLLR update type " << opts.update_type
              << ", fmllr-update-type must be one of \"full\"|\"diag\"|\"offset\"|\"none\"";
  if (beta_ < opts.min_count) {
    KALDI_WARN << "Not updating fMLLR since below min-count: count is " << beta_;
  } else if (opts.update_type == "full") {
    impr = ComputeFmllrMatrixDiagGmmFull(*fmllr_mat, *this, opts.num_iters, fmllr_mat);
  } else if (opts.update_type == "diag") {
    impr = ComputeFmllrMatrixDiagGmmDiagonal(*fmllr_mat, *this, fmllr_mat);
  } else if (opts.update_type == "offset") {
    impr = ComputeFmllrMatrixDiagGmmOffset(*fmllr_mat, *this, fmllr_mat);
  }
  if (objf_impr) *objf_impr = impr;
  if (count) *count = static_cast<float>(beta_);
}

float ComputeFmllrMatrixDiagGmmFull(const MatrixBase<float> &in_xform, const AffineXformStats &stats,
                                    int32_t num_iters, MatrixBase<float> *out_xform) {
  return Estimate(in_xform, stats, num_iters, AllEntries, out_xform);
}

float ComputeFmllrMatrixDiagGmmDiagonal(const MatrixBase<float> &in_xform, const AffineXformStats &stats,
                                        MatrixBase<float> *out_xform) {
  return Estimate(in_xform, stats, 1, DiagonalAndOffset, out_xform);
}

float ComputeFmllrMatrixDiagGmmOffset(const MatrixBase<float> &in_xform, const AffineXformStats &stats,
                                      MatrixBase<float> *out_xform) {
  return Estimate(in_xform, stats, 1, OffsetOnly, out_xform);
}

double FmllrAuxFuncDiagGmm(const MatrixBase<double> &xform, const AffineXformStats &stats) {
  const int32_t dim = stats.dim_;
  if (xform.NumRows() != dim || xform.NumCols() != dim + 1)
    KALDI_ERR << "fMLLR transform of size " << xform.NumRows() << "x" << xform.NumCols()
              << " does not fit statistics of dimension " << dim;
  double objf = 0;
  if (stats.beta_ > 0) objf += stats.beta_ * LogAbsDet(LinearPart(xform));
  for (int32_t i = 0; i < dim; ++i) {
    const SpMatrix<double> &G = stats.G_[i];
    for (int32_t j = 0; j <= dim; ++j) {
      objf += stats.K_(i, j) * xform(i, j);
      for (int32_t l = 0; l <= dim; ++l) objf -= 0.5 * xform(i, j) * G(j, l) * xform(i, l);
    }
  }
  return objf;
}

float FmllrAuxFuncDiagGmm(const MatrixBase<float> &xform, const AffineXformStats &stats) {
  return static_cast<float>(FmllrAuxFuncDiagGmm(Matrix<double>(xform), stats));
}

}  // namespace kaldi
