// Perceptual linear prediction cepstra.
#ifndef KALDI_FEAT_FEATURE_PLP_H_
#define KALDI_FEAT_FEATURE_PLP_H_

#include <map>
#include <memory>

#include "kaldi/feat/feature-window.h"
#include "kaldi/feat/mel-computations.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/srfft.h"

namespace kaldi {

// Kaldi's PLP options and their defaults.
struct KALDI_API PlpOptions {
  FrameExtractionOptions frame_opts;
  MelBanksOptions mel_opts{23};
  int32_t lpc_order = 12;
  int32_t num_ceps = 13;  // at most lpc_order + 1
  bool use_energy = true;
  float energy_floor = 0.0f;
  bool raw_energy = true;
  float compress_factor = 0.33333f;
  float cepstral_lifter = 22.0f;  // 0 = no liftering
  float cepstral_scale = 1.0f;
  bool htk_compat = false;
};

// The PLP computer. Its state is protected for front ends built on it.
class KALDI_API Plp {
 public:
  explicit Plp(const PlpOptions &opts);
  virtual ~Plp();
  Plp(const Plp &) = delete;
  Plp &operator=(const Plp &) = delete;

  int32_t Dim() const { return opts_.num_ceps; }

  // One row per frame; with no frame, warns "Plp::Compute, no frames fit in
  // file (#samples is N)" and gives 0 rows.
  void Compute(const VectorBase<float> &wave, float vtln_warp, Matrix<float> *output);

 protected:
  const MelBanks *GetMelBanks(float vtln_warp);
  const Vector<float> *GetEqualLoudness(float vtln_warp);

  PlpOptions opts_;
  Vector<float> lifter_coeffs_;
  Matrix<float> idft_bases_;  // (lpc_order + 1) x (num_bins + 2)
  float log_energy_floor_ = 0.0f;
  std::map<float, std::unique_ptr<MelBanks>> mel_banks_;
  std::map<float, std::unique_ptr<Vector<float>>> equal_loudness_;
  FeatureWindowFunction feature_window_function_;
  // The same window in double precision: Compute runs the window steps and
  // the transform in double (see the note in the implementation).
  Vector<double> precise_window_;
  std::unique_ptr<SplitRadixRealFft<float>> srfft_;
};

}  // namespace kaldi

#endif  // KALDI_FEAT_FEATURE_PLP_H_
