#include "kaldi/matrix/matrix-functions.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/base/kaldi-math.h"
#include "kaldi/matrix/srfft.h"
#include "matrix/fft-clones.h"
#include "matrix/fft-internal.h"

namespace kaldi {
namespace {

// A mixed-radix plan for one length: Stockham autosort passes, one per
// factor, each with its own twiddles e^(-2 pi i k r / (Ns R)).
template <typename Real>
struct MixedRadixPlan {
  struct Pass {
    int radix;
    int ns;  // length of the sub-transforms it combines
    // The twiddles e^(-2 pi i k r / (ns radix)) of the forward transform
    // and their conjugates for the backward one: the real parts, per
    // r = 1 .. radix-1 the ns values of k side by side, then the
    // imaginary parts in the same order.
    std::vector<Real> forward, backward;
  };

  explicit MixedRadixPlan(int n) : n(n) {
    int rest = n;
    std::vector<int> factors;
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
    int ns = 1;
    for (int radix : factors) {
      Pass pass{radix, ns, {}, {}};
      const size_t count = static_cast<size_t>(ns) * (radix - 1);
      pass.forward.resize(2 * count);
      pass.backward.resize(2 * count);
      for (int r = 1; r < radix; r++)
        for (int k = 0; k < ns; k++) {
          const double angle = -2.0 * kPi * k * r / (static_cast<double>(ns) * radix);
          const size_t at = static_cast<size_t>(r - 1) * ns + k;
          pass.forward[at] = pass.backward[at] = static_cast<Real>(std::cos(angle));
          pass.forward[count + at] = static_cast<Real>(std::sin(angle));
          pass.backward[count + at] = -static_cast<Real>(std::sin(angle));
        }
      passes.push_back(std::move(pass));
      ns *= radix;
    }
    work.resize(2 * static_cast<size_t>(n));
  }

  int n;
  std::vector<Pass> passes;
  std::vector<Real> work;
};

// In-place DFT of `radix` complex values v (interleaved); sign -1 forward.
template <typename Real>
KALDI_FFT_INLINE void SmallDft(Real *v, int radix, Real sign) {
  switch (radix) {
    case 2: {
      const Real r0 = v[0], i0 = v[1];
      v[0] = r0 + v[2];
      v[1] = i0 + v[3];
      v[2] = r0 - v[2];
      v[3] = i0 - v[3];
      return;
    }
    case 3: {
      const Real c = -0.5, s = static_cast<Real>(0.86602540378443864676) * sign;
      const Real sr = v[2] + v[4], si = v[3] + v[5];
      const Real dr = v[2] - v[4], di = v[3] - v[5];
      const Real mr = v[0] + c * sr, mi = v[1] + c * si;
      v[0] += sr;
      v[1] += si;
      // (mr, mi) + i s (dr, di) and minus
      v[2] = mr - s * di;
      v[3] = mi + s * dr;
      v[4] = mr + s * di;
      v[5] = mi - s * dr;
      return;
    }
    case 4: {
      const Real ar = v[0] + v[4], ai = v[1] + v[5];
      const Real br = v[0] - v[4], bi = v[1] - v[5];
      const Real cr = v[2] + v[6], ci = v[3] + v[7];
      const Real dr = v[2] - v[6], di = v[3] - v[7];
      // multiply d by sign * i: forward -i
      const Real er = -sign * di, ei = sign * dr;
      v[0] = ar + cr;
      v[1] = ai + ci;
      v[4] = ar - cr;
      v[5] = ai - ci;
      v[2] = br + er;
      v[3] = bi + ei;
      v[6] = br - er;
      v[7] = bi - ei;
      return;
    }
    case 5: {
      const Real c1 = static_cast<Real>(0.30901699437494742410), c2 = static_cast<Real>(-0.80901699437494742410);
      const Real s1 = static_cast<Real>(0.95105651629515357212) * sign;
      const Real s2 = static_cast<Real>(0.58778525229247312917) * sign;
      const Real ar = v[2] + v[8], ai = v[3] + v[9], br = v[2] - v[8], bi = v[3] - v[9];
      const Real cr = v[4] + v[6], ci = v[5] + v[7], dr = v[4] - v[6], di = v[5] - v[7];
      const Real m1r = v[0] + c1 * ar + c2 * cr, m1i = v[1] + c1 * ai + c2 * ci;
      const Real m2r = v[0] + c2 * ar + c1 * cr, m2i = v[1] + c2 * ai + c1 * ci;
      const Real n1r = s1 * br + s2 * dr, n1i = s1 * bi + s2 * di;
      const Real n2r = s2 * br - s1 * dr, n2i = s2 * bi - s1 * di;
      v[0] += ar + cr;
      v[1] += ai + ci;
      // X1 = m1 + i n1, X4 = m1 - i n1, X2 = m2 + i n2, X3 = m2 - i n2
      v[2] = m1r - n1i;
      v[3] = m1i + n1r;
      v[8] = m1r + n1i;
      v[9] = m1i - n1r;
      v[4] = m2r - n2i;
      v[5] = m2i + n2r;
      v[6] = m2r + n2i;
      v[7] = m2i - n2r;
      return;
    }
    default: {
      std::vector<Real> in(v, v + 2 * radix);
      for (int k = 0; k < radix; k++) {
        double sr = 0, si = 0;
        for (int j = 0; j < radix; j++) {
          const double angle = sign * 2.0 * kPi * ((static_cast<long>(j) * k) % radix) / radix;
          sr += in[2 * j] * std::cos(angle) - in[2 * j + 1] * std::sin(angle);
          si += in[2 * j] * std::sin(angle) + in[2 * j + 1] * std::cos(angle);
        }
        v[2 * k] = static_cast<Real>(sr);
        v[2 * k + 1] = static_cast<Real>(si);
      }
    }
  }
}

// One Stockham pass of radix R combining sub-transforms of length ns, in
// the direction given by the sign (-1 forward). R = 0 means the radix is
// only known at run time. The inner loop runs over k, whose values and
// twiddles lie side by side, so that the compiler can vectorise it.
template <int R, int Sign, typename Real>
KALDI_FFT_INLINE void StockhamPass(const typename MixedRadixPlan<Real>::Pass &pass, int n, const Real *__restrict src,
                  Real *__restrict dst) {
  const int radix = R > 0 ? R : pass.radix, ns = pass.ns, stride = n / radix;
  const Real sign = Sign;
  const Real *twr = (Sign < 0 ? pass.forward : pass.backward).data();
  const Real *twi = twr + static_cast<size_t>(ns) * (radix - 1);
  const int blocks = stride / ns;
  if (R == 0) {
    std::vector<Real> vals(2 * static_cast<size_t>(radix));
    for (int b = 0; b < blocks; b++)
      for (int k = 0; k < ns; k++) {
        const Real *in = src + 2 * (b * ns + k);
        for (int r = 0; r < radix; r++) {
          const Real xr = in[2 * r * stride], xi = in[2 * r * stride + 1];
          const Real wr = r == 0 ? 1 : twr[(r - 1) * ns + k], wi = r == 0 ? 0 : twi[(r - 1) * ns + k];
          vals[2 * r] = xr * wr - xi * wi;
          vals[2 * r + 1] = xr * wi + xi * wr;
        }
        SmallDft(vals.data(), radix, sign);
        Real *out = dst + 2 * (b * ns * radix + k);
        for (int r = 0; r < radix; r++) {
          out[2 * r * ns] = vals[2 * r];
          out[2 * r * ns + 1] = vals[2 * r + 1];
        }
      }
    return;
  }
  constexpr int kR = R > 0 ? R : 1;
  for (int b = 0; b < blocks; b++) {
    const Real *in = src + 2 * b * ns;
    Real *out = dst + 2 * b * ns * kR;
    for (int k = 0; k < ns; k++) {
      Real v[2 * kR];
      v[0] = in[2 * k];
      v[1] = in[2 * k + 1];
      for (int r = 1; r < kR; r++) {
        const Real xr = in[2 * (r * stride + k)], xi = in[2 * (r * stride + k) + 1];
        const Real wr = twr[(r - 1) * ns + k], wi = twi[(r - 1) * ns + k];
        v[2 * r] = xr * wr - xi * wi;
        v[2 * r + 1] = xr * wi + xi * wr;
      }
      SmallDft(v, kR, sign);
      for (int r = 0; r < kR; r++) {
        out[2 * (r * ns + k)] = v[2 * r];
        out[2 * (r * ns + k) + 1] = v[2 * r + 1];
      }
    }
  }
}

template <int Sign, typename Real>
KALDI_FFT_INLINE void RunPass(const typename MixedRadixPlan<Real>::Pass &pass, int n, const Real *src, Real *dst) {
  switch (pass.radix) {
    case 2: StockhamPass<2, Sign, Real>(pass, n, src, dst); break;
    case 3: StockhamPass<3, Sign, Real>(pass, n, src, dst); break;
    case 4: StockhamPass<4, Sign, Real>(pass, n, src, dst); break;
    case 5: StockhamPass<5, Sign, Real>(pass, n, src, dst); break;
    default: StockhamPass<0, Sign, Real>(pass, n, src, dst); break;
  }
}

template <typename Real>
KALDI_FFT_INLINE void MixedRadix(MixedRadixPlan<Real> *plan, Real *x, bool forward) {
  const int n = plan->n;
  Real *src = x, *dst = plan->work.data();
  for (const auto &pass : plan->passes) {
    if (forward) RunPass<-1>(pass, n, src, dst);
    else RunPass<1>(pass, n, src, dst);
    std::swap(src, dst);
  }
  if (src != x) std::copy(src, src + 2 * n, x);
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
KALDI_FFT_INLINE void ComplexTransform(Real *x, int n, bool forward) {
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
  MixedRadix(plan.get(), x, forward);
}

// In place: the half spectrum of n real points, or (backward) n times the
// signal of one.
template <typename Real>
KALDI_FFT_INLINE void RealTransform(Real *x, int n, bool forward) {
  std::vector<Real> &twiddles = Cache<Real>().real_twiddles[n];
  if (twiddles.empty()) twiddles = internal::RealFftTwiddles<Real>(n);
  if (forward) {
    ComplexTransform(x, n / 2, true);
    internal::RealFftUnpack(x, n, twiddles.data());
  } else {
    internal::RealFftPack(x, n, twiddles.data());
    ComplexTransform(x, n / 2, false);
  }
}

// The entry points built for each vector unit, one per type (a function
// built several times takes no overloads).
KALDI_FFT_CLONES void ComplexTransformFloat(float *x, int n, bool forward) { ComplexTransform(x, n, forward); }
KALDI_FFT_CLONES void ComplexTransformDouble(double *x, int n, bool forward) { ComplexTransform(x, n, forward); }
KALDI_FFT_CLONES void RealTransformFloat(float *x, int n, bool forward) { RealTransform(x, n, forward); }
KALDI_FFT_CLONES void RealTransformDouble(double *x, int n, bool forward) { RealTransform(x, n, forward); }

void TransformComplex(float *x, int n, bool forward) { ComplexTransformFloat(x, n, forward); }
void TransformComplex(double *x, int n, bool forward) { ComplexTransformDouble(x, n, forward); }
void TransformReal(float *x, int n, bool forward) { RealTransformFloat(x, n, forward); }
void TransformReal(double *x, int n, bool forward) { RealTransformDouble(x, n, forward); }

}  // namespace

template <typename Real>
void ComplexFft(VectorBase<Real> *v, bool forward, Vector<Real> *) {
  KALDI_ASSERT(v != nullptr && v->Dim() % 2 == 0);
  TransformComplex(v->Data(), v->Dim() / 2, forward);
}

template <typename Real>
void RealFft(VectorBase<Real> *v, bool forward) {
  KALDI_ASSERT(v != nullptr);
  const int n = v->Dim();
  if (n == 0) return;
  if (n % 2 != 0) KALDI_ERR << "RealFft: the number of points must be even, got " << n;
  TransformReal(v->Data(), n, forward);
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
