/*
 * Follows three levels per bin in dB and derives signal-to-noise figures or an output level from
 * the highest. Each update moves the levels by 30 % of the gaps between them, so they close in on
 * a steady input and spread when it leaves their range. Input and output tracking share these
 * levels, which is why the engine uses a separate instance for each.
 */
#include "flexbf/level_tracker.h"

#include <cmath>

#include "flexbf/step_tracker.h"

namespace flexbf {
namespace {
constexpr float kStartLow = -50.833332f, kStartMiddle = -32.5f, kStartHigh = -14.166667f;
constexpr float kPowerGuard = 0.000000001f;
constexpr float kMove = 0.3f;
constexpr float kMinRatio = 0.0000001f;
constexpr float kOutputOffsetDb = 9.0f;

float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
}  // namespace

// The levels must start apart: moves are proportional to the gaps, so equal levels would stay put.
void LevelTracker::reset() {
    for (int k = 0; k < kBins; ++k) {
        low[k] = kStartLow;
        middle[k] = kStartMiddle;
        high[k] = kStartHigh;
    }
}

void LevelTracker::update(const float *power) {
    for (int k = 0; k < kBins; ++k) {
        // The guard puts silence at -90 dB instead of minus infinity.
        const float x = 10.0f * std::log10(power[k] + kPowerGuard);
        float *q[3] = {&low[k], &middle[k], &high[k]};
        const float s[3] = {sign(x - *q[0]), sign(x - *q[1]), sign(x - *q[2])};
        float d[2];
        // A negative difference marks the interval that contains x. With levels -50, -30, -10 and
        // x = -40, the signs are 1, -1, -1, and the lower pair closes to -44 and -36.
        adjacentDifferences(s, d);
        // Moves from the levels as they were before this update.
        const float gap[2] = {*q[1] - *q[0], *q[2] - *q[1]};
        bool dropped = false;
        for (int j = 0; j < 2; ++j) {
            if (d[j] >= 0.0f) continue;
            dropped = true;
            *q[j] += kMove * gap[j];
            *q[j + 1] -= kMove * gap[j];
        }
        if (dropped) continue;
        // Outside the range only the nearest level moves outward: x = -60 takes -50 to -56.
        if (x < *q[0])
            *q[0] -= kMove * gap[0];
        else if (x > *q[2])
            *q[2] += kMove * gap[1];
    }
}

// Treats the high level as noise. The frame figure weights each ratio by its power, so loud bins
// dominate: ratios 2 and 10 at powers 1 and 3 give 32 / 4 = 8, about 9 dB.
void LevelTracker::trackInput(const float *power, float *snrDb, float *frameSnrDb, float *weighted) {
    update(power);
    float sumWeighted = 0.0f, sumPower = 0.0f;
    for (int k = 0; k < kBins; ++k) {
        const float noise = std::pow(10.0f, high[k] / 10.0f);
        // The floor keeps the logarithm finite when power is at or below the noise.
        const float v = std::fmax(power[k] - noise, kMinRatio) / noise;
        snrDb[k] = 10.0f * std::log10(v);
        weighted[k] = v * power[k];
        sumWeighted += weighted[k];
        sumPower += power[k];
    }
    *frameSnrDb = 10.0f * std::log10(sumWeighted / sumPower);
}

void LevelTracker::trackOutput(const float *power, float *levelDb) {
    update(power);
    for (int k = 0; k < kBins; ++k) levelDb[k] = high[k] - kOutputOffsetDb;
}

}  // namespace flexbf
