// Log mel filter-bank energies (fbank).
#ifndef KALDI_FEAT_FEATURE_FBANK_H_
#define KALDI_FEAT_FEATURE_FBANK_H_

#include <map>
#include <memory>

#include "kaldi/feat/feature-window.h"
#include "kaldi/feat/mel-computations.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/srfft.h"

namespace kaldi {

// Kaldi's fbank options and their defaults.
struct KALDI_API FbankOptions {
  FrameExtractionOptions frame_opts;
  MelBanksOptions mel_opts{23};
  bool use_energy = false;     // an energy column in front (at the end with htk_compat)
  float energy_floor = 0.0f;   // floor on the energy (not its log); 0 = none
  bool raw_energy = true;      // energy before pre-emphasis and windowing
  bool htk_compat = false;
  bool use_log_fbank = true;   // log of the energies, floored at FLT_EPSILON first
  bool use_power = true;       // power spectrum; magnitude when false
};

// The filter-bank computer. Its state is protected for front ends built on it.
class KALDI_API Fbank {
 public:
  explicit Fbank(const FbankOptions &opts);
  virtual ~Fbank();
  Fbank(const Fbank &) = delete;
  Fbank &operator=(const Fbank &) = delete;

  int32_t Dim() const { return opts_.mel_opts.num_bins + (opts_.use_energy ? 1 : 0); }

  // One row per frame of `wave`. When not one frame fits, warns
  // "Fbank::Compute, no frames fit in file (#samples is N)" and gives 0 rows.
  void Compute(const VectorBase<float> &wave, float vtln_warp, Matrix<float> *output);

 protected:
  // The mel banks for a warp factor, made on first use and kept.
  const MelBanks *GetMelBanks(float vtln_warp);

  FbankOptions opts_;
  float log_energy_floor_ = 0.0f;
  std::map<float, std::unique_ptr<MelBanks>> mel_banks_;
  FeatureWindowFunction feature_window_function_;
  // The same window in double precision: Compute runs the window steps and
  // the transform in double (see the note in the implementation).
  Vector<double> precise_window_;
  // Present when the padded window is a power of two.
  std::unique_ptr<SplitRadixRealFft<float>> srfft_;
};

}  // namespace kaldi

#endif  // KALDI_FEAT_FEATURE_FBANK_H_
