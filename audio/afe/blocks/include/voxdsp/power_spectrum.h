// Power spectrum of n real samples (n a power of two) through one forward
// real FFT plan; the buffers are made once at construction.
#ifndef VOXDSP_POWER_SPECTRUM_H
#define VOXDSP_POWER_SPECTRUM_H

#include <cstdint>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/fft.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API PowerSpectrum {
public:
    explicit PowerSpectrum(int32_t n);
    ~PowerSpectrum();
    PowerSpectrum(const PowerSpectrum &) = delete;
    PowerSpectrum &operator=(const PowerSpectrum &) = delete;

    int32_t size() const { return n_; }
    // The n-sample input buffer transformInPlace reads.
    float *input() { return input_.floats(); }

    // Transforms src (copied into the input buffer unless it is that buffer)
    // and returns the packed spectrum: slot 0 DC, slot 1 Nyquist, then
    // (re, im) pairs of bins 1 … n/2 − 1.
    const float *transform(const float *src);
    const float *transformInPlace();
    // power[0] = DC², power[k] = |bin k|² for 1 ≤ k < n/2.
    const float *powers();
    // transform, powers, then n/2 powers to dst.
    void powerSpectrum(const float *src, float *dst);
    void clear();

private:
    int32_t n_;
    FftPlan *plan_;
    AlignedFloatBuffer input_;
    AlignedFloatBuffer output_;
    AlignedFloatBuffer power_;
};

}  // namespace voxdsp

#endif
