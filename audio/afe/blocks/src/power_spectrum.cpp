/*
 * Computes a real FFT of n samples and, from it, the power of each bin below half the sampling
 * rate. powers works on the spectrum left by the latest transform, so a transform has to come
 * first. The returned pointers refer to internal buffers that the next call overwrites.
 */
#include "voxdsp/power_spectrum.h"

#include <cstring>

namespace voxdsp {
namespace {
constexpr size_t kAlignment = 16;
}

PowerSpectrum::PowerSpectrum(int32_t n) : n_(n), plan_(fftPlanCreate(n, 1)) {
    input_.resize(n, kAlignment);
    output_.resize(n + 2, kAlignment);
    power_.resize(n / 2, kAlignment);
}

PowerSpectrum::~PowerSpectrum() { fftPlanDestroy(plan_); }

const float *PowerSpectrum::transform(const float *src) {
    // A caller that has filled the input buffer itself skips the copy.
    if (src != input_.floats()) std::memmove(input_.floats(), src, static_cast<size_t>(n_) * sizeof(float));
    return transformInPlace();
}

const float *PowerSpectrum::transformInPlace() {
    float *out = output_.floats();
    fftRealExecute(input_.floats(), out, plan_);
    // Bin 0 has no imaginary part, so its slot takes the real Nyquist value; for n_ = 8 that is
    // out[8].
    out[1] = out[n_];
    return out;
}

const float *PowerSpectrum::powers() {
    const float *out = output_.floats();
    float *power = power_.floats();
    // out[1] holds the Nyquist value and must stay out of this sum.
    power[0] = out[0] * out[0];
    for (int32_t k = 1; k < n_ / 2; ++k) power[k] = out[2 * k] * out[2 * k] + out[2 * k + 1] * out[2 * k + 1];
    return power;
}

void PowerSpectrum::powerSpectrum(const float *src, float *dst) {
    transform(src);
    std::memcpy(dst, powers(), static_cast<size_t>(n_ / 2) * sizeof(float));
}

void PowerSpectrum::clear() {
    std::memset(input_.floats(), 0, static_cast<size_t>(n_) * sizeof(float));
    std::memset(output_.floats(), 0, static_cast<size_t>(n_ + 2) * sizeof(float));
    std::memset(power_.floats(), 0, static_cast<size_t>(n_ / 2) * sizeof(float));
}

}  // namespace voxdsp
