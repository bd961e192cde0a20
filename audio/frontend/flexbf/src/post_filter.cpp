/*
 * Computes one gain per bin from a 16-frame block and scales the block in place with it. apply
 * compares the bin's mean power with p0, takes the larger of the remaining part of p0 and a level
 * estimate as interference, and has gainEstimator turn power and interference into a gain, which
 * is then floored, capped and equalised.
 */
#include "flexbf/post_filter.h"

#include <algorithm>
#include <cmath>

namespace flexbf {
namespace {

constexpr int kBn = 128, kFr = 16;
constexpr float kSmoothing = 0.49182463f;
constexpr float kFloor = 0.22387213f;
constexpr float kGuard = 1e-09f;
constexpr float kLn10 = 2.3025851f;

int8_t levelOffsetDb(int f) { return f < 4 ? 3 : (f < 20 ? 0 : -3); }

float equaliser(int f) {
    if (f < 64) return 5.623413f;
    if (f < 80) return 3.1622777f;
    if (f < 96) return 1.7782794f;
    return 0.56234133f;
}

}  // namespace

SpectralPostFilter::SpectralPostFilter() {
    std::fill(gainEstimator.cleanPower, gainEstimator.cleanPower + kBn, 1e-09f);
    gainEstimator.smoothing = kSmoothing;
}

void SpectralPostFilter::apply(cfloat *y, const float *p0, float *levelDb, float *gains, float *relative) {
    float outputPower[kBn], u[kBn], interference[kBn];
    for (int f = 0; f < kBn; ++f) {
        float sum = 0.0f;
        for (int t = 0; t < kFr; ++t) sum += y[t * kBn + f].re * y[t * kBn + f].re + y[t * kBn + f].im * y[t * kBn + f].im;
        outputPower[f] = sum * 0.0625f;
        u[f] = outputPower[f] / (p0[f] + kGuard);
        const float x = std::max((1.0f - u[f] * u[f]) * p0[f], 0.0f);
        const float v = levelDb[f] + static_cast<float>(levelOffsetDb(f));
        // The offset is written back, so the caller's levelDb comes out changed by 3, 0 or -3 dB.
        levelDb[f] = v;
        interference[f] = std::max(x, std::exp(v / 10.0f * kLn10));
    }
    gainEstimator.initialized = 1;
    gainEstimator.computeGain(outputPower, interference, gains);
    for (int f = 0; f < kBn; ++f) {
        relative[f] = gains[f] * u[f];
        float g = gains[f];
        // Lifts gain times u to kFloor: with u 0.5 and gain 0.2, 0.1 becomes 0.224 through a gain
        // of 0.448. Where u itself is below kFloor, the cap at 1 wins.
        if (relative[f] < kFloor) g = (kFloor * gains[f]) / (relative[f] + kGuard);
        g = std::min(g, 1.0f);
        relative[f] = u[f] * g;
        gains[f] = g * equaliser(f);
    }
    for (int t = 0; t < kFr; ++t)
        for (int f = 0; f < kBn; ++f) {
            y[t * kBn + f].re *= gains[f];
            y[t * kBn + f].im *= gains[f];
        }
}

}  // namespace flexbf
