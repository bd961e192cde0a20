/*
 * Cuts fixed-length frames out of a waveform and readies them for a transform. ExtractWindow gets
 * a frame's start from FirstSampleOfFrame, copies the samples, zeroes the padding and hands the
 * unpadded part to ProcessWindow. NumFrames and FirstSampleOfFrame both branch on snip_edges, so
 * the same options must go to both. The sample arithmetic sits in templates in window-core.h,
 * which also serve double-precision frames.
 */
#include "kaldi/feat/feature-window.h"

#include <cmath>

#include "feat/window-core.h"
#include "kaldi/base/kaldi-error.h"
#include "kaldi/base/kaldi-math.h"

namespace kaldi {
namespace internal {

void WindowValues(const FrameExtractionOptions &opts, Vector<double> *values) {
  const int32_t frame_length = opts.WindowSize();
  KALDI_ASSERT(frame_length > 0);
  values->Resize(frame_length);
  // Dividing by the length minus one makes the window symmetric: i = 0 gives angle 0 and the last
  // sample gives 2 pi, so a Hann window is 0 at both ends.
  const double a = 2.0 * kPi / (frame_length - 1);
  for (int32_t i = 0; i < frame_length; i++) {
    const double i_fl = i;
    double value;
    if (opts.window_type == "hanning") {
      value = 0.5 - 0.5 * std::cos(a * i_fl);
    } else if (opts.window_type == "hamming") {
      value = 0.54 - 0.46 * std::cos(a * i_fl);
    } else if (opts.window_type == "povey") {
      value = std::pow(0.5 - 0.5 * std::cos(a * i_fl), kPoveyPower);
    } else if (opts.window_type == "rectangular") {
      value = 1.0;
    } else if (opts.window_type == "blackman") {
      value = opts.blackman_coeff - 0.5 * std::cos(a * i_fl) + (0.5 - opts.blackman_coeff) * std::cos(2 * a * i_fl);
    } else {
      KALDI_ERR << "Invalid window type " << opts.window_type;
    }
    (*values)(i) = value;
  }
}

}  // namespace internal

int32_t FrameExtractionOptions::PaddedWindowSize() const {
  return round_to_power_of_two ? RoundUpToNearestPowerOfTwo(WindowSize()) : WindowSize();
}

FeatureWindowFunction::FeatureWindowFunction(const FrameExtractionOptions &opts) {
  Vector<double> values;
  internal::WindowValues(opts, &values);
  // The values are worked out in double and narrowed once here, so the float table carries a
  // single rounding.
  window = Vector<float>(values);
}

int32_t NumFrames(int64_t num_samples, const FrameExtractionOptions &opts) {
  const int64_t frame_shift = opts.WindowShift();
  const int64_t frame_length = opts.WindowSize();
  KALDI_ASSERT(frame_shift > 0 && frame_length > 0);
  if (opts.snip_edges) {
    if (num_samples < frame_length) return 0;
    // With 16000 samples, length 400 and shift 160 this is 1 + 15600 / 160 = 98; the remainder
    // that fills no whole shift is dropped.
    return static_cast<int32_t>(1 + (num_samples - frame_length) / frame_shift);
  }
  // Rounds to the nearest number of shifts, whatever the frame length: 16000 samples at shift 160
  // give 100.
  return static_cast<int32_t>((num_samples + frame_shift / 2) / frame_shift);
}

int64_t FirstSampleOfFrame(int32_t frame, const FrameExtractionOptions &opts) {
  const int64_t frame_shift = opts.WindowShift();
  if (opts.snip_edges) return frame * frame_shift;
  // Frames are centred on the middle of their shift, so early ones can start before the waveform:
  // shift 160 and length 400 put frame 0 at 80 - 200 = -120.
  const int64_t midpoint = frame_shift * frame + frame_shift / 2;
  return midpoint - opts.WindowSize() / 2;
}

void Dither(VectorBase<float> *waveform, float dither_value) { internal::DitherT(waveform, dither_value); }

void Preemphasize(VectorBase<float> *waveform, float preemph_coeff) {
  internal::PreemphasizeT(waveform, preemph_coeff);
}

void ProcessWindow(const FrameExtractionOptions &opts, const FeatureWindowFunction &window_function,
                   VectorBase<float> *window, float *log_energy_pre_window) {
  internal::ProcessWindowT(opts, window_function.window, window, log_energy_pre_window);
}

void ExtractWindow(const VectorBase<float> &wave, int32_t f, const FrameExtractionOptions &opts,
                   const FeatureWindowFunction &window_function, Vector<float> *window,
                   float *log_energy_pre_window) {
  KALDI_ASSERT(f >= 0 && window != nullptr);
  const int32_t num_samples = wave.Dim();
  const int32_t frame_length = opts.WindowSize(), frame_length_padded = opts.PaddedWindowSize();
  const int64_t start = FirstSampleOfFrame(f, opts);
  if (opts.snip_edges) KALDI_ASSERT(start >= 0 && start + frame_length <= num_samples);
  KALDI_ASSERT(num_samples > 0);
  if (window->Dim() != frame_length_padded) window->Resize(frame_length_padded, kUndefined);
  // A view into the output, not a copy. It leaves out the padding because ProcessWindowT asserts a
  // length of exactly WindowSize().
  SubVector<float> frame(*window, 0, frame_length);
  internal::CopyFrameSamples(wave, start, &frame);
  if (frame_length_padded > frame_length)
    window->Range(frame_length, frame_length_padded - frame_length).SetZero();
  ProcessWindow(opts, window_function, &frame, log_energy_pre_window);
}

}  // namespace kaldi
