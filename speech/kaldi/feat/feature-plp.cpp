/*
 * Computes perceptual linear prediction cepstra, one row per frame. Mel energies are weighted by
 * an equal-loudness curve, compressed by a power, turned into autocorrelations by an inverse DFT,
 * fitted with a linear predictor and converted to cepstra. The constructor builds the DFT bases,
 * the lifter and the curve for warp 1; curves for other warps are built on first use and kept.
 */
#include "kaldi/feat/feature-plp.h"

#include <cmath>

#include "feat/front-end.h"
#include "kaldi/base/kaldi-error.h"

namespace kaldi {

Plp::Plp(const PlpOptions &opts)
    : opts_(opts),
      log_energy_floor_(internal::LogEnergyFloor(opts.energy_floor)),
      feature_window_function_(opts.frame_opts),
      precise_window_(internal::PreciseWindow(opts.frame_opts)),
      srfft_(internal::MakeSplitRadixFft(opts.frame_opts)) {
  // The predictor yields lpc_order cepstra and its residual supplies C0, so order 12 allows at
  // most 13 values.
  if (opts.num_ceps < 1 || opts.num_ceps > opts.lpc_order + 1)
    KALDI_ERR << "PLP: num-ceps must be between 1 and lpc-order + 1, got " << opts.num_ceps;
  if (opts.cepstral_lifter != 0.0f) {
    lifter_coeffs_.Resize(opts.num_ceps);
    ComputeLifterCoeffs(opts.cepstral_lifter, &lifter_coeffs_);
  }
  // One row per autocorrelation lag, one column per mel bin plus the two repeated ends.
  InitIdftBases(opts.lpc_order + 1, opts.mel_opts.num_bins + 2, &idft_bases_);
  // Also builds the unwarped mel banks, which the curve is derived from.
  GetEqualLoudness(1.0f);
}

Plp::~Plp() = default;

const MelBanks *Plp::GetMelBanks(float vtln_warp) {
  return internal::CachedMelBanks(&mel_banks_, opts_.mel_opts, opts_.frame_opts, vtln_warp);
}

const Vector<float> *Plp::GetEqualLoudness(float vtln_warp) {
  // operator[] adds an empty slot for a new warp factor, and the reference lets the code below
  // fill it. The map keeps ownership, so callers must not delete the result.
  std::unique_ptr<Vector<float>> &weights = equal_loudness_[vtln_warp];
  if (!weights) {
    weights.reset(new Vector<float>);
    GetEqualLoudnessVector(*GetMelBanks(vtln_warp), weights.get());
  }
  return weights.get();
}

void Plp::Compute(const VectorBase<float> &wave, float vtln_warp, Matrix<float> *output) {
  KALDI_ASSERT(output != nullptr);
  const int32_t rows = internal::CountFrames(wave, opts_.frame_opts, "Plp");
  if (rows == 0) {
    output->Resize(0, 0);
    return;
  }
  output->Resize(rows, Dim(), kUndefined);
  const MelBanks &mel_banks = *GetMelBanks(vtln_warp);
  const Vector<float> &equal_loudness = *GetEqualLoudness(vtln_warp);
  const int32_t num_bins = opts_.mel_opts.num_bins;
  const double compress = opts_.compress_factor;
  Vector<float> window, mel_energies(num_bins);
  // extended has a spare slot at each end: 23 bins give 25 entries, with the bins at 1 to 23.
  Vector<double> extended(num_bins + 2), autocorr(opts_.lpc_order + 1), lpc(opts_.lpc_order),
      raw_cepstrum(opts_.lpc_order);
  for (int32_t r = 0; r < rows; r++) {
    float log_energy = 0.0f;
    internal::FramePowerSpectrum(wave, r, opts_.frame_opts, precise_window_, {opts_.use_energy, opts_.raw_energy}, &window, &log_energy);
    SubVector<float> power_spectrum(window, 0, window.Dim() / 2 + 1);
    mel_banks.Compute(power_spectrum, &mel_energies);
    // From here on in double: the LPC system of a tonal frame is badly
    // conditioned, and float loses the higher cepstra.
    for (int32_t b = 0; b < num_bins; b++)
      extended(b + 1) = std::pow(static_cast<double>(mel_energies(b)) * equal_loudness(b), compress);
    // The first and last energies repeated at the ends.
    extended(0) = extended(1);
    extended(num_bins + 1) = extended(num_bins);
    // Lag i is the dot product of basis row i with the extended spectrum, summed in double
    // although the basis is float.
    for (int32_t i = 0; i <= opts_.lpc_order; i++) {
      const float *basis = idft_bases_.RowData(i);
      double sum = 0.0;
      for (int32_t j = 0; j < num_bins + 2; j++) sum += basis[j] * extended(j);
      autocorr(i) = sum;
    }
    const double residual = internal::DurbinDouble(opts_.lpc_order, autocorr.Data(), lpc.Data());
    if (residual <= 0.0) KALDI_WARN << "Zero energy in LPC computation";
    internal::Lpc2CepstrumDouble(opts_.lpc_order, lpc.Data(), raw_cepstrum.Data());
    SubVector<float> row(*output, r);
    // raw_cepstrum starts at C1, hence the shift by one; column 0 is filled from the residual
    // below.
    for (int32_t i = 1; i < opts_.num_ceps; i++) row(i) = static_cast<float>(raw_cepstrum(i - 1));
    row(0) = static_cast<float>(std::log(residual));
    if (opts_.cepstral_lifter != 0.0f) row.MulElements(lifter_coeffs_);
    if (opts_.cepstral_scale != 1.0f) row.Scale(opts_.cepstral_scale);
    // Comes after the lifter and the scale, so the energy that replaces C0 is affected by neither.
    if (opts_.use_energy) row(0) = internal::FloorLogEnergy(log_energy, opts_.energy_floor, log_energy_floor_);
    if (opts_.htk_compat) {
      // C0 (or the energy) moves to the end unscaled: unlike MFCC's C0, PLP's
      // is the log residual of the LPC fit, with no DCT normalisation to undo.
      const float energy = row(0);
      // Moves C1 and up one column left, reading each value before it is overwritten; energy was
      // saved above for the last column.
      for (int32_t i = 0; i + 1 < opts_.num_ceps; i++) row(i) = row(i + 1);
      row(opts_.num_ceps - 1) = energy;
    }
  }
}

}  // namespace kaldi
