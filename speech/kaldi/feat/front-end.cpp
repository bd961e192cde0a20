#include "feat/front-end.h"

#include <algorithm>

#include <cfloat>
#include <cmath>

#include "feat/window-core.h"
#include "kaldi/base/kaldi-error.h"
#include "kaldi/matrix/matrix-functions.h"
#include "matrix/fft-clones.h"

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

// A frame's sums in interleaved partial sums: as one chain, each addition
// would wait for the one before it.
constexpr int32_t kSumLanes = 8;

template <typename Term>
KALDI_FFT_INLINE double LaneSum(int32_t n, Term term) {
  double lanes[kSumLanes] = {};
  int32_t i = 0;
  for (; i + kSumLanes <= n; i += kSumLanes)
    for (int32_t l = 0; l < kSumLanes; l++) lanes[l] += term(i + l);
  double sum = 0.0;
  for (int32_t l = 0; l < kSumLanes; l++) sum += lanes[l];
  for (; i < n; i++) sum += term(i);
  return sum;
}

template <typename Sample>
KALDI_FFT_INLINE double LogEnergy(const Sample *x, double offset, int32_t n) {
  const double energy = LaneSum(n, [x, offset](int32_t i) {
    const double value = x[i] + offset;
    return value * value;
  });
  return std::log(std::max(energy, static_cast<double>(FLT_EPSILON)));
}

// Kaldi's window steps after the dither (see ProcessWindowT) on the n
// samples of a frame, the windowed frame written to `out`. The DC offset is
// added where a sample is read, the frame itself left as it is: one pass
// that stores, and none when the frame is read from the waveform itself.
template <typename Sample>
KALDI_FFT_INLINE void WindowFrame(const FrameExtractionOptions &opts, const Vector<double> &window_function,
                                  const Sample *samples, int32_t n, double *out, float *log_energy_pre_window) {
  double offset = 0.0;
  if (opts.remove_dc_offset) offset = -LaneSum(n, [samples](int32_t i) { return static_cast<double>(samples[i]); }) / n;
  if (log_energy_pre_window != nullptr) *log_energy_pre_window = static_cast<float>(LogEnergy(samples, offset, n));
  const double *w = window_function.Data();
  if (opts.preemph_coeff == 0.0f) {
    for (int32_t i = 0; i < n; i++) out[i] = (samples[i] + offset) * w[i];
    return;
  }
  KALDI_ASSERT(opts.preemph_coeff >= 0.0f && opts.preemph_coeff <= 1.0f);
  const double p = opts.preemph_coeff;
  const double first = samples[0] + offset;
  out[0] = (first - p * first) * w[0];
  for (int32_t i = 1; i < n; i++) out[i] = ((samples[i] + offset) - p * (samples[i - 1] + offset)) * w[i];
}

// The steps for a frame of the waveform's own samples, and the power
// spectrum, built for the wider vector units too: each product rounded on
// its own there as in the portable build, where a fused multiply-add would
// change the features' last digits from one machine to the next.
#if defined(__GNUC__) && !defined(__clang__)
#define KALDI_WINDOW_CLONES KALDI_FFT_CLONES __attribute__((optimize("fp-contract=off")))
#else
#define KALDI_WINDOW_CLONES KALDI_FFT_CLONES
#endif

KALDI_WINDOW_CLONES void WindowWaveFrame(const FrameExtractionOptions &opts, const Vector<double> &window_function,
                                         const float *samples, int32_t n, double *out, float *log_energy_pre_window) {
  WindowFrame(opts, window_function, samples, n, out, log_energy_pre_window);
}

// The power spectrum of the packed half spectrum x of `padded` points.
KALDI_WINDOW_CLONES void PowerSpectrum(const double *x, int32_t padded, float *out) {
  const int32_t half = padded / 2;
  out[0] = static_cast<float>(x[0] * x[0]);
  out[half] = static_cast<float>(x[1] * x[1]);
  for (int32_t i = 1; i < half; i++) out[i] = static_cast<float>(x[2 * i] * x[2 * i] + x[2 * i + 1] * x[2 * i + 1]);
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
  thread_local Vector<double> spectrum;
  if (spectrum.Dim() != padded) spectrum.Resize(padded, kUndefined);
  double *x = spectrum.Data();
  const bool raw = request.use_energy && request.raw_energy;
  float *raw_energy = raw ? log_energy : nullptr;
  const bool inside = start >= 0 && start + frame_length <= wave.Dim();
  if (opts.dither != 0.0f) {
    // The dither is added in double precision, to a copy.
    thread_local Vector<double> dithered;
    if (dithered.Dim() != frame_length) dithered.Resize(frame_length, kUndefined);
    CopyFrameSamples(wave, start, &dithered);
    DitherT(&dithered, opts.dither);
    WindowFrame(opts, precise_window, dithered.Data(), frame_length, x, raw_energy);
  } else if (inside) {
    WindowWaveFrame(opts, precise_window, wave.Data() + start, frame_length, x, raw_energy);
  } else {
    thread_local Vector<float> reflected;
    if (reflected.Dim() != frame_length) reflected.Resize(frame_length, kUndefined);
    CopyFrameSamples(wave, start, &reflected);
    WindowWaveFrame(opts, precise_window, reflected.Data(), frame_length, x, raw_energy);
  }
  std::fill(x + frame_length, x + padded, 0.0);
  if (request.use_energy && !request.raw_energy) *log_energy = static_cast<float>(LogEnergy(x, 0.0, frame_length));
  RealFft(&spectrum, true);
  if (power->Dim() != padded) power->Resize(padded, kUndefined);
  PowerSpectrum(x, padded, power->Data());
}

}  // namespace internal
}  // namespace kaldi
