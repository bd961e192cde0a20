// Mel filter banks with VTLN warping, and the LPC and cepstrum routines of
// the PLP front end.
#ifndef KALDI_FEAT_MEL_COMPUTATIONS_H_
#define KALDI_FEAT_MEL_COMPUTATIONS_H_

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "kaldi/feat/feature-window.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"

namespace kaldi {

// Kaldi's mel options and their defaults (front ends set their own bin count).
struct KALDI_API MelBanksOptions {
  explicit MelBanksOptions(int32_t num_bins = 25) : num_bins(num_bins) {}
  int32_t num_bins;
  float low_freq = 20.0f;
  // A value <= 0 is an offset from the Nyquist frequency.
  float high_freq = 0.0f;
  // VTLN cut-offs; a negative high cut-off is an offset from the Nyquist.
  float vtln_low = 100.0f;
  float vtln_high = -500.0f;
  bool debug_mel = false;
  // HTK mode: the first bin gets no weight on the lowest FFT bin.
  bool htk_mode = false;
};

// Triangular filters on the mel scale over the FFT bins 0 .. N/2 - 1 of the
// padded window. Members are protected for derived banks that replace the
// energy computation.
class KALDI_API MelBanks {
 public:
  static inline double InverseMelScale(double mel_freq) { return 700.0 * (std::exp(mel_freq / 1127.0) - 1.0); }
  static inline double MelScale(double freq) { return 1127.0 * std::log(1.0 + freq / 700.0); }

  // The frequency after VTLN warping: piecewise linear, identity outside
  // [low_freq, high_freq], scaled by 1/warp between the cut-offs.
  static double VtlnWarpFreq(double vtln_low_cutoff, double vtln_high_cutoff, double low_freq, double high_freq,
                             double vtln_warp_factor, double freq);
  static double VtlnWarpMelFreq(double vtln_low_cutoff, double vtln_high_cutoff, double low_freq,
                                double high_freq, double vtln_warp_factor, double mel_freq);

  // Fails with Kaldi's "Bad values in options" texts for frequencies that
  // do not fit the sample rate or cut-offs that do not fit the band.
  MelBanks(const MelBanksOptions &opts, const FrameExtractionOptions &frame_opts, float vtln_warp_factor);
  virtual ~MelBanks() = default;

  // mel_energies_out(i) = weights of bin i . power_spectrum from its offset.
  virtual void Compute(const VectorBase<float> &power_spectrum, VectorBase<float> *mel_energies_out) const;

  int32_t NumBins() const { return static_cast<int32_t>(bins_.size()); }
  const Vector<float> &GetCenterFreqs() const { return center_freqs_; }
  // Per bin: the first FFT bin with weight, and the weights from there.
  const std::vector<std::pair<int32_t, Vector<float>>> &GetBins() const { return bins_; }

 protected:
  Vector<float> center_freqs_;
  std::vector<std::pair<int32_t, Vector<float>>> bins_;
  bool debug_ = false;
  bool htk_mode_ = false;
};

// Lifter coefficients 1 + 0.5 Q sin(pi i / Q).
KALDI_API void ComputeLifterCoeffs(float Q, VectorBase<float> *coeffs);

// The (lpc_order + 1) x (num_bins + 2) matrix turning the extended
// compressed mel spectrum into autocorrelation coefficients.
KALDI_API void InitIdftBases(int32_t n_bases, int32_t dimension, Matrix<float> *mat_out);

// Equal-loudness weights for the given centre frequencies.
KALDI_API void GetEqualLoudnessVector(const MelBanks &mel_banks, Vector<float> *ans);

// Durbin's recursion on autocorrelations pAC[0..n]; writes n LPC
// coefficients (A(z) = 1 + sum pLP[j] z^-(j+1)) and returns the prediction
// error, multiplied at each step by max(1 - k^2, 1e-5).
KALDI_API float Durbin(int n, const float *pAC, float *pLP, float *pTmp);

// LPC coefficients of the autocorrelation vector; returns log of the
// prediction error, warning "Zero energy in LPC computation" when it is <= 0.
KALDI_API float ComputeLpc(const VectorBase<float> &autocorr_in, Vector<float> *lpc_out);

// The first n cepstral coefficients of the LPC model.
KALDI_API void Lpc2Cepstrum(int n, const float *pLPC, float *pCepst);

}  // namespace kaldi

#endif  // KALDI_FEAT_MEL_COMPUTATIONS_H_
