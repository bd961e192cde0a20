/*
 * Holds feature post-processing: power spectra, time derivatives and cepstral mean and variance
 * normalisation. DeltaFeatures builds its filters once and Process applies them to one frame,
 * which ComputeDeltas repeats over a matrix. Normalisation passes through a stats matrix that is
 * sized by InitCmvnStats, filled by AccCmvnStats and used by ApplyCmvn. Its row 0 holds weighted
 * sums with the total weight in the last column, and row 1 holds weighted squares.
 */
#include "kaldi/feat/feature-functions.h"

#include <cmath>

#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {

constexpr double kCmvnVarianceFloor = 1.0e-20;

}  // namespace

// Works in place on a packed real FFT: the two purely real end terms in x[0] and x[1], then real
// and imaginary pairs. The first dim / 2 + 1 entries become the spectrum; the rest keep old FFT
// values.
void ComputePowerSpectrum(VectorBase<float> *waveform) {
  const int32_t dim = waveform->Dim();
  const int32_t half_dim = dim / 2;
  float *x = waveform->Data();
  // Saved first because the loop overwrites x[1] in its first step. Later steps read at 2 * i and
  // above, ahead of what they write.
  const float first_energy = x[0] * x[0], last_energy = x[1] * x[1];
  for (int32_t i = 1; i < half_dim; i++) x[i] = x[2 * i] * x[2 * i] + x[2 * i + 1] * x[2 * i + 1];
  x[0] = first_energy;
  x[half_dim] = last_energy;
}

DeltaFeatures::DeltaFeatures(const DeltaFeaturesOptions &opts) : opts_(opts) {
  KALDI_ASSERT(opts.order >= 0 && opts.order < 1000);
  scales_.resize(opts.order + 1);
  scales_[0].Resize(1);
  scales_[0](0) = 1.0f;
  for (int32_t i = 1; i <= opts.order; i++) {
    const Vector<float> &prev = scales_[i - 1];
    Vector<float> &cur = scales_[i];
    const int32_t window = opts.window;
    KALDI_ASSERT(window > 0);
    const int32_t prev_offset = (prev.Dim() - 1) / 2, cur_offset = prev_offset + window;
    cur.Resize(prev.Dim() + 2 * window);
    double normalizer = 0.0;
    for (int32_t j = -window; j <= window; j++) {
      normalizer += j * j;
      for (int32_t k = -prev_offset; k <= prev_offset; k++)
        cur(j + k + cur_offset) += static_cast<float>(j) * prev(k + prev_offset);
    }
    cur.Scale(static_cast<float>(1.0 / normalizer));
  }
}

// Writes the orders as consecutive blocks of feat_dim values, the plain features first. Frames
// beyond either end are replaced by the first or last one, so with window 2 the order 1 filter at
// frame 0 reads frame 0 three times.
void DeltaFeatures::Process(const MatrixBase<float> &input_feats, int32_t frame,
                            VectorBase<float> *output_frame) const {
  const int32_t num_frames = input_feats.NumRows(), feat_dim = input_feats.NumCols();
  KALDI_ASSERT(frame >= 0 && frame < num_frames);
  KALDI_ASSERT(output_frame->Dim() == feat_dim * (opts_.order + 1));
  output_frame->SetZero();
  for (int32_t i = 0; i <= opts_.order; i++) {
    const Vector<float> &scales = scales_[i];
    const int32_t max_offset = (scales.Dim() - 1) / 2;
    SubVector<float> output(*output_frame, i * feat_dim, feat_dim);
    for (int32_t j = -max_offset; j <= max_offset; j++) {
      int32_t offset_frame = frame + j;
      if (offset_frame < 0) offset_frame = 0;
      else if (offset_frame >= num_frames) offset_frame = num_frames - 1;
      const float scale = scales(j + max_offset);
      if (scale != 0.0f) output.AddVec(scale, input_feats.Row(offset_frame));
    }
  }
}

void ComputeDeltas(const DeltaFeaturesOptions &delta_opts, const MatrixBase<float> &input_features,
                   Matrix<float> *output_features) {
  output_features->Resize(input_features.NumRows(), input_features.NumCols() * (delta_opts.order + 1));
  DeltaFeatures delta(delta_opts);
  for (int32_t r = 0; r < input_features.NumRows(); r++) {
    SubVector<float> row(*output_features, r);
    delta.Process(input_features, r, &row);
  }
}

void InitCmvnStats(int32_t dim, Matrix<double> *stats) {
  KALDI_ASSERT(dim > 0);
  stats->Resize(2, dim + 1);
}

void AccCmvnStats(const VectorBase<float> &feat, float weight, MatrixBase<double> *stats) {
  const int32_t dim = feat.Dim();
  KALDI_ASSERT(stats->NumRows() == 2 && stats->NumCols() == dim + 1);
  double *sums = stats->RowData(0), *squares = stats->RowData(1);
  for (int32_t d = 0; d < dim; d++) {
    const double x = feat(d);
    sums[d] += weight * x;
    squares[d] += weight * x * x;
  }
  // The count is a sum of weights and need not be whole. The last cell of row 1 is left alone.
  sums[dim] += weight;
}

void AccCmvnStats(const MatrixBase<float> &feats, const VectorBase<float> *weights, MatrixBase<double> *stats) {
  KALDI_ASSERT(weights == nullptr || weights->Dim() == feats.NumRows());
  for (int32_t r = 0; r < feats.NumRows(); r++)
    AccCmvnStats(feats.Row(r), weights == nullptr ? 1.0f : (*weights)(r), stats);
}

// Normalises in place to (x - mean) / deviation, written as x * scale + offset. With mean 4 and
// variance 4, scale is 0.5 and offset is -2, so 6 becomes 1. A one-row stats matrix is enough when
// var_norm is false.
void ApplyCmvn(const MatrixBase<double> &stats, bool var_norm, MatrixBase<float> *feats) {
  KALDI_ASSERT(feats != nullptr);
  const int32_t dim = stats.NumCols() - 1;
  if (stats.NumRows() > 2 || stats.NumRows() < 1 || feats->NumCols() != dim)
    KALDI_ERR << "Dim mismatch: cmvn " << stats.NumRows() << 'x' << stats.NumCols() << ", feats "
              << feats->NumRows() << 'x' << feats->NumCols();
  if (stats.NumRows() == 1 && var_norm)
    KALDI_ERR << "You requested variance normalization but no variance stats are supplied.";
  const double count = stats(0, dim);
  if (count < 1.0) KALDI_ERR << "Insufficient stats for cepstral mean and variance normalization: count = " << count;
  Vector<float> offset(dim), scale(dim);
  for (int32_t d = 0; d < dim; d++) {
    const double mean = stats(0, d) / count;
    double s = 1.0;
    if (var_norm) {
      double var = stats(1, d) / count - mean * mean;
      // A nearly constant feature can give zero or, through rounding, a slightly negative
      // variance, which would break the square root and the division.
      if (var < kCmvnVarianceFloor) {
        KALDI_WARN << "Flooring cepstral variance from " << var << " to " << kCmvnVarianceFloor;
        var = kCmvnVarianceFloor;
      }
      s = 1.0 / std::sqrt(var);
    }
    scale(d) = static_cast<float>(s);
    offset(d) = static_cast<float>(-mean * s);
  }
  // Scaling must come first, since the offset already includes the scale.
  feats->MulColsVec(scale);
  feats->AddVecToRows(1.0f, offset);
}

}  // namespace kaldi
