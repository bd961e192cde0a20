/*
 * Computes mel-frequency cepstra, one row per frame: power spectrum, mel energies, logs, then a
 * DCT, with optional liftering, energy and HTK column order. The constructor prepares the DCT,
 * lifter and unwarped mel banks, so bad options are reported there rather than in the middle of
 * Compute.
 */
#include "kaldi/feat/feature-mfcc.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "feat/front-end.h"
#include "kaldi/base/kaldi-error.h"
#include "kaldi/matrix/matrix-functions.h"

namespace kaldi {

Mfcc::Mfcc(const MfccOptions &opts)
    : opts_(opts),
      log_energy_floor_(internal::LogEnergyFloor(opts.energy_floor)),
      feature_window_function_(opts.frame_opts),
      precise_window_(internal::PreciseWindow(opts.frame_opts)),
      srfft_(internal::MakeSplitRadixFft(opts.frame_opts)) {
  const int32_t num_bins = opts.mel_opts.num_bins;
  if (opts.num_ceps > num_bins)
    KALDI_ERR << "num-ceps cannot be larger than num-mel-bins.  It should be smaller or equal. You provided num-ceps: "
              << opts.num_ceps << "  and num-mel-bins: " << num_bins;
  KALDI_ASSERT(opts.num_ceps > 0);
  Matrix<float> dct(num_bins, num_bins);
  ComputeDctMatrix(&dct);
  // Row k of the DCT yields cepstrum k, so keeping the first num_ceps rows drops the higher ones.
  // This is why num_ceps may not exceed num_bins.
  dct_matrix_ = Matrix<float>(dct.RowRange(0, opts.num_ceps));
  // A transposed copy with one row per mel bin, so the inner loop in Compute walks through
  // adjacent values.
  dct_by_bin_.Resize(num_bins, opts.num_ceps);
  dct_by_bin_.CopyFromMat(dct_matrix_, kTrans);
  if (opts.cepstral_lifter != 0.0f) {
    lifter_coeffs_.Resize(opts.num_ceps);
    ComputeLifterCoeffs(opts.cepstral_lifter, &lifter_coeffs_);
  }
  GetMelBanks(1.0f);
}

Mfcc::~Mfcc() = default;

const MelBanks *Mfcc::GetMelBanks(float vtln_warp) {
  return internal::CachedMelBanks(&mel_banks_, opts_.mel_opts, opts_.frame_opts, vtln_warp);
}

void Mfcc::Compute(const VectorBase<float> &wave, float vtln_warp, Matrix<float> *output) {
  KALDI_ASSERT(output != nullptr);
  const int32_t rows = internal::CountFrames(wave, opts_.frame_opts, "Mfcc");
  if (rows == 0) {
    output->Resize(0, 0);
    return;
  }
  output->Resize(rows, Dim(), kUndefined);
  const MelBanks &mel_banks = *GetMelBanks(vtln_warp);
  const int32_t num_bins = opts_.mel_opts.num_bins;
  Vector<float> window, mel_energies(num_bins);
  Vector<double> log_mel(num_bins);
  const int32_t num_ceps = opts_.num_ceps;
  std::vector<double> cepstra(num_ceps);
  for (int32_t r = 0; r < rows; r++) {
    float log_energy = 0.0f;
    internal::FramePowerSpectrum(wave, r, opts_.frame_opts, precise_window_, {opts_.use_energy, opts_.raw_energy}, &window, &log_energy);
    SubVector<float> power_spectrum(window, 0, window.Dim() / 2 + 1);
    mel_banks.Compute(power_spectrum, &mel_energies);
    // The floor limits the log of an empty bin to about -15.9 instead of minus infinity.
    mel_energies.ApplyFloor(FLT_EPSILON);
    for (int32_t b = 0; b < num_bins; b++) log_mel(b) = std::log(static_cast<double>(mel_energies(b)));
    SubVector<float> row(*output, r);
    // The cepstra cancel most of the log energies' magnitude, and the lifter
    // multiplies what is left by up to Q/2: sums in double keep 1e-4. All
    // cepstra at once, each summed over the bins in order.
    std::fill(cepstra.begin(), cepstra.end(), 0.0);
    for (int32_t b = 0; b < num_bins; b++) {
      const double *dct = dct_by_bin_.RowData(b);
      const double value = log_mel(b);
      for (int32_t k = 0; k < num_ceps; k++) cepstra[k] += dct[k] * value;
    }
    for (int32_t k = 0; k < num_ceps; k++) row(k) = static_cast<float>(cepstra[k]);
    if (opts_.cepstral_lifter != 0.0f) row.MulElements(lifter_coeffs_);
    // Replaces C0 after the lifter has run, so the energy is not scaled by it.
    if (opts_.use_energy) row(0) = internal::FloorLogEnergy(log_energy, opts_.energy_floor, log_energy_floor_);
    if (opts_.htk_compat) {
      // C0 (or the energy) moves to the end, scaled as HTK's C0 when it is C0.
      float energy = row(0);
      // Ascending order reads each value before it is overwritten. With 13 cepstra, C1 to C12 move
      // to columns 0 to 11 and the saved value lands in column 12.
      for (int32_t i = 0; i + 1 < opts_.num_ceps; i++) row(i) = row(i + 1);
      // An orthonormal DCT scales its first row by sqrt(1/N) and the others by sqrt(2/N); the
      // factor brings C0 to the scale of the rest. An energy value never went through the DCT and
      // stays as it is.
      if (!opts_.use_energy) energy *= static_cast<float>(M_SQRT2);
      row(opts_.num_ceps - 1) = energy;
    }
  }
}

}  // namespace kaldi
