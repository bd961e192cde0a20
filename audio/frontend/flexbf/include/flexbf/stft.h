// The FlexBF short-time Fourier transform: 256-sample frames every 32
// samples, 16 frames per block of 512 new samples per channel, bins 0..127
// kept; five channels (microphones 1-4, reference) in, one channel out.
// Each side keeps a 224-sample history per channel between blocks.
#ifndef FLEXBF_STFT_H
#define FLEXBF_STFT_H

#include <cstdint>

#include "flexbf/complex_kernels.h"
#include "voxdsp_export.h"

namespace flexbf {

constexpr int kChannels = 5;
constexpr int kBlock = 512;
constexpr int kFrame = 256;
constexpr int kHop = 32;
constexpr int kFrames = 16;
constexpr int kBins = 128;
constexpr int kHistory = kFrame - kHop;  // 224

struct StftAnalysisState {
    int32_t initialized;
    float history[kChannels][kHistory];
};

struct StftSynthesisState {
    int32_t initialized;
    float history[kHistory];
};

// The analysis window (sums to 32) and the synthesis window (the 8
// overlapping products sum to 1 at every sample).
VOXDSP_API const float *analysisWindow();
VOXDSP_API const float *synthesisWindow();

// input: 5 × 512 samples; output: (c·16 + f)·128 + k.
VOXDSP_API void stftAnalysisStep(StftAnalysisState &state, const float *input, cfloat *output);
// spectra: 16 × 128 bins; output: 512 samples.
VOXDSP_API void stftSynthesisStep(StftSynthesisState &state, const cfloat *spectra, float *output);
// Forward 256-point transforms of five real frames (5 × 256 in, 5 × 256 out).
VOXDSP_API void fft256x5(const float *frames, cfloat *spectra);
// Inverse 256-point transform scaled by 1/256.
VOXDSP_API void ifft256(const cfloat *spectrum, cfloat *signal);
VOXDSP_API void reverse127(cfloat *values);

}  // namespace flexbf

#endif
