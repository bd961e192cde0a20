// Mel-frequency cepstral coefficients.
#ifndef KALDI_FEAT_FEATURE_MFCC_H_
#define KALDI_FEAT_FEATURE_MFCC_H_

#include <map>
#include <memory>

#include "kaldi/feat/feature-window.h"
#include "kaldi/feat/mel-computations.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/srfft.h"

namespace kaldi {

// Kaldi's MFCC options and their defaults.
struct KALDI_API MfccOptions {
  FrameExtractionOptions frame_opts;
  MelBanksOptions mel_opts{23};
  int32_t num_ceps = 13;
  bool use_energy = true;        // C0 replaced by the log energy
  float energy_floor = 0.0f;
  bool raw_energy = true;
  float cepstral_lifter = 22.0f;  // 0 = no liftering
  bool htk_compat = false;
};

class KALDI_API Mfcc {
 public:
  // Fails when num_ceps exceeds the number of mel bins.
  explicit Mfcc(const MfccOptions &opts);
  virtual ~Mfcc();
  Mfcc(const Mfcc &) = delete;
  Mfcc &operator=(const Mfcc &) = delete;

  int32_t Dim() const { return opts_.num_ceps; }

  // One row per frame; with no frame, warns "Mfcc::Compute, no frames fit
  // in file (#samples is N)" and gives 0 rows.
  void Compute(const VectorBase<float> &wave, float vtln_warp, Matrix<float> *output);

 protected:
  const MelBanks *GetMelBanks(float vtln_warp);

  MfccOptions opts_;
  Vector<float> lifter_coeffs_;
  Matrix<float> dct_matrix_;  // num_ceps x num_bins
  Matrix<double> dct_by_bin_;  // its transpose, widened: the rows Compute reads
  float log_energy_floor_ = 0.0f;
  std::map<float, std::unique_ptr<MelBanks>> mel_banks_;
  FeatureWindowFunction feature_window_function_;
  // The same window in double precision: Compute runs the window steps and
  // the transform in double (see the note in the implementation).
  Vector<double> precise_window_;
  std::unique_ptr<SplitRadixRealFft<float>> srfft_;
};

}  // namespace kaldi

#endif  // KALDI_FEAT_FEATURE_MFCC_H_
