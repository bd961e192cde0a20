// Internal: the step between an N-point real transform and the N/2-point
// complex transform that does its work.
#ifndef KALDI_MATRIX_FFT_INTERNAL_H_
#define KALDI_MATRIX_FFT_INTERNAL_H_

#include <cmath>
#include <vector>

#include "kaldi/base/kaldi-math.h"
#include "matrix/fft-clones.h"

namespace kaldi {
namespace internal {

// cos and sin of 2 pi k / n for k = 0 .. n/4, interleaved.
template <typename Real>
std::vector<Real> RealFftTwiddles(int n) {
  std::vector<Real> table;
  for (int k = 0; k <= n / 4; k++) {
    table.push_back(static_cast<Real>(std::cos(2.0 * kPi * k / n)));
    table.push_back(static_cast<Real>(std::sin(2.0 * kPi * k / n)));
  }
  return table;
}

// Bins k and m - k of the packed half spectrum from the values z_k, z_m-k
// of the complex transform there, in place (zk may be zmk: the middle bin).
template <typename Real>
KALDI_FFT_INLINE void UnpackBins(Real *zk, Real *zmk, Real c, Real s) {
  // From the sum and difference of the two values; the halving comes last
  // (exact, so the results are those of halving first).
  const Real half = static_cast<Real>(0.5);
  const Real ar = zk[0], ai = zk[1], br = zmk[0], bi = -zmk[1];
  const Real sr = ar + br, si = ai + bi, dr = ar - br, di = ai - bi;
  // 2 t = (c - i s) (-i) (a - b)
  const Real tr = c * di - s * dr, ti = -(c * dr) - s * di;
  zk[0] = (sr + tr) * half;
  zk[1] = (si + ti) * half;
  zmk[0] = (sr - tr) * half;
  zmk[1] = -((si - ti) * half);
}

// Swaps the complex values low[j] and high[-j] for j < count (the two
// ranges apart): reverses 2 count values in place.
template <typename Real>
KALDI_FFT_INLINE void ReverseBins(Real *__restrict low, Real *__restrict high, int count) {
  for (int j = 0; j < count; j++) {
    const Real re = low[2 * j], im = low[2 * j + 1];
    low[2 * j] = high[-2 * j];
    low[2 * j + 1] = high[-2 * j + 1];
    high[-2 * j] = re;
    high[-2 * j + 1] = im;
  }
}

// UnpackBins over low[j], high[j] with twiddles tw[j], j < count, the two
// ranges apart: a loop the compiler vectorises.
template <typename Real>
KALDI_FFT_INLINE void UnpackRanges(Real *__restrict low, Real *__restrict high, const Real *__restrict tw, int count) {
  for (int j = 0; j < count; j++) UnpackBins(low + 2 * j, high + 2 * j, tw[2 * j], tw[2 * j + 1]);
}

// x: the n/2-point complex transform of the signal read as complex pairs;
// rewritten into the packed half spectrum of the signal.
template <typename Real>
KALDI_FFT_INLINE void RealFftUnpack(Real *x, int n, const Real *twiddles) {
  const int m = n / 2;
  const Real re0 = x[0], im0 = x[1];
  x[0] = re0 + im0;
  x[1] = re0 - im0;
  // Bins k = 1 .. pairs below the middle, each with its partner m - k: the
  // partners' range is turned round so that both run forwards, then back.
  const int pairs = (m - 1) / 2;
  if (pairs > 0) {
    Real *low = x + 2, *high = x + 2 * (m - pairs);
    ReverseBins(high, high + 2 * (pairs - 1), pairs / 2);
    UnpackRanges(low, high, twiddles + 2, pairs);
    ReverseBins(high, high + 2 * (pairs - 1), pairs / 2);
  }
  if (m >= 2 && m % 2 == 0) UnpackBins(x + m, x + m, twiddles[m], twiddles[m + 1]);
}

// The inverse of RealFftUnpack, doubled: after it an unscaled backward
// complex transform of n/2 points yields n times the signal.
template <typename Real>
KALDI_FFT_INLINE void RealFftPack(Real *x, int n, const Real *twiddles) {
  const int m = n / 2;
  const Real x0 = x[0], xm = x[1];
  x[0] = x0 + xm;
  x[1] = x0 - xm;
  for (int k = 1; k <= m - k; k++) {
    Real *zk = x + 2 * k, *zmk = x + 2 * (m - k);
    const Real ar = zk[0], ai = zk[1], br = zmk[0], bi = -zmk[1];
    const Real pr = ar + br, pi = ai + bi;
    const Real dr = ar - br, di = ai - bi;
    const Real c = twiddles[2 * k], s = twiddles[2 * k + 1];
    // w = (c + i s) d, q = i w
    const Real wr = c * dr - s * di, wi = c * di + s * dr;
    const Real qr = -wi, qi = wr;
    zk[0] = pr + qr;
    zk[1] = pi + qi;
    zmk[0] = pr - qr;
    zmk[1] = -(pi - qi);
  }
}

}  // namespace internal
}  // namespace kaldi

#endif  // KALDI_MATRIX_FFT_INTERNAL_H_
