/*
 * Measures how the five channels relate over one block and derives a gain that suppresses echo.
 * The covariance averages channel products over the 16 frames for each bin and keeps nothing
 * between blocks. The gain compares input power with a given echo power, and carries its estimate
 * of the clean power from block to block.
 */
#include "flexbf/covariance.h"

#include <algorithm>
#include <cstring>

#include "flexbf/fixed_vectors.h"

namespace flexbf {
namespace {
constexpr int kCh = 5, kFr = 16, kBn = 128;
constexpr float kInvFrames = 0.0625f;
constexpr float kGuard = 1e-9f;
}  // namespace

void SpatialCovarianceEstimator::estimate(const cfloat *x, cfloat *r) {
    std::memset(r, 0, sizeof(cfloat) * kBn * kCh * kCh);
    for (int i = 0; i < kCh; ++i)
        for (int j = 0; j < kCh; ++j) {
            cfloat *out = r + kBn * i + kBn * kCh * j;
            // The lower half is the conjugate of element (j, i), which an earlier pass of the
            // outer loop has already filled; the loop order matters.
            if (j < i) {
                const cfloat *upper = r + kBn * j + kBn * kCh * i;
                for (int f = 0; f < kBn; ++f) out[f] = {upper[f].re, -upper[f].im};
                continue;
            }
            for (int f = 0; f < kBn; ++f) {
                float re = 0.0f, im = 0.0f;
                for (int t = 0; t < kFr; ++t) {
                    const cfloat a = x[(i * kFr + t) * kBn + f];
                    const cfloat b = x[(j * kFr + t) * kBn + f];
                    // Conjugate of channel i times channel j.
                    const float pr = a.re * b.re + a.im * b.im;
                    const float pi = a.re * b.im - a.im * b.re;
                    if (t == 0) {
                        re = pr;
                        im = pi;
                    } else {
                        re += pr;
                        im += pi;
                    }
                }
                if (im == 0.0f)
                    out[f] = {re * kInvFrames, 0.0f};
                else if (re == 0.0f)
                    out[f] = {0.0f, im * kInvFrames};
                else
                    out[f] = {re * kInvFrames, im * kInvFrames};
            }
        }
}

// p is the input power, q the echo power. The clean estimate rises by a fraction h towards p - q
// and is capped at p, so the base gain stays at or below 1. With p = 4, q = 2, u = 1, h = 0.1:
// numerator 1.1, gain 0.275.
void ResidualGainEstimator::computeGain(const float *p, const float *q, float *g) {
    const float h = smoothing;
    float numerator[128], denominator[128], base[128];
    for (int k = 0; k < 128; ++k) {
        const float u = cleanPower[k];
        numerator[k] = std::min(p[k], u + h * std::max(p[k] - q[k] - u, kGuard));
        denominator[k] = p[k] + kGuard;
    }
    SizeRecord size{128, 1}, out{};
    divideN(numerator, size, denominator, base, &out);
    for (int k = 0; k < 128; ++k) {
        // Clear input passes whole, and between 4 and 8 times the echo the gain is p / (p + q),
        // about 0.86 for 6 to 1. Zero power and zero echo fall through to the base gain, which is
        // 0.
        if (p[k] > 8.0f * q[k])
            g[k] = 1.0f;
        else if (p[k] > 4.0f * q[k])
            g[k] = p[k] / (p[k] + q[k] + kGuard);
        else
            g[k] = base[k];
        // Power after the gain, the starting point for the next block: 4 · 0.275² = 0.3025.
        cleanPower[k] = p[k] * g[k] * g[k];
    }
}

}  // namespace flexbf
