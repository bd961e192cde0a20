// Twiddles come from the recurrence w ← w + w·(c + i·s) instead of tables,
// so a transform of any size needs no set-up memory beyond its plan.
#include "voxdsp/fft.h"

#include <cmath>
#include <cstdint>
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

uint32_t reverseBits(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

void bitReverse(float *data, int32_t n) {
    int32_t bits = 0;
    while ((1 << bits) < n) ++bits;
    if (bits == 0) return;
    for (int32_t i = 1; i < n - 1; ++i) {
        const int32_t j = static_cast<int32_t>(reverseBits(static_cast<uint32_t>(i)) >> (32 - bits));
        if (j <= i) continue;
        std::swap(data[2 * i], data[2 * j]);
        std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
}

void negateOddSlots(float *data, int32_t n) {
    for (int32_t i = 3; i < n; i += 2) data[i] = -data[i];
}

// One stage's butterflies for the twiddles m0 … m0 + count − 1 of every
// span-point group: the inner loop walks contiguous points, which the compiler
// vectorises, and every butterfly does exactly the arithmetic of the textbook
// column order (the same twiddle values, the same operations).
void butterflies(float *data, int32_t n, int32_t span, int32_t m0, int32_t count, const float *wr,
                 const float *wi) {
    const int32_t half = span / 2;
    for (int32_t group = 0; group < n; group += span) {
        float *__restrict a = data + 2 * (group + m0);
        float *__restrict b = a + 2 * half;
        for (int32_t m = 0; m < count; ++m) {
            const float xr = b[2 * m];
            const float xi = b[2 * m + 1];
            const float tr = wr[m] * xr - wi[m] * xi;
            const float ti = wr[m] * xi + wi[m] * xr;
            const float ar = a[2 * m];
            const float ai = a[2 * m + 1];
            b[2 * m] = ar - tr;
            b[2 * m + 1] = ai - ti;
            a[2 * m] = ar + tr;
            a[2 * m + 1] = ai + ti;
        }
    }
}

// The stages of span 2 and 4 together. Their recurrence twiddles are exactly
// 1 and (0, ±1): the step for span 4 is c = −1, s = ±1 in float, so one
// advance from 1 lands on (0, s). Multiplying by them is exact, so these
// butterflies drop the products and give the same values (up to the sign of
// a zero).
void firstStages(float *data, int32_t n, int32_t sign) {
    if (n < 2) return;
    if (n == 2) {
        const float r = data[2];
        const float i = data[3];
        data[2] = data[0] - r;
        data[3] = data[1] - i;
        data[0] += r;
        data[1] += i;
        return;
    }
    const float s = sign > 0 ? 1.0f : -1.0f;
    for (float *p = data; p < data + 2 * n; p += 8) {
        // span 2: (p0, p1) and (p2, p3)
        const float a0r = p[0] + p[2], a0i = p[1] + p[3];
        const float a1r = p[0] - p[2], a1i = p[1] - p[3];
        const float b0r = p[4] + p[6], b0i = p[5] + p[7];
        const float b1r = p[4] - p[6], b1i = p[5] - p[7];
        // span 4: twiddle 1 on b0, (0, s) on b1
        const float tr = -(s * b1i);
        const float ti = s * b1r;
        p[0] = a0r + b0r;
        p[1] = a0i + b0i;
        p[4] = a0r - b0r;
        p[5] = a0i - b0i;
        p[2] = a1r + tr;
        p[3] = a1i + ti;
        p[6] = a1r - tr;
        p[7] = a1i - ti;
    }
}

}  // namespace

FftPlan *fftPlanCreate(int32_t n, int32_t direction) { return new (std::nothrow) FftPlan{n, direction}; }

void fftPlanDestroy(FftPlan *plan) { delete plan; }

void fftComplexInPlace(float *data, int32_t n, int32_t sign) {
    // Twiddles of one stage are produced by the recurrence a chunk at a time,
    // so no table outlives the call and the stack use stays small.
    constexpr int32_t kChunk = 64;
    float wr[kChunk];
    float wi[kChunk];
    bitReverse(data, n);
    firstStages(data, n, sign);
    for (int32_t span = 8; span <= n; span <<= 1) {
        const int32_t half = span / 2;
        const Twiddle step = increment(sign * 2.0 * kPi / span);
        Twiddle w{1.0f, 0.0f};
        for (int32_t m0 = 0; m0 < half; m0 += kChunk) {
            const int32_t count = half - m0 < kChunk ? half - m0 : kChunk;
            for (int32_t m = 0; m < count; ++m) {
                wr[m] = w.re;
                wi[m] = w.im;
                advance(w, step);
            }
            butterflies(data, n, span, m0, count, wr, wi);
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
