// Internal: the steps every front end shares, from a frame of the waveform
// to its power spectrum and log energy.
#ifndef KALDI_FEAT_FRONT_END_H_
#define KALDI_FEAT_FRONT_END_H_

#include <map>
#include <memory>
#include <string>

#include "kaldi/feat/feature-window.h"
#include "kaldi/feat/mel-computations.h"
#include "kaldi/matrix/srfft.h"

namespace kaldi {
namespace internal {

// The split-radix FFT when the padded window is a power of two, else null.
std::unique_ptr<SplitRadixRealFft<float>> MakeSplitRadixFft(const FrameExtractionOptions &opts);

// The mel banks of a cache for a warp factor, made on first use.
const MelBanks *CachedMelBanks(std::map<float, std::unique_ptr<MelBanks>> *cache, const MelBanksOptions &mel_opts,
                               const FrameExtractionOptions &frame_opts, float vtln_warp);

// ln(energy_floor), or 0 when there is no floor.
float LogEnergyFloor(float energy_floor);

// The number of frames of `wave`; with none, warns "<who>::Compute, no
// frames fit in file (#samples is N)".
int32_t CountFrames(const VectorBase<float> &wave, const FrameExtractionOptions &opts, const char *who);

struct SpectrumRequest {
  bool use_energy;
  bool raw_energy;
};

// The window function in double precision, for FramePowerSpectrum.
Vector<double> PreciseWindow(const FrameExtractionOptions &opts);

// Frame f of `wave` turned into its power spectrum: `power` (padded size)
// holds it in its first N/2 + 1 values. The log energy, when asked for, is
// the raw one or that of the windowed frame, both floored at FLT_EPSILON. Kaldi's window steps and transform, run in double
// precision: in float, bins 100 dB or more below the frame's peak (a loud
// tone beside quiet bands) lose most of their digits to rounding.
void FramePowerSpectrum(const VectorBase<float> &wave, int32_t f, const FrameExtractionOptions &opts,
                        const Vector<double> &precise_window, SpectrumRequest request, Vector<float> *power,
                        float *log_energy);

// Durbin's recursion and the LPC-to-cepstrum recursion in double precision
// (the float forms in mel-computations.h wrap them).
double DurbinDouble(int n, const double *ac, double *lp);
void Lpc2CepstrumDouble(int n, const double *lpc, double *cepstrum);

// The floored energy: ln floor when a floor is set and the energy is below it.
inline float FloorLogEnergy(float log_energy, float energy_floor, float log_energy_floor) {
  return (energy_floor > 0.0f && log_energy < log_energy_floor) ? log_energy_floor : log_energy;
}

}  // namespace internal
}  // namespace kaldi

#endif  // KALDI_FEAT_FRONT_END_H_
