/*
 * Turns a wave into mel filterbank features, one output row per frame: power spectrum, mel
 * filters, optional log and optional energy column. The constructor prepares the window and FFT,
 * and Compute fetches the mel banks for the requested warp factor.
 */
#include "kaldi/feat/feature-fbank.h"

#include <cfloat>
#include <cmath>

#include "feat/front-end.h"
#include "kaldi/base/kaldi-error.h"

namespace kaldi {

Fbank::Fbank(const FbankOptions &opts)
    : opts_(opts),
      log_energy_floor_(internal::LogEnergyFloor(opts.energy_floor)),
      feature_window_function_(opts.frame_opts),
      precise_window_(internal::PreciseWindow(opts.frame_opts)),
      srfft_(internal::MakeSplitRadixFft(opts.frame_opts)) {
  GetMelBanks(1.0f);  // checks the options now
}

Fbank::~Fbank() = default;

const MelBanks *Fbank::GetMelBanks(float vtln_warp) {
  return internal::CachedMelBanks(&mel_banks_, opts_.mel_opts, opts_.frame_opts, vtln_warp);
}

void Fbank::Compute(const VectorBase<float> &wave, float vtln_warp, Matrix<float> *output) {
  KALDI_ASSERT(output != nullptr);
  const int32_t rows = internal::CountFrames(wave, opts_.frame_opts, "Fbank");
  if (rows == 0) {
    output->Resize(0, 0);
    return;
  }
  output->Resize(rows, Dim(), kUndefined);
  const MelBanks &mel_banks = *GetMelBanks(vtln_warp);
  const int32_t num_bins = opts_.mel_opts.num_bins;
  // The energy goes first, or last with htk_compat. With 23 bins, the mel values fill columns 1 to
  // 23 after the energy, or columns 0 to 22 before it.
  const int32_t mel_offset = (opts_.use_energy && !opts_.htk_compat) ? 1 : 0;
  Vector<float> window;
  for (int32_t r = 0; r < rows; r++) {
    float log_energy = 0.0f;
    internal::FramePowerSpectrum(wave, r, opts_.frame_opts, precise_window_, {opts_.use_energy, opts_.raw_energy}, &window, &log_energy);
    // Only the first half plus one entries hold the spectrum, 257 for a window of 512.
    SubVector<float> power_spectrum(window, 0, window.Dim() / 2 + 1);
    if (!opts_.use_power) power_spectrum.ApplyPow(0.5f);
    SubVector<float> row(*output, r);
    // A view into the output row, so the filters and the log work on the result in place.
    SubVector<float> mel_energies(row, mel_offset, num_bins);
    mel_banks.Compute(power_spectrum, &mel_energies);
    if (opts_.use_log_fbank) {
      // Keeps the log of an empty bin finite, at about -15.9.
      mel_energies.ApplyFloor(FLT_EPSILON);
      mel_energies.ApplyLog();
    }
    if (opts_.use_energy)
      row(opts_.htk_compat ? num_bins : 0) =
          internal::FloorLogEnergy(log_energy, opts_.energy_floor, log_energy_floor_);
  }
}

}  // namespace kaldi
