/*
 * Computes in-place Fourier transforms of power-of-two length over interleaved real and imaginary
 * values. The complex class prepares a list of index swaps and a twiddle table once; Compute then
 * applies the swaps, a combined first step of 4-point transforms and the remaining radix-2 stages.
 * The real class runs a complex transform of half the length and converts between its result and
 * the half spectrum. Nothing is scaled in the complex transform, so forward followed by backward
 * gives N times the input.
 */
#include "kaldi/matrix/srfft.h"

#include <cmath>

#include "kaldi/base/kaldi-error.h"
#include "matrix/instantiation.h"
#include "kaldi/base/kaldi-math.h"
#include "matrix/fft-clones.h"
#include "matrix/fft-internal.h"

namespace kaldi {
namespace {

// The smallest exponent whose power of two reaches n, which is exact for the powers of two passed
// in: 8 gives 3.
int Log2(MatrixIndexT n) {
  int log_n = 0;
  while ((MatrixIndexT{1} << log_n) < n) log_n++;
  return log_n;
}

// Radix-2 butterflies of one stage over interleaved data; `tw` holds the
// stage's half-length twiddles (cos, -sin for forward).
template <typename Real>
KALDI_FFT_INLINE void Stage(Real *x, MatrixIndexT n, MatrixIndexT half, const Real *tw, bool forward) {
  const MatrixIndexT span = 2 * half;
  // Each block of `span` points joins two finished transforms of `half` points, `a` and `b`, into
  // one.
  for (MatrixIndexT start = 0; start < n; start += span) {
    Real *a = x + 2 * start, *b = x + 2 * (start + half);
    for (MatrixIndexT j = 0; j < half; j++) {
      // The backward transform uses the conjugate twiddles, so one table serves both directions.
      const Real wr = tw[2 * j], wi = forward ? tw[2 * j + 1] : -tw[2 * j + 1];
      const Real br = b[2 * j], bi = b[2 * j + 1];
      const Real tr = br * wr - bi * wi, ti = br * wi + bi * wr;
      // Both inputs are held in locals before the writes below, which allows the stage to work in
      // place.
      const Real ar = a[2 * j], ai = a[2 * j + 1];
      a[2 * j] = ar + tr;
      a[2 * j + 1] = ai + ti;
      b[2 * j] = ar - tr;
      b[2 * j + 1] = ai - ti;
    }
  }
}

// The first two stages at once: 4-point transforms with trivial twiddles.
template <typename Real>
KALDI_FFT_INLINE void FirstRadix4(Real *x, MatrixIndexT n, bool forward) {
  // Expects bit-reversed order: the samples 1, 2, 3, 4 arrive as 1, 3, 2, 4. Then r0 = 4 and r2 =
  // 6 give outputs 10 and -2 for indices 0 and 2, and index 1 becomes -2 + 2i in the forward
  // direction.
  for (MatrixIndexT s = 0; s < n; s += 4) {
    Real *p = x + 2 * s;
    const Real r0 = p[0] + p[2], i0 = p[1] + p[3];
    const Real r1 = p[0] - p[2], i1 = p[1] - p[3];
    const Real r2 = p[4] + p[6], i2 = p[5] + p[7];
    const Real r3 = p[4] - p[6], i3 = p[5] - p[7];
    p[0] = r0 + r2;
    p[1] = i0 + i2;
    p[4] = r0 - r2;
    p[5] = i0 - i2;
    // (r3 + i i3) * (-i) forward, * (+i) backward
    const Real tr = forward ? i3 : -i3, ti = forward ? -r3 : r3;
    p[2] = r1 + tr;
    p[3] = i1 + ti;
    p[6] = r1 - tr;
    p[7] = i1 - ti;
  }
}

// The transform of n points (a power of two of at least 2) in place: the
// pairs of `swaps` exchanged, then the stages with their twiddles.
template <typename Real>
KALDI_FFT_INLINE void Transform(Real *x, MatrixIndexT n, const std::vector<uint32_t> &swaps, const Real *tw,
                                bool forward) {
  // The list is flat, with two entries per exchange.
  for (size_t k = 0; k < swaps.size(); k += 2) {
    // Both values read before either is written: two moves of a pair each.
    Real *a = x + 2 * swaps[k], *b = x + 2 * swaps[k + 1];
    const Real ar = a[0], ai = a[1], br = b[0], bi = b[1];
    a[0] = br;
    a[1] = bi;
    b[0] = ar;
    b[1] = ai;
  }
  MatrixIndexT half = 1;
  if (n >= 4) {
    FirstRadix4(x, n, forward);
    // Skips the tables of the stages with half = 1 and half = 2, which hold 1 and 2 complex
    // twiddles, 6 values in all. With n = 2 this branch is not taken and one plain stage does the
    // work.
    tw += 2 * (1 + 2);
    half = 4;
  }
  for (; half < n; half *= 2) {
    Stage(x, n, half, tw, forward);
    // Moves on to the next stage's table; this depends on the constructor storing the stages in
    // the order of growing `half`.
    tw += 2 * half;
  }
}

// The entry points built for each vector unit, one per type (a function
// built several times takes no overloads).
KALDI_FFT_CLONES void TransformFloat(float *x, MatrixIndexT n, const std::vector<uint32_t> &swaps, const float *tw,
                                     bool forward) {
  Transform(x, n, swaps, tw, forward);
}
KALDI_FFT_CLONES void TransformDouble(double *x, MatrixIndexT n, const std::vector<uint32_t> &swaps, const double *tw,
                                      bool forward) {
  Transform(x, n, swaps, tw, forward);
}
KALDI_FFT_CLONES void UnpackFloat(float *x, int n, const float *tw) { internal::RealFftUnpack(x, n, tw); }
KALDI_FFT_CLONES void UnpackDouble(double *x, int n, const double *tw) { internal::RealFftUnpack(x, n, tw); }
KALDI_FFT_CLONES void PackFloat(float *x, int n, const float *tw) { internal::RealFftPack(x, n, tw); }
KALDI_FFT_CLONES void PackDouble(double *x, int n, const double *tw) { internal::RealFftPack(x, n, tw); }

// These overloads let the class templates reach the separately named float and double functions by
// argument type.
void TransformOf(float *x, MatrixIndexT n, const std::vector<uint32_t> &swaps, const float *tw, bool forward) {
  TransformFloat(x, n, swaps, tw, forward);
}
void TransformOf(double *x, MatrixIndexT n, const std::vector<uint32_t> &swaps, const double *tw, bool forward) {
  TransformDouble(x, n, swaps, tw, forward);
}
void UnpackOf(float *x, int n, const float *tw) { UnpackFloat(x, n, tw); }
void UnpackOf(double *x, int n, const double *tw) { UnpackDouble(x, n, tw); }
void PackOf(float *x, int n, const float *tw) { PackFloat(x, n, tw); }
void PackOf(double *x, int n, const double *tw) { PackDouble(x, n, tw); }

}  // namespace

template <typename Real>
SplitRadixComplexFft<Real>::SplitRadixComplexFft(MatrixIndexT N) : N_(N), log_n_(0) {
  // Zero passes the bit test, so the second condition is what rejects it, along with 1.
  if ((N & (N - 1)) != 0 || N <= 1)
    KALDI_ERR << "SplitRadixComplexFft called with invalid number of points " << N;
  log_n_ = Log2(N);
  for (MatrixIndexT i = 0; i < N; i++) {
    // j is i with its log_n_ bits mirrored: for N = 8, 1 (001) pairs with 4 (100) and 3 (011) with
    // 6 (110).
    MatrixIndexT j = 0;
    for (int b = 0; b < log_n_; b++)
      if (i & (MatrixIndexT{1} << b)) j |= MatrixIndexT{1} << (log_n_ - 1 - b);
    // Stores each pair once, since a second exchange would undo the first. Indices that mirror
    // onto themselves, such as 2 and 5 for N = 8, need no move.
    if (i < j) {
      bit_reverse_.push_back(static_cast<uint32_t>(i));
      bit_reverse_.push_back(static_cast<uint32_t>(j));
    }
  }
  // Stages follow each other with 1, 2, 4, ... complex entries, N - 1 in total. For half = 4 the
  // angles are 0, pi/4, pi/2 and 3 pi/4. Each is computed directly in double, so rounding errors
  // do not build up along the table.
  for (MatrixIndexT half = 1; half < N; half *= 2)
    for (MatrixIndexT j = 0; j < half; j++) {
      const double angle = kPi * j / half;
      twiddles_.push_back(static_cast<Real>(std::cos(angle)));
      twiddles_.push_back(static_cast<Real>(-std::sin(angle)));
    }
}

template <typename Real>
void SplitRadixComplexFft<Real>::Compute(Real *x, bool forward) const {
  TransformOf(x, N_, bit_reverse_, twiddles_.data(), forward);
}

// Same result as the two-argument form, which works in place and needs no scratch buffer.
template <typename Real>
void SplitRadixComplexFft<Real>::Compute(Real *x, bool forward, std::vector<Real> *) const {
  Compute(x, forward);
}

template <typename Real>
void SplitRadixComplexFft<Real>::Compute(Real *xr, Real *xi, bool forward) const {
  // The stages need interleaved data, so separate arrays are joined in a temporary and split again
  // afterwards.
  std::vector<Real> joined(2 * static_cast<size_t>(N_));
  for (MatrixIndexT i = 0; i < N_; i++) {
    joined[2 * i] = xr[i];
    joined[2 * i + 1] = xi[i];
  }
  Compute(joined.data(), forward);
  for (MatrixIndexT i = 0; i < N_; i++) {
    xr[i] = joined[2 * i];
    xi[i] = joined[2 * i + 1];
  }
}

// The half-length transform rejects sizes below 2, so N must be at least 4.
template <typename Real>
SplitRadixRealFft<Real>::SplitRadixRealFft(MatrixIndexT N)
    : N_(N), half_(N / 2), post_twiddles_(internal::RealFftTwiddles<Real>(N)) {}

template <typename Real>
void SplitRadixRealFft<Real>::Compute(Real *x, bool forward) const {
  // The complex transform sees the N real values as N / 2 pairs, even samples as real parts and
  // odd ones as imaginary parts. Unpacking must come after it; backward runs the inverse steps in
  // the opposite order.
  if (forward) {
    half_.Compute(x, true);
    UnpackOf(x, N_, post_twiddles_.data());
  } else {
    PackOf(x, N_, post_twiddles_.data());
    half_.Compute(x, false);
  }
}

template <typename Real>
void SplitRadixRealFft<Real>::Compute(Real *x, bool forward, std::vector<Real> *) const {
  Compute(x, forward);
}

template class KALDI_INSTANTIATION SplitRadixComplexFft<float>;
template class KALDI_INSTANTIATION SplitRadixComplexFft<double>;
template class KALDI_INSTANTIATION SplitRadixRealFft<float>;
template class KALDI_INSTANTIATION SplitRadixRealFft<double>;

}  // namespace kaldi
