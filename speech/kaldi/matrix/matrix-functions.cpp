#include "kaldi/matrix/matrix-functions.h"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/base/kaldi-math.h"
#include "kaldi/matrix/srfft.h"
#include "matrix/fft-internal.h"

namespace kaldi {
namespace {

// A mixed-radix plan for one length: its factors and e^(-2 pi i j / n).
template <typename Real>
struct MixedRadixPlan {
  explicit MixedRadixPlan(int n) : n(n) {
    int rest = n;
    for (int p : {4, 2, 3, 5}) {
      while (rest % p == 0) {
        factors.push_back(p);
        rest /= p;
      }
    }
    for (int p = 7; rest > 1; p += 2) {
      while (rest % p == 0) {
        factors.push_back(p);
        rest /= p;
      }
    }
    for (int j = 0; j < n; j++) {
      twiddles.push_back(static_cast<Real>(std::cos(2.0 * kPi * j / n)));
      twiddles.push_back(static_cast<Real>(-std::sin(2.0 * kPi * j / n)));
    }
    scratch.resize(2 * static_cast<size_t>(n));
    work.resize(2 * static_cast<size_t>(n));
  }

  int n;
  std::vector<int> factors;
  std::vector<Real> twiddles;
  std::vector<Real> scratch, work;
};

// Recursive decimation in time: out[0..len) = DFT of in[0], in[stride], ...
template <typename Real>
void MixedRadix(const MixedRadixPlan<Real> &plan, const Real *in, int stride, Real *out, int len,
                size_t factor_index, bool forward, Real *tmp) {
  if (len == 1) {
    out[0] = in[0];
    out[1] = in[1];
    return;
  }
  const int p = plan.factors[factor_index];
  const int m = len / p;
  for (int q = 0; q < p; q++)
    MixedRadix(plan, in + 2 * q * stride, stride * p, out + 2 * q * m, m, factor_index + 1, forward, tmp);
  const int step = plan.n / len;  // twiddle index step for this length
  const Real sign = forward ? 1 : -1;
  for (int k = 0; k < m; k++) {
    // Twiddled inputs t[q] = out[q m + k] * w^(q k)
    for (int q = 0; q < p; q++) {
      const Real *v = out + 2 * (q * m + k);
      const size_t idx = static_cast<size_t>(q) * k * step % plan.n;
      const Real wr = plan.twiddles[2 * idx], wi = sign * plan.twiddles[2 * idx + 1];
      tmp[2 * q] = v[0] * wr - v[1] * wi;
      tmp[2 * q + 1] = v[0] * wi + v[1] * wr;
    }
    // Small DFT of size p: out[k + s m] = sum_q t[q] w_p^(q s)
    for (int s = 0; s < p; s++) {
      Real sr = 0, si = 0;
      for (int q = 0; q < p; q++) {
        const size_t idx = static_cast<size_t>(q) * s % p * (plan.n / p);
        const Real wr = plan.twiddles[2 * idx], wi = sign * plan.twiddles[2 * idx + 1];
        sr += tmp[2 * q] * wr - tmp[2 * q + 1] * wi;
        si += tmp[2 * q] * wi + tmp[2 * q + 1] * wr;
      }
      out[2 * (k + s * m)] = sr;
      out[2 * (k + s * m) + 1] = si;
    }
  }
}

// Plans cached per thread and length: split radix for powers of two.
template <typename Real>
struct PlanCache {
  std::map<int, std::unique_ptr<SplitRadixComplexFft<Real>>> split;
  std::map<int, std::unique_ptr<MixedRadixPlan<Real>>> mixed;
  std::map<int, std::vector<Real>> real_twiddles;
};

template <typename Real>
PlanCache<Real> &Cache() {
  thread_local PlanCache<Real> cache;
  return cache;
}

template <typename Real>
void ComplexTransform(Real *x, int n, bool forward) {
  if (n <= 1) return;
  PlanCache<Real> &cache = Cache<Real>();
  if ((n & (n - 1)) == 0) {
    auto &plan = cache.split[n];
    if (!plan) plan.reset(new SplitRadixComplexFft<Real>(n));
    plan->Compute(x, forward);
    return;
  }
  auto &plan = cache.mixed[n];
  if (!plan) plan.reset(new MixedRadixPlan<Real>(n));
  std::vector<Real> &work = plan->work;
  std::copy(x, x + 2 * n, work.begin());
  MixedRadix(*plan, work.data(), 1, x, n, 0, forward, plan->scratch.data());
}

}  // namespace

template <typename Real>
void ComplexFft(VectorBase<Real> *v, bool forward, Vector<Real> *) {
  KALDI_ASSERT(v != nullptr && v->Dim() % 2 == 0);
  ComplexTransform(v->Data(), v->Dim() / 2, forward);
}

template <typename Real>
void RealFft(VectorBase<Real> *v, bool forward) {
  KALDI_ASSERT(v != nullptr);
  const int n = v->Dim();
  if (n == 0) return;
  if (n % 2 != 0) KALDI_ERR << "RealFft: the number of points must be even, got " << n;
  std::vector<Real> &twiddles = Cache<Real>().real_twiddles[n];
  if (twiddles.empty()) twiddles = internal::RealFftTwiddles<Real>(n);
  if (forward) {
    ComplexTransform(v->Data(), n / 2, true);
    internal::RealFftUnpack(v->Data(), n, twiddles.data());
  } else {
    internal::RealFftPack(v->Data(), n, twiddles.data());
    ComplexTransform(v->Data(), n / 2, false);
  }
}

template <typename Real>
void ComputeDctMatrix(Matrix<Real> *M) {
  const MatrixIndexT K = M->NumRows(), N = M->NumCols();
  KALDI_ASSERT(K > 0 && N > 0);
  const double first = std::sqrt(1.0 / N), rest = std::sqrt(2.0 / N);
  for (MatrixIndexT j = 0; j < N; j++) (*M)(0, j) = static_cast<Real>(first);
  for (MatrixIndexT k = 1; k < K; k++)
    for (MatrixIndexT n = 0; n < N; n++) (*M)(k, n) = static_cast<Real>(rest * std::cos(kPi / N * (n + 0.5) * k));
}

template KALDI_API void ComputeDctMatrix(Matrix<float> *);
template KALDI_API void ComputeDctMatrix(Matrix<double> *);
template KALDI_API void ComplexFft(VectorBase<float> *, bool, Vector<float> *);
template KALDI_API void ComplexFft(VectorBase<double> *, bool, Vector<double> *);
template KALDI_API void RealFft(VectorBase<float> *, bool);
template KALDI_API void RealFft(VectorBase<double> *, bool);

}  // namespace kaldi
