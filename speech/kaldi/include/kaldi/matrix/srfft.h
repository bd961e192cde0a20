// Fast Fourier transforms for power-of-two lengths, planned once per size.
//
// SplitRadixComplexFft<Real>(N) transforms N complex points (interleaved
// re, im) in place; forward uses e^(-2 pi i k n / N); neither direction
// scales. SplitRadixRealFft<Real>(N) transforms N real points in place to
// the packed half spectrum [Re X0, Re X(N/2), Re X1, Im X1, ...]; the
// backward call takes that layout and returns N times the signal.
#ifndef KALDI_MATRIX_SRFFT_H_
#define KALDI_MATRIX_SRFFT_H_

#include <cstdint>
#include <vector>

#include "kaldi/matrix/matrix-common.h"

namespace kaldi {

template <typename Real>
class KALDI_API SplitRadixComplexFft {
 public:
  // N must be a power of two of at least 2: otherwise "SplitRadixComplexFft
  // called with invalid number of points N".
  explicit SplitRadixComplexFft(MatrixIndexT N);
  SplitRadixComplexFft(const SplitRadixComplexFft &other) = default;

  MatrixIndexT N() const { return N_; }
  // x holds N interleaved complex values.
  void Compute(Real *x, bool forward) const;
  // The same, with the caller's buffer as scratch (kept for Kaldi's callers).
  void Compute(Real *x, bool forward, std::vector<Real> *temp_buffer) const;
  // Separate real and imaginary arrays of N values each.
  void Compute(Real *xr, Real *xi, bool forward) const;

 private:
  MatrixIndexT N_;
  int log_n_;
  std::vector<uint32_t> bit_reverse_;  // pairs (i, j) with i < j to swap
  std::vector<Real> twiddles_;         // per stage, cos and -sin interleaved
};

template <typename Real>
class KALDI_API SplitRadixRealFft {
 public:
  // N must be a power of two of at least 4 (the complex half is N/2).
  explicit SplitRadixRealFft(MatrixIndexT N);
  SplitRadixRealFft(const SplitRadixRealFft &other) = default;

  MatrixIndexT N() const { return N_; }
  void Compute(Real *x, bool forward) const;
  void Compute(Real *x, bool forward, std::vector<Real> *temp_buffer) const;

 private:
  MatrixIndexT N_;
  SplitRadixComplexFft<Real> half_;
  std::vector<Real> post_twiddles_;  // cos, sin of 2 pi k / N for k < N/4
};

}  // namespace kaldi

#endif  // KALDI_MATRIX_SRFFT_H_
