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

namespace {

// Interleaved partial sums: a frame's sums are not one chain of dependent
// additions, which would take four times as long as the arithmetic.
constexpr int32_t kSumLanes = 8;

template <typename Term>
double LaneSum(int32_t n, Term term) {
  double lanes[kSumLanes] = {};
  int32_t i = 0;
  for (; i + kSumLanes <= n; i += kSumLanes)
    for (int32_t l = 0; l < kSumLanes; l++) lanes[l] += term(i + l);
  double sum = 0.0;
  for (int32_t l = 0; l < kSumLanes; l++) sum += lanes[l];
  for (; i < n; i++) sum += term(i);
  return sum;
}

double LogEnergy(const double *x, int32_t n) {
  const double energy = LaneSum(n, [x](int32_t i) { return x[i] * x[i]; });
  return std::log(std::max(energy, static_cast<double>(FLT_EPSILON)));
}

// Kaldi's window steps (see ProcessWindowT) on `samples`, the windowed frame
// written to `out`: pre-emphasis and window in one pass.
void WindowFrame(const FrameExtractionOptions &opts, const Vector<double> &window_function, double *samples,
                 int32_t n, double *out, float *log_energy_pre_window) {
  if (opts.dither != 0.0f) {
    SubVector<double> frame(samples, n);
    DitherT(&frame, opts.dither);
  }
  if (opts.remove_dc_offset) {
    const double offset = -LaneSum(n, [samples](int32_t i) { return samples[i]; }) / n;
    for (int32_t i = 0; i < n; i++) samples[i] += offset;
  }
  if (log_energy_pre_window != nullptr) *log_energy_pre_window = static_cast<float>(LogEnergy(samples, n));
  const double *w = window_function.Data();
  if (opts.preemph_coeff == 0.0f) {
    for (int32_t i = 0; i < n; i++) out[i] = samples[i] * w[i];
    return;
  }
  KALDI_ASSERT(opts.preemph_coeff >= 0.0f && opts.preemph_coeff <= 1.0f);
  const double p = opts.preemph_coeff;
  out[0] = (samples[0] - p * samples[0]) * w[0];
  for (int32_t i = 1; i < n; i++) out[i] = (samples[i] - p * samples[i - 1]) * w[i];
}

}  // namespace

void FramePowerSpectrum(const VectorBase<float> &wave, int32_t f, const FrameExtractionOptions &opts,
                        const Vector<double> &precise_window, SpectrumRequest request, Vector<float> *power,
                        float *log_energy) {
  KALDI_ASSERT(f >= 0 && power != nullptr);
  const int32_t frame_length = opts.WindowSize(), padded = opts.PaddedWindowSize();
  KALDI_ASSERT(precise_window.Dim() == frame_length);
  const int64_t start = FirstSampleOfFrame(f, opts);
  if (opts.snip_edges) KALDI_ASSERT(start >= 0 && start + frame_length <= wave.Dim());
  thread_local Vector<double> samples, spectrum;
  if (samples.Dim() != frame_length) samples.Resize(frame_length, kUndefined);
  if (spectrum.Dim() != padded) spectrum.Resize(padded, kUndefined);
  CopyFrameSamples(wave, start, &samples);
  const bool raw = request.use_energy && request.raw_energy;
  double *x = spectrum.Data();
  WindowFrame(opts, precise_window, samples.Data(), frame_length, x, raw ? log_energy : nullptr);
  std::fill(x + frame_length, x + padded, 0.0);
  if (request.use_energy && !request.raw_energy) *log_energy = static_cast<float>(LogEnergy(x, frame_length));
  RealFft(&spectrum, true);
  if (power->Dim() != padded) power->Resize(padded, kUndefined);
  const int32_t half = padded / 2;
  float *out = power->Data();
  out[0] = static_cast<float>(x[0] * x[0]);
  out[half] = static_cast<float>(x[1] * x[1]);
  for (int32_t i = 1; i < half; i++) out[i] = static_cast<float>(x[2 * i] * x[2 * i] + x[2 * i + 1] * x[2 * i + 1]);
}

}  // namespace internal
}  // namespace kaldi
