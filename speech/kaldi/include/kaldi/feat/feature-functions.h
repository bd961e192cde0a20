// Power spectra, delta features and cepstral mean and variance
// normalisation.
#ifndef KALDI_FEAT_FEATURE_FUNCTIONS_H_
#define KALDI_FEAT_FEATURE_FUNCTIONS_H_

#include <cstdint>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"

namespace kaldi {

// Turns a packed real FFT of n points into the power spectrum in place:
// [0] = Re0^2, [n/2] = Re(n/2)^2, [k] = re_k^2 + im_k^2 for 0 < k < n/2.
// Elements past n/2 are left as they are.
KALDI_API void ComputePowerSpectrum(VectorBase<float> *complex_fft);

struct KALDI_API DeltaFeaturesOptions {
  int32_t order = 2;   // highest derivative
  int32_t window = 2;  // half-width of each derivative's regression window
};

// Stacks a frame with its deltas up to `order`, each a regression over
// +-window frames of the previous order, frames beyond the ends clamped.
class KALDI_API DeltaFeatures {
 public:
  explicit DeltaFeatures(const DeltaFeaturesOptions &opts);
  // output_frame (dim * (order + 1)) for row `frame` of input_feats.
  void Process(const MatrixBase<float> &input_feats, int32_t frame, VectorBase<float> *output_frame) const;

 private:
  DeltaFeaturesOptions opts_;
  std::vector<Vector<float>> scales_;  // scales_[i]: the filter of order i
};

KALDI_API void ComputeDeltas(const DeltaFeaturesOptions &delta_opts, const MatrixBase<float> &input_features,
                             Matrix<float> *output_features);

// CMVN statistics: a 2 x (dim + 1) double matrix, row 0 the sums and the
// count in the last column, row 1 the sums of squares.
KALDI_API void InitCmvnStats(int32_t dim, Matrix<double> *stats);
KALDI_API void AccCmvnStats(const VectorBase<float> &feat, float weight, MatrixBase<double> *stats);
// All rows, each weighted by weights(i) when weights is given.
KALDI_API void AccCmvnStats(const MatrixBase<float> &feats, const VectorBase<float> *weights,
                            MatrixBase<double> *stats);
// x := offset + x * scale per dimension, with offset = -mean * scale and
// scale = 1/stddev (1 without variance normalisation). A count below 1 is
// an error; a variance below 1e-20 is floored there with a warning.
KALDI_API void ApplyCmvn(const MatrixBase<double> &stats, bool var_norm, MatrixBase<float> *feats);

}  // namespace kaldi

#endif  // KALDI_FEAT_FEATURE_FUNCTIONS_H_
