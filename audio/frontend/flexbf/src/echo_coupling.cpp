/*
 * Estimates the echo that the reference, channel 4, leaves in microphone 1, channel 0, and turns
 * it into a gain per bin. The coupling is read from the covariance in dB, followed by a slow
 * tracker, and multiplied by the reference power. Tracker and clean power persist, so blocks must
 * arrive in order.
 */
#include "flexbf/echo_coupling.h"

#include <algorithm>
#include <cmath>

namespace flexbf {
namespace {

constexpr int kBn = 128;
constexpr float kUp = 1.2132857f, kDown = -0.012255412f, kStart = 15.0f;
constexpr float kSmoothing = 0.032517552f;
constexpr float kCleanStart = 1e-09f;
constexpr float kGuard = 1e-09f;
constexpr float kSilentReference = 1e-08f;
constexpr float kLn10 = 2.3025851f;

// Coupling offsets in dB: the upper bands couple more strongly.
int8_t offsetDb(int f) { return f < 64 ? -6 : (f < 96 ? 15 : 20); }

cfloat at(const cfloat *r, int f, int i, int j) { return r[f + kBn * i + kBn * 5 * j]; }

}  // namespace

EchoCouplingEstimator::EchoCouplingEstimator() {
    for (float &u : gainEstimator.cleanPower) u = kCleanStart;
    gainEstimator.smoothing = kSmoothing;
    couplingTracker.up = kUp;
    couplingTracker.down = kDown;
    couplingTracker.span = kUp - kDown;
}

void EchoCouplingEstimator::estimate(const cfloat *r, const float *p0, float *echoGainMask) {
    float c[kBn], e[kBn], echo[kBn];
    for (int f = 0; f < kBn; ++f) {
        const cfloat refPower = at(r, f, 4, 4);
        // The guard keeps the division finite for a silent reference. A level of minus infinity is
        // harmless to the tracker, which uses only the direction and steps down by kDown.
        const cfloat h = complexDivide(at(r, f, 4, 0), {refPower.re + kGuard, refPower.im});
        c[f] = 10.0f * std::log10(safeHypot(h.re, h.im));
    }
    couplingTracker.startAt(kStart);
    couplingTracker.step(c, e);
    float sum = 0.0f;
    for (int f = 0; f < kBn; ++f) {
        e[f] += static_cast<float>(offsetDb(f));
        sum += e[f];
    }
    const float mean = sum * 0.0078125f;
    // No bin couples less than the mean: at 4 dB with a mean of 10 dB the factor is 10.
    for (int f = 0; f < kBn; ++f) echo[f] = at(r, f, 4, 4).re * std::exp(std::max(e[f], mean) / 10.0f * kLn10);
    gainEstimator.initialized = 1;
    gainEstimator.computeGain(p0, echo, echoGainMask);
    // Applied last, so the stored clean power still follows the computed gain.
    for (int f = 0; f < kBn; ++f)
        if (at(r, f, 4, 4).re < kSilentReference) echoGainMask[f] = 1.0f;
}

}  // namespace flexbf
