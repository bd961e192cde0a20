#include "feat/front-end.h"

#include <algorithm>

#include <cfloat>
#include <cmath>

#include "feat/window-core.h"
#include "kaldi/base/kaldi-error.h"
#include "kaldi/matrix/matrix-functions.h"

namespace kaldi {
namespace internal {

std::unique_ptr<SplitRadixRealFft<float>> MakeSplitRadixFft(const FrameExtractionOptions &opts) {
  const int32_t padded = opts.PaddedWindowSize();
  if ((padded & (padded - 1)) != 0) return nullptr;
  return std::unique_ptr<SplitRadixRealFft<float>>(new SplitRadixRealFft<float>(padded));
}

const MelBanks *CachedMelBanks(std::map<float, std::unique_ptr<MelBanks>> *cache, const MelBanksOptions &mel_opts,
                               const FrameExtractionOptions &frame_opts, float vtln_warp) {
  std::unique_ptr<MelBanks> &banks = (*cache)[vtln_warp];
  if (!banks) banks.reset(new MelBanks(mel_opts, frame_opts, vtln_warp));
  return banks.get();
}

float LogEnergyFloor(float energy_floor) { return energy_floor > 0.0f ? std::log(energy_floor) : 0.0f; }

int32_t CountFrames(const VectorBase<float> &wave, const FrameExtractionOptions &opts, const char *who) {
  const int32_t rows = NumFrames(wave.Dim(), opts);
  if (rows == 0) KALDI_WARN << who << "::Compute, no frames fit in file (#samples is " << wave.Dim() << ")";
  return rows;
}

Vector<double> PreciseWindow(const FrameExtractionOptions &opts) {
  Vector<double> values;
  WindowValues(opts, &values);
  return values;
}

void FramePowerSpectrum(const VectorBase<float> &wave, int32_t f, const FrameExtractionOptions &opts,
                        const Vector<double> &precise_window, SpectrumRequest request, Vector<float> *power,
                        float *log_energy) {
  KALDI_ASSERT(f >= 0 && power != nullptr);
  const int32_t frame_length = opts.WindowSize(), padded = opts.PaddedWindowSize();
  const int64_t start = FirstSampleOfFrame(f, opts);
  if (opts.snip_edges) KALDI_ASSERT(start >= 0 && start + frame_length <= wave.Dim());
  thread_local Vector<double> spectrum;
  spectrum.Resize(padded, kSetZero);
  SubVector<double> frame(spectrum, 0, frame_length);
  CopyFrameSamples(wave, start, &frame);
  const bool raw = request.use_energy && request.raw_energy;
  ProcessWindowT(opts, precise_window, &frame, raw ? log_energy : nullptr);
  if (request.use_energy && !request.raw_energy)
    *log_energy = static_cast<float>(std::log(std::max(VecVec(frame, frame), static_cast<double>(FLT_EPSILON))));
  RealFft(&spectrum, true);
  if (power->Dim() != padded) power->Resize(padded, kUndefined);
  const int32_t half = padded / 2;
  const double *x = spectrum.Data();
  float *out = power->Data();
  out[0] = static_cast<float>(x[0] * x[0]);
  out[half] = static_cast<float>(x[1] * x[1]);
  for (int32_t i = 1; i < half; i++) out[i] = static_cast<float>(x[2 * i] * x[2 * i] + x[2 * i + 1] * x[2 * i + 1]);
}

}  // namespace internal
}  // namespace kaldi
