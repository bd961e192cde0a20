// Radix-2 FFTs (twiddle tables per plan) and the frequency-to-bin conversion.
//
// Real spectra use the packed layout of n + 2 floats: bin k (k = 0 … n/2)
// has its real part at 2k and its imaginary part at 2k + 1; bins 0 and n/2
// have zero imaginary parts. Forward transforms are Σ x_j·e^(−2πi·jk/n),
// unscaled; inverse transforms apply the 1/n so that inverse(forward(x)) = x.
#ifndef VOXDSP_FFT_H
#define VOXDSP_FFT_H

#include <cstdint>
#include <vector>

#include "voxdsp_export.h"

namespace voxdsp {

// The twiddles and bit-reversal swaps of a plan's transforms, made once by
// fftPlanCreate with the same recurrence the plan-less transforms run.
struct FftTables;

// One transform size (a power of two) and direction (1 forward, -1 inverse).
// A plan made by fftPlanCreate carries its tables; one written out as
// {n, direction} has none and computes its twiddles on every transform,
// with the same results.
struct FftPlan {
    int32_t n;
    int32_t direction;
    const FftTables *tables = nullptr;
};

VOXDSP_API FftPlan *fftPlanCreate(int32_t n, int32_t direction);
VOXDSP_API void fftPlanDestroy(FftPlan *plan);

// Real transform: forward reads n samples and writes n + 2 floats; inverse
// reads n + 2 floats (position 1 ignored) and writes n samples.
VOXDSP_API void fftRealExecute(const float *source, float *destination, const FftPlan *plan);
// A form of fftRealExecute for one width of the vector unit. Every form
// gives the same results bit for bit; fftRealExecute runs the widest this
// processor has.
using FftRealRun = void (*)(const float *source, float *destination, const FftPlan *plan);
struct FftRealForm {
    const char *name;
    FftRealRun run;
};
// The forms this processor can run, the portable one first, widest last.
VOXDSP_API std::vector<FftRealForm> fftRealForms();
// Complex transform over n interleaved (re, im) points.
VOXDSP_API void fftComplexExecute(const float *source, float *destination, const FftPlan *plan);

// In-place forms: n interleaved complex points, Σ x_j·e^(sign·2πi·jk/n); and
// n real samples (n ≥ 4) with bin 0 in slot 0, bin n/2 in slot 1 and bin k
// in pair k (direction 1 forward, -1 inverse scaled by 1/n).
VOXDSP_API void fftComplexInPlace(float *data, int32_t n, int32_t sign);
VOXDSP_API void fftRealInPlace(float *data, int32_t n, int32_t direction);

// The bin of `frequency` among `bins` bins spanning 0 … sampleRate/2,
// clamped to 0 … bins − 1.
VOXDSP_API int32_t freqToBin(float frequency, int32_t bins, float sampleRate);

}  // namespace voxdsp

#endif
