/*
 * Decides which of 128 bins hold the target. A bin must pass an SNR test, a level test against a
 * tracked floor and a coherence test against a tracked level; the whole mask is then dropped if
 * too little energy or too few bins remain. The caller fills core.snrDb first, and both trackers
 * in core advance on every call, even when the mask is already empty.
 */
#include "flexbf/target_mask.h"

#include <algorithm>
#include <cmath>

#include "flexbf/fixed_vectors.h"

namespace flexbf {
namespace {

constexpr int kBn = 128;
constexpr float kSnrThresholdDb = -3.0f;
constexpr float kMarginDb = 3.0f;
constexpr float kPresenceReset = 0.01f;
constexpr float kProductFloor = 1e-9f;
constexpr float kEnergyRatio = 0.001f;
constexpr double kMinTargetBins = 3.0;
constexpr float kFloorStart = -60.0f, kCoherenceStart = -0.5f;

// The 5x5 matrix is column-major with 128 bins per element: row i, column j.
cfloat element(const cfloat *s, int i, int j, int k) { return s[k + kBn * i + kBn * 5 * j]; }

void clear(uint8_t *mask) { std::fill(mask, mask + kBn, 0); }
void resetPresence(TargetMaskState &core) { std::fill(core.presence, core.presence + kBn, kPresenceReset); }

}  // namespace

TargetMaskState::TargetMaskState() {
    floorTracker.up = 0.8068328f;
    floorTracker.down = -0.0896481f;
    floorTracker.span = 0.8964809f;
    coherenceTracker.up = 0.059483137f;
    coherenceTracker.down = -0.0066092373f;
    coherenceTracker.span = 0.06609237f;
}

void targetBinMask(TargetMaskState &core, const cfloat *s, uint8_t *mask, float frameSnrDb) {
    float magnitude[kBn], levelDb[kBn], tracked[kBn], direction[kBn], coherenceDb[kBn];
    for (int k = 0; k < kBn; ++k) {
        const cfloat p = element(s, 0, 0, k);
        magnitude[k] = safeHypot(p.re, p.im);
        mask[k] = core.snrDb[k] > kSnrThresholdDb ? 1 : 0;
    }
    if (frameSnrDb < core.snrGateDb) {
        clear(mask);
        resetPresence(core);
    }
    for (int k = 0; k < kBn; ++k) levelDb[k] = 10.0f * std::log10(magnitude[k]);
    core.floorTracker.startAt(kFloorStart);
    core.floorTracker.stepWithDirection(levelDb, tracked, direction);
    for (int k = 0; k < kBn; ++k) mask[k] = mask[k] && levelDb[k] > tracked[k] - kMarginDb;

    for (int k = 0; k < kBn; ++k) {
        float cross = 0.0f, autoPower = 0.0f;
        for (int m = 1; m < 4; ++m) {
            const cfloat c = element(s, 0, m, k);
            cross += safeHypot(c.re, c.im);
            autoPower += element(s, m, m, k).re;
        }
        cross /= 3.0f;
        autoPower /= 3.0f;
        // This is 10 log10 of cross / sqrt(P0 * autoPower): 0.5 with unit powers gives -3 dB, and
        // full coherence at equal levels gives 0.
        coherenceDb[k] = 10.0f * std::log10(cross) -
                         5.0f * std::log10(std::max(element(s, 0, 0, k).re * autoPower, kProductFloor));
    }
    core.coherenceTracker.startAt(kCoherenceStart);
    core.coherenceTracker.step(coherenceDb, tracked);
    for (int k = 0; k < kBn; ++k) mask[k] = mask[k] && coherenceDb[k] > tracked[k] - kMarginDb;

    float energyIn = 0.0f, energyOut = 0.0f;
    for (int k = 0; k < kBn; ++k) (mask[k] ? energyIn : energyOut) += magnitude[k];
    // The count test also catches an all-silent block, where 0 < 0 is false.
    if (energyIn < kEnergyRatio * energyOut || maskCount128(mask) <= kMinTargetBins) {
        clear(mask);
        resetPresence(core);
    }
    // Unlike the two resets above, this leaves presence as it was.
    if (core.adaptEnabled == 0) clear(mask);
}

}  // namespace flexbf
