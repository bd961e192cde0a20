// Internal: the window steps for float and double frames. The public
// routines work on float as Kaldi's do; the front ends run the same steps
// in double precision.
#ifndef KALDI_FEAT_WINDOW_CORE_H_
#define KALDI_FEAT_WINDOW_CORE_H_

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/feat/feature-window.h"
#include "kaldi/matrix/kaldi-vector.h"

namespace kaldi {
namespace internal {

constexpr double kPoveyPower = 0.85;

// The window function's values over WindowSize() samples.
void WindowValues(const FrameExtractionOptions &opts, Vector<double> *values);

template <typename Real>
void DitherT(VectorBase<Real> *waveform, float dither_value) {
  thread_local std::mt19937 generator(20130625u);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  for (int32_t i = 0; i < waveform->Dim(); i++) (*waveform)(i) += gauss(generator) * dither_value;
}

template <typename Real>
void PreemphasizeT(VectorBase<Real> *waveform, float preemph_coeff) {
  if (preemph_coeff == 0.0f || waveform->Dim() == 0) return;
  KALDI_ASSERT(preemph_coeff >= 0.0f && preemph_coeff <= 1.0f);
  Real *x = waveform->Data();
  const Real p = preemph_coeff;
  for (int32_t i = waveform->Dim() - 1; i > 0; i--) x[i] -= p * x[i - 1];
  x[0] -= p * x[0];
}

// Dither, DC removal, unfloored log energy, pre-emphasis, window.
template <typename Real, typename WindowReal, typename EnergyReal>
void ProcessWindowT(const FrameExtractionOptions &opts, const VectorBase<WindowReal> &window_function,
                    VectorBase<Real> *window, EnergyReal *log_energy_pre_window) {
  const int32_t frame_length = opts.WindowSize();
  KALDI_ASSERT(window->Dim() == frame_length && window_function.Dim() == frame_length);
  if (opts.dither != 0.0f) DitherT(window, opts.dither);
  if (opts.remove_dc_offset) window->Add(-window->Sum() / frame_length);
  // Floored at the float epsilon: digital silence gives ln(FLT_EPSILON), not
  // -inf, which would poison every mean and variance taken downstream.
  if (log_energy_pre_window != nullptr)
    *log_energy_pre_window =
        static_cast<EnergyReal>(std::log(std::max<double>(VecVec(*window, *window), FLT_EPSILON)));
  if (opts.preemph_coeff != 0.0f) PreemphasizeT(window, opts.preemph_coeff);
  Real *x = window->Data();
  for (int32_t i = 0; i < frame_length; i++) x[i] *= static_cast<Real>(window_function(i));
}

// frame(s) = wave(start + s), reflected at both ends of the waveform.
template <typename Real>
void CopyFrameSamples(const VectorBase<float> &wave, int64_t start, VectorBase<Real> *frame) {
  const int64_t num_samples = wave.Dim();
  const int32_t frame_length = frame->Dim();
  KALDI_ASSERT(num_samples > 0);
  if (start >= 0 && start + frame_length <= num_samples) {
    // Inside the waveform (every frame but the edges): a plain copy.
    std::copy(wave.Data() + start, wave.Data() + start + frame_length, frame->Data());
    return;
  }
  for (int32_t s = 0; s < frame_length; s++) {
    int64_t s_in_wave = s + start;
    while (s_in_wave < 0 || s_in_wave >= num_samples)
      s_in_wave = s_in_wave < 0 ? -s_in_wave - 1 : 2 * num_samples - 1 - s_in_wave;
    (*frame)(s) = wave(static_cast<int32_t>(s_in_wave));
  }
}

}  // namespace internal
}  // namespace kaldi

#endif  // KALDI_FEAT_WINDOW_CORE_H_
