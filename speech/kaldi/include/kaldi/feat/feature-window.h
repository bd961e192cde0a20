// Cutting a waveform into analysis windows, as Kaldi's front ends do.
#ifndef KALDI_FEAT_FEATURE_WINDOW_H_
#define KALDI_FEAT_FEATURE_WINDOW_H_

#include <cstdint>
#include <string>

#include "kaldi/matrix/kaldi-vector.h"

namespace kaldi {

// Kaldi's frame options and their defaults.
struct KALDI_API FrameExtractionOptions {
  float samp_freq = 16000.0f;      // Hz
  float frame_shift_ms = 10.0f;
  float frame_length_ms = 25.0f;
  float dither = 1.0f;             // Gaussian noise scale; 0 adds nothing
  float preemph_coeff = 0.97f;
  bool remove_dc_offset = true;
  std::string window_type = "povey";  // hamming, hanning, povey, rectangular, blackman
  bool round_to_power_of_two = true;
  float blackman_coeff = 0.42f;
  // Only frames that fit completely; otherwise frames centred on multiples
  // of the shift, the edges reflected.
  bool snip_edges = true;

  // int(samp_freq * 0.001 * ms), in double precision from the float settings.
  int32_t WindowShift() const { return static_cast<int32_t>(samp_freq * 0.001 * frame_shift_ms); }
  int32_t WindowSize() const { return static_cast<int32_t>(samp_freq * 0.001 * frame_length_ms); }
  // WindowSize(), rounded up to a power of two when asked.
  int32_t PaddedWindowSize() const;
};

// The window over WindowSize() samples, with a = 2 pi / (L - 1): hanning
// 0.5 - 0.5 cos(a i), hamming 0.54 - 0.46 cos(a i), povey
// (0.5 - 0.5 cos(a i))^0.85, rectangular 1, blackman
// c - 0.5 cos(a i) + (0.5 - c) cos(2 a i). Any other name fails with
// "Invalid window type NAME".
struct KALDI_API FeatureWindowFunction {
  FeatureWindowFunction() = default;
  explicit FeatureWindowFunction(const FrameExtractionOptions &opts);
  Vector<float> window;
};

// Frames a waveform of `num_samples` gives.
KALDI_API int32_t NumFrames(int64_t num_samples, const FrameExtractionOptions &opts);
// First sample of frame `frame` (negative before the start without snip_edges).
KALDI_API int64_t FirstSampleOfFrame(int32_t frame, const FrameExtractionOptions &opts);

// Adds Gaussian noise of scale `dither_value`.
KALDI_API void Dither(VectorBase<float> *waveform, float dither_value);
// x[i] -= coeff * x[i-1] for i = n-1 .. 1, then x[0] -= coeff * x[0].
KALDI_API void Preemphasize(VectorBase<float> *waveform, float preemph_coeff);

// Dither, DC removal, the log energy (ln of the sum of squares, with no
// floor: an all-zero window gives -inf), pre-emphasis, the window function.
KALDI_API void ProcessWindow(const FrameExtractionOptions &opts, const FeatureWindowFunction &window_function,
                             VectorBase<float> *window, float *log_energy_pre_window = nullptr);

// Frame `f` of `wave`, processed, into `window`, which is resized to the
// padded window size and zero beyond the frame.
KALDI_API void ExtractWindow(const VectorBase<float> &wave, int32_t f, const FrameExtractionOptions &opts,
                             const FeatureWindowFunction &window_function, Vector<float> *window,
                             float *log_energy_pre_window = nullptr);

}  // namespace kaldi

#endif  // KALDI_FEAT_FEATURE_WINDOW_H_
