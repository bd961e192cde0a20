// Twiddles come from the recurrence w ← w + w·(c + i·s) instead of tables,
// so a transform of any size needs no set-up memory beyond its plan.
#include "voxdsp/fft.h"

#include <cmath>
#include <new>
#include <utility>

namespace voxdsp {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Twiddle {
    float re;
    float im;
};

// The increment of the recurrence for angle theta: c = −2·sin²(θ/2) formed
// in double, s = sin θ in float.
Twiddle increment(double theta) {
    const double half = std::sin(theta / 2.0);
    return {static_cast<float>(-2.0 * half * half), std::sin(static_cast<float>(theta))};
}

void advance(Twiddle &w, const Twiddle &step) {
    const float re = w.re;
    w.re = re + (re * step.re - w.im * step.im);
    w.im = w.im + (w.im * step.re + re * step.im);
}

void bitReverse(float *data, int32_t n) {
    int32_t j = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (j > i) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
        int32_t bit = n >> 1;
        while (bit >= 1 && (j & bit)) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
}

void negateOddSlots(float *data, int32_t n) {
    for (int32_t i = 3; i < n; i += 2) data[i] = -data[i];
}

}  // namespace

FftPlan *fftPlanCreate(int32_t n, int32_t direction) { return new (std::nothrow) FftPlan{n, direction}; }

void fftPlanDestroy(FftPlan *plan) { delete plan; }

void fftComplexInPlace(float *data, int32_t n, int32_t sign) {
    bitReverse(data, n);
    for (int32_t span = 2; span <= n; span <<= 1) {
        const int32_t half = span / 2;
        const Twiddle step = increment(sign * 2.0 * kPi / span);
        Twiddle w{1.0f, 0.0f};
        for (int32_t m = 0; m < half; ++m) {
            for (int32_t i = m; i < n; i += span) {
                const int32_t j = i + half;
                const float tr = w.re * data[2 * j] - w.im * data[2 * j + 1];
                const float ti = w.re * data[2 * j + 1] + w.im * data[2 * j];
                data[2 * j] = data[2 * i] - tr;
                data[2 * j + 1] = data[2 * i + 1] - ti;
                data[2 * i] += tr;
                data[2 * i + 1] += ti;
            }
            advance(w, step);
        }
    }
}

void fftRealInPlace(float *data, int32_t n, int32_t direction) {
    const bool forward = direction > 0;
    double theta = kPi / (n / 2);
    float c2 = 0.5f;
    if (forward) {
        c2 = -0.5f;
        fftComplexInPlace(data, n / 2, 1);
    } else {
        negateOddSlots(data, n);
        theta = -theta;
    }
    const Twiddle step = increment(theta);
    Twiddle w{1.0f + step.re, step.im};
    for (int32_t j = 1; j < n / 4; ++j) {
        float *a = data + 2 * j;
        float *b = data + n - 2 * j;
        const float h1r = 0.5f * (a[0] + b[0]);
        const float h1i = 0.5f * (a[1] - b[1]);
        const float h2r = -c2 * (a[1] + b[1]);
        const float h2i = c2 * (a[0] - b[0]);
        a[0] = h1r + w.re * h2r - w.im * h2i;
        a[1] = h1i + w.re * h2i + w.im * h2r;
        b[0] = h1r - w.re * h2r + w.im * h2i;
        b[1] = -h1i + w.re * h2i + w.im * h2r;
        advance(w, step);
    }
    const float s0 = data[0];
    const float s1 = data[1];
    if (forward) {
        data[0] = s0 + s1;
        data[1] = s0 - s1;
        negateOddSlots(data, n);
        return;
    }
    data[0] = (s0 + s1) / 2.0f;
    data[1] = (s0 - s1) / 2.0f;
    fftComplexInPlace(data, n / 2, -1);
    const float scale = 2.0f / static_cast<float>(n);
    for (int32_t i = 0; i < n; ++i) data[i] *= scale;
}

void fftRealExecute(const float *source, float *destination, const FftPlan *plan) {
    const int32_t n = plan->n;
    if (plan->direction > 0) {
        for (int32_t i = 0; i < n; ++i) destination[i] = source[i];
        fftRealInPlace(destination, n, 1);
        destination[n] = destination[1];
        destination[n + 1] = 0.0f;
        destination[1] = 0.0f;
        return;
    }
    for (int32_t i = 0; i < n; ++i) destination[i] = source[i];
    destination[1] = source[n];
    fftRealInPlace(destination, n, -1);
}

void fftComplexExecute(const float *source, float *destination, const FftPlan *plan) {
    const int32_t n = plan->n;
    for (int32_t i = 0; i < 2 * n; ++i) destination[i] = source[i];
    fftComplexInPlace(destination, n, -plan->direction);
    if (plan->direction > 0) return;
    const float scale = 1.0f / static_cast<float>(n);
    for (int32_t i = 0; i < 2 * n; ++i) destination[i] *= scale;
}

int32_t freqToBin(float frequency, int32_t bins, float sampleRate) {
    const float scaled = frequency * static_cast<float>(bins);
    const float position = (scaled * 2.0f) / sampleRate;
    if (!(position >= 0.0f)) return 0;
    if (position >= static_cast<float>(bins)) return bins - 1;
    return static_cast<int32_t>(position);
}

}  // namespace voxdsp
