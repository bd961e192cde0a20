// Fourier transforms of any even length on vectors.
#ifndef KALDI_MATRIX_MATRIX_FUNCTIONS_H_
#define KALDI_MATRIX_MATRIX_FUNCTIONS_H_

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"

namespace kaldi {

// In-place complex transform of Dim()/2 interleaved points, any length
// (mixed radix, plans cached per length and thread); unscaled both ways.
// `tmp_work` is accepted for Kaldi's callers and may be null.
template <typename Real>
KALDI_API void ComplexFft(VectorBase<Real> *v, bool forward, Vector<Real> *tmp_work = nullptr);

// In-place real transform of an even number of points to the packed half
// spectrum [Re X0, Re X(N/2), Re X1, Im X1, ...]; backward returns N times
// the signal.
template <typename Real>
KALDI_API void RealFft(VectorBase<Real> *v, bool forward);

// The DCT-II matrix with orthonormal scaling: row 0 is sqrt(1/N), row k
// sqrt(2/N) cos(pi/N (n + 0.5) k), N the number of columns.
template <typename Real>
KALDI_API void ComputeDctMatrix(Matrix<Real> *M);

}  // namespace kaldi

#endif  // KALDI_MATRIX_MATRIX_FUNCTIONS_H_
