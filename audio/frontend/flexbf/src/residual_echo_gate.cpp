/*
 * Silences the bins of a 16-frame block whose mask is below 0.5 and turns a nearly silent
 * remainder down further. apply works on y in place and carries noiseLevel, a smoothed power per
 * bin, from block to block, learning it only in bins that are both clean and adapted.
 */
#include "flexbf/residual_echo_gate.h"

#include <algorithm>
#include <cmath>

namespace flexbf {
namespace {

constexpr int kBn = 128, kFr = 16;
constexpr float kClean = 0.9f, kEchoDominated = 0.5f;
constexpr double kActiveLimit = 0.9;
constexpr float kSilence = 1e-07f;
constexpr float kGateFactor = 0.01f;
constexpr float kLevelSmoothing = 0.06609237f;
constexpr float kComfortGain = 0.0f;
constexpr float kUnitVariance = 1.7320508f;

}  // namespace

ResidualEchoGate::ResidualEchoGate() { std::fill(noiseLevel, noiseLevel + kBn, 1e-09f); }

void ResidualEchoGate::apply(cfloat *y, const float *p0, const float *levelDb, const float *mask,
                             const uint8_t *adapted) {
    bool clean[kBn], kept[kBn];
    float power[kBn];
    int keptCount = 0;
    for (int f = 0; f < kBn; ++f) {
        clean[f] = mask[f] > kClean;
        // Written as a negated test so that a NaN mask counts as kept; the last loop repeats the
        // same test and so visits exactly the zeroed bins.
        kept[f] = !(mask[f] < kEchoDominated);
        keptCount += kept[f];
        float sum = 0.0f;
        for (int t = 0; t < kFr; ++t) sum += y[t * kBn + f].re * y[t * kBn + f].re + y[t * kBn + f].im * y[t * kBn + f].im;
        power[f] = kept[f] ? sum / kFr : 0.0f;
        if (!kept[f])
            for (int t = 0; t < kFr; ++t) y[t * kBn + f] = {0.0f, 0.0f};
    }
    const double active = keptCount / 128.0;
    float total = 0.0f;
    for (int f = 0; f < kBn; ++f) total += power[f];
    // Holds for 1 to 115 kept bins, since 115/128 is 0.898 and 116/128 is 0.906. The mean is over
    // all 128 bins, with gated ones counting as zero.
    if (active > 0.0 && active < kActiveLimit && total * 0.0078125f < kSilence) {
        for (int f = 0; f < kBn; ++f) {
            if (!kept[f]) continue;
            // The factor applies twice because this is power, while y below is amplitude.
            power[f] = power[f] * kGateFactor * kGateFactor;
            for (int t = 0; t < kFr; ++t) {
                y[t * kBn + f].re *= kGateFactor;
                y[t * kBn + f].im *= kGateFactor;
            }
        }
    }
    for (int f = 0; f < kBn; ++f)
        if (clean[f] && adapted[f]) noiseLevel[f] += kLevelSmoothing * (power[f] - noiseLevel[f]);

    noiseSource.generate(noise1_);
    noiseSource.generate(noise2_);
    for (int f = 0; f < kBn; ++f) {
        if (!(mask[f] < kEchoDominated)) continue;
        const float s = std::min(p0[f], std::min(std::pow(10.0f, levelDb[f] / 10.0f), noiseLevel[f]));
        // kComfortGain is 0, so with finite levels the amplitude is 0 and gated bins stay silent.
        const float amplitude = std::sqrt(s) * kComfortGain;
        for (int t = 0; t < kFr; ++t) {
            y[t * kBn + f].re += amplitude * (kUnitVariance * noise1_[kBn * t + f]);
            y[t * kBn + f].im += amplitude * (kUnitVariance * noise2_[kBn * t + f]);
        }
    }
}

}  // namespace flexbf
